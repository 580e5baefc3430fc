/*
 * Turns the bytes received on one client connection into replies, through bind, request reassembly
 * and call execution. Process takes complete PDUs off the input and hands binds to OnBind and
 * requests to OnRequest. OnBind records the accepted presentation contexts; OnRequest joins
 * fragments in partial_ until the last one arrives, and Complete then looks up the interface. The
 * caller passes the finished call to Execute. A refused call is answered with a fault, while a
 * breach of the protocol order returns kClose.
 */
#include "platform/dcerpc/association.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "platform/dcerpc/ndr_engine.h"

namespace vex::rpc {
namespace {

std::atomic<std::uint32_t> g_next_group{0x5e1};

// With ours at 5840, a proposal of 65535 becomes 5840, and one that is too small rises to the
// lower bound. The inner min keeps that bound from passing the upper one, which std::clamp
// requires.
std::uint16_t ClampFragment(std::uint16_t proposed, std::uint16_t ours) {
  return std::clamp<std::uint16_t>(proposed, std::min(pdu::kMinFragment, ours), ours);
}

}  // namespace

Association::Association(const InterfaceRegistry& registry, const AssociationConfig& config)
    : registry_(registry), config_(config), max_recv_(config.max_fragment) {
  // Raises a setting that is too small to kMinFragment. max_recv_ follows because it bounds
  // incoming fragments even before a bind has negotiated it.
  config_.max_fragment = std::max(config_.max_fragment, pdu::kMinFragment);
  max_recv_ = config_.max_fragment;
}

Association::Step Association::Process(std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output,
                                       PendingCall& call) {
  std::size_t pos = 0;
  Step step = Step::kContinue;
  while (step == Step::kContinue && input.size() - pos >= pdu::kHeaderSize) {
    std::span<const std::uint8_t> rest(input.data() + pos, input.size() - pos);
    pdu::Header h;
    pdu::ParseHeader(rest, h);
    if (h.version != 5 || h.version_minor > 1) {
      if (h.type == pdu::kBind) pdu::BuildBindNak(output, h.call_id, pdu::kNakProtocolVersionNotSupported);
      step = Step::kClose;
      break;
    }
    if (h.frag_length < pdu::kHeaderSize || h.frag_length > max_recv_) {
      step = Step::kClose;
      break;
    }
    // The PDU has not fully arrived; its bytes stay in input and the next Process parses its
    // header again.
    if (rest.size() < h.frag_length) break;
    std::span<const std::uint8_t> bytes = rest.first(h.frag_length);
    pos += h.frag_length;
    switch (h.type) {
      case pdu::kBind:
      case pdu::kAlterContext:
        step = OnBind(h, bytes, output);
        break;
      case pdu::kRequest:
        step = bound_ ? OnRequest(h, bytes, output, call) : Step::kClose;
        break;
      case pdu::kCoCancel:
        break;  // calls run to their end; there is nothing to cancel
      case pdu::kOrphaned:
        if (assembling_ && partial_.call_id == h.call_id) {
          assembling_ = false;
          discarding_ = false;
          partial_ = PendingCall{};
        }
        break;
      default:
        step = Step::kClose;
        break;
    }
  }
  input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(std::min(pos, input.size())));
  return step;
}

Association::Step Association::OnBind(const pdu::Header& h, std::span<const std::uint8_t> bytes,
                                      std::vector<std::uint8_t>& output) {
  bool alter = h.type == pdu::kAlterContext;
  if (alter != bound_) return Step::kClose;  // a second bind, or a context change before the bind
  pdu::BindBody body;
  if (!pdu::ParseBind(bytes, h, body)) return Step::kClose;
  if (h.auth_length != 0) {
    // The interface uses no RPC security: who may call is the transport's decision.
    if (alter) return Step::kClose;
    // bound_ stays false, so the client may still send a bind without authentication on this
    // connection.
    pdu::BuildBindNak(output, h.call_id, pdu::kNakAuthenticationTypeNotRecognized);
    return Step::kContinue;
  }
  std::vector<pdu::ContextResult> results;
  results.reserve(body.contexts.size());
  for (const auto& element : body.contexts) results.push_back(Negotiate(element));
  if (!alter) {
    // The directions cross: what the client can receive limits what is sent here, and what it
    // sends limits what is received.
    max_xmit_ = ClampFragment(body.max_recv, config_.max_fragment);
    max_recv_ = ClampFragment(body.max_xmit, config_.max_fragment);
    // A nonzero group from the client is echoed as it came; 0 takes the next number of the
    // process-wide counter.
    group_ = body.group != 0 ? body.group : g_next_group.fetch_add(1, std::memory_order_relaxed);
    bound_ = true;
  }
  pdu::BuildBindAck(output, alter ? pdu::kAlterContextResp : pdu::kBindAck, h.call_id, max_xmit_, max_recv_, group_,
                    alter ? std::string_view() : std::string_view(config_.secondary_address), results);
  return Step::kContinue;
}

pdu::ContextResult Association::Negotiate(const pdu::ContextElement& element) {
  pdu::ContextResult r;
  std::uint8_t features = 0;
  for (const auto& t : element.transfers) {
    if (IsFeatureNegotiationSyntax(t, &features)) {
      // This element negotiates features, not an interface, so it is answered with the one
      // supported bit and no context is stored.
      r.result = pdu::kNegotiateAck;
      r.reason = features & pdu::kKeepConnectionOnOrphan;
      return r;
    }
  }
  r.result = pdu::kProviderRejection;
  if (!registry_.Find(element.abstract)) {
    r.reason = pdu::kAbstractSyntaxNotSupported;
    return r;
  }
  if (std::none_of(element.transfers.begin(), element.transfers.end(),
                   [](const SyntaxId& t) { return t == NdrTransferSyntax(); })) {
    r.reason = pdu::kTransferSyntaxesNotSupported;
    return r;
  }
  // An id already held is replaced and does not grow the map, so the limit applies to new ids
  // alone.
  if (!contexts_.contains(element.id) && contexts_.size() >= config_.max_contexts) {
    r.reason = pdu::kLocalLimitExceeded;
    return r;
  }
  contexts_[element.id] = element.abstract;
  r.result = pdu::kAcceptance;
  r.reason = 0;
  r.transfer = NdrTransferSyntax();
  return r;
}

Association::Step Association::OnRequest(const pdu::Header& h, std::span<const std::uint8_t> bytes,
                                         std::vector<std::uint8_t>& output, PendingCall& call) {
  pdu::RequestBody body;
  if (h.auth_length != 0 || !pdu::ParseRequest(bytes, h, body)) return Step::kClose;
  bool first = (h.flags & pdu::kFirstFrag) != 0;
  bool last = (h.flags & pdu::kLastFrag) != 0;
  if (first) {
    if (assembling_) return Step::kClose;
    assembling_ = true;
    discarding_ = false;
    partial_ = PendingCall{};
    partial_.call_id = h.call_id;
    partial_.context_id = body.context_id;
    partial_.opnum = body.opnum;
    partial_.big_endian = h.big_endian();
  } else if (!assembling_ || h.call_id != partial_.call_id) {
    return Step::kClose;
  } else if (h.big_endian() != partial_.big_endian) {
    return Step::kClose;
  }
  // The subtraction cannot wrap, since the joined stub never passes the limit: with the default
  // 4194304 and 4190000 held, 4304 more bytes fit and 4305 do not.
  if (!discarding_) {
    // A request may not pass its own limit, nor take more than the server's budget has
    // left for all connections together.
    if (body.stub.size() > config_.max_request_bytes - partial_.stub.size() ||
        !partial_.stub_lease.Extend(config_.ndr.budget, body.stub.size())) {
      // The fault goes out once, at the refusal. partial_ keeps its call_id so that the remaining
      // fragments still match and are dropped up to the last one.
      pdu::BuildFault(output, h.call_id, partial_.context_id, nca_s_fault_remote_no_memory, true);
      discarding_ = true;
      partial_.stub = {};
      partial_.stub_lease.Reset();
    } else {
      partial_.stub.insert(partial_.stub.end(), body.stub.begin(), body.stub.end());
    }
  }
  if (!last) return Step::kContinue;
  assembling_ = false;
  if (discarding_) {
    discarding_ = false;
    return Step::kContinue;
  }
  call = std::move(partial_);
  partial_ = PendingCall{};
  Complete(call);
  return Step::kCall;
}

// A failed lookup is only recorded in call.fault: Process still returns kCall and Execute sends
// the fault. The shared pointer in call keeps the registration alive until the call is done.
void Association::Complete(PendingCall& call) {
  auto it = contexts_.find(call.context_id);
  if (it == contexts_.end()) {
    call.fault = nca_s_invalid_pres_context_id;
    return;
  }
  call.registration = registry_.Find(it->second);
  if (!call.registration) call.fault = nca_s_unk_if;
}

void Association::Execute(PendingCall& call, std::vector<std::uint8_t>& output) {
  if (!call.registration) {
    // The last argument is true for faults sent before the manager is invoked, and false for those
    // from the handlers below, where it may already have run.
    pdu::BuildFault(output, call.call_id, call.context_id, call.fault ? call.fault : nca_s_unk_if, true);
    return;
  }
  const RpcInterface& iface = *call.registration->iface;
  if (call.opnum >= iface.operations.size()) {
    pdu::BuildFault(output, call.call_id, call.context_id, nca_s_op_rng_error, true);
    return;
  }
  const NdrOperation& op = iface.operations[call.opnum];
  NdrFrame frame;
  RpcStatus status = UnmarshalRequest(op, call.stub, call.big_endian, config_.ndr, frame);
  call.stub = {};
  call.stub_lease.Reset();
  if (status != RPC_S_OK) {
    pdu::BuildFault(output, call.call_id, call.context_id, FaultStatusFor(status), true);
    return;
  }
  try {
    call.registration->manager->Invoke(call.opnum, frame);
    std::vector<std::uint8_t> stub;
    MarshalResponse(op, frame, stub);
    pdu::BuildResponses(output, call.call_id, call.context_id, stub, max_xmit_);
    // The lease passes to the association once the answer is in output, and AnswersSent gives it
    // back; after an exception it ends with frame instead.
    answer_lease_.Absorb(std::move(frame.out_lease));
  } catch (const std::bad_alloc&) {
    pdu::BuildFault(output, call.call_id, call.context_id, nca_s_fault_remote_no_memory, false);
  } catch (...) {
    pdu::BuildFault(output, call.call_id, call.context_id, nca_s_fault_unspec, false);
  }
}

}  // namespace vex::rpc
