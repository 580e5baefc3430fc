// The supervisor on an injected clock: the refresh every database check interval, at once
// on a configuration update (which restarts the interval), the stop of an idle supervisor
// on its stop event, the shutdown watchdog, and the markers it leaves in the registry.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/timer.h"
#include "mailstore/mail_store.h"
#include "mailstore/refresh_pause.h"
#include "service/scs.h"
#include "service/start_markers.h"
#include "test_support/fake_clock.h"

namespace {

using namespace std::chrono_literals;

class Supervisor : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(timers_.Start());
    scs_.set_db_check_interval_ms(30000);
    scs_.SetRefreshAction([this] {
      ++refreshes_;
      refreshed_.Set();
    });
    ASSERT_TRUE(scs_.StartRefreshThread());
    ASSERT_TRUE(scs_.StartSupervisorThread());
    // The refresh, supervisor, health and timer threads all wait on the clock: timer 1 is set.
    ASSERT_TRUE(clock_.WaitForWaiters(4));
    base_ = clock_.UnixSeconds();
  }
  void TearDown() override {
    scs_.StopSupervisorThread();
    timers_.Stop();
  }
  // Waits (for real, generously) for the next refresh and answers the count.
  int NextRefresh() {
    EXPECT_EQ(refreshed_.Wait(120000), 1);
    return refreshes_.load();
  }

  test_support::FakeClock clock_;
  vex::TimerThread timers_{clock_};
  service::SCS scs_{clock_, &timers_};
  std::atomic<int> refreshes_{0};
  vex::Event refreshed_{false, false};
  std::int64_t base_ = 0;
};

TEST_F(Supervisor, WakesTheRefreshEveryIntervalAndAtOnceOnAnUpdate) {
  const std::uint32_t start = clock_.Ticks();
  std::uint32_t due = 0;
  ASSERT_TRUE(scs_.DueTick(service::SCS::kTimerDatabaseCheck, due));
  EXPECT_EQ(due, start + 30000);
  clock_.Advance(30s);
  EXPECT_EQ(NextRefresh(), 1);
  ASSERT_TRUE(scs_.DueTick(service::SCS::kTimerDatabaseCheck, due));
  EXPECT_EQ(due, start + 60000);
  ASSERT_TRUE(clock_.WaitForWaiters(4));
  clock_.Advance(30s);
  EXPECT_EQ(NextRefresh(), 2);
  EXPECT_EQ(scs_.last_timer_time(), base_ + 60);

  // An update wakes the refresh at once (no time passes) and starts the period again.
  clock_.Advance(15s);
  scs_.PostChange(0);
  EXPECT_EQ(NextRefresh(), 3);
  ASSERT_TRUE(scs_.DueTick(service::SCS::kTimerDatabaseCheck, due));
  EXPECT_EQ(due, start + 105000);
}

TEST_F(Supervisor, ChangesPostedTogetherAreServedInOnePass) {
  scs_.PostChange(0);
  scs_.PostChange(0);
  scs_.PostChange(0);
  EXPECT_GE(NextRefresh(), 1);
  EXPECT_EQ(scs_.status().rfind("SCS", 0), 0u);
}

TEST_F(Supervisor, AnIdleSupervisorStopsOnItsStopEvent) {
  // The clock never moves: the threads end on their stop events, not on a time step.
  scs_.StopSupervisorThread();
  EXPECT_FALSE(scs_.IsRunning());
  EXPECT_EQ(scs_.status(), "SCS - shutdown complete");
}

TEST(ShutdownWatchdog, EndsAHungStopWithExitStatus255) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test_support::FakeClock clock;
        vex::TimerThread timers(clock);
        timers.Start();
        service::SCS scs(clock, &timers);
        // A refresh that claims to run but never reaches its pause point hangs the stop.
        mailstore::SetAddressRefreshRunning(true);
        std::thread stopper([&] { scs.SystemShutdown(); });
        for (int i = 0; i < 100000; ++i) {
          clock.Advance(1s);
          std::this_thread::sleep_for(1ms);
        }
        stopper.join();
        std::_Exit(0);
      },
      testing::ExitedWithCode(255), "");
}

struct MarkerCase {
  std::optional<std::uint32_t> running;
  std::optional<std::uint32_t> recorded;
  std::int64_t machine_start;
  bool rewrite;
};

TEST(StartMarkers, SysStartTimeIsRewrittenWhenItMovedMoreThanTenSeconds) {
  constexpr std::int64_t kBoot = 1'800'000'000;
  const MarkerCase cases[] = {
      {1, kBoot - 10, kBoot, false},
      {1, kBoot + 10, kBoot, false},
      {1, kBoot - 11, kBoot, true},
      {1, kBoot + 11, kBoot, true},
      {1, std::nullopt, kBoot, true},
      {1, 0, kBoot, true},
      {1, std::nullopt, 0, false},      // machine start unknown
      {0, kBoot - 500, kBoot, false},   // a clean stop before: only a missing value is written
      {0, std::nullopt, kBoot, true},
      {std::nullopt, std::nullopt, kBoot, true},
      {std::nullopt, kBoot - 500, kBoot, false},
  };
  for (const MarkerCase& c : cases) {
    service::StartMarkers markers{c.running, c.recorded};
    EXPECT_EQ(service::ShouldRewriteSysStartTime(markers, c.machine_start), c.rewrite)
        << c.running.value_or(99) << " " << c.recorded.value_or(0);
  }
}

TEST(StartMarkers, MachineStartTimeIsTheClockLessTheUpTime) {
  test_support::FakeClock clock;
  const std::int64_t start = service::MachineStartTime(clock);
  EXPECT_GT(start, 0);
  EXPECT_LE(start, clock.UnixSeconds());
}

}  // namespace
