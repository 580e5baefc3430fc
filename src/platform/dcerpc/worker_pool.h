// WorkerPool: the threads that run RPC calls. At most `max_threads` run at once; threads
// are made when a task finds none idle, and those above `min_threads` end after being
// idle for the idle time. Tasks beyond the maximum wait in order. Submit may be called
// from any thread; Shutdown (also run by the destructor) drops the waiting tasks and
// joins every thread, so it must not be called from a task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vex::rpc {

class WorkerPool {
 public:
  WorkerPool(std::size_t min_threads, std::size_t max_threads, std::chrono::milliseconds idle_time);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // False after Shutdown.
  bool Submit(std::function<void()> task);
  void Shutdown();
  std::size_t thread_count() const;

 private:
  void Run();
  void StartThreadLocked();

  const std::size_t min_threads_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_time_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> retired_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vex::rpc
