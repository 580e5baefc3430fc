#include "common/clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/event.h"
#include "test_support/fake_clock.h"

namespace {

using namespace std::chrono_literals;

TEST(TickDiff, IsSignedAcrossTheWrap) {
  EXPECT_EQ(vex::TickDiff(5u, 0xFFFFFFFBu), 10);
  EXPECT_EQ(vex::TickDiff(0xFFFFFFFBu, 5u), -10);
}

TEST(SystemClock, WaitAnswersTheSignalledEventAndTimesOut) {
  vex::Event a(true, false), b(true, true);
  vex::Event* both[] = {&a, &b};
  EXPECT_EQ(vex::SystemClock().Wait(2, both, 0ms), 2);
  EXPECT_EQ(vex::SystemClock().Wait(a, 1ms), 0);
  EXPECT_EQ(vex::SystemClock().Wait(0, nullptr, 1ms), -1);
}

TEST(FakeClock, SleepAndAutoAdvanceMoveTimeWithoutWaiting) {
  test_support::FakeClock clock(0xFFFFFF00u);
  const auto start = clock.UnixSeconds();
  clock.Sleep(2000ms);
  EXPECT_EQ(clock.Ticks(), 0xFFFFFF00u + 2000u);
  EXPECT_EQ(clock.UnixSeconds(), start + 2);
  EXPECT_EQ(clock.sleeps(), 1);
  vex::Event e(true, false);
  clock.set_auto_advance(true);
  EXPECT_EQ(clock.Wait(e, 30000ms), 0);
  EXPECT_EQ(clock.UnixSeconds(), start + 32);
}

TEST(FakeClock, BlockedWaitEndsOnAdvanceOrOnItsEvent) {
  test_support::FakeClock clock;
  vex::Event e(false, false);
  int result = -2;
  std::thread waiter([&] { result = clock.Wait(e, 10000ms); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(9999ms);
  clock.Advance(1ms);
  waiter.join();
  EXPECT_EQ(result, 0);

  std::thread signalled([&] { result = clock.Wait(e, vex::Clock::kInfinite); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  e.Set();
  signalled.join();
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(e.IsSet());  // the auto-reset event went to the waiter
}

}  // namespace
