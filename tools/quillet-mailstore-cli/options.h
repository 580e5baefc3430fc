// The command line of quillet-mailstore-cli: the transport, the output options, one
// command with its arguments, and the exit statuses the tool answers. Pure functions;
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mailstore_cli {

// Exit statuses beyond the MailStoreResult values (0 to 11) the service answers.
enum ExitStatus : int {
  kExitUsage = 64,          // EX_USAGE: the command line is wrong
  kExitCannotConnect = 100,
  kExitBindRefused = 101,
  kExitFault = 102,
  kExitProtocolError = 103,
  kExitPayload = 104,       // the payload cannot be encoded or decoded, or no crypto engine
  kExitInputFile = 105,     // an input file cannot be read
};

enum class Command {
  kServiceName,
  kProcessId,
  kRefreshAddressLookup,
  kGetRedirection,
  kSetRedirection,
  kSendEmail,
  kGetPublicFolders,
  kCheckPermissions,
  kGetPrivateFolders,
  kValidatePublicFolder,
  kGetAddressBooks,
  kValidateServer,
  kAddAddress,
  kValidateAddressBook,
  kGetAvailableServers,
};

struct Options {
  bool help = false;
  // Transport: neither given means the pipe the service's settings name.
  std::optional<std::string> pipe;  // --pipe PATH
  std::optional<std::string> tcp_host;
  std::uint16_t tcp_port = 0;       // --tcp HOST:PORT
  bool raw = false;                 // --raw
  std::optional<std::int32_t> buffer;  // --buffer UNITS

  Command command = Command::kServiceName;
  std::vector<std::string> arguments;  // the command's operands, in order
  std::int32_t user_id = 0;            // commands that take USER_ID (the first operand)
  std::int32_t length = 199;           // service-name --length N
  std::string to;                      // send-email --to
  std::string subject;                 // --subject
  std::optional<std::string> body;       // --body
  std::optional<std::string> body_file;  // --body-file
};

// `args` without the program name. False with a one-line message on a usage error.
bool ParseArguments(const std::vector<std::string>& args, Options* options, std::string* error);

std::string_view UsageText();

// True for the commands whose answer is a transcoded document in an out buffer.
bool HasTranscodedOutput(Command command);
// True for the commands that send an XML file as a transcoded payload.
bool HasTranscodedInput(Command command);

}  // namespace mailstore_cli
