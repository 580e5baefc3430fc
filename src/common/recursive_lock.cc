#include "common/recursive_lock.h"

#include "common/thread.h"

namespace vex {

void RecursiveLock::Enter() {
  mutex_.lock();
  owner_.store(CurrentThreadId(), std::memory_order_relaxed);
  ++count_;
}

void RecursiveLock::Leave() {
  // Only the owner may leave; a Leave at count 0 (or by another thread) does nothing.
  if (owner_.load(std::memory_order_relaxed) != CurrentThreadId() || count_ == 0) return;
  if (--count_ == 0) owner_.store(0, std::memory_order_relaxed);
  mutex_.unlock();
}

}  // namespace vex
