/*
 * Counts free slots under a mutex and switches the event inside the same lock, so event and count
 * cannot drift apart.
 */
#include "database/pool_semaphore.h"

namespace database {

void PoolSemaphore::Reset(long maximum) {
  std::lock_guard lock(mutex_);
  maximum_ = maximum;
  count_ = maximum > 0 ? maximum : 0;
  if (count_ > 0) {
    available_.Set();
  } else {
    available_.Reset();
  }
}

bool PoolSemaphore::Release() {
  std::lock_guard lock(mutex_);
  if (count_ >= maximum_) return false;
  // Only the step from 0 to 1 sets the event; above that it is set already.
  if (count_++ == 0) available_.Set();
  return true;
}

bool PoolSemaphore::TryAcquire() {
  std::lock_guard lock(mutex_);
  if (count_ <= 0) return false;
  if (--count_ == 0) available_.Reset();
  return true;
}

bool PoolSemaphore::Acquire(vex::Clock& clock, std::chrono::milliseconds limit) {
  // The event only signals a chance; TryAcquire decides who gets the count.
  return clock.WaitUntil(available_, limit, [this] { return TryAcquire(); });
}

long PoolSemaphore::maximum() const {
  std::lock_guard lock(mutex_);
  return maximum_;
}

long PoolSemaphore::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace database
