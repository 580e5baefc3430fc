// The RPC server thread: what it gives the runtime, its messages, and its stop.
#include "rpc/kelv_rpc_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/event.h"
#include "rpc/event_log.h"
#include "rpc/mail_store_client.h"
#include "rpc/mail_store_interface.h"
#include "test_support/temp_folder.h"
#include "test_support/temp_registry.h"

namespace rpc_test {
namespace {

// The server thread's own messages.
bool IsServerMessage(const Line& line) {
  // Either test is enough: an id in the range, or a text that begins with the class prefix. The
  // prefix takes in lines logged under a more general event id, such as the TCP warning's
  // 0xAFFF4E20.
  return (line.event_id >= vex::rpc::CKelvRpcServer::kEventUseProtseqEp &&
          line.event_id <= vex::rpc::CKelvRpcServer::kEventUnregisterIf) ||
         line.text.rfind("CKelvRpcServer::", 0) == 0;
}

class KelvRpcServerTest : public ::testing::Test {
 protected:
  // The pipe folder has to be in settings_ before a test constructs its RpcServer from them. Both
  // members exist by the time this body runs, because members are initialised before it.
  KelvRpcServerTest() { settings_.rpc_pipe_folder = folder_.File("pipe"); }
  // Waits, with a generous limit, until the runtime listens.
  static bool WaitListening(vex::rpc::RpcServer& server) {
    // Nothing sets this event, so each Wait(5) simply runs out and works as a pause. The loop ends
    // early once the server listens, and the final check tells the caller whether it did.
    vex::Event never(true, false);
    for (int i = 0; i < 12000 && !server.listening(); ++i) never.Wait(5);
    return server.listening();
  }

  // One call through the pipe is answered.
  void ExpectThePipeServes() {
    vex::rpc::RpcClient connection;
    // The socket is found under the endpoint's name inside the pipe folder, so the client needs
    // the same settings_ as the runtime under test.
    ASSERT_EQ(connection.ConnectUnix(settings_.rpc_pipe_folder + "/KelvMailstore"), vex::rpc::RPC_S_OK);
    vex::rpc::MailStoreClient client(connection);
    ASSERT_EQ(client.Bind(), vex::rpc::RPC_S_OK);
    std::int32_t pid = 0;
    vex::rpc::MailStoreResult result{};
    ASSERT_EQ(client.GetServiceProcessId(pid, result), vex::rpc::RPC_S_OK);
    EXPECT_EQ(result, vex::rpc::MailStoreResult::kSuccess);
    // The server thread runs inside the test process, so the process id it reports has to be the
    // test's own.
    EXPECT_EQ(pid, ::getpid());
  }

  // The order of these members matters: the folder is created first and removed last, after the
  // log has ended and after the runtimes local to each test are gone.
  test_support::TempFolder folder_{"kelv-rpc"};
  vex::rpc::RuntimeSettings settings_;
  EventLog log_{IsServerMessage};
};

TEST_F(KelvRpcServerTest, ListensWithItsLimitsAndStopsQuietly) {
  vex::rpc::RpcServer runtime(settings_);
  // 77 is a value of this test's own, so finding it again in both the interface's limit and the
  // runtime's limit shows that the constructor argument reached both. The backlog of 10 does not
  // depend on it.
  vex::rpc::CKelvRpcServer thread(std::string(vex::rpc::kMailStoreEndpoint), 77, nullptr, &runtime);
  ASSERT_TRUE(log_.started());
  EXPECT_EQ(thread.name(), "CKelvMailstoreRpcServer");
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitListening(runtime));
  EXPECT_EQ(runtime.endpoint_backlog(vex::rpc::kMailStoreEndpoint), 10);
  EXPECT_EQ(runtime.interface_max_calls(vex::rpc::MailStoreInterface()), 77u);
  EXPECT_EQ(runtime.max_calls(), 77u);
  ExpectThePipeServes();

  // Stop must leave the thread ended and the runtime deaf, and the empty log shows that neither of
  // its two stop calls failed.
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(runtime.listening());
  EXPECT_TRUE(log_.lines().empty());
}

// Holds every call until released, so that a stop finds it running.
class HeldCalls : public vex::rpc::RpcManager {
 public:
  // Runs on the server's side of the call. It reports its arrival, blocks until the test lets go
  // or the wait runs out, and sets finished before it fills in the answer. The 42 in the first
  // argument is what the client later reads as the process id.
  void Invoke(std::uint16_t, vex::rpc::NdrFrame& frame) override {
    entered.Set();
    release.Wait(120000);
    finished = true;
    frame.args[0].number = 42;
    frame.result = 0;
  }
  vex::Event entered{true, false};
  vex::Event release{true, false};
  // Written by the thread that serves the call and read by the stopper thread, hence atomic.
  std::atomic<bool> finished{false};
};

TEST_F(KelvRpcServerTest, StopListeningReturnsOnlyOnceTheRunningCallsHaveAnswered) {
  vex::rpc::RpcServer runtime(settings_);
  auto calls = std::make_shared<HeldCalls>();
  // The held calls go in as the third argument, in place of the nullptr used by the other tests,
  // so GetServiceProcessId ends up in HeldCalls::Invoke.
  vex::rpc::CKelvRpcServer thread(std::string(vex::rpc::kMailStoreEndpoint), 10, calls, &runtime);
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitListening(runtime));
  // Starts as a value other than RPC_S_OK, so a client that fails to connect or bind cannot pass
  // the final check.
  vex::rpc::RpcStatus call_status = -1;
  std::int32_t answer = 0;
  // The call blocks until release is set, so it needs a thread of its own.
  std::thread client([&] {
    vex::rpc::RpcClient connection;
    vex::rpc::MailStoreClient mail_store(connection);
    vex::rpc::MailStoreResult result{};
    if (connection.ConnectUnix(settings_.rpc_pipe_folder + "/KelvMailstore") == vex::rpc::RPC_S_OK &&
        mail_store.Bind() == vex::rpc::RPC_S_OK) {
      call_status = mail_store.GetServiceProcessId(answer, result);
    }
  });
  // Stopping may begin only once the call is inside Invoke; otherwise StopListening could return
  // with nothing to wait for.
  ASSERT_EQ(calls->entered.Wait(120000), 1);

  bool finished_when_returned = false;
  std::thread stopper([&] {
    thread.StopListening();
    // Sampled directly after StopListening returns. If it returned before the held call was done,
    // this would read false.
    finished_when_returned = calls->finished.load();
  });
  // The endpoint has stopped taking calls while the held one still runs; then it answers.
  vex::Event never(true, false);
  for (int i = 0; i < 12000 && runtime.listening(); ++i) never.Wait(5);
  EXPECT_FALSE(runtime.listening());
  calls->release.Set();
  // Both joins come before the checks, because finished_when_returned, call_status and answer are
  // plain variables written by those threads.
  stopper.join();
  client.join();
  EXPECT_TRUE(finished_when_returned);
  EXPECT_EQ(call_status, vex::rpc::RPC_S_OK);
  EXPECT_EQ(answer, 42);

  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(KelvRpcServerTest, AnEndpointThatCannotBeBoundEndsTheThreadAndStopLogsBoth) {
  vex::rpc::RpcServer holder(settings_);
  // The holder takes the endpoint in the same pipe folder first, so the thread's own attempt to
  // open it is refused with the 0x6cc seen in the log.
  ASSERT_EQ(holder.UseProtseqEp("ncacn_np", 10, vex::rpc::kMailStoreEndpoint), vex::rpc::RPC_S_OK);

  vex::rpc::RpcServer runtime(settings_);
  vex::rpc::CKelvRpcServer thread(std::string(vex::rpc::kMailStoreEndpoint), 1234, nullptr, &runtime);
  ASSERT_TRUE(log_.started());
  ASSERT_TRUE(thread.Start());  // the start itself succeeds
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
  // The thread's line and Stop's lines may come in either order.
  auto lines = log_.lines();
  // Sorting by event id gives the three lines fixed places whichever thread logged first.
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.event_id < b.event_id; });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].event_id, 0xAFFF4F08u);
  EXPECT_EQ(lines[0].text, "CKelvRpcServer::ThreadProc(): RpcServerUseProtseqEp returned 0x6cc");
  // Stop never saw listening start: both stop calls fail and are logged, and it ends.
  EXPECT_EQ(lines[1].event_id, 0xAFFF4F0Cu);
  EXPECT_EQ(lines[1].text, "CKelvRpcServer::Stop(): Error: RpcMgmtStopServerListening 0x6b3");
  EXPECT_EQ(lines[2].event_id, 0xAFFF4F0Du);
  EXPECT_EQ(lines[2].text, "CKelvRpcServer::Stop(): Error: RpcServerUnregisterIf 0x6b5");
}

TEST_F(KelvRpcServerTest, ATcpEndpointThatCannotOpenIsAWarningAndThePipeServes) {
  vex::rpc::RpcServer holder(settings_);
  // Port 0 lets the system pick a free port. The number is read back and given to the second
  // runtime, which then collides with a port that is certainly in use.
  ASSERT_EQ(holder.UseProtseqEp("ncacn_ip_tcp", 10, "0"), vex::rpc::RPC_S_OK);
  settings_.rpc_tcp_port = holder.tcp_port();

  vex::rpc::RpcServer runtime(settings_);
  vex::rpc::CKelvRpcServer thread(std::string(vex::rpc::kMailStoreEndpoint), 1234, nullptr, &runtime);
  ASSERT_TRUE(log_.started());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitListening(runtime));
  ExpectThePipeServes();
  thread.Stop();

  const auto lines = log_.lines();
  // A single line also shows that Stop had nothing to report, so losing TCP did not disturb the
  // listening state or the registered interface.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, 4);
  EXPECT_EQ(lines[0].event_id, 0xAFFF4E20u);  // the warning level's own event, not 0xAFFF4F08
  EXPECT_EQ(lines[0].text, "CKelvRpcServer::ThreadProc(): the TCP endpoint 127.0.0.1:" +
                               std::to_string(settings_.rpc_tcp_port) +
                               " cannot be opened (0x6cc); the pipe keeps serving without it");
}

TEST_F(KelvRpcServerTest, TheProcessServerTakesItsTransportSettingsFromTheRegistry) {
  test_support::TempRegistry registry;
  test_support::TempRegistry::WriteFile(
      registry.machine_hive(),
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\MailStore]\r\n"
      "\"RpcPipeFolder\"=\"" + settings_.rpc_pipe_folder + "\"\r\n");
  // With no runtime passed in, the thread works on RpcServer::Process(), which is why the wait and
  // the settings check below ask that object. The registry file is written before this point so
  // that the folder is there to be read.
  vex::rpc::CKelvRpcServer thread(std::string(vex::rpc::kMailStoreEndpoint), 1234);
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitListening(vex::rpc::RpcServer::Process()));
  EXPECT_EQ(vex::rpc::RpcServer::Process().settings().rpc_pipe_folder, settings_.rpc_pipe_folder);
  ExpectThePipeServes();
  thread.Stop();
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
}  // namespace rpc_test
