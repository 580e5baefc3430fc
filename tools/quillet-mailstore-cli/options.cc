#include "options.h"

#include <charconv>
#include <limits>

namespace mailstore_cli {
namespace {

struct CommandEntry {
  std::string_view name;
  Command command;
  std::size_t operands;
  bool user_id;  // the first operand is a USER_ID
};

constexpr CommandEntry kCommands[] = {
    {"service-name", Command::kServiceName, 0, false},
    {"process-id", Command::kProcessId, 0, false},
    {"refresh-address-lookup", Command::kRefreshAddressLookup, 0, false},
    {"get-redirection", Command::kGetRedirection, 1, true},
    {"set-redirection", Command::kSetRedirection, 2, true},
    {"send-email", Command::kSendEmail, 0, false},
    {"get-public-folders", Command::kGetPublicFolders, 0, false},
    {"check-permissions", Command::kCheckPermissions, 2, true},
    {"get-private-folders", Command::kGetPrivateFolders, 1, true},
    {"validate-public-folder", Command::kValidatePublicFolder, 2, false},
    {"get-address-books", Command::kGetAddressBooks, 1, true},
    {"validate-server", Command::kValidateServer, 1, false},
    {"add-address", Command::kAddAddress, 1, false},
    {"validate-address-book", Command::kValidateAddressBook, 1, false},
    {"get-available-servers", Command::kGetAvailableServers, 1, true},
};

constexpr std::string_view kUsage =
    "usage: quillet-mailstore-cli [--pipe PATH | --tcp HOST:PORT] [--raw] [--buffer UNITS] COMMAND [ARGS]\n"
    "  service-name [--length N]          process-id            refresh-address-lookup\n"
    "  get-redirection USER_ID            set-redirection USER_ID XMLFILE\n"
    "  send-email --to 'a@x;b@y' [--subject S] [--body B | --body-file F]\n"
    "  get-public-folders                 check-permissions USER_ID XMLFILE\n"
    "  get-private-folders USER_ID        validate-public-folder FIRST SECOND\n"
    "  get-address-books USER_ID          validate-server NAME      add-address SMTP\n"
    "  validate-address-book NAME         get-available-servers USER_ID\n"
    "\n"
    "Calls one operation of the mail store service's RPC interface.\n"
    "  --pipe PATH       the service's Unix socket (or \\pipe\\NAME in the configured pipe folder);\n"
    "                    without --pipe and --tcp: the pipe the service's registry settings name\n"
    "  --tcp HOST:PORT   RPC over TCP ([ADDRESS]:PORT for IPv6)\n"
    "  --raw             print a returned payload in hexadecimal instead of decoding it\n"
    "  --buffer UNITS    call once with this out buffer size (16-bit units) instead of asking\n"
    "                    with size 0 first and then with the length the service answered\n"
    "Returned documents are decoded with the transcoder key of the registry and printed as\n"
    "UTF-8; XML files (UTF-8, or UTF-16 with a byte order mark) are encoded the same way.\n"
    "The operation's result goes to standard error as \"result: N (meaning)\".\n"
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

bool ParseInt32(std::string_view text, std::int32_t* value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseEndpoint(std::string_view text, Options* options) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::int32_t port = 0;
  if (host.empty() || !ParseInt32(text.substr(colon + 1), &port) || port < 1 || port > 65535) return false;
  options->tcp_host = std::string(host);
  options->tcp_port = static_cast<std::uint16_t>(port);
  return true;
}

}  // namespace

std::string_view UsageText() { return kUsage; }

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

bool ParseArguments(const std::vector<std::string>& args, Options* options, std::string* error) {
  *options = Options{};
  const CommandEntry* entry = nullptr;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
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
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      options->help = true;
      return true;
    }
    if (arg == "--raw") {
      options->raw = true;
      continue;
    }
    // Every other option takes a value.
    if (i + 1 >= args.size()) {
      *error = "option " + arg + " needs a value";
      return false;
    }
    const std::string& value = args[++i];
    const bool send_email = entry != nullptr && entry->command == Command::kSendEmail;
    if (arg == "--pipe") {
      if (value.empty()) {
        *error = "--pipe needs a path";
        return false;
      }
      options->pipe = value;
    } else if (arg == "--tcp") {
      if (!ParseEndpoint(value, options)) {
        *error = "--tcp needs HOST:PORT with a port from 1 to 65535, not \"" + value + "\"";
        return false;
      }
    } else if (arg == "--buffer") {
      std::int32_t units = 0;
      if (!ParseInt32(value, &units) || units < 0) {
        *error = "--buffer needs a number of units from 0 to " +
                 std::to_string(std::numeric_limits<std::int32_t>::max()) + ", not \"" + value + "\"";
        return false;
      }
      options->buffer = units;
    } else if (arg == "--length" && entry != nullptr && entry->command == Command::kServiceName) {
      if (!ParseInt32(value, &options->length)) {
        *error = "--length needs a number, not \"" + value + "\"";
        return false;
      }
    } else if (arg == "--to" && send_email) {
      options->to = value;
    } else if (arg == "--subject" && send_email) {
      options->subject = value;
    } else if (arg == "--body" && send_email) {
      options->body = value;
      if (options->body_file) {
        *error = "--body and --body-file exclude each other";
        return false;
      }
    } else if (arg == "--body-file" && send_email) {
      options->body_file = value;
      if (options->body) {
        *error = "--body and --body-file exclude each other";
        return false;
      }
    } else {
      *error = "unknown option " + arg + (entry == nullptr ? "" : " for " + std::string(entry->name));
      return false;
    }
  }
  if (options->pipe && options->tcp_host) {
    *error = "--pipe and --tcp exclude each other";
    return false;
  }
  if (entry == nullptr) {
    *error = "no command given";
    return false;
  }
  if (options->arguments.size() != entry->operands) {
    *error = std::string(entry->name) + " takes " + std::to_string(entry->operands) + " operand" +
             (entry->operands == 1 ? "" : "s") + ", not " + std::to_string(options->arguments.size());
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
