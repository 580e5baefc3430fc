/*
 * Checks waiting and time on the real clock and on a fake one that moves only when told to or,
 * with auto-advance, by the length of a wait. Threads block on the fake clock, the test waits
 * until they are counted as waiters, and then it advances time or sets an event to release them.
 * Start values just below the 32-bit limit make the tick counter wrap during the tests.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/event.h"
#include "test_support/fake_clock.h"

namespace {

using namespace std::chrono_literals;

TEST(TickDiff, IsSignedAcrossTheWrap) {
  // 5 - 0xFFFFFFFB is 10 modulo 2^32; read as a signed number, the swapped order gives -10.
  EXPECT_EQ(vex::TickDiff(5u, 0xFFFFFFFBu), 10);
  EXPECT_EQ(vex::TickDiff(0xFFFFFFFBu, 5u), -10);
}

TEST(SystemClock, WaitAnswersTheSignalledEventAndTimesOut) {
  vex::Event a(true, false), b(true, true);
  vex::Event* both[] = {&a, &b};
  // The answer is the event's place counted from 1, so the second gives 2. That leaves 0 for a
  // timeout and -1 for a wait without events.
  EXPECT_EQ(vex::SystemClock().Wait(2, both, 0ms), 2);
  EXPECT_EQ(vex::SystemClock().Wait(a, 1ms), 0);
  EXPECT_EQ(vex::SystemClock().Wait(0, nullptr, 1ms), -1);
}

TEST(FakeClock, SleepAndAutoAdvanceMoveTimeWithoutWaiting) {
  // 256 ticks before the wrap, so the 2000 ms sleep crosses it while the seconds keep rising.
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
  // A value that none of the waits here answers, so an unset result cannot pass.
  int result = -2;
  std::thread waiter([&] { result = clock.Wait(e, 10000ms); });
  // Time may move only once the thread is waiting. Otherwise a late waiter would count its 10
  // seconds from the new time and never be released.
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

// WaitUntil counts its limit across the wrap of the tick counter, asks again after every
// wake, and answers at once when the answer is already true.
TEST(ClockWaitUntil, LimitAcrossTheWrapAndWakes) {
  test_support::FakeClock clock(0xFFFFFFF0u);
  vex::Event wake(false, false);
  int asked = 0;
  EXPECT_TRUE(clock.WaitUntil(wake, 0ms, [&] { return ++asked == 1; }));
  asked = 0;
  // With a limit of 0 the condition is asked once and not again, though a second ask would have
  // been true.
  EXPECT_FALSE(clock.WaitUntil(wake, 0ms, [&] { return ++asked > 1; }));
  EXPECT_EQ(asked, 1);

  clock.set_auto_advance(true);
  EXPECT_FALSE(clock.WaitUntil(wake, 50ms, [] { return false; }));
  EXPECT_EQ(clock.Ticks(), 0xFFFFFFF0u + 50u);  // past the wrap, and not a tick more
  clock.set_auto_advance(false);

  std::atomic<bool> ready{false};
  bool answer = false;
  std::thread waiter([&] { answer = clock.WaitUntil(wake, 600000ms, [&] { return ready.load(); }); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  wake.Set();  // a wake with the answer still false: it waits on
  // One millisecond short of the limit, so the thread must still be waiting when the flag is set.
  clock.Advance(599999ms);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  ready = true;
  wake.Set();
  waiter.join();
  EXPECT_TRUE(answer);

  std::thread timed_out([&] { answer = clock.WaitUntil(wake, 1000ms, [] { return false; }); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(1000ms);
  timed_out.join();
  EXPECT_FALSE(answer);
}

}  // namespace
