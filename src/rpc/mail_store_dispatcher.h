// MailStoreDispatcher: the manager of the mail store RPC interface that the runtime
// calls. It runs operations 0 and 1 itself and hands operations 2 to 14, with their
// unmarshalled arguments, to the mail store's routines; without routines those answer 6
// (failure). Shared by every worker thread; holds no state of its own beyond the routines.
#pragma once

#include <memory>

#include "platform/dcerpc/rpc_interface.h"
#include "rpc/mail_store_routines.h"

namespace vex::rpc {

class MailStoreDispatcher : public RpcManager {
 public:
  explicit MailStoreDispatcher(std::shared_ptr<MailStoreRoutines> routines = nullptr)
      : routines_(std::move(routines)) {}

  void Invoke(std::uint16_t opnum, NdrFrame& frame) override;

 private:
  std::shared_ptr<MailStoreRoutines> routines_;
};

}  // namespace vex::rpc
