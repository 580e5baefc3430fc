// PoolMutex: the connection pool's lock — recursive (re-initialising initialises again on
// the same thread) and timed (re-initialising waits for it only so long, by the pool's
// clock). Its state sits under a plain mutex; waiters wait on an event that is set exactly
// while nobody holds the lock. Any thread.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "common/event.h"

namespace database {

class PoolMutex {
 public:
  explicit PoolMutex(vex::Clock& clock) : clock_(clock) {}
  PoolMutex(const PoolMutex&) = delete;
  PoolMutex& operator=(const PoolMutex&) = delete;

  void lock() {
    while (!try_lock_for(vex::Clock::kInfinite)) {
    }
  }
  // False when the lock stayed with another thread for `limit` (negative: no limit).
  bool try_lock_for(std::chrono::milliseconds limit) {
    return clock_.WaitUntil(free_, limit, [this] { return TryLock(); });
  }
  void unlock() {
    std::lock_guard guard(mutex_);
    if (count_ > 0 && --count_ == 0) {
      owner_ = std::thread::id();
      free_.Set();
    }
  }

 private:
  bool TryLock() {
    std::lock_guard guard(mutex_);
    const auto me = std::this_thread::get_id();
    if (count_ > 0 && owner_ != me) return false;
    if (count_ == 0) {
      owner_ = me;
      free_.Reset();
    }
    ++count_;
    return true;
  }

  vex::Clock& clock_;
  std::mutex mutex_;
  vex::Event free_{true, true};
  std::thread::id owner_;
  int count_ = 0;
};

}  // namespace database
