/*
 * Reads the service key's values into settings structures that start out holding their defaults. A
 * SettingsReader opens the key once per call, fetches texts and numbers from it and sends every
 * warning both to the log and to the caller's list. List adds splitting and a check of each entry
 * on top of Text. The two public functions then check what needs more than a type or a range, such
 * as paths, groups and addresses, and store a value only once it has passed, so a refused one
 * leaves the default in place.
 */
#include "rpc/rpc_settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/registry.h"
#include "common/utf.h"
#include "logging/log_call.h"
#include "platform/dcerpc/endpoint.h"
#include "platform/dcerpc/pdu.h"
#include "platform/dcerpc/peer_policy.h"
#include "rpc/mail_store_interface.h"

namespace vex::rpc {
namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorInvalidData = 13;
// Counted in UTF-16 units, the size of the buffer a text value is read into, not in bytes of
// UTF-8.
constexpr std::size_t kMaxText = 1024;
constexpr std::uint32_t kMinByteLimit = 4096;
constexpr std::uint32_t kMaxLingerMs = 1000;

// Keeps the key open for one round of reading. The warnings list is borrowed and may be null; it
// must outlive the reader.
class SettingsReader {
 public:
  // A key that does not exist is an ordinary state and gives no warning. Any other failure to open
  // is reported once here, and the later reads then fall back silently.
  explicit SettingsReader(std::vector<std::string>* warnings) : key_(kMailStoreServiceKey), warnings_(warnings) {
    if (!key_.Open() && key_.LastError() != kErrorFileNotFound) {
      Warn("the service key cannot be read (error " + std::to_string(key_.LastError()) +
           "); every RPC setting keeps its default");
    }
  }

  // The line goes to the log through "%s", never as the format itself, because it quotes registry
  // text in which a percent sign would be taken for a conversion.
  void Warn(const std::string& text) {
    const std::string line = "RPC settings: " + text;
    std::u16string wide;
    vex::Utf8ToUtf16Replacing(line, wide);
    vex::LogMessageW(vex::kLogLevelWarning, u"%s", wide.c_str());
    if (warnings_ != nullptr) warnings_->push_back(line);
  }

  // The text of a REG_SZ or REG_EXPAND_SZ value (UTF-8); nothing when it is missing or
  // unreadable (the latter with a warning).
  std::optional<std::string> Text(const char* name, const std::string& default_text) {
    if (!key_.IsOpen()) return std::nullopt;
    std::u16string wide_name(name, name + std::char_traits<char>::length(name));
    char16_t buffer[kMaxText] = {};
    if (!key_.ReadString(std::u16string_view(wide_name), std::span<char16_t>(buffer))) {
      if (key_.LastError() == kErrorFileNotFound) return std::nullopt;
      // default_text serves the warning alone. The caller gets no value back and has to keep its
      // own default.
      Warn(Quoted(name) + (key_.LastError() == kErrorInvalidData ? " is not a text value"
                                                                  : " cannot be read (error " +
                                                                        std::to_string(key_.LastError()) + ")") +
           "; using " + Shown(default_text));
      return std::nullopt;
    }
    std::string text;
    // The view ends at the first zero unit, so the unused rest of the buffer does not reach the
    // result.
    vex::Utf16ToUtf8Replacing(std::u16string_view(buffer), text);
    return text;
  }

  // A REG_DWORD within [low, high]; the default otherwise.
  std::uint32_t Number(const char* name, std::uint32_t default_value, std::uint32_t low, std::uint32_t high) {
    // With the key closed there is nothing to read, and the constructor has already warned if that
    // was an error.
    if (!key_.IsOpen()) return default_value;
    std::uint32_t value = 0;
    if (!key_.ReadDword(std::string_view(name), value)) {
      if (key_.LastError() != kErrorFileNotFound) {
        Warn(Quoted(name) + (key_.LastError() == kErrorInvalidData ? " is not a REG_DWORD value"
                                                                    : " cannot be read (error " +
                                                                          std::to_string(key_.LastError()) + ")") +
             "; using " + std::to_string(default_value));
      }
      return default_value;
    }
    // Both limits are allowed values. A number outside them is replaced by the default, not moved
    // to the nearest limit: 1500 for RpcWorkerLingerMilliseconds, whose upper limit is 1000, gives
    // the default and not 1000.
    if (value < low || value > high) {
      Warn(Quoted(name) + " = " + std::to_string(value) + " is out of range (" + std::to_string(low) + " to " +
           std::to_string(high) + "); using " + std::to_string(default_value));
      return default_value;
    }
    return value;
  }

  static std::string Quoted(const char* name) { return std::string("\"") + name + "\""; }
  static std::string Shown(const std::string& text) { return text.empty() ? "the default" : "\"" + text + "\""; }

 private:
  vex::Registry key_;
  std::vector<std::string>* warnings_;
};

// Entries separated by commas, semicolons or white space.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> entries;
  std::string current;
  for (char c : text) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // Separators in a row make no empty entries: "a, b;;c" gives a, b and c. The clear is needed
      // because a string that has been moved from holds unspecified text.
      if (!current.empty()) entries.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) entries.push_back(std::move(current));
  return entries;
}

// inet_pton answers 1 only when the whole text is an address of the given family, so a host name
// is refused without any lookup.
bool IsNumericAddress(const std::string& text) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, text.c_str(), &a4) == 1 || inet_pton(AF_INET6, text.c_str(), &a6) == 1;
}

// Builds the text of a default list as a warning quotes it; an empty list gives an empty text,
// which Shown turns into "the default".
std::string JoinList(const std::vector<std::string>& entries) {
  std::string text;
  for (const auto& e : entries) text += (text.empty() ? "" : ",") + e;
  return text;
}

// The entries of a list value that `valid` accepts; each other entry is left out with a
// warning. Nothing when the value is missing or unreadable.
template <class Valid>
std::optional<std::vector<std::string>> List(SettingsReader& reader, const char* name,
                                             const std::vector<std::string>& defaults, const char* what,
                                             Valid valid) {
  auto text = reader.Text(name, JoinList(defaults));
  if (!text) return std::nullopt;
  std::vector<std::string> kept;
  for (auto& entry : SplitList(*text)) {
    if (valid(entry)) {
      kept.push_back(std::move(entry));
    } else {
      reader.Warn(SettingsReader::Quoted(name) + ": \"" + entry + "\" is not " + what + "; it is left out");
    }
  }
  // A value that is present but has no usable entry gives an empty list, which callers can tell
  // from the nullopt of a missing value.
  return kept;
}

}  // namespace

RuntimeSettings ReadRpcSettings(std::vector<std::string>* warnings) {
  const RuntimeSettings defaults;
  RuntimeSettings s;
  SettingsReader reader(warnings);

  // Trailing slashes are cut before the checks, so "/run/x//" is stored as "/run/x"; a lone "/"
  // stays as it is.
  if (auto folder = reader.Text("RpcPipeFolder", defaults.rpc_pipe_folder)) {
    while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
    // The length check needs the full socket path, since the folder and the pipe's name must fit
    // into sun_path together.
    const std::string socket = *folder + "/" + PipeNameOf(kMailStoreEndpoint);
    if (folder->empty() || folder->front() != '/') {
      reader.Warn("\"RpcPipeFolder\" = \"" + *folder + "\" is not an absolute path; using \"" +
                  defaults.rpc_pipe_folder + "\"");
    } else if (socket.size() >= sizeof(sockaddr_un{}.sun_path)) {
      // sun_path must also hold the ending zero: where it has 108 bytes, a path of 107 passes and
      // one of 108 is refused.
      reader.Warn("\"RpcPipeFolder\" = \"" + *folder + "\" is too long for a socket path (at most " +
                  std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes with the pipe's name); using \"" +
                  defaults.rpc_pipe_folder + "\"");
    } else {
      s.rpc_pipe_folder = *folder;
    }
  }

  // An empty name is accepted without a lookup. What is stored is the name, not the id it resolves
  // to.
  if (auto group = reader.Text("RpcPipeGroup", defaults.rpc_pipe_group)) {
    if (!group->empty() && !ResolveGroup(*group)) {
      reader.Warn("\"RpcPipeGroup\" = \"" + *group + "\" is not a known group; the socket keeps the service's group");
    } else {
      s.rpc_pipe_group = *group;
    }
  }

  // A value that is present replaces the default even when no entry of it is usable; the list is
  // then empty. RpcTcpAllowedClients below treats that case differently.
  if (auto users = List(reader, "RpcAllowedUsers", defaults.rpc_allowed_users, "a known user",
                        [](const std::string& u) { return ResolveUser(u).has_value(); })) {
    s.rpc_allowed_users = std::move(*users);
  }
  if (auto groups = List(reader, "RpcAllowedGroups", defaults.rpc_allowed_groups, "a known group",
                         [](const std::string& g) { return ResolveGroup(g).has_value(); })) {
    s.rpc_allowed_groups = std::move(*groups);
  }

  s.rpc_tcp_port = reader.Number("RpcTcpPort", defaults.rpc_tcp_port, 0, 65535);

  if (auto address = reader.Text("RpcTcpAddress", defaults.rpc_tcp_address)) {
    if (IsNumericAddress(*address)) {
      s.rpc_tcp_address = *address;
    } else {
      reader.Warn("\"RpcTcpAddress\" = \"" + *address + "\" is not a numeric IPv4 or IPv6 address; using \"" +
                  defaults.rpc_tcp_address + "\"");
    }
  }

  if (auto clients = List(reader, "RpcTcpAllowedClients", defaults.rpc_tcp_allowed_clients,
                          "a numeric IPv4 or IPv6 address", IsNumericAddress)) {
    // An empty list (or one with nothing usable) means the default: loopback only.
    if (!clients->empty()) s.rpc_tcp_allowed_clients = std::move(*clients);
  }

  // The upper limit is the largest length that the 16-bit fragment length field of a DCE/RPC
  // header can carry.
  s.rpc_max_fragment = reader.Number("RpcMaxFragment", defaults.rpc_max_fragment, pdu::kMinFragment, 65535);
  // With UINT32_MAX as the upper limit, only the lower one can refuse a REG_DWORD.
  s.rpc_max_request_bytes =
      reader.Number("RpcMaxRequestBytes", defaults.rpc_max_request_bytes, kMinByteLimit, UINT32_MAX);
  s.rpc_max_out_buffer_bytes =
      reader.Number("RpcMaxOutBufferBytes", defaults.rpc_max_out_buffer_bytes, kMinByteLimit, UINT32_MAX);
  s.rpc_max_connections = reader.Number("RpcMaxConnections", defaults.rpc_max_connections, 1, UINT32_MAX);
  // At least one second and at most one day (86400 seconds).
  s.rpc_worker_idle_seconds = reader.Number("RpcWorkerIdleSeconds", defaults.rpc_worker_idle_seconds, 1, 86400);
  s.rpc_worker_linger_ms =
      reader.Number("RpcWorkerLingerMilliseconds", defaults.rpc_worker_linger_ms, 0, kMaxLingerMs);
  s.rpc_max_buffered_bytes =
      reader.Number("RpcMaxBufferedBytes", defaults.rpc_max_buffered_bytes, kMinByteLimit, UINT32_MAX);
  return s;
}

// Makes a reader of its own, so a key that cannot be read is reported by this call as well as by
// ReadRpcSettings.
OperationSettings ReadOperationSettings(std::vector<std::string>* warnings) {
  const OperationSettings defaults;
  OperationSettings s;
  SettingsReader reader(warnings);
  s.max_payload_text_bytes =
      reader.Number("MaxPayloadTextBytes", defaults.max_payload_text_bytes, kMinByteLimit, UINT32_MAX);
  return s;
}

}  // namespace vex::rpc
