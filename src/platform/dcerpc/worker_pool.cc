/*
 * Runs queued tasks on threads that are added on demand and retire when idle. Submit queues a task
 * and may start a thread, and Run takes tasks from the front. A thread cannot join itself, so a
 * retiring one moves its handle to retired_, and the next Submit or Shutdown joins it. One mutex
 * guards the queue, both thread lists and the idle count.
 */
#include "platform/dcerpc/worker_pool.h"

#include <algorithm>

namespace vex::rpc {

WorkerPool::WorkerPool(std::size_t min_threads, std::size_t max_threads, std::chrono::milliseconds idle_time)
    : min_threads_(std::min(min_threads, std::max<std::size_t>(max_threads, 1))),
      max_threads_(std::max<std::size_t>(max_threads, 1)),
      idle_time_(idle_time) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_threads_; ++i) StartThreadLocked();
}

WorkerPool::~WorkerPool() { Shutdown(); }

// The caller holds mutex_. Run locks it first, so a new thread cannot search threads_ before its
// handle is stored there.
void WorkerPool::StartThreadLocked() {
  std::thread t([this] { Run(); });
  auto id = t.get_id();
  threads_.emplace(id, std::move(t));
}

bool WorkerPool::Submit(std::function<void()> task) {
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    // A notified thread counts as idle until it wakes, so the queue length is compared: one idle
    // thread and two waiting tasks start another.
    if (idle_ < tasks_.size() && threads_.size() < max_threads_) StartThreadLocked();
    retired.swap(retired_);
  }
  wake_.notify_one();
  for (auto& t : retired) t.join();
  return true;
}

void WorkerPool::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (tasks_.empty() && !stopping_) {
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_time_, [this] { return !tasks_.empty() || stopping_; });
      --idle_;
      if (!woke && threads_.size() > min_threads_) {
        auto it = threads_.find(std::this_thread::get_id());
        if (it != threads_.end()) {
          retired_.push_back(std::move(it->second));
          threads_.erase(it);
        }
        return;
      }
      continue;
    }
    if (stopping_) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    // Destroys the task's captures while the mutex is free, so their destructors may call the
    // pool.
    task = nullptr;
    lock.lock();
  }
}

void WorkerPool::Shutdown() {
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread> retired;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_all();
  dropped.clear();
  // Threads retire into retired_ while we wait, so take both lists until none is left.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty() && retired_.empty()) break;
      threads.swap(threads_);
      retired.swap(retired_);
    }
    for (auto& [id, t] : threads) t.join();
    for (auto& t : retired) t.join();
    threads.clear();
    retired.clear();
  }
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace vex::rpc
