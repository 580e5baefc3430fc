// Association: the protocol state of one client connection, independent of any socket.
//
// The connection feeds received bytes to Process, which answers binds and alter
// contexts, reassembles fragmented requests and hands back one complete call at a time;
// Execute runs that call through the stub engine and the manager routine and appends the
// response or fault PDUs. A malformed PDU makes Process answer kClose: the connection
// sends what is in `output` and closes. Owned by its connection; used by one thread at a
// time (the I/O thread, then the worker that runs the call).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/dcerpc/ndr_call.h"
#include "platform/dcerpc/pdu.h"
#include "platform/dcerpc/rpc_interface.h"

namespace vex::rpc {

struct AssociationConfig {
  // The largest fragment the server sends or receives.
  std::uint16_t max_fragment = 5840;
  // The largest request stub data after reassembly.
  std::uint32_t max_request_bytes = 4u << 20;
  NdrLimits ndr;
  // The secondary address a bind_ack names: the pipe or the port.
  std::string secondary_address;
  // The most presentation contexts one association may hold.
  std::size_t max_contexts = 64;
};

struct PendingCall {
  std::uint32_t call_id = 0;
  std::uint16_t context_id = 0;
  std::uint16_t opnum = 0;
  bool big_endian = false;
  std::vector<std::uint8_t> stub;
  BudgetLease stub_lease;                            // the server's budget the stub holds
  std::shared_ptr<const Registration> registration;  // empty: the fault below answers
  std::uint32_t fault = 0;
};

class Association {
 public:
  enum class Step { kContinue, kCall, kClose };

  Association(const InterfaceRegistry& registry, const AssociationConfig& config);

  // Consumes the complete PDUs at the front of `input`, appending replies to `output`.
  // kCall: `call` holds a complete request and the rest of `input` waits for the next
  // Process. kContinue: more bytes are needed.
  Step Process(std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output, PendingCall& call);

  void Execute(PendingCall& call, std::vector<std::uint8_t>& output);
  // The answers appended to `output` so far have been sent: their budget goes back.
  void AnswersSent() { answer_lease_.Reset(); }

  bool bound() const { return bound_; }
  std::uint16_t max_xmit() const { return max_xmit_; }
  std::uint16_t max_recv() const { return max_recv_; }

 private:
  Step OnBind(const pdu::Header& h, std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& output);
  Step OnRequest(const pdu::Header& h, std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& output,
                 PendingCall& call);
  pdu::ContextResult Negotiate(const pdu::ContextElement& element);
  void Complete(PendingCall& call);

  const InterfaceRegistry& registry_;
  AssociationConfig config_;
  bool bound_ = false;
  std::uint16_t max_xmit_ = pdu::kMinFragment;
  std::uint16_t max_recv_;
  std::uint32_t group_ = 0;
  std::map<std::uint16_t, SyntaxId> contexts_;
  // Reassembly of a fragmented request; `discarding_` skips the rest of a refused one.
  bool assembling_ = false;
  bool discarding_ = false;
  PendingCall partial_;
  // The budget of [out] arrays whose answers wait in the connection's output.
  BudgetLease answer_lease_;
};

}  // namespace vex::rpc
