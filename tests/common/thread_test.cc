/*
 * Exercises vex::Thread, Event, WaitForEvents and RecursiveLock with real threads. The Thread
 * subclasses signal their progress through events, so a test waits for a known point before it
 * looks at shared fields. A body that ignores the stop event is tested on a fake clock, so the
 * stop limit costs no real time.
 */
#include "common/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/event.h"
#include "common/log_hook.h"
#include "common/recursive_lock.h"
#include "test_support/fake_clock.h"
#include "test_support/log_capture.h"

namespace {

constexpr std::int64_t kPatience = 30000;  // ms; only reached when something is wrong

class RecordingThread : public vex::Thread {
 public:
  explicit RecordingThread(const char* name) : Thread(name) {}
  std::atomic<std::uint32_t> seen_id{0};
  std::atomic<bool> id_was_stored{false};
  vex::Event ran{true, false};

 protected:
  // The ids are stored before ran is set, so a test that has waited for ran reads finished values.
  // Comparing thread_id() in here shows that Start() stored it before the body got this far.
  void ThreadProc() override {
    seen_id = vex::CurrentThreadId();
    id_was_stored = thread_id() == vex::CurrentThreadId();
    ran.Set();
    stop_event().Wait(vex::Event::kInfinite);
  }
};

TEST(Thread, BodyRunsAfterStartStoredTheIdAndStopsOnRequest) {
  test_support::LogCapture log;
  RecordingThread t("Worker");
  ASSERT_TRUE(t.Start());
  EXPECT_FALSE(t.Start());
  ASSERT_EQ(t.ran.Wait(kPatience), 1);
  EXPECT_TRUE(t.id_was_stored);
  EXPECT_EQ(t.seen_id.load(), t.thread_id());
  EXPECT_TRUE(t.IsRunning());
  bool listed = false;
  for (const auto& [id, name] : vex::ThreadNameSnapshot()) listed |= id == t.thread_id() && name == "Worker";
  EXPECT_TRUE(listed);
  t.Stop(kPatience);
  EXPECT_FALSE(t.IsRunning());
  for (const auto& [id, name] : vex::ThreadNameSnapshot()) EXPECT_NE(id, t.seen_id.load());
  EXPECT_TRUE(log.Contains(u"[DIAG] EVENT=Register_thread, THREADID=0x"));
  EXPECT_TRUE(log.Contains(u"THREADNAME=\"Worker\""));
  EXPECT_TRUE(log.Contains(u"[DIAG] EVENT=Unregister_thread"));

  // A stopped thread may be started again.
  t.ran.Reset();
  // ran is manual-reset and would still be set from the first run; without the Reset() above, the
  // next wait would prove nothing.
  ASSERT_TRUE(t.Start());
  ASSERT_EQ(t.ran.Wait(kPatience), 1);
  t.Stop();
}

TEST(Thread, StopOfANeverStartedThreadDoesNothing) {
  RecordingThread t("Idle");
  t.Stop(0);
  t.Stop();
  EXPECT_FALSE(t.IsRunning());
}

class HungThread : public vex::Thread {
 public:
  explicit HungThread(vex::Clock& clock) : Thread("Hung", clock) {}
  vex::Event release{true, false};
  vex::Event finished{true, false};

 protected:
  void ThreadProc() override {
    release.Wait(vex::Event::kInfinite);  // ignores the stop event
    finished.Set();
  }
};

TEST(Thread, HungThreadIsLoggedAndAbandoned) {
  test_support::LogCapture log;
  // An abandoned thread may still touch its object, so the object is never destroyed. The
  // stop limit passes on the fake clock at once.
  static auto* const clock = new test_support::FakeClock();
  clock->set_auto_advance(true);
  static HungThread* const abandoned = new HungThread(*clock);
  HungThread& t = *abandoned;
  ASSERT_TRUE(t.Start());
  t.Stop(10);
  EXPECT_FALSE(t.IsRunning());
  EXPECT_TRUE(log.Contains(u"Thread::Stop() - hung thread Id=0x"));
  EXPECT_TRUE(log.Contains(u", timeout=10 ms"));
  // The body is still blocked here although IsRunning() already says false; releasing it shows
  // that it goes on using the object after Stop() gave up.
  t.release.Set();
  EXPECT_EQ(t.finished.Wait(kPatience), 1);
}

TEST(Event, ManualAndAutoReset) {
  vex::Event manual(true, false);
  vex::Event automatic(false, true);
  EXPECT_EQ(manual.Wait(0), 0);
  manual.Set();
  EXPECT_TRUE(manual.IsSet());
  EXPECT_TRUE(manual.IsSet());
  manual.Reset();
  EXPECT_FALSE(manual.IsSet());
  // On an auto-reset event IsSet() takes the signal, so asking twice gives true, then false.
  EXPECT_TRUE(automatic.IsSet());
  EXPECT_FALSE(automatic.IsSet());
  vex::Event closed;
  EXPECT_EQ(closed.Wait(0), -1);
}

TEST(Event, WaitForEventsAnswers) {
  vex::Event a(true, false), b(false, false);
  vex::Event* events[] = {&a, &b};
  // The answer is the 1-based position of a set event, the lower one if both are set, 0 on timeout
  // and -1 for a refused count.
  EXPECT_EQ(vex::WaitForEvents(2, events, 0), 0);
  b.Set();
  EXPECT_EQ(vex::WaitForEvents(2, events, kPatience), 2);
  EXPECT_EQ(vex::WaitForEvents(2, events, 0), 0);  // auto-reset taken
  a.Set();
  b.Set();
  EXPECT_EQ(vex::WaitForEvents(2, events, kPatience), 1);
  EXPECT_EQ(vex::WaitForEvents(0, events, 0), -1);
  // Has to be refused by the count alone, as the array holds two pointers.
  EXPECT_EQ(vex::WaitForEvents(101, events, 0), -1);
}

TEST(Event, AutoResetWakesExactlyOneWaiter) {
  vex::Event e(false, false);
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (e.Wait(2000) == 1) ++woke;
    });
  }
  // Set() may come before either thread is waiting; the signal stays until one takes it, and the
  // other times out after 2000 ms.
  e.Set();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(woke.load(), 1);
}

TEST(RecursiveLock, OwnerAndCount) {
  vex::RecursiveLock lock;
  lock.Leave();  // at count 0: nothing
  lock.Enter();
  lock.Enter();
  EXPECT_EQ(lock.owner(), vex::CurrentThreadId());
  EXPECT_EQ(lock.count(), 2);
  lock.Leave();
  EXPECT_EQ(lock.count(), 1);
  lock.Leave();
  EXPECT_EQ(lock.count(), 0);
  EXPECT_EQ(lock.owner(), 0u);
  // Another thread can enter only if the Leave() calls really freed the lock; otherwise join()
  // would hang.
  std::thread other([&] {
    lock.Enter();
    lock.Leave();
  });
  other.join();
}

}  // namespace
