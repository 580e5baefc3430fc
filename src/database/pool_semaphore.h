// PoolSemaphore: the counting semaphore that caps how many connections are out at once.
// Its count never rises above its maximum: a release beyond it is refused, as the pool's
// refill after re-initialisation relies on. Any thread; the object lives as long as the
// pool, so waiters never see it go away.
#pragma once

#include <atomic>
#include <chrono>
#include <semaphore>

namespace database {

class PoolSemaphore {
 public:
  // Sets the maximum and fills the count up to it (surplus counts are taken away).
  void Reset(long maximum);
  // One count back; false when the count is already at the maximum.
  bool Release();
  bool TryAcquire();
  bool TryAcquireFor(std::chrono::milliseconds limit);
  long maximum() const { return maximum_.load(std::memory_order_relaxed); }
  // The count, or one more while a release is under way.
  long count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::counting_semaphore<> semaphore_{0};
  std::atomic<long> count_{0};
  std::atomic<long> maximum_{0};
};

}  // namespace database
