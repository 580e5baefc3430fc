#include "rpc/kelv_rpc_server.h"

#include "common/log_hook.h"
#include "rpc/mail_store_dispatcher.h"
#include "rpc/mail_store_interface.h"

namespace rpc {
namespace {

using vex::rpc::RPC_S_OK;
using vex::rpc::RpcStatus;

void LogStatus(std::uint32_t event_id, const char16_t* format, RpcStatus status) {
  vex::CommonLogEvent(2, event_id, format, static_cast<unsigned>(status));
}

}  // namespace

CKelvRpcServer::CKelvRpcServer(std::string endpoint, std::int32_t max_calls,
                               std::shared_ptr<vex::rpc::RpcManager> manager, vex::rpc::RpcServer* server)
    : vex::Thread("CKelvMailstoreRpcServer"),
      endpoint_(std::move(endpoint)),
      max_calls_(max_calls),
      manager_(manager ? std::move(manager) : std::make_shared<MailStoreDispatcher>()),
      server_(server ? *server : vex::rpc::RpcServer::Process()) {}

void CKelvRpcServer::ThreadProc() {
  RpcStatus status = server_.UseProtseqEp(kMailStoreProtseq, kProtseqMaxCalls, endpoint_);
  if (status != RPC_S_OK) {
    LogStatus(0xAFFF4F08, u"CKelvRpcServer::ThreadProc(): RpcServerUseProtseqEp returned 0x%x", status);
    return;
  }
  // TCP is offered only when the settings name a port; the pipe serves without it.
  std::uint32_t port = server_.settings().rpc_tcp_port;
  if (port != 0) {
    status = server_.UseProtseqEp("ncacn_ip_tcp", kProtseqMaxCalls, std::to_string(port));
    if (status != RPC_S_OK) {
      LogStatus(0xAFFF4F08, u"CKelvRpcServer::ThreadProc(): RpcServerUseProtseqEp returned 0x%x", status);
    }
  }
  auto limit = static_cast<unsigned>(max_calls_);
  status = server_.RegisterIf(MailStoreInterface(), manager_, limit);
  if (status != RPC_S_OK) {
    LogStatus(0xAFFF4F09, u"CKelvRpcServer::ThreadProc(): RpcServerRegisterIf returned 0x%x", status);
    return;
  }
  status = server_.Listen(1, limit, true);
  if (status != RPC_S_OK) {
    LogStatus(0xAFFF4F0A, u"CKelvRpcServer::ThreadProc(): RpcServerListen returned 0x%x", status);
    server_.UnregisterIf(&MailStoreInterface(), false);
    return;
  }
  server_.DontSerializeContext();
  status = server_.WaitServerListen();
  if (status != RPC_S_OK) {
    LogStatus(0xAFFF4F0B, u"CKelvRpcServer::ThreadProc(): RpcMgmtWaitServerListen returned 0x%x", status);
  }
}

void CKelvRpcServer::Stop() {
  RpcStatus status = server_.StopServerListening();
  if (status != RPC_S_OK) {
    LogStatus(0xAFFF4F0C, u"CKelvRpcServer::Stop(): Error: RpcMgmtStopServerListening 0x%x", status);
  }
  status = server_.UnregisterIf(&MailStoreInterface(), false);
  if (status != RPC_S_OK) {
    LogStatus(0xAFFF4F0D, u"CKelvRpcServer::Stop(): Error: RpcServerUnregisterIf 0x%x", status);
  }
  vex::Thread::Stop(vex::Thread::kInfinite);
}

}  // namespace rpc
