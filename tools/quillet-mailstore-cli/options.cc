/*
 * Turns the argument list into an Options value and builds the usage text, both from constant
 * tables. ParseArguments walks the arguments once, left to right: the first operand picks a row of
 * the command table, later operands are collected, and options are looked up in the option table,
 * whose callbacks write into Options. Checks that need the whole line, such as the operand count
 * and the recipient, run after the walk. MakeUsage prints the same command rows, so one row serves
 * both parsing and help.
 */
#include "options.h"

#include <charconv>
#include <limits>
#include <optional>

namespace mailstore_cli {
namespace {

struct CommandEntry {
  std::string_view name;
  Command command;
  // Only printed in the usage text here; parsing hands on the Command value, not this number.
  int opnum;
  std::string_view operands;  // as the usage shows them
  // An exact count, compared after the walk. Options shown in `operands` are not operands, so
  // service-name and send-email have 0.
  std::size_t operand_count;
  // A row that sets this needs an operand_count of at least 1, because ParseArguments then reads
  // arguments[0].
  bool user_id;               // the first operand is a USER_ID
  std::string_view what;
  std::string_view example;   // the arguments after the command's name
};

// Names must be unique: the lookup does not stop at the first match, so a later duplicate would
// win. The order of the rows is the order in the usage text.
constexpr CommandEntry kCommands[] = {
    {"service-name", Command::kServiceName, 0, "[--length N]", 0, false,
     "the service's label (N: the buffer length, 1 to 199)", "--length 199"},
    {"process-id", Command::kProcessId, 1, "", 0, false, "the service's process id", ""},
    {"refresh-address-lookup", Command::kRefreshAddressLookup, 2, "", 0, false,
     "make every address domain due for a refresh", ""},
    {"get-redirection", Command::kGetRedirection, 3, "USER_ID", 1, true,
     "the folders a user may redirect, and which are", "17"},
    {"set-redirection", Command::kSetRedirection, 4, "USER_ID XMLFILE", 2, true,
     "change a user's redirection with a document", "17 redirection.xml"},
    {"send-email", Command::kSendEmail, 5, "--to 'a@x;b@y' [--subject S] [--body B | --body-file F]", 0, false,
     "send a message from the service's mailbox", "--to anna.berg@demo.example --subject Hello --body 'Hi Anna'"},
    {"get-public-folders", Command::kGetPublicFolders, 6, "", 0, false, "the public folder tree", ""},
    {"check-permissions", Command::kCheckPermissions, 7, "USER_ID XMLFILE", 2, true,
     "a user's rights on the folders of a document", "17 folders.xml"},
    {"get-private-folders", Command::kGetPrivateFolders, 8, "USER_ID", 1, true, "a user's mailbox folder tree",
     "17"},
    {"validate-public-folder", Command::kValidatePublicFolder, 9, "FIRST SECOND", 2, false,
     "whether a public folder exists", "Projects Harbour"},
    {"get-address-books", Command::kGetAddressBooks, 10, "USER_ID", 1, true, "a user's personal address books",
     "17"},
    {"validate-server", Command::kValidateServer, 11, "NAME", 1, false, "whether a mail server exists", "MAIL01"},
    {"add-address", Command::kAddAddress, 12, "SMTP", 1, false, "add one address to the lookup tables",
     "anna.berg@demo.example"},
    {"validate-address-book", Command::kValidateAddressBook, 13, "NAME", 1, false,
     "check an address book's domain (text and value as they come)", "Contacts"},
    {"get-available-servers", Command::kGetAvailableServers, 14, "USER_ID", 1, true,
     "the servers available to a user", "17"},
};

// Succeeds only when the whole text is one decimal number that fits 32 bits; a leading '-' is
// accepted, a '+' or a blank is not. "17x" stores 17 and still returns false, so *value must not
// be used after a failure.
bool ParseInt32(std::string_view text, std::int32_t* value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Splits at the last colon, so the colons inside a bracketed IPv6 address stay in the host.
// "mail:5000" gives host "mail" and port 5000. Options is written only after both parts have
// passed.
bool ParseEndpoint(std::string_view text, Options* options) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon);
  // The size test also keeps front() and back() off an empty host. "[]" becomes empty here and is
  // refused below.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::int32_t port = 0;
  // The port is parsed as 32 bits so that 70000 is seen as out of range instead of being cut to 16
  // bits by the cast below.
  if (host.empty() || !ParseInt32(text.substr(colon + 1), &port) || port < 1 || port > 65535) return false;
  options->tcp_host = std::string(host);
  options->tcp_port = static_cast<std::uint16_t>(port);
  return true;
}

// One option: its name, the name of its value (empty for a flag), the one command it
// belongs to (none: every command), and what it does with its value; false with a
// message when the value is not usable.
struct OptionEntry {
  std::string_view name;
  std::string_view value;
  std::optional<Command> command;
  // A plain function pointer, so the lambdas in the table cannot capture anything and work through
  // their parameters alone.
  bool (*apply)(const std::string& value, Options* options, std::string* error);
};

// An option without a value name gets an empty string in its callback. ParseArguments keeps views
// of these names while it runs, which is fine because they are literals.
const OptionEntry kOptions[] = {
    {"--raw", "", std::nullopt,
     [](const std::string&, Options* o, std::string*) {
       o->raw = true;
       return true;
     }},
    {"--pipe", "PATH", std::nullopt,
     [](const std::string& v, Options* o, std::string* error) {
       // An empty path would still make the optional count as set, which is not the same as
       // leaving --pipe out.
       if (v.empty()) {
         *error = "--pipe needs a path";
         return false;
       }
       o->pipe = v;
       return true;
     }},
    {"--tcp", "HOST:PORT", std::nullopt,
     [](const std::string& v, Options* o, std::string* error) {
       if (ParseEndpoint(v, o)) return true;
       *error = "--tcp needs HOST:PORT with a port from 1 to 65535, not \"" + v + "\"";
       return false;
     }},
    {"--buffer", "UNITS", std::nullopt,
     [](const std::string& v, Options* o, std::string* error) {
       std::int32_t units = 0;
       // 0 is a valid size and differs from an absent --buffer, which leaves the optional empty.
       // 2147483648 already fails in ParseInt32.
       if (!ParseInt32(v, &units) || units < 0) {
         *error = "--buffer needs a number of units from 0 to " +
                  std::to_string(std::numeric_limits<std::int32_t>::max()) + ", not \"" + v + "\"";
         return false;
       }
       o->buffer = units;
       return true;
     }},
    {"--length", "N", Command::kServiceName,
     [](const std::string& v, Options* o, std::string* error) {
       if (ParseInt32(v, &o->length)) return true;
       *error = "--length needs a number, not \"" + v + "\"";
       return false;
     }},
    {"--to", "RECIPIENTS", Command::kSendEmail,
     [](const std::string& v, Options* o, std::string*) {
       // An empty value passes here; the send-email check at the end of ParseArguments refuses it
       // together with a missing --to.
       o->to = v;
       return true;
     }},
    {"--subject", "S", Command::kSendEmail,
     [](const std::string& v, Options* o, std::string*) {
       o->subject = v;
       return true;
     }},
    {"--body", "B", Command::kSendEmail,
     [](const std::string& v, Options* o, std::string*) {
       // The field is optional, so --body "" is kept as an empty body, distinct from no --body at
       // all.
       o->body = v;
       return true;
     }},
    {"--body-file", "F", Command::kSendEmail,
     [](const std::string& v, Options* o, std::string*) {
       o->body_file = v;
       return true;
     }},
};

// Pairs of options of which at most one may be given.
constexpr std::pair<std::string_view, std::string_view> kExclusive[] = {
    {"--pipe", "--tcp"},
    {"--body", "--body-file"},
};

constexpr std::string_view kUsageHead =
    "usage: quillet-mailstore-cli [--pipe PATH | --tcp HOST:PORT] [--raw] [--buffer UNITS] COMMAND [ARGS]\n"
    "\n"
    "Calls one operation of the mail store service's RPC interface.\n"
    "\n"
    "Commands (operation number, what it answers, an example):\n";

// The option lines are written by hand, not generated from kOptions, so a change to that table has
// to be repeated here and in the head.
constexpr std::string_view kUsageTail =
    "\n"
    "Options:\n"
    "  --pipe PATH       the service's Unix socket (or \\pipe\\NAME in the configured pipe folder);\n"
    "                    without --pipe and --tcp: the pipe the service's registry settings name\n"
    "  --tcp HOST:PORT   RPC over TCP ([ADDRESS]:PORT for IPv6)\n"
    "  --raw             print a returned payload in hexadecimal instead of decoding it\n"
    "  --buffer UNITS    call once with this out buffer size (16-bit units) instead of asking\n"
    "                    with size 0 first and then with the length the service answered\n"
    "Returned documents are decoded with the transcoder key of the registry and printed as\n"
    "indented UTF-8 XML; XML files (UTF-8, or UTF-16 with a byte order mark) are encoded the\n"
    "same way. The operation's result goes to standard error as \"result: N (meaning)\".\n"
    "Operands that begin with '-' (a negative USER_ID) follow \"--\".\n"
    "\n"
    "Exit status:\n"
    "  0-11  the operation's result (0 success, 7 buffer too small, ...)\n"
    "  64    usage error\n"
    "  100   cannot connect to the service\n"
    "  101   bind refused (the interface is not offered, or this user or address may not call)\n"
    "  102   the call ended in a fault (its status is shown)\n"
    "  103   protocol error (malformed or missing answer, connection lost, answer out of range)\n"
    "  104   the payload cannot be encoded or decoded, or the crypto engine cannot be loaded\n"
    "  105   an input file cannot be read\n";

// Each command gives its name with operands, a line with the operation number and purpose, and an
// example line. Empty operands and examples are skipped so that no trailing blank is left.
std::string MakeUsage() {
  std::string text(kUsageHead);
  for (const auto& c : kCommands) {
    text += "  " + std::string(c.name);
    if (!c.operands.empty()) text += " " + std::string(c.operands);
    text += "\n      op " + std::to_string(c.opnum) + ": " + std::string(c.what) + "\n";
    text += "      e.g. quillet-mailstore-cli " + std::string(c.name);
    if (!c.example.empty()) text += " " + std::string(c.example);
    text += "\n";
  }
  text += kUsageTail;
  return text;
}

}  // namespace

std::string_view UsageText() {
  // Built on the first call and kept until the program ends, which keeps the returned view valid.
  static const std::string usage = MakeUsage();
  return usage;
}

// A new command counts as having no transcoded output until it is listed here. check-permissions
// is true in both this function and HasTranscodedInput, as it sends one document and gets another
// back.
bool HasTranscodedOutput(Command command) {
  switch (command) {
    case Command::kGetRedirection:
    case Command::kGetPublicFolders:
    case Command::kCheckPermissions:
    case Command::kGetPrivateFolders:
    case Command::kGetAddressBooks:
    case Command::kGetAvailableServers:
      return true;
    default:
      return false;
  }
}

bool HasTranscodedInput(Command command) {
  return command == Command::kSetRedirection || command == Command::kCheckPermissions;
}

// Starts from fresh defaults, so nothing survives from an earlier call; after false, *options may
// be partly filled. For "--raw get-redirection 17" the walk sets raw, picks the command and
// collects "17", and the checks after it store user_id 17.
bool ParseArguments(const std::vector<std::string>& args, Options* options, std::string* error) {
  *options = Options{};
  // Null until a command is named, which also tells whether the next operand is the command or one
  // of its arguments.
  const CommandEntry* entry = nullptr;
  std::vector<std::string_view> seen;
  const auto given = [&seen](std::string_view name) {
    for (auto s : seen) {
      if (s == name) return true;
    }
    return false;
  };
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty string count as operands. A negative number such as -5 is looked up
    // as an option unless "--" came before it.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      if (entry == nullptr) {
        for (const auto& c : kCommands) {
          if (c.name == arg) entry = &c;
        }
        if (entry == nullptr) {
          *error = "unknown command \"" + arg + "\"";
          return false;
        }
        options->command = entry->command;
      } else {
        options->arguments.push_back(arg);
      }
      continue;
    }
    // Only the first "--" is swallowed; a second one arrives with options_ended set and becomes an
    // operand.
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // Returns before the command and operand checks, so a caller must test `help` before using the
    // other fields. An error earlier on the line still wins.
    if (arg == "-h" || arg == "--help") {
      options->help = true;
      return true;
    }
    const OptionEntry* option = nullptr;
    for (const auto& o : kOptions) {
      // An option of one command is known only once that command is named before it.
      if (o.name == arg && (!o.command || (entry != nullptr && *o.command == entry->command))) option = &o;
    }
    if (option == nullptr) {
      *error = "unknown option " + arg + (entry == nullptr ? "" : " for " + std::string(entry->name));
      return false;
    }
    // Tested before the callback runs, so a repeated option never overwrites the first value.
    if (given(option->name)) {
      *error = "option " + arg + " given twice";
      return false;
    }
    for (const auto& [a, b] : kExclusive) {
      // Both directions are tested because either option of a pair may come first.
      if ((option->name == a && given(b)) || (option->name == b && given(a))) {
        *error = std::string(a) + " and " + std::string(b) + " exclude each other";
        return false;
      }
    }
    seen.push_back(option->name);
    std::string value;
    // The next argument is taken whatever it looks like: "--body --raw" sets the body to "--raw".
    // Advancing i keeps the loop from reading the value again. The form --name=value is not split
    // and ends as an unknown option.
    if (!option->value.empty()) {
      if (i + 1 >= args.size()) {
        *error = "option " + arg + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (!option->apply(value, options, error)) return false;
  }
  if (entry == nullptr) {
    *error = "no command given";
    return false;
  }
  // Has to come before the USER_ID check, which relies on arguments[0] being there.
  if (options->arguments.size() != entry->operand_count) {
    *error = std::string(entry->name) + " takes " + std::to_string(entry->operand_count) + " operand" +
             (entry->operand_count == 1 ? "" : "s") + ", not " + std::to_string(options->arguments.size());
    return false;
  }
  if (entry->user_id && !ParseInt32(options->arguments[0], &options->user_id)) {
    *error = "USER_ID must be a 32-bit number, not \"" + options->arguments[0] + "\"";
    return false;
  }
  if (entry->command == Command::kSendEmail && options->to.empty()) {
    *error = "send-email needs --to";
    return false;
  }
  return true;
}

}  // namespace mailstore_cli
