// CKelvRpcServer: the thread that makes the mail store RPC interface reachable. It opens
// the pipe endpoint (and TCP when the runtime's settings name a port), registers the
// interface, starts listening and then waits inside the runtime until listening stops;
// the calls themselves run on the runtime's workers. The supervisor creates, starts and
// stops it from its own thread. Failures of the runtime calls are logged with the
// message texts of the string table (event ids kEvent...).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/thread.h"
#include "platform/dcerpc/rpc_interface.h"
#include "platform/dcerpc/rpc_server.h"

namespace vex::rpc {

class CKelvRpcServer : public vex::Thread {
 public:
  // The protocol-sequence call limit: always 10, whatever the interface's limit.
  static constexpr unsigned kProtseqMaxCalls = 10;

  // Level-2 messages; their texts are the string table's, with the status in hexadecimal.
  static constexpr std::uint32_t kEventUseProtseqEp = 0xAFFF4F08;
  static constexpr std::uint32_t kEventRegisterIf = 0xAFFF4F09;
  static constexpr std::uint32_t kEventListen = 0xAFFF4F0A;
  static constexpr std::uint32_t kEventWaitServerListen = 0xAFFF4F0B;
  static constexpr std::uint32_t kEventStopServerListening = 0xAFFF4F0C;
  static constexpr std::uint32_t kEventUnregisterIf = 0xAFFF4F0D;

  // `max_calls` is the "MaxRPCConnections" setting. Without a manager the interface is
  // served by the service's own routines (MailStoreOperations, with the operations'
  // settings of the registry). Without a server the process's own
  // is used, and ThreadProc first configures it with the transport settings of the
  // registry (ReadRpcSettings); a server that is given comes configured by its owner.
  CKelvRpcServer(std::string endpoint, std::int32_t max_calls,
                 std::shared_ptr<RpcManager> manager = nullptr, RpcServer* server = nullptr);

  // Stops listening and unregisters the interface, waiting for the calls that run to
  // answer: afterwards no call uses the mail store or the database. The thread itself is
  // left to Stop.
  void StopListening();
  // Stops listening, unregisters the interface without waiting for running calls (both
  // unless StopListening did), then stops the thread as the base class does (without a
  // time limit).
  void Stop() override;
  using vex::Thread::Stop;

 protected:
  void ThreadProc() override;

 private:
  std::string endpoint_;
  std::int32_t max_calls_;
  std::shared_ptr<RpcManager> manager_;
  RpcServer& server_;
  bool configure_from_registry_;
  bool listening_stopped_ = false;
};

}  // namespace vex::rpc
