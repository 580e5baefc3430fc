// A real server of the mail store interface in a temporary folder: the pipe endpoint,
// optionally TCP on a free port, the dispatcher with recording routines.
#pragma once

#include <memory>
#include <string>

#include "platform/dcerpc/rpc_server.h"
#include "rpc/mail_store_dispatcher.h"
#include "rpc/mail_store_interface.h"
#include "rpc/recording_routines.h"
#include "test_support/temp_folder.h"

namespace rpc_test {

// Brings up an RpcServer on a pipe inside its own temporary folder as soon as the object is made.
// The constructor goes through pipe endpoint, optional TCP, interface and listening in that order
// and stops at the first step that fails, leaving that step's answer in status, so a test checks
// status before it connects. With routines on, the dispatcher shares the routines object with the
// test, which reads there what the server received.
class MailStoreServer {
 public:
  explicit MailStoreServer(bool with_routines = true, bool with_tcp = false) {
    vex::rpc::RuntimeSettings settings;
    settings.rpc_pipe_folder = folder_.File("pipe");
    server_ = std::make_unique<vex::rpc::RpcServer>(settings);
    status = server_->UseProtseqEp(vex::rpc::kMailStoreProtseq, 10, vex::rpc::kMailStoreEndpoint);
    if (status == vex::rpc::RPC_S_OK && with_tcp) status = server_->UseProtseqEp("ncacn_ip_tcp", 10, "0");
    if (status == vex::rpc::RPC_S_OK) {
      status = server_->RegisterIf(vex::rpc::MailStoreInterface(),
                                   std::make_shared<vex::rpc::MailStoreDispatcher>(with_routines ? routines : nullptr), 1234);
    }
    if (status == vex::rpc::RPC_S_OK) status = server_->Listen(1, 1234, true);
  }
  // The server goes first, while the folder with its socket and the routines still exist.
  ~MailStoreServer() { server_.reset(); }

  std::string socket_path() const { return folder_.File("pipe/KelvMailstore"); }
  std::uint16_t tcp_port() const { return server_->tcp_port(); }
  vex::rpc::RpcServer& server() { return *server_; }

  vex::rpc::RpcStatus status = -1;
  std::shared_ptr<RecordingRoutines> routines = std::make_shared<RecordingRoutines>();

 private:
  test_support::TempFolder folder_{"mailstore-rpc"};
  std::unique_ptr<vex::rpc::RpcServer> server_;
};

}  // namespace rpc_test
