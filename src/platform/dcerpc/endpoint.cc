/*
 * Opens non-blocking listening sockets for pipe and TCP endpoints and removes a pipe's socket file
 * when its endpoint is destroyed. Both open functions check the endpoint text before they touch
 * the system, then bind, listen and fill in out. A failure leaves out as it was or, once a pipe
 * socket has been bound, resets it to empty. OpenPipe also records the device and inode of its
 * file, which the destructor compares before it unlinks anything.
 */
#include "platform/dcerpc/endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "common/ascii.h"
#include "platform/dcerpc/peer_policy.h"

namespace vex::rpc {
namespace {

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The terminator needs a byte too: on Linux sun_path has 108 bytes, so a path of 107 bytes fits
  // and one of 108 is refused.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when a server accepts connections on the socket file.
bool SomeoneListens(const sockaddr_un& addr) {
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Doubt counts as a live server, because a false answer lets OpenPipe unlink the file. Only a
  // refused connection or a missing file gives false.
  if (!probe.valid()) return true;
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  return errno != ECONNREFUSED && errno != ENOENT;
}

}  // namespace

// The prefix matches in any case and the name keeps its own: \PIPE\Mail gives Mail. Separators and
// dot names are refused so that the socket stays directly inside the pipe folder.
std::string PipeNameOf(std::string_view endpoint) {
  constexpr std::string_view kPrefix = "\\pipe\\";
  if (endpoint.size() <= kPrefix.size() || !StartsWithIgnoreAsciiCase(endpoint, kPrefix)) return {};
  std::string_view name = endpoint.substr(kPrefix.size());
  if (name == "." || name == "..") return {};
  for (char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters.
    if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return {};
  }
  return std::string(name);
}

Endpoint::~Endpoint() {
  if (kind_ == Kind::kPipe && fd_.valid() && !path_.empty()) {
    // Another server may have put its own socket under the same path since; its inode differs, so
    // that file stays.
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
  }
}

RpcStatus Endpoint::OpenPipe(const RuntimeSettings& settings, std::string_view endpoint, int backlog, Endpoint& out) {
  std::string name = PipeNameOf(endpoint);
  if (name.empty()) return RPC_S_INVALID_ENDPOINT_FORMAT;
  std::string path = settings.rpc_pipe_folder + "/" + name;
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return RPC_S_INVALID_ENDPOINT_FORMAT;

  std::error_code ec;
  std::filesystem::path folder(settings.rpc_pipe_folder);
  if (!std::filesystem::is_directory(folder, ec)) {
    if (!std::filesystem::create_directories(folder, ec)) return RPC_S_CANT_CREATE_ENDPOINT;
    // Only a folder created here gets this mode; an existing one keeps its own.
    if (::chmod(folder.c_str(), 0750) != 0) return RPC_S_CANT_CREATE_ENDPOINT;
  }
  // The group is resolved before the bind, so an unknown name leaves no socket file behind.
  std::optional<gid_t> gid;
  if (!settings.rpc_pipe_group.empty()) {
    gid = ResolveGroup(settings.rpc_pipe_group);
    if (!gid) return RPC_S_CANT_CREATE_ENDPOINT;
  }

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return RPC_S_CANT_CREATE_ENDPOINT;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EADDRINUSE) return RPC_S_CANT_CREATE_ENDPOINT;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return RPC_S_CANT_CREATE_ENDPOINT;
    if (SomeoneListens(addr)) return RPC_S_DUPLICATE_ENDPOINT;
    // Left behind by a process that is gone.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return RPC_S_CANT_CREATE_ENDPOINT;
    // Another server can take the path between the unlink and this bind, which then counts as a
    // duplicate.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      return errno == EADDRINUSE ? RPC_S_DUPLICATE_ENDPOINT : RPC_S_CANT_CREATE_ENDPOINT;
    }
  }
  // listen comes last in the chain, so no client can connect before the mode and group are set.
  // The uid of -1 leaves the owner unchanged.
  struct stat st{};
  bool ok = ::lstat(path.c_str(), &st) == 0 && ::chmod(path.c_str(), 0660) == 0 &&
            (!gid || ::lchown(path.c_str(), static_cast<uid_t>(-1), *gid) == 0) && ::listen(fd.get(), backlog) == 0;
  out.kind_ = Kind::kPipe;
  out.dev_ = st.st_dev;
  out.ino_ = st.st_ino;
  out.path_ = path;
  out.fd_ = std::move(fd);
  if (!ok) {
    ::unlink(path.c_str());
    out = Endpoint{};
    return RPC_S_CANT_CREATE_ENDPOINT;
  }
  out.text_ = std::string(endpoint);
  out.secondary_address_ = "\\PIPE\\" + name;
  return RPC_S_OK;
}

RpcStatus Endpoint::OpenTcp(const RuntimeSettings& settings, std::string_view endpoint, int backlog, Endpoint& out) {
  unsigned port = 0;
  auto [p, ec] = std::from_chars(endpoint.data(), endpoint.data() + endpoint.size(), port);
  // The whole text must be a number: "80x", "-1" and "65536" are all refused.
  if (endpoint.empty() || ec != std::errc() || p != endpoint.data() + endpoint.size() || port > 65535) {
    return RPC_S_INVALID_ENDPOINT_FORMAT;
  }
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(settings.rpc_tcp_address.c_str(), service.c_str(), &hints, &res) != 0 || res == nullptr) {
    return RPC_S_CANT_CREATE_ENDPOINT;
  }
  UniqueFd fd(::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  int one = 1;
  // Errors are collected in status rather than returned at once, so that res is freed on every
  // path.
  RpcStatus status = RPC_S_OK;
  if (!fd.valid()) {
    status = RPC_S_CANT_CREATE_ENDPOINT;
  } else {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), res->ai_addr, res->ai_addrlen) != 0) {
      status = errno == EADDRINUSE ? RPC_S_DUPLICATE_ENDPOINT : RPC_S_CANT_CREATE_ENDPOINT;
    } else if (::listen(fd.get(), backlog) != 0) {
      status = RPC_S_CANT_CREATE_ENDPOINT;
    }
  }
  ::freeaddrinfo(res);
  if (status != RPC_S_OK) return status;
  // Port 0 lets the system choose, so the real port is read back from the bound socket.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len);
  out.kind_ = Kind::kTcp;
  out.port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  out.fd_ = std::move(fd);
  out.text_ = std::string(endpoint);
  out.secondary_address_ = std::to_string(out.port_);
  return RPC_S_OK;
}

}  // namespace vex::rpc
