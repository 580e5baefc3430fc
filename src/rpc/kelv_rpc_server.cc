/*
 * Runs the mail store RPC endpoint on its own thread: ThreadProc takes the runtime through open,
 * register, listen and wait, and blocks in the wait until another thread stops the listening.
 * StopListening and Stop are that other side; they share one flag, so the runtime is told to stop
 * and unregister once between them. StopListening is the optional first half for an owner that
 * must drain running calls before Stop ends the thread.
 */
#include "rpc/kelv_rpc_server.h"

#include "logging/log_call.h"
#include "logging/message_text.h"
#include "rpc/mail_store_dispatcher.h"
#include "rpc/mail_store_interface.h"
#include "rpc/mail_store_operations.h"
#include "rpc/rpc_settings.h"

namespace vex::rpc {
namespace {


// The event's text from the string table is the format; the status is its one argument.
void LogStatus(std::uint32_t event_id, RpcStatus status) {
  const std::u16string format = vex::LoadMessageTextW(event_id);
  vex::LogEventW(vex::kLogLevelWarning, event_id, format.c_str(), static_cast<unsigned>(status));
}

}  // namespace

// The server is held by reference, so one that is passed in must outlive this object.
CKelvRpcServer::CKelvRpcServer(std::string endpoint, std::int32_t max_calls,
                               std::shared_ptr<RpcManager> manager, RpcServer* server)
    : vex::Thread("CKelvMailstoreRpcServer"),
      endpoint_(std::move(endpoint)),
      max_calls_(max_calls),
      manager_(manager ? std::move(manager)
                       : std::make_shared<MailStoreDispatcher>(
                             std::make_shared<MailStoreOperations>(ReadOperationSettings()))),
      server_(server ? *server : RpcServer::Process()),
      configure_from_registry_(server == nullptr) {}

void CKelvRpcServer::ThreadProc() {
  // Configuring comes first because the TCP port below is read from these settings.
  if (configure_from_registry_) server_.Configure(ReadRpcSettings());
  RpcStatus status = server_.UseProtseqEp(kMailStoreProtseq, kProtseqMaxCalls, endpoint_);
  if (status != RPC_S_OK) {
    LogStatus(kEventUseProtseqEp, status);
    return;
  }
  // TCP is offered only when the settings name a port; the pipe serves without it.
  std::uint32_t port = server_.settings().rpc_tcp_port;
  if (port != 0) {
    status = server_.UseProtseqEp("ncacn_ip_tcp", kProtseqMaxCalls, std::to_string(port));
    if (status != RPC_S_OK) {
      // Not the pipe's fatal event: the optional endpoint is named in a warning of its own.
      vex::LogMessage(
          vex::kLogLevelWarning,
          "CKelvRpcServer::ThreadProc(): the TCP endpoint %s:%u cannot be opened (0x%x); the pipe keeps "
          "serving without it",
          server_.settings().rpc_tcp_address.c_str(), static_cast<unsigned>(port),
          static_cast<unsigned>(status));
    }
  }
  auto limit = static_cast<unsigned>(max_calls_);
  // `limit` goes to both the registration and Listen, while the endpoints above keep their fixed
  // 10.
  status = server_.RegisterIf(MailStoreInterface(), manager_, limit);
  if (status != RPC_S_OK) {
    LogStatus(kEventRegisterIf, status);
    return;
  }
  status = server_.Listen(1, limit, true);
  if (status != RPC_S_OK) {
    LogStatus(kEventListen, status);
    // The interface is already registered here, so a failed Listen takes it back before the thread
    // ends.
    server_.UnregisterIf(&MailStoreInterface(), false);
    return;
  }
  server_.DontSerializeContext();
  status = server_.WaitServerListen();
  if (status != RPC_S_OK) LogStatus(kEventWaitServerListen, status);
}

void CKelvRpcServer::StopListening() {
  if (listening_stopped_) return;
  // Set before the runtime calls and left set when they fail, so a later Stop goes straight to the
  // base class without repeating them.
  listening_stopped_ = true;
  RpcStatus status = server_.StopServerListening();
  if (status != RPC_S_OK) LogStatus(kEventStopServerListening, status);
  status = server_.UnregisterIf(&MailStoreInterface(), true);
  if (status != RPC_S_OK) LogStatus(kEventUnregisterIf, status);
}

void CKelvRpcServer::Stop() {
  if (!listening_stopped_) {
    listening_stopped_ = true;
    RpcStatus status = server_.StopServerListening();
    if (status != RPC_S_OK) LogStatus(kEventStopServerListening, status);
    status = server_.UnregisterIf(&MailStoreInterface(), false);
    if (status != RPC_S_OK) LogStatus(kEventUnregisterIf, status);
  }
  // Listening has to be stopped before this unlimited wait, because ThreadProc stays in
  // WaitServerListen until then.
  vex::Thread::Stop(vex::Thread::kInfinite);
}

}  // namespace vex::rpc
