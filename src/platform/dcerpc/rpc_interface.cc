/*
 * Keeps the registered interfaces in one list under a mutex. Register adds an entry unless its
 * exact identity is already there, and Find picks the entry that a client's request fits.
 */
#include "platform/dcerpc/rpc_interface.h"

#include <algorithm>

namespace vex::rpc {

RpcStatus InterfaceRegistry::Register(const RpcInterface& iface, std::shared_ptr<RpcManager> manager,
                                      std::uint32_t max_calls) {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_) {
    if (e->iface->syntax == iface.syntax) return RPC_S_TYPE_ALREADY_REGISTERED;
  }
  auto reg = std::make_shared<Registration>();
  // Only the address is kept, so the interface must outlive its registration and whoever still
  // holds that.
  reg->iface = &iface;
  reg->manager = std::move(manager);
  reg->max_calls = max_calls;
  entries_.push_back(std::move(reg));
  return RPC_S_OK;
}

RpcStatus InterfaceRegistry::Unregister(const RpcInterface& iface) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->iface->syntax == iface.syntax; });
  if (it == entries_.end()) return RPC_S_UNKNOWN_IF;
  entries_.erase(it);
  return RPC_S_OK;
}

std::shared_ptr<const Registration> InterfaceRegistry::Find(const SyntaxId& abstract) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_) {
    const SyntaxId& s = e->iface->syntax;
    // A registered version 1.2 serves clients that ask for 1.0 to 1.2, but not 1.3 or 2.0.
    if (s.uuid == abstract.uuid && s.major == abstract.major && abstract.minor <= s.minor) return e;
  }
  return nullptr;
}

void InterfaceRegistry::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

bool InterfaceRegistry::empty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

}  // namespace vex::rpc
