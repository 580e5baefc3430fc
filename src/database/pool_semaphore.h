// PoolSemaphore: the counting semaphore that caps how many connections are out at once.
// Its count never rises above its maximum: a release beyond it is refused, as the pool's
// refill after re-initialisation relies on. A waiter waits by the clock it is given, on
// an event that is set exactly while the count is above zero. Any thread; the object
// lives as long as the pool, so waiters never see it go away.
#pragma once

#include <chrono>
#include <mutex>

#include "common/clock.h"
#include "common/event.h"

namespace database {

class PoolSemaphore {
 public:
  // Sets the maximum and fills the count up to it (surplus counts are taken away).
  void Reset(long maximum);
  // One count back; false when the count is already at the maximum.
  bool Release();
  bool TryAcquire();
  // Takes one count, waiting by `clock` at most `limit` for one; false when none came.
  bool Acquire(vex::Clock& clock, std::chrono::milliseconds limit);
  long maximum() const;
  long count() const;

 private:
  mutable std::mutex mutex_;
  long count_ = 0;
  long maximum_ = 0;
  vex::Event available_{true, false};
};

}  // namespace database
