// PoolClock: the time the connection pool reads and waits on — ticks, wall-clock seconds,
// the retry sleep and the timed wait for a connection slot — as a small interface that
// tests replace so that nothing waits real seconds. SystemPoolClock is the production
// form. Any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace database {

class PoolSemaphore;

class PoolClock {
 public:
  virtual ~PoolClock() = default;
  // Milliseconds of a monotonic clock (wrapping 32-bit, compared by difference).
  virtual std::uint32_t Ticks() = 0;
  // Seconds since 1970.
  virtual std::int64_t Now() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // Takes one count of `semaphore`, waiting at most `limit`; false when none came.
  virtual bool Acquire(PoolSemaphore& semaphore, std::chrono::milliseconds limit) = 0;
};

class SystemPoolClock : public PoolClock {
 public:
  std::uint32_t Ticks() override;
  std::int64_t Now() override;
  void Sleep(std::chrono::milliseconds duration) override;
  bool Acquire(PoolSemaphore& semaphore, std::chrono::milliseconds limit) override;
};

PoolClock& DefaultPoolClock();

}  // namespace database
