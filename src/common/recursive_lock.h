// RecursiveLock: a lock the owning thread may take again, with its owner and count.
//
// Enter takes the lock and raises the count; Leave lowers it and releases the lock when
// it reaches 0 (Leave at count 0 does nothing). Any thread may use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vex {

class RecursiveLock {
 public:
  void Enter();
  void Leave();
  std::uint32_t owner() const { return owner_.load(std::memory_order_relaxed); }
  int count() const { return count_; }

  // For std::lock_guard / std::unique_lock.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::uint32_t> owner_{0};
  int count_ = 0;
};

}  // namespace vex
