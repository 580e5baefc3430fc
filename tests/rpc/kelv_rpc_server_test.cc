// The RPC server thread: what it gives the runtime, its messages, and its stop.
#include "rpc/kelv_rpc_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "common/event.h"
#include "common/log_hook.h"
#include "rpc/mail_store_client.h"
#include "rpc/mail_store_interface.h"

namespace rpc_test {
namespace {

struct Line {
  std::uint32_t event_id;
  std::u16string text;
};

class EventLog {
 public:
  EventLog() {
    std::lock_guard lock(Mutex());
    Lines().clear();
    vex::SetLogHook(&EventLog::Hook);
  }
  ~EventLog() { vex::SetLogHook(nullptr); }
  std::vector<Line> lines() {
    std::lock_guard lock(Mutex());
    return Lines();
  }

 private:
  static void Hook(int level, std::uint32_t event_id, std::u16string_view text) {
    std::lock_guard lock(Mutex());
    if (event_id != 0) Lines().push_back({event_id, std::u16string(text)});
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Line>& Lines() {
    static std::vector<Line> lines;
    return lines;
  }
};

class KelvRpcServerTest : public ::testing::Test {
 protected:
  KelvRpcServerTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelv-rpc-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    settings_.rpc_pipe_folder = (folder_ / "pipe").string();
  }
  ~KelvRpcServerTest() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // Waits, with a generous limit, until the runtime listens.
  static bool WaitListening(vex::rpc::RpcServer& server) {
    vex::Event never(true, false);
    for (int i = 0; i < 12000 && !server.listening(); ++i) never.Wait(5);
    return server.listening();
  }

  std::filesystem::path folder_;
  vex::rpc::RuntimeSettings settings_;
  EventLog log_;
};

TEST_F(KelvRpcServerTest, ListensWithItsLimitsAndStopsQuietly) {
  vex::rpc::RpcServer runtime(settings_);
  rpc::CKelvRpcServer thread(std::string(rpc::kMailStoreEndpoint), 77, nullptr, &runtime);
  EXPECT_EQ(thread.name(), "CKelvMailstoreRpcServer");
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitListening(runtime));
  EXPECT_EQ(runtime.endpoint_backlog(rpc::kMailStoreEndpoint), 10);
  EXPECT_EQ(runtime.interface_max_calls(rpc::MailStoreInterface()), 77u);
  EXPECT_EQ(runtime.max_calls(), 77u);

  vex::rpc::RpcClient connection;
  ASSERT_EQ(connection.ConnectUnix(settings_.rpc_pipe_folder + "/KelvMailstore"), vex::rpc::RPC_S_OK);
  rpc::MailStoreClient client(connection);
  ASSERT_EQ(client.Bind(), vex::rpc::RPC_S_OK);
  std::int32_t pid = 0;
  rpc::MailStoreResult result{};
  ASSERT_EQ(client.GetServiceProcessId(pid, result), vex::rpc::RPC_S_OK);
  EXPECT_EQ(result, rpc::MailStoreResult::kSuccess);

  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(runtime.listening());
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(KelvRpcServerTest, AnEndpointThatCannotBeBoundEndsTheThreadAndStopLogsBoth) {
  vex::rpc::RpcServer holder(settings_);
  ASSERT_EQ(holder.UseProtseqEp("ncacn_np", 10, rpc::kMailStoreEndpoint), vex::rpc::RPC_S_OK);

  vex::rpc::RpcServer runtime(settings_);
  rpc::CKelvRpcServer thread(std::string(rpc::kMailStoreEndpoint), 1234, nullptr, &runtime);
  ASSERT_TRUE(thread.Start());  // the start itself succeeds
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
  // The thread's line and Stop's lines may come in either order.
  auto lines = log_.lines();
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.event_id < b.event_id; });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].event_id, 0xAFFF4F08u);
  EXPECT_EQ(lines[0].text, u"CKelvRpcServer::ThreadProc(): RpcServerUseProtseqEp returned 0x6cc");
  // Stop never saw listening start: both stop calls fail and are logged, and it ends.
  EXPECT_EQ(lines[1].event_id, 0xAFFF4F0Cu);
  EXPECT_EQ(lines[1].text, u"CKelvRpcServer::Stop(): Error: RpcMgmtStopServerListening 0x6b3");
  EXPECT_EQ(lines[2].event_id, 0xAFFF4F0Du);
  EXPECT_EQ(lines[2].text, u"CKelvRpcServer::Stop(): Error: RpcServerUnregisterIf 0x6b5");
}

}  // namespace
}  // namespace rpc_test
