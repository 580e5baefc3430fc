// RpcInterface, RpcManager and InterfaceRegistry: what a server offers.
//
// An RpcInterface is a constant: the interface's identity and the parameter table of each
// operation in operation-number order. An RpcManager holds the manager routines: the
// runtime calls Invoke on a worker thread with the unmarshalled frame, and the routine
// fills the [out] values and the result; it may run on many threads at once. The
// registry maps the identities a client binds to onto the registered interfaces; it is
// locked inside, so any thread may use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/dcerpc/ndr_call.h"
#include "platform/dcerpc/rpc_status.h"
#include "platform/dcerpc/syntax_id.h"

namespace vex::rpc {

struct RpcInterface {
  SyntaxId syntax;
  std::span<const NdrOperation> operations;
};

class RpcManager {
 public:
  virtual ~RpcManager() = default;
  // Must not throw; a routine that does anyway makes the call fail with a fault.
  virtual void Invoke(std::uint16_t opnum, NdrFrame& frame) = 0;
};

struct Registration {
  const RpcInterface* iface = nullptr;
  std::shared_ptr<RpcManager> manager;
  std::uint32_t max_calls = 0;
  mutable std::atomic<std::uint32_t> active{0};  // calls running now
};

class InterfaceRegistry {
 public:
  // RPC_S_OK, or RPC_S_TYPE_ALREADY_REGISTERED when the identity is registered.
  RpcStatus Register(const RpcInterface& iface, std::shared_ptr<RpcManager> manager, std::uint32_t max_calls);
  // RPC_S_OK or RPC_S_UNKNOWN_IF.
  RpcStatus Unregister(const RpcInterface& iface);
  // The interface a client may bind for `abstract`: the same UUID and major version and
  // a minor version not above the registered one.
  void Clear();
  std::shared_ptr<const Registration> Find(const SyntaxId& abstract) const;
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const Registration>> entries_;
};

}  // namespace vex::rpc
