// RpcClient: the client side of the runtime over one connection: connect to a Unix
// socket (a pipe endpoint) or a TCP port, bind one interface, and make calls whose
// arguments the stub engine marshals from the operation's table. Blocking, with a receive
// time limit; one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "platform/dcerpc/ndr_call.h"
#include "platform/dcerpc/pdu.h"
#include "platform/dcerpc/rpc_status.h"
#include "platform/dcerpc/syntax_id.h"

namespace vex::rpc {

class RpcClient {
 public:
  RpcClient() = default;
  RpcClient(RpcClient&&) noexcept = default;
  RpcClient& operator=(RpcClient&&) noexcept = default;

  // RPC_S_OK or RPC_S_SERVER_UNAVAILABLE.
  RpcStatus ConnectUnix(const std::string& socket_path);
  RpcStatus ConnectTcp(const std::string& host, std::uint16_t port);
  void Close() { fd_.Reset(); }
  bool connected() const { return fd_.valid(); }
  void SetReceiveTimeout(int seconds);

  // Binds `abstract` with NDR 2.0 as presentation context 0. RPC_S_BINDING_REFUSED for a
  // bind_nak (its reason in *nak_reason), RPC_S_UNKNOWN_IF when the context is refused.
  RpcStatus Bind(const SyntaxId& abstract, std::uint16_t max_fragment = 5840, std::uint16_t* nak_reason = nullptr);

  // Makes one call. `frame` holds the [in] values (sized to the operation's parameters);
  // the [out] values and the result are filled. A fault answers RPC_S_CALL_FAILED with its
  // status in *fault.
  RpcStatus Call(const NdrOperation& op, std::uint16_t opnum, NdrFrame& frame, std::uint32_t* fault = nullptr);
  // The stub-data level below Call.
  RpcStatus CallRaw(std::uint16_t opnum, std::span<const std::uint8_t> stub, std::vector<std::uint8_t>& response,
                    std::uint32_t* fault = nullptr);

  // Raw access for tests and tools: send bytes, receive one whole PDU.
  RpcStatus Send(std::span<const std::uint8_t> bytes);
  RpcStatus ReceivePdu(std::vector<std::uint8_t>& pdu, pdu::Header& header);

  std::uint16_t max_xmit() const { return max_xmit_; }
  std::uint16_t max_recv() const { return max_recv_; }
  std::uint32_t group() const { return group_; }
  const std::string& secondary_address() const { return secondary_address_; }
  void set_limits(const NdrLimits& limits) { limits_ = limits; }

 private:
  UniqueFd fd_;
  std::uint32_t next_call_id_ = 1;
  std::uint16_t max_xmit_ = pdu::kMinFragment;
  std::uint16_t max_recv_ = pdu::kMinFragment;
  std::uint32_t group_ = 0;
  std::string secondary_address_;
  NdrLimits limits_;
};

}  // namespace vex::rpc
