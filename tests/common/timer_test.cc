#include "common/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "test_support/fake_clock.h"

namespace {

constexpr std::int64_t kPatience = 30000;  // ms; only reached when something is wrong

// Each test runs its own timer thread on a fake clock that only the test moves, set close
// to the wrap of the 32-bit tick counter.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(thread_.Start()); }
  void TearDown() override { thread_.Stop(); }

  // Moves the clock on; the timer thread's wait for its next due timer ends by it.
  void Advance(std::uint32_t ms) { clock_.Advance(std::chrono::milliseconds(ms)); }

  test_support::FakeClock clock_{0xFFFFFFF0u};
  vex::TimerThread thread_{clock_};
};

class Recorder : public vex::TimerCallback {
 public:
  void TimerFired(vex::Timer& timer) override {
    std::lock_guard lock(mutex);
    order.push_back(timer.id());
    if (static_cast<int>(order.size()) >= expected) done.Set();
  }
  std::vector<int> Order() {
    std::lock_guard lock(mutex);
    return order;
  }
  std::mutex mutex;
  std::vector<int> order;
  int expected = 1;
  vex::Event done{true, false};
};

TEST_F(TimerTest, FiresInDueOrderAcrossTheWrap) {
  Recorder r;
  r.expected = 3;
  vex::Timer a(1, &r, &thread_), b(2, &r, &thread_), c(3, &r, &thread_);
  ASSERT_TRUE(a.Start(30));  // due after the wrap
  ASSERT_TRUE(b.Start(5));   // due before it
  ASSERT_TRUE(c.Start(20));  // due after it
  EXPECT_LT(c.due_tick(), b.due_tick());  // the raw values are out of order
  Advance(100);
  ASSERT_EQ(r.done.Wait(kPatience), 1);
  EXPECT_EQ(r.Order(), (std::vector<int>{2, 3, 1}));
  EXPECT_FALSE(a.in_heap());
}

TEST_F(TimerTest, PeriodZeroFiresOnTheNextPassAndEqualTicksBothFire) {
  Recorder r;
  r.expected = 3;
  vex::Timer a(1, &r, &thread_), b(2, &r, &thread_), c(3, &r, &thread_);
  ASSERT_TRUE(a.Start(0));
  ASSERT_TRUE(b.Start(7));
  ASSERT_TRUE(c.Start(7));
  Advance(7);
  ASSERT_EQ(r.done.Wait(kPatience), 1);
  auto order = r.Order();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], 1);
}

TEST_F(TimerTest, RestartMovesEarlierWithoutASecondEntry) {
  Recorder r;
  vex::Timer t(7, &r, &thread_);
  ASSERT_TRUE(t.Start(5000));
  ASSERT_TRUE(t.Start(10));
  Advance(10);
  ASSERT_EQ(r.done.Wait(kPatience), 1);
  // A second heap entry would fire again once the old due tick passes.
  r.done.Reset();
  r.expected = 2;
  Advance(10000);
  EXPECT_EQ(r.done.Wait(200), 0);
  EXPECT_EQ(r.Order().size(), 1u);
}

TEST_F(TimerTest, StoppedTimerDoesNotFireAndNegativePeriodIsRefused) {
  Recorder r;
  vex::Timer t(1, &r, &thread_), u(2, &r, &thread_);
  EXPECT_FALSE(t.Start(-1));
  EXPECT_FALSE(t.in_heap());
  ASSERT_TRUE(t.Start(10));
  t.Stop();
  ASSERT_TRUE(u.Start(20));
  Advance(30);
  ASSERT_EQ(r.done.Wait(kPatience), 1);
  EXPECT_EQ(r.Order(), (std::vector<int>{2}));
}

TEST_F(TimerTest, HeapGrowsByItsGrowingStep) {
  Recorder r;
  std::vector<std::unique_ptr<vex::Timer>> timers;
  for (int i = 0; i < 101; ++i) {
    timers.push_back(std::make_unique<vex::Timer>(i, &r, &thread_));
    ASSERT_TRUE(timers.back()->Start(100000 + i));
  }
  // 100 at first; then the step (100 + 50) is added.
  EXPECT_EQ(thread_.heap_capacity(), 250u);
}

class Periodic : public vex::TimerEx {
 public:
  explicit Periodic(vex::TimerThread* thread) : TimerEx(thread) {}
  ~Periodic() override { StopAllTimers(); }
  std::atomic<int> fired{0};
  vex::Event done{true, false};

 protected:
  void OnTimer(int id) override {
    if (id == 5 && ++fired < 3) {
      SetTimer(5, 0);  // a callback may restart its own timer
    } else {
      done.Set();
    }
  }
};

TEST_F(TimerTest, TimerExRunsOnTimerAndRestartsFromTheCallback) {
  Periodic p(&thread_);
  ASSERT_TRUE(p.SetTimer(5, 0));
  ASSERT_TRUE(p.SetTimer(6, 50));
  p.KillTimer(6);
  Advance(1);
  ASSERT_EQ(p.done.Wait(kPatience), 1);
  EXPECT_EQ(p.fired.load(), 3);
}

// A timer given no thread runs on the process-wide one, on the system clock.
TEST(ProcessTimerThread, RunsTimersGivenNoThread) {
  vex::TimerThreadUser user;
  Recorder r;
  vex::Timer t(1, &r);
  ASSERT_TRUE(t.Start(0));
  ASSERT_EQ(r.done.Wait(kPatience), 1);
  EXPECT_TRUE(vex::TimerThread::Get()->IsRunning());
}

}  // namespace
