// PoolMutex: the connection pool's lock — recursive (re-initialising initialises again on
// the same thread) and timed (re-initialising waits for it only so long). Built on a mutex
// and a condition variable, whose waits every thread checker follows. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace database {

class PoolMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const auto me = std::this_thread::get_id();
    if (count_ > 0 && owner_ == me) {
      ++count_;
      return;
    }
    released_.wait(guard, [&] { return count_ == 0; });
    owner_ = me;
    count_ = 1;
  }
  bool try_lock_for(std::chrono::milliseconds limit) {
    std::unique_lock guard(mutex_);
    const auto me = std::this_thread::get_id();
    if (count_ > 0 && owner_ == me) {
      ++count_;
      return true;
    }
    if (!released_.wait_for(guard, limit, [&] { return count_ == 0; })) return false;
    owner_ = me;
    count_ = 1;
    return true;
  }
  void unlock() {
    std::lock_guard guard(mutex_);
    if (count_ > 0 && --count_ == 0) {
      owner_ = std::thread::id();
      released_.notify_one();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  int count_ = 0;
};

}  // namespace database
