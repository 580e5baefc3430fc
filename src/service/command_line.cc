/*
 * Parses the option arguments in place and builds the usage text. An option is picked by its first
 * letter in either case; TailIs then checks the rest of a plain word and ValueAfter the rest of a
 * word=value form. Remove cuts an accepted option out of the vector, so after kOk only the program
 * name and the skipped arguments are left. The settings receive pointers into the argument
 * strings, which must outlive them.
 */
#include "service/command_line.h"

#include <cstring>
#include <string_view>

#include "common/ascii.h"

namespace service {
namespace {

// Accepts the bare letter or the whole word and nothing between: for -auto the tail is "uto", so
// -a and -AUTO pass while -au fails.
bool TailIs(const char* tail, std::string_view word) {
  return *tail == 0 || vex::EqualsIgnoreAsciiCase(std::string_view(tail), word);
}

// "word=value" (the word in any case): the value, or null when the tail has another form.
const char* ValueAfter(const char* tail, std::string_view word) {
  const std::size_t n = word.size();
  // The length test comes first so that tail[n] and the n-byte view stay inside the string. For
  // -login=x the tail is "ogin=x" and n is 4, so the result points at "x"; "ogin=" gives an empty
  // value, not null.
  if (std::strlen(tail) < n + 1 || tail[n] != '=') return nullptr;
  if (!vex::EqualsIgnoreAsciiCase(std::string_view(tail, n), word)) return nullptr;
  return tail + n + 1;
}

// Needs i below argc. The null put in the freed last slot keeps the vector null-terminated at the
// new argc.
void Remove(int& argc, char** argv, int i) {
  for (int j = i; j < argc - 1; ++j) argv[j] = argv[j + 1];
  argv[argc - 1] = nullptr;
  --argc;
}

}  // namespace

ParseOutcome ParseOptions(int& argc, char** argv, ProcessSettings& settings) {
  int i = 1;
  while (i < argc) {
    const char* arg = argv[i];
    if (arg[0] != '-' && arg[0] != '/') {
      ++i;
      continue;
    }
    const char letter = vex::AsciiLower(arg[1]);
    // A lone "-" or "/" has no letter: its tail stays on the terminator instead of stepping past
    // it, and the switch value 0 leads to the usage error.
    const char* tail = arg[1] == 0 ? arg + 1 : arg + 2;
    const char* value = nullptr;
    switch (arg[1] == 0 ? 0 : letter) {
      case '?':
        return ParseOutcome::kHelp;
      case 'a':
        if (!TailIs(tail, "uto")) return ParseOutcome::kUsageError;
        settings.auto_start = true;
        break;
      case 'm':
        if (!TailIs(tail, "anual")) return ParseOutcome::kUsageError;
        settings.auto_start = false;
        break;
      case 'c':
        if (!TailIs(tail, "onsole")) return ParseOutcome::kUsageError;
        settings.console = true;
        break;
      case 'd':
        if (!TailIs(tail, "ebug")) return ParseOutcome::kUsageError;
        settings.console = true;
        break;
      case 'l':
        if ((value = ValueAfter(tail, "ogin")) == nullptr) return ParseOutcome::kUsageError;
        settings.login = value;
        break;
      case 'p':
        if ((value = ValueAfter(tail, "assword")) == nullptr) return ParseOutcome::kUsageError;
        settings.password = value;
        break;
      case 'o':
        // No long word exists here, so '=' must follow the letter directly. The text is stored
        // unconverted: -o=200 keeps "200".
        if (tail[0] != '=') return ParseOutcome::kUsageError;
        settings.objects_per_period = tail + 1;
        break;
      case 't':
        if (tail[0] != '=') return ParseOutcome::kUsageError;
        settings.period_seconds = tail + 1;
        break;
      case 's':
        // The name is the next argument, which is still examined in its turn.
        if (i + 1 >= argc) return ParseOutcome::kUsageError;
        settings.service_name = argv[i + 1];
        break;
      default:
        return ParseOutcome::kUsageError;
    }
    // i stays as it is, because the next argument has just moved into this slot. An early return
    // leaves the options before it already removed and stored.
    Remove(argc, argv, i);
  }
  return ParseOutcome::kOk;
}

std::string UsageText(const char* version_line, const char* notice_line) {
  std::string text = "\n";
  text += version_line;
  text += "\n";
  text += notice_line;
  text += "\n";
  text += kModificationDate;
  text +=
      "\n"
      "\n"
      "Usage: Quillet ZuroRodaz Ovized [option]\n"
      "Options are:\n"
      "    -login=<domain>\\\\<account>\n"
      "    -password=<password>\n"
      "    -auto:       Service will automatically start when system started\n"
      "    -manual:     Service must be manually started (default)\n"
      "    -debug:      Run in console mode\n"
      "    -console:    Run in console mode\n"
      "    -s \"Service Name\"  Default is \"Quillet Enterprise Server\"\n"
      "    -o=<MsAddresses objects inserted per time period specified in -t parm  Default is 5000>\n"
      "    -t=<time period in seconds in which MsAddresses objects are to be inserted  Default is 60>\n"
      "\n"
      "To control the service (start, stop etc.) use either one of:\n"
      "  1) Services Control Panel or\n"
      "  2) the 'net [start|stop] \"Quillet Enterprise Server\"' command\n"
      "\n"
      "In console mode, pressing 'X' will cause Quillet ZuroRodaz Ovized to exit.\n"
      "\n";
  return text;
}

}  // namespace service
