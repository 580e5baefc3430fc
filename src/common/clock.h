// Clock: the one source of time of the service — the tick count, the wall time, sleeping
// and timed waits on events. Every timed component takes a Clock& when it is built
// (SystemClock() in production) and never reads the system's clocks itself, so that
// tests drive it with a fake one (tests/test_support/fake_clock.h). Implementations are
// safe to use from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vex {

class Event;

// Signed distance from tick `b` to tick `a`, valid across the 32-bit wrap.
constexpr std::int32_t TickDiff(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }

class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  // A limit for Wait that never runs out.
  static constexpr std::chrono::milliseconds kInfinite{-1};

  virtual ~Clock() = default;

  // Milliseconds of a monotonic clock as an unsigned 32-bit count that wraps about every
  // 49.7 days; compare two readings with TickDiff.
  virtual std::uint32_t Ticks() = 0;
  // The wall time (UTC).
  virtual WallTime Now() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // Waits for any of `count` (at most kMaxWaitEvents) events for at most `limit`
  // (kInfinite or any negative limit: no limit). As WaitForEvents: 0 when the limit ran
  // out, i + 1 when event i was signalled (the lowest such index), -1 on failure.
  virtual int Wait(int count, Event* const* events, std::chrono::milliseconds limit) = 0;

  int Wait(Event& event, std::chrono::milliseconds limit) {
    Event* one = &event;
    return Wait(1, &one, limit);
  }
  // Whole seconds since 1970 (UTC).
  std::int64_t UnixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  }

  // Asks `ready` until it answers true, waiting on `wake` between the questions, for at
  // most `limit` in all (any negative limit: no limit); false when the limit ran out (or
  // the wait failed) first. `ready` runs on the caller's thread; whoever may turn its
  // answer to true sets `wake` afterwards. A manual-reset `wake` must be set exactly while
  // the answer is true, or the caller spins.
  template <class Ready>
  bool WaitUntil(Event& wake, std::chrono::milliseconds limit, Ready ready) {
    const bool infinite = limit.count() < 0;
    std::int64_t left = limit.count();
    std::uint32_t last = Ticks();
    for (;;) {
      if (ready()) return true;
      if (!infinite && left <= 0) return false;
      // A step never outlasts half the tick counter's range, so its length is exact.
      const std::chrono::milliseconds step = infinite ? kInfinite : std::chrono::milliseconds(std::min(left, kMaxStepMs));
      if (Wait(wake, step) < 0) return ready();
      const std::uint32_t now = Ticks();
      left -= static_cast<std::uint32_t>(now - last);
      last = now;
    }
  }

 private:
  static constexpr std::int64_t kMaxStepMs = 24 * 3600 * 1000;
};

// The system's clocks: CLOCK_MONOTONIC, the real-time clock, nanosleep and poll.
class SystemClockImpl final : public Clock {
 public:
  using Clock::Wait;
  std::uint32_t Ticks() override;
  WallTime Now() override;
  void Sleep(std::chrono::milliseconds duration) override;
  int Wait(int count, Event* const* events, std::chrono::milliseconds limit) override;
};

// The process's one system clock.
Clock& SystemClock();

}  // namespace vex
