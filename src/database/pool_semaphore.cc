#include "database/pool_semaphore.h"

namespace database {

void PoolSemaphore::Reset(long maximum) {
  maximum_.store(maximum, std::memory_order_relaxed);
  while (count() > maximum && TryAcquire()) {
  }
  while (Release()) {
  }
}

bool PoolSemaphore::Release() {
  long current = count_.load(std::memory_order_relaxed);
  do {
    if (current >= maximum_.load(std::memory_order_relaxed)) return false;
  } while (!count_.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel));
  semaphore_.release();
  return true;
}

bool PoolSemaphore::TryAcquire() {
  if (!semaphore_.try_acquire()) return false;
  count_.fetch_sub(1, std::memory_order_acq_rel);
  return true;
}

bool PoolSemaphore::TryAcquireFor(std::chrono::milliseconds limit) {
  if (!semaphore_.try_acquire_for(limit)) return false;
  count_.fetch_sub(1, std::memory_order_acq_rel);
  return true;
}

}  // namespace database
