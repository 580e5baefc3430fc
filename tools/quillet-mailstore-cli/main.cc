// quillet-mailstore-cli: the operator's client of the mail store service's RPC interface.
// It connects over the service's Unix socket (or TCP), binds the interface, makes one
// call, prints what came back and exits with the operation's result; see UsageText for
// the exit statuses of transport and protocol failures.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/crypto_engine.h"
#include "common/log_hook.h"
#include "common/secure_memory.h"
#include "common/utf.h"
#include "mailstore/mail_store_result.h"
#include "options.h"
#include "payload.h"
#include "platform/dcerpc/endpoint.h"
#include "platform/dcerpc/rpc_client.h"
#include "platform/dcerpc/rpc_status.h"
#include "rpc/mail_store_client.h"
#include "rpc/mail_store_interface.h"
#include "rpc/rpc_settings.h"
#include "transcoder/payload_transcoder.h"

namespace mailstore_cli {
namespace {

using mailstore::MailStoreResult;
using vex::rpc::RpcStatus;

constexpr const char* kProgram = "quillet-mailstore-cli";
// What the tool lets the service's answer make it allocate, unless a larger out buffer
// was asked for.
constexpr std::size_t kDefaultAnswerBytes = 16u << 20;
// A document that keeps growing between the size query and the call is asked for again,
// at most this many times.
constexpr int kSizeAttempts = 3;

// A finished failure: the exit status and the line that says what failed.
struct Failure {
  int status;
  // Holds neither the program's name nor a line end; the code that prints it adds both.
  std::string message;
};

void PrintLogLine(int, std::uint32_t, std::u16string_view text) {
  std::string line;
  vex::Utf16ToUtf8Replacing(text, line);
  std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// one is added. A number outside the enumeration falls through to the last line.
const char* ResultText(std::uint16_t result) {
  switch (static_cast<MailStoreResult>(result)) {
    case MailStoreResult::kSuccess: return "success";
    case MailStoreResult::kDatabaseUnavailable: return "database unavailable or argument missing";
    case MailStoreResult::kValueNotSet: return "value not set";
    case MailStoreResult::kBufferUnusable: return "buffer unusable";
    case MailStoreResult::kUserDataUnavailable: return "user data unavailable";
    case MailStoreResult::kNotSupported: return "not supported";
    case MailStoreResult::kFailure: return "failure";
    case MailStoreResult::kBufferTooSmall: return "buffer too small";
    case MailStoreResult::kRedirectionUnreadable: return "redirection settings unreadable";
    case MailStoreResult::kNoAddressEntry: return "no address book entry";
    case MailStoreResult::kAmbiguousAddress: return "several address book entries";
  }
  return "unknown result";
}

// The number comes first and the meaning is optional, so a fault that is not listed is still
// reported by its code.
std::string FaultText(std::uint32_t fault) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", fault);
  const char* meaning = "";
  switch (fault) {
    case vex::rpc::nca_s_op_rng_error: meaning = " (operation number out of range)"; break;
    case vex::rpc::nca_s_unk_if: meaning = " (unknown interface)"; break;
    case vex::rpc::nca_s_proto_error: meaning = " (protocol error)"; break;
    case vex::rpc::nca_s_server_too_busy: meaning = " (server too busy)"; break;
    case vex::rpc::nca_s_invalid_pres_context_id: meaning = " (invalid presentation context)"; break;
    case vex::rpc::nca_s_fault_remote_no_memory: meaning = " (out of memory: the buffer is above the service's limit)"; break;
    case static_cast<std::uint32_t>(vex::rpc::RPC_X_BAD_STUB_DATA): meaning = " (bad stub data)"; break;
    case static_cast<std::uint32_t>(vex::rpc::RPC_X_INVALID_BOUND): meaning = " (invalid array bound)"; break;
    default: break;
  }
  return std::string(hex) + meaning;
}

// The whole file, read into a buffer sized once so that no copy of it is left unwiped.
bool ReadFile(const std::string& path, std::string* bytes, Failure* failure) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    *failure = {kExitInputFile, "cannot read " + path + ": " + std::strerror(errno)};
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  // Only a regular file has a size that can be relied on for the buffer; a directory or a pipe is
  // turned away here.
  if (!S_ISREG(st.st_mode) || !in) {
    *failure = {kExitInputFile, "cannot read " + path + (S_ISREG(st.st_mode) ? "" : ": not a regular file")};
    return false;
  }
  // The buffer gets its full size before the read, and the later resize can only shorten it, which
  // does not reallocate. If stat said 100 bytes and 80 could be read, 80 remain; bytes added after
  // the stat are not read.
  bytes->resize(static_cast<std::size_t>(st.st_size));
  in.read(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  bytes->resize(static_cast<std::size_t>(in.gcount()));
  // A short read sets the end and fail bits but not bad, so a file that has shrunk passes and only
  // a real read error ends here. The buffer may hold part of the file by then, hence the wipe.
  if (in.bad()) {
    vex::WipeString(*bytes);
    *failure = {kExitInputFile, "cannot read " + path};
    return false;
  }
  return true;
}

// Loading and self-test both have to succeed before a document is encoded or decoded; either
// failure exits with kExitPayload.
bool StartCryptoEngine(Failure* failure) {
  if (!CE::Initialize()) {
    *failure = {kExitPayload,
                "cannot load the crypto engine (libCE.so); set CryptoLibraryPath under "
                "HKLM\\Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher"};
    return false;
  }
  if (int status = CE::CheckStatus(); status != 0) {
    *failure = {kExitPayload, "the crypto engine failed its self-test (status " + std::to_string(status) + ")"};
    return false;
  }
  return true;
}

// The socket path of --pipe, or of the pipe the registry's settings name.
std::string PipePath(const Options& options) {
  std::vector<std::string> warnings;
  // Reading the settings is put off until the folder is needed, so a --pipe value used as a path
  // causes neither a registry read nor its warnings.
  const auto folder = [&warnings] {
    std::string f = vex::rpc::ReadRpcSettings(&warnings).rpc_pipe_folder;
    for (const auto& w : warnings) std::fprintf(stderr, "%s: warning: %s\n", kProgram, w.c_str());
    return f;
  };
  if (!options.pipe) return folder() + "/" + vex::rpc::PipeNameOf(vex::rpc::kMailStoreEndpoint);
  const std::string name = vex::rpc::PipeNameOf(*options.pipe);
  // An empty name from PipeNameOf means that the value is taken as a socket path as it stands;
  // otherwise the name is placed in the configured folder.
  return name.empty() ? *options.pipe : folder() + "/" + name;
}

// Connects first and binds second, with separate exit statuses, so a caller can tell a service
// that was not reached from one that turned the bind down. Only a successful bind answers true,
// and Session relies on that.
bool Connect(const Options& options, vex::rpc::RpcClient& connection, Failure* failure) {
  std::string target;
  RpcStatus status;
  // Cleared so that an error left over from earlier work, such as reading settings, is less likely
  // to be reported as the cause of the failed connection.
  errno = 0;
  if (options.tcp_host) {
    target = *options.tcp_host + " port " + std::to_string(options.tcp_port);
    status = connection.ConnectTcp(*options.tcp_host, options.tcp_port);
  } else {
    target = PipePath(options);
    status = connection.ConnectUnix(target);
  }
  if (status != vex::rpc::RPC_S_OK) {
    // Saved before the message is built, because string work may change errno. A zero leaves the
    // cause out of the message.
    const int error = errno;
    *failure = {kExitCannotConnect,
                "cannot connect to " + target + (error != 0 ? std::string(": ") + std::strerror(error) : "")};
    return false;
  }
  std::uint16_t reason = 0;
  status = connection.Bind(vex::rpc::MailStoreInterface().syntax, 5840, &reason);
  switch (status) {
    case vex::rpc::RPC_S_OK:
      return true;
    case vex::rpc::RPC_S_BINDING_REFUSED:
      *failure = {kExitBindRefused, "bind refused by the service (reason " + std::to_string(reason) + ")"};
      return false;
    case vex::rpc::RPC_S_UNKNOWN_IF:
      *failure = {kExitBindRefused, "bind refused: the service does not offer the mail store interface"};
      return false;
    case vex::rpc::RPC_S_PROTOCOL_ERROR:
      *failure = {kExitProtocolError, "protocol error: the answer to the bind is malformed"};
      return false;
    // Any status not named above is reported as a closed connection.
    default:
      *failure = {kExitBindRefused,
                  "bind refused: the service closed the connection (this user or address may not call)"};
      return false;
  }
}

// The failure of a call that did not go through.
Failure CallFailure(RpcStatus status, std::uint32_t fault) {
  // A failed call with a fault code was answered by the service; the same status with a fault of 0
  // counts as a lost connection. This test therefore has to come before the next one.
  if (status == vex::rpc::RPC_S_CALL_FAILED && fault != 0) return {kExitFault, "the call failed with fault " + FaultText(fault)};
  if (status == vex::rpc::RPC_S_CALL_FAILED) return {kExitProtocolError, "protocol error: the connection was lost during the call"};
  if (status == vex::rpc::RPC_S_OUT_OF_MEMORY) return {kExitProtocolError, "protocol error: the answer is larger than allowed"};
  return {kExitProtocolError, "protocol error: the answer could not be read (status " + std::to_string(status) + ")"};
}

// Runs one command over a bound connection and turns its outcome into the exit status. It keeps
// references to the options and the connection, so both must outlive it; the message body is its
// own and is wiped when it is destroyed.
class Session {
 public:
  Session(const Options& options, vex::rpc::RpcClient& connection) : options_(options), connection_(connection), client_(connection) {}

  // Runs the command; answers the exit status.
  int Run(const std::vector<char16_t>& payload) {
    const Options& o = options_;
    RpcStatus status = vex::rpc::RPC_S_OK;
    MailStoreResult result = MailStoreResult::kFailure;
    std::string out;
    // The cases here have a fixed form of answer: they set status and result, and out if there is
    // something to print. Commands whose answer is a buffer of unknown length leave through the
    // default.
    switch (o.command) {
      case Command::kServiceName: {
        std::string name;
        status = client_.GetServiceName(o.length, name, result);
        // The name counts only if the call went through and the service reported success;
        // otherwise out stays empty and stdout gets nothing.
        if (status == vex::rpc::RPC_S_OK && result == MailStoreResult::kSuccess) out = name + "\n";
        break;
      }
      case Command::kProcessId: {
        std::int32_t pid = 0;
        status = client_.GetServiceProcessId(pid, result);
        if (status == vex::rpc::RPC_S_OK && result == MailStoreResult::kSuccess) out = std::to_string(pid) + "\n";
        break;
      }
      case Command::kRefreshAddressLookup:
        status = client_.RefreshAddressLookupEntries(result);
        break;
      case Command::kSetRedirection:
        status = client_.SetPersonalEmailFoldersForRedirection(o.user_id, std::u16string_view(payload.data(), payload.size()), result);
        break;
      case Command::kSendEmail: {
        // A body file was already read and converted by Main and arrives through set_body; without
        // one the option's text is used, and a missing text becomes an empty body.
        std::u16string body = o.body_file ? body_ : vex::ToUtf16(o.body.value_or(""));
        status = client_.SendEmailMessage(vex::ToUtf16(o.subject), body, vex::ToUtf16(o.to), result);
        break;
      }
      case Command::kValidatePublicFolder:
        status = client_.ValidatePublicFolderPresent(vex::ToUtf16(o.arguments[0]),
                                                     vex::ToUtf16(o.arguments[1]), result);
        break;
      case Command::kValidateServer:
        status = client_.ValidateServerExists(vex::ToUtf16(o.arguments[0]), result);
        break;
      case Command::kAddAddress:
        status = client_.AddAddressLookupEntry(vex::ToUtf16(o.arguments[0]), result);
        break;
      default:
        return RunBuffer(payload);
    }
    // Transport comes before result: when the call did not go through, result says nothing about
    // the service and must not become the exit status.
    if (status != vex::rpc::RPC_S_OK) return Fail(CallFailure(status, client_.last_fault()));
    std::fputs(out.c_str(), stdout);
    return Finish(result);
  }

  // Has to be called before Run when the body comes from a file, since Run reads body_ and not the
  // file.
  void set_body(std::u16string body) { body_ = std::move(body); }
  ~Session() { vex::WipeString(body_); }

 private:
  // One call of a buffer operation with the given size.
  RpcStatus CallBuffer(std::int32_t size, const std::vector<char16_t>& payload, vex::rpc::BufferAnswer& answer) {
    vex::rpc::NdrLimits limits;
    // Sizes count UTF-16 units of two bytes, so a size of 10,000,000 allows 20,000,000 bytes,
    // while 0 or a small size keeps the default of 16,777,216. The limit is set anew for each call
    // because a repeated call may bring a larger size.
    limits.max_out_array_bytes = static_cast<std::uint32_t>(
        std::max<std::size_t>(kDefaultAnswerBytes, static_cast<std::size_t>(size) * 2));
    connection_.set_limits(limits);
    const Options& o = options_;
    switch (o.command) {
      case Command::kGetRedirection: return client_.GetPersonalEmailFoldersForRedirection(o.user_id, size, answer);
      case Command::kGetPublicFolders: return client_.GetPublicFoldersList(u"", size, answer);
      case Command::kCheckPermissions:
        return client_.CheckUserPermissionsOnFolders(o.user_id, std::u16string_view(payload.data(), payload.size()), size, answer);
      case Command::kGetPrivateFolders: return client_.GetUserPrivateFolders(o.user_id, size, answer);
      case Command::kGetAddressBooks: return client_.GetPersonalAddressBookList(o.user_id, size, answer);
      case Command::kValidateAddressBook:
        return client_.ValidateAddressBookDomain(vex::ToUtf16(o.arguments[0]), size, answer);
      case Command::kGetAvailableServers: return client_.GetAvailableServers(o.user_id, size, answer);
      // Run sends here whatever it does not handle itself, so a new command needs a case in one of
      // the two switches or it fails without a call being made.
      default: return vex::rpc::RPC_S_INVALID_ARG;
    }
  }

  // Without a requested size it asks with 0 and repeats with the length answered. If that is 500
  // and the document has grown to 520 by the second call, a third asks with 520; after the first
  // call there are at most kSizeAttempts more. A size the user gave is used once, so that its
  // effect can be seen.
  int RunBuffer(const std::vector<char16_t>& payload) {
    std::int32_t size = options_.buffer.value_or(0);
    vex::rpc::BufferAnswer answer;
    RpcStatus status = CallBuffer(size, payload, answer);
    // Asked with size 0 first: ask again with the length the service needs.
    for (int attempt = 0; !options_.buffer && status == vex::rpc::RPC_S_OK && answer.length > size && attempt < kSizeAttempts; ++attempt) {
      size = answer.length;
      status = CallBuffer(size, payload, answer);
    }
    if (status != vex::rpc::RPC_S_OK) return Fail(CallFailure(status, client_.last_fault()));
    // Checked before the conversion to size_t, where -1 would turn into a huge length.
    if (answer.length < 0) return Fail({kExitProtocolError, "protocol error: the service answered a length of " + std::to_string(answer.length)});
    const std::size_t length = static_cast<std::size_t>(answer.length);

    if (options_.command == Command::kValidateAddressBook) {
      // The text comes as it is, not transcoded, whatever the result.
      std::printf("value: %d\n", answer.value);
      // This answer is shown even when the result is a failure, so the length may exceed what was
      // delivered: a length of 40 with 32 units in the buffer shows 32.
      const std::span<const char16_t> text(answer.buffer.data(), std::min(length, answer.buffer.size()));
      if (options_.raw) {
        std::fputs(HexLines(text).c_str(), stdout);
      } else if (!text.empty()) {
        std::string utf8;
        vex::Utf16ToUtf8Replacing(std::u16string_view(text.data(), text.size()), utf8);
        std::printf("%s\n", utf8.c_str());
      }
      return Finish(answer.result);
    }
    // Reached with a requested size that is too small, or when the repeats above ran out. The
    // length goes to stderr, so stdout holds nothing but documents.
    if (answer.result == MailStoreResult::kBufferTooSmall) {
      std::fprintf(stderr, "needed: %d units\n", answer.length);
    }
    if (answer.result != MailStoreResult::kSuccess) return Finish(answer.result);
    // Success with more units claimed than delivered contradicts itself, and the span below would
    // reach past the buffer. The address book branch above cuts the length instead.
    if (length > answer.buffer.size()) {
      return Fail({kExitProtocolError, "protocol error: the service answered a length of " + std::to_string(length) +
                                           " units for a buffer of " + std::to_string(answer.buffer.size())});
    }
    const std::span<const char16_t> units(answer.buffer.data(), length);
    if (options_.raw) {
      std::fputs(HexLines(units).c_str(), stdout);
    } else if (!units.empty()) {
      std::string xml;
      int transcode = 0;
      // Only a non-empty answer is decoded; an empty one prints nothing and still ends with its
      // result line.
      if (!DecodeDocument(units, &xml, &transcode)) {
        return Fail({kExitPayload, "the payload cannot be decoded: " + std::to_string(transcode) + " (" +
                                       vex::TranscodeStatusText(transcode) + ")"});
      }
      // A document that is not well-formed XML prints as it came.
      vex::SecretText indented;
      // The view points into either indented or xml, so both must stay unchanged until the output
      // is written; that is why xml is wiped after the writes.
      const std::string_view shown = IndentXml(xml, &indented) ? indented.view() : std::string_view(xml);
      std::fwrite(shown.data(), 1, shown.size(), stdout);
      // Adds a line end only where the document lacks one, so the output ends in a newline without
      // gaining a blank line.
      if (!shown.empty() && shown.back() != '\n') std::fputc('\n', stdout);
      vex::WipeString(xml);
    }
    return Finish(answer.result);
  }

  // The service's result becomes the exit status. Flushing stdout first keeps the document ahead
  // of the result line when both streams go to the same terminal.
  static int Finish(MailStoreResult result) {
    const auto value = static_cast<std::uint16_t>(result);
    std::fflush(stdout);
    std::fprintf(stderr, "result: %u (%s)\n", value, ResultText(value));
    // Values from kExitUsage up would collide with statuses the tool uses itself, so such a result
    // is reported as a protocol error and not passed on.
    if (value >= kExitUsage) {
      std::fprintf(stderr, "%s: protocol error: the result %u is out of range\n", kProgram, value);
      return kExitProtocolError;
    }
    return value;
  }

  // Used where the service's result cannot be given as the outcome; no result line is printed,
  // only the message.
  static int Fail(const Failure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, failure.message.c_str());
    return failure.status;
  }

  const Options& options_;
  vex::rpc::RpcClient& connection_;
  // Built on the same connection that CallBuffer sets the limits on.
  vex::rpc::MailStoreClient client_;
  std::u16string body_;
};

// Works in a fixed order: arguments, then local files and encoding, then the connection, then the
// one command. Each stage returns its own exit status at its first failure.
int Main(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!ParseArguments(args, &options, &error)) {
    std::fprintf(stderr, "%s: %s\n%s", kProgram, error.c_str(), std::string(UsageText()).c_str());
    return kExitUsage;
  }
  // Answered before the log hook, the crypto engine or the connection is touched, so help works on
  // a machine where none of them is set up.
  if (options.help) {
    std::fputs(std::string(UsageText()).c_str(), stdout);
    return 0;
  }
  vex::SetLogHook(PrintLogLine);

  Failure failure{0, ""};
  // Captures failure by reference, so it prints what the last step stored there and not the empty
  // value it has at this point.
  const auto fail = [&failure] {
    std::fprintf(stderr, "%s: %s\n", kProgram, failure.message.c_str());
    return failure.status;
  };
  // Everything local comes first, so that a bad file or key fails before any call.
  const bool decodes = HasTranscodedOutput(options.command) && !options.raw;
  // The engine is loaded only for commands that transcode. Raw output removes the need to decode
  // an answer, but a command that sends a document still has to encode it.
  if ((decodes || HasTranscodedInput(options.command)) && !StartCryptoEngine(&failure)) return fail();
  std::vector<char16_t> payload;
  if (HasTranscodedInput(options.command)) {
    std::string bytes;
    if (!ReadFile(options.arguments[1], &bytes, &failure)) return fail();
    std::u16string xml = TextOfFile(bytes);
    // Each plain form is wiped as soon as the next one exists: the bytes after conversion to
    // UTF-16, the text after encoding. Only the encoded payload lives on until the call.
    vex::WipeString(bytes);
    int transcode = 0;
    payload = EncodeDocument(xml, &transcode);
    vex::WipeString(xml);
    // Tested after the wipe above, so the plain text is cleared whether or not the encoding
    // worked.
    if (transcode != vex::kTranscodeOk) {
      failure = {kExitPayload, "the XML file cannot be encoded: " + std::to_string(transcode) + " (" +
                                   vex::TranscodeStatusText(transcode) + ")"};
      return fail();
    }
  }
  std::u16string body;
  if (options.body_file) {
    std::string bytes;
    if (!ReadFile(*options.body_file, &bytes, &failure)) return fail();
    // Body text is converted but not encoded, unlike the XML file, so sending a message does not
    // need the crypto engine for it.
    body = TextOfFile(bytes);
    vex::WipeString(bytes);
  }

  // Declared before the session that refers to it, so it is destroyed after the session.
  vex::rpc::RpcClient connection;
  if (!Connect(options, connection, &failure)) return fail();
  Session session(options, connection);
  session.set_body(std::move(body));
  return session.Run(payload);
}

}  // namespace
}  // namespace mailstore_cli

int main(int argc, char** argv) {
  // Leaves out the program's name, so ParseArguments sees only what the user typed.
  return mailstore_cli::Main(std::vector<std::string>(argv + 1, argv + argc));
}
