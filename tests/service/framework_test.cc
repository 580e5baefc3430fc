// The service framework in this process under a real notification socket: the pending
// reports (again after 10 seconds of the injected clock), READY, the parameter change,
// STOPPING and the final status, and the stop request that finds the service stopped.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <thread>

#include "service/notify_listener.h"
#include "service/service.h"
#include "test_support/fake_clock.h"

namespace {

using service::cService;

class TestService : public cService {
 public:
  explicit TestService(vex::Clock& clock) : cService(clock) {}
  bool OnStart() override {
    entered_start.Set();
    release_start.Wait(vex::Event::kInfinite);
    return start_result;
  }
  void OnStop() override { ++stops; }
  void OnConfigurationUpdate() override {
    ++updates;
    updated.Set();
  }

  vex::Event entered_start{true, false};
  vex::Event release_start{true, false};
  vex::Event updated{false, false};
  bool start_result = true;
  std::atomic<int> stops{0};
  std::atomic<int> updates{0};
};

class Framework : public testing::Test {
 protected:
  void SetUp() override { ::setenv("NOTIFY_SOCKET", listener_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("NOTIFY_SOCKET"); }


  service_test::NotifyListener listener_;
  test_support::FakeClock clock_;
};

TEST_F(Framework, ReportsTheLifeCycleToSystemd) {
  TestService s(clock_);
  s.SetDisplayName("Quillet Mail Store Service");
  std::atomic<int> status{-1};
  std::thread runner([&] { status = s.RunAsService(); });

  ASSERT_EQ(s.entered_start.Wait(120000), 1);
  ASSERT_TRUE(listener_.WaitFor("EXTEND_TIMEOUT_USEC=15000000\nSTATUS=Starting (check point 1)"));
  // A start that takes long is reported again every 10 seconds.
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  clock_.Advance(std::chrono::seconds(10));
  ASSERT_TRUE(listener_.WaitFor("STATUS=Starting (check point 2)"));
  s.release_start.Set();
  ASSERT_TRUE(listener_.WaitFor("READY=1"));
  EXPECT_EQ(s.state(), service::ServiceState::kRunning);

  // One parameter change, one configuration update, bracketed by RELOADING and READY.
  s.HandleControl(cService::Control::kParamChange);
  ASSERT_EQ(s.updated.Wait(120000), 1);
  ASSERT_TRUE(listener_.WaitFor("RELOADING=1"));
  ASSERT_TRUE(listener_.WaitFor("READY=1"));
  EXPECT_EQ(s.updates.load(), 1);

  s.HandleControl(cService::Control::kStop);
  runner.join();
  EXPECT_EQ(status.load(), 0);
  EXPECT_EQ(s.stops.load(), 1);
  EXPECT_EQ(s.updates.load(), 1);
  EXPECT_TRUE(listener_.WaitFor("STOPPING=1\nEXTEND_TIMEOUT_USEC=15000000"));
  EXPECT_TRUE(listener_.WaitFor("STATUS=Stopped"));
  EXPECT_EQ(listener_.messages().back(), "STATUS=Stopped");
  EXPECT_EQ(listener_.Count("RELOADING=1"), 1);
  EXPECT_EQ(s.state(), service::ServiceState::kStopped);

  // A stop request that finds the service stopped does nothing.
  const std::size_t before = listener_.messages().size();
  s.HandleControl(cService::Control::kStop);
  listener_.WaitFor("never sent", std::chrono::seconds(0));
  EXPECT_EQ(listener_.messages().size(), before);
}

TEST_F(Framework, AFailedStartReportsTheServiceSpecificCode) {
  TestService s(clock_);
  s.start_result = false;
  s.ServiceSpecificExitCode = 5009;
  s.release_start.Set();
  EXPECT_EQ(s.RunAsService(), 1);
  ASSERT_TRUE(listener_.WaitFor("STATUS=Start failed, service-specific exit code 5009"));
  EXPECT_EQ(listener_.Count("READY=1"), 0);
  EXPECT_EQ(s.stops.load(), 0);
  EXPECT_EQ(s.win32_exit_code(), service::kServiceSpecificError);
  EXPECT_EQ(s.service_specific_code(), 5009u);
}

}  // namespace
