/*
 * Turns the words of a command line into an Options record and supplies the usage text that goes
 * with each verb. ParseArguments finds the verb first, because the verb selects the table of
 * options it accepts and the number of plain arguments it needs; one pass over the remaining words
 * fills the record, and the checks across options come last. ParseKey is a separate step for the
 * KEY argument, which ParseArguments stores without looking into it. Nothing is kept between
 * calls, and failures come back as false.
 */
#include "options.h"

#include "platform/registry/text.h"

namespace quillet_reg {

namespace pr = platform::registry;

namespace {

struct OptionSpec {
  std::string_view name;
  bool takes_value;
};

// An option missing from a verb's list is unknown to that verb, so query refuses -f. Import has an
// empty list and takes only its plain argument.
std::vector<OptionSpec> OptionsOf(Verb verb) {
  switch (verb) {
    case Verb::kQuery:
      return {{"v", true}, {"ve", false}, {"s", false}};
    case Verb::kAdd:
      return {{"v", true}, {"ve", false}, {"t", true}, {"d", true}, {"f", false}};
    case Verb::kDelete:
      return {{"v", true}, {"ve", false}, {"va", false}, {"f", false}};
    case Verb::kExport:
      return {{"y", false}};
    default:
      return {};
  }
}

std::size_t ArgumentCount(Verb verb) { return verb == Verb::kExport ? 2 : 1; }

// The usage texts are written by hand and nothing checks them against OptionsOf or ArgumentCount,
// so a new option has to be entered in both places.
constexpr std::string_view kToolUsage =
    "Usage: quillet-reg VERB ARGUMENTS\n"
    "\n"
    "  quillet-reg query  KEY [-v NAME | -ve] [-s]\n"
    "  quillet-reg add    KEY [-v NAME | -ve] [-t TYPE] [-d DATA] [-f]\n"
    "  quillet-reg delete KEY [-v NAME | -ve | -va] [-f]\n"
    "  quillet-reg export KEY FILE [-y]\n"
    "  quillet-reg import FILE\n"
    "\n"
    "KEY begins with HKLM\\, HKCU\\, HKEY_LOCAL_MACHINE\\ or HKEY_CURRENT_USER\\.\n"
    "Options may also be written /v, /ve, /t, ... The hives live in $QUILLET_REGISTRY_DIR\n"
    "(default /var/lib/quillet/registry). \"quillet-reg VERB -?\" tells more.\n";

constexpr std::string_view kQueryUsage =
    "Usage: quillet-reg query KEY [-v NAME | -ve] [-s]\n"
    "\n"
    "  -v NAME  show only the value NAME\n"
    "  -ve      show only the default value\n"
    "  -s       also every subkey, all the way down (with -v/-ve: search for the value)\n";

constexpr std::string_view kAddUsage =
    "Usage: quillet-reg add KEY [-v NAME | -ve] [-t TYPE] [-d DATA] [-f]\n"
    "\n"
    "  -v NAME  the value to set (without -v or -ve only the key is created)\n"
    "  -ve      the default value\n"
    "  -t TYPE  REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
    "           REG_BINARY, REG_NONE, REG_DWORD_BIG_ENDIAN\n"
    "  -d DATA  text; for REG_DWORD/REG_QWORD a decimal or 0x hexadecimal number; for\n"
    "           REG_BINARY hexadecimal digits; for REG_MULTI_SZ strings separated by \\0\n"
    "  -f       overwrite an existing value without asking\n";

constexpr std::string_view kDeleteUsage =
    "Usage: quillet-reg delete KEY [-v NAME | -ve | -va] [-f]\n"
    "\n"
    "  (none)   delete the key with all its subkeys and values\n"
    "  -v NAME  delete the value NAME\n"
    "  -ve      delete the default value\n"
    "  -va      delete every value of the key (subkeys stay)\n"
    "  -f       do not ask\n";

constexpr std::string_view kExportUsage =
    "Usage: quillet-reg export KEY FILE [-y]\n"
    "\n"
    "  Writes KEY and its subkeys to FILE as a .reg file (UTF-8); FILE - is standard output.\n"
    "  -y       overwrite FILE without asking\n";

constexpr std::string_view kImportUsage =
    "Usage: quillet-reg import FILE\n"
    "\n"
    "  Applies a .reg file (UTF-8, or UTF-16LE with BOM as Windows exports it); FILE - is\n"
    "  standard input. A file with an error changes nothing.\n";

}  // namespace

// ParseArguments compares the first word with these names, so changing one changes what the user
// must type.
std::string_view VerbName(Verb verb) {
  switch (verb) {
    case Verb::kQuery:
      return "query";
    case Verb::kAdd:
      return "add";
    case Verb::kDelete:
      return "delete";
    case Verb::kExport:
      return "export";
    case Verb::kImport:
      return "import";
    default:
      return "";
  }
}

std::string_view Usage(Verb verb) {
  switch (verb) {
    case Verb::kQuery:
      return kQueryUsage;
    case Verb::kAdd:
      return kAddUsage;
    case Verb::kDelete:
      return kDeleteUsage;
    case Verb::kExport:
      return kExportUsage;
    case Verb::kImport:
      return kImportUsage;
    default:
      return kToolUsage;
  }
}

// Resets the record first, so nothing from an earlier call survives; after false it may be partly
// filled. When help is set the later checks were skipped, so a caller has to look at help before
// it uses the arguments.
bool ParseArguments(const std::vector<std::string>& args, Options* options, std::string* error) {
  *options = Options();
  const auto is_help = [](std::string_view a) {
    return a == "-?" || a == "/?" || a == "-h" || a == "--help";
  };
  if (args.empty() || is_help(args[0]) || pr::NamesEqual(args[0], "help")) {
    options->help = true;
    return true;
  }
  // kNone is left out of the list, so finding it still in place afterwards means that no name
  // matched.
  for (Verb verb : {Verb::kQuery, Verb::kAdd, Verb::kDelete, Verb::kExport, Verb::kImport}) {
    if (pr::NamesEqual(args[0], VerbName(verb))) options->verb = verb;
  }
  if (options->verb == Verb::kNone) {
    *error = "unknown verb \"" + args[0] + "\"";
    return false;
  }
  const std::vector<OptionSpec> specs = OptionsOf(options->verb);
  std::vector<std::string> seen;
  bool options_done = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_done && a == "--") {
      options_done = true;
      continue;
    }
    // Returns before the arguments are counted, so "add -?" works without a KEY. The verb is
    // already set, and Usage can pick its text.
    if (!options_done && is_help(a)) {
      options->help = true;
      return true;
    }
    // A lone - is too short to be an option and becomes a plain argument, which is how FILE can
    // stand for a standard stream.
    const bool option_like = !options_done && a.size() >= 2 && (a[0] == '-' || a[0] == '/');
    const OptionSpec* spec = nullptr;
    if (option_like) {
      for (const auto& s : specs) {
        if (pr::NamesEqual(std::string_view(a).substr(1), s.name)) spec = &s;
      }
    }
    if (!spec) {
      // A word with a slash may be an absolute path, so only a dash makes an unmatched name an
      // error. For export, /y is an option but /yes is a file.
      if (option_like && a[0] == '-') {
        *error = "unknown option " + a + " for " + std::string(VerbName(options->verb));
        return false;
      }
      options->arguments.push_back(a);  // a KEY, or a FILE such as /tmp/x.reg
      continue;
    }
    // Taken from the table and not from the word typed, so -V and /v yield the same name and count
    // as a repeat.
    const std::string name(spec->name);
    for (const auto& s : seen) {
      if (s == name) {
        *error = "option -" + name + " given twice";
        return false;
      }
    }
    seen.push_back(name);
    std::string value;
    if (spec->takes_value) {
      if (i + 1 >= args.size()) {
        *error = "option -" + name + " needs a value";
        return false;
      }
      // The next word is taken as it stands, even with a leading dash: "-d -v" sets the data to
      // "-v", and the loop goes on behind it.
      value = args[++i];
    }
    if (name == "v") options->value_name = value;
    if (name == "ve") options->default_value = true;
    if (name == "va") options->all_values = true;
    if (name == "t") options->type = value;
    if (name == "d") options->data = value;
    if (name == "f") options->force = true;
    if (name == "s") options->recurse = true;
    if (name == "y") options->overwrite = true;
  }
  // Each of the three adds 0 or 1, so -v with -ve gives 2 and is refused. An empty NAME still
  // counts, because has_value() looks at presence and not at length.
  if (int{options->value_name.has_value()} + int{options->default_value} + int{options->all_values} > 1) {
    *error = "-v, -ve and -va exclude each other";
    return false;
  }
  const std::size_t wanted = ArgumentCount(options->verb);
  if (options->arguments.size() != wanted) {
    *error = options->arguments.size() < wanted ? "missing argument" : "too many arguments";
    return false;
  }
  return true;
}

// Cuts at the first backslash: HKLM\Software gives the root name HKLM and the path Software.
// Without a backslash the whole text is the root name and the path is empty. Both outputs may
// already be changed when a bad path makes the result false.
bool ParseKey(std::string_view key, pr::Root* root, std::string* path) {
  const std::size_t slash = key.find('\\');
  const auto parsed = pr::ParseRootName(key.substr(0, slash));
  if (!parsed) return false;
  *root = *parsed;
  path->assign(slash == std::string_view::npos ? std::string_view() : key.substr(slash + 1));
  std::vector<std::string_view> names;
  // The split serves only as a check of the path; the names it yields are dropped.
  return pr::SplitKeyPath(*path, &names) == 0;
}

}  // namespace quillet_reg
