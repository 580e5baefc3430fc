// Endpoint: one listening socket of the server. `\pipe\NAME` (ncacn_np) is the Unix
// stream socket NAME in the pipe folder; a TCP endpoint (ncacn_ip_tcp) is a port on the
// configured address. Opening checks the endpoint's text, replaces a socket file left by
// a dead process and refuses one a live server holds. Closing removes the socket file
// only while it is still the one this endpoint made. Owned by the server; not shared.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "platform/dcerpc/rpc_status.h"
#include "platform/dcerpc/runtime_settings.h"

namespace vex::rpc {

class Endpoint {
 public:
  enum class Kind { kPipe, kTcp };

  Endpoint() = default;
  Endpoint(Endpoint&&) noexcept = default;
  Endpoint& operator=(Endpoint&&) noexcept = default;
  ~Endpoint();

  // RPC_S_OK, RPC_S_INVALID_ENDPOINT_FORMAT, RPC_S_DUPLICATE_ENDPOINT or RPC_S_CANT_CREATE_ENDPOINT.
  static RpcStatus OpenPipe(const RuntimeSettings& settings, std::string_view endpoint, int backlog, Endpoint& out);
  // The port as decimal text; "0" takes a free port.
  static RpcStatus OpenTcp(const RuntimeSettings& settings, std::string_view endpoint, int backlog, Endpoint& out);

  Kind kind() const { return kind_; }
  int fd() const { return fd_.get(); }
  const std::string& text() const { return text_; }
  // What a bind_ack names as the secondary address.
  const std::string& secondary_address() const { return secondary_address_; }
  const std::string& path() const { return path_; }
  std::uint16_t port() const { return port_; }
  int backlog() const { return backlog_; }
  void set_backlog(int backlog) { backlog_ = backlog; }

 private:
  Kind kind_ = Kind::kPipe;
  UniqueFd fd_;
  std::string text_;
  std::string secondary_address_;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::uint16_t port_ = 0;
  int backlog_ = 0;
};

// The socket file name of `\pipe\NAME`, or empty when the text is no valid pipe endpoint.
std::string PipeNameOf(std::string_view endpoint);

}  // namespace vex::rpc
