// FakeClock: a Clock whose time moves only when the test moves it. Sleep moves the time
// forward by the sleep at once (a sleeping caller never waits for real). Wait answers at
// once for an event that is already signalled; otherwise it blocks until an event is
// signalled or Advance moves the time to its deadline — or, with auto-advance on, it
// moves the time to the deadline itself and answers 0 at once. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "common/clock.h"
#include "common/event.h"

namespace test_support {

class FakeClock : public vex::Clock {
 public:
  // 2027-01-01 00:00:00 UTC
  static constexpr std::int64_t kDefaultUnixSeconds = 1'798'761'600;

  explicit FakeClock(std::uint32_t ticks = 1000, std::int64_t unix_seconds = kDefaultUnixSeconds)
      : ticks_(ticks), wall_ms_(unix_seconds * 1000) {}

  using vex::Clock::Wait;
  std::uint32_t Ticks() override { return ticks_.load(); }
  WallTime Now() override { return WallTime(std::chrono::milliseconds(wall_ms_.load())); }
  void Sleep(std::chrono::milliseconds duration) override {
    ++sleeps_;
    slept_ms_ += duration.count();
    if (duration.count() > 0) Advance(duration);
  }
  int Wait(int count, vex::Event* const* events, std::chrono::milliseconds limit) override {
    int r = vex::WaitForEvents(count, events, 0);
    if (r != 0) return r;
    const bool infinite = limit.count() < 0;
    if (!infinite && (limit.count() == 0 || auto_advance_.load())) {
      Advance(limit);
      return 0;
    }
    const std::uint32_t deadline = ticks_.load() + static_cast<std::uint32_t>(infinite ? 0 : limit.count());
    ++waiters_;
    for (;;) {
      r = vex::WaitForEvents(count, events, 2);
      if (r != 0 || (!infinite && vex::TickDiff(ticks_.load(), deadline) >= 0)) break;
    }
    --waiters_;
    return r;
  }

  // Moves the tick count and the wall time forward together.
  void Advance(std::chrono::milliseconds step) {
    ticks_ += static_cast<std::uint32_t>(step.count());
    wall_ms_ += step.count();
  }
  void SetTicks(std::uint32_t ticks) { ticks_ = ticks; }
  void SetUnixSeconds(std::int64_t seconds) { wall_ms_ = seconds * 1000; }
  void set_auto_advance(bool on) { auto_advance_ = on; }

  int sleeps() const { return sleeps_.load(); }
  std::chrono::milliseconds slept() const { return std::chrono::milliseconds(slept_ms_.load()); }
  int waiters() const { return waiters_.load(); }
  // Blocks (for real, up to a generous limit) until at least `n` callers wait in Wait.
  bool WaitForWaiters(int n, std::chrono::seconds limit = std::chrono::seconds(120)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (waiters_.load() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  std::atomic<std::uint32_t> ticks_;
  std::atomic<std::int64_t> wall_ms_;
  std::atomic<bool> auto_advance_{false};
  std::atomic<int> sleeps_{0};
  std::atomic<std::int64_t> slept_ms_{0};
  std::atomic<int> waiters_{0};
};

}  // namespace test_support
