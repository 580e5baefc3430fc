// Timers: one-shot timers scheduled on the one process-wide TimerThread.
//
// A Timer is started with a period; when it is due the timer thread removes it from its
// min-heap and calls its TimerCallback without holding any lock, so the callback may
// start it again (periodic users do). TimerEx manages several timers by integer id and
// calls OnTimer(id). The heap is guarded by the timer thread's lock; a TimerEx's map by
// its own. The timer thread is created on first use and stopped when the last module
// that uses timers goes away (TimerThreadUser).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/event.h"
#include "common/recursive_lock.h"
#include "common/thread.h"

namespace vex {

class Timer;

class TimerCallback {
 public:
  virtual ~TimerCallback() = default;
  virtual void TimerFired(Timer& timer) = 0;
};

class Timer {
 public:
  Timer(int id, TimerCallback* callback) : id_(id), callback_(callback) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  virtual ~Timer();

  bool Start(int period_ms);
  void Stop();
  virtual void Fire();

  int id() const { return id_; }
  int period() const { return period_; }
  bool in_heap() const { return in_heap_; }
  std::uint32_t due_tick() const { return due_; }

 private:
  friend class TimerThread;
  bool in_heap_ = false;
  std::uint32_t start_tick_ = 0;
  std::uint32_t due_ = 0;
  std::uint32_t previous_due_ = 0;
  std::size_t position_ = 0;
  int id_;
  TimerCallback* callback_;
  int period_ = -1;
};

class TimerEx : public TimerCallback {
 public:
  TimerEx() = default;
  ~TimerEx() override;
  bool SetTimer(int id, int period_ms);
  void KillTimer(int id);
  void TimerFired(Timer& timer) override;

 protected:
  virtual void OnTimer(int id) = 0;
  // Call from the derived destructor so no timer fires into a half-destroyed object.
  void StopAllTimers();

 private:
  RecursiveLock lock_;
  std::map<int, std::unique_ptr<Timer>> timers_;
};

class TimerThread : public Thread {
 public:
  TimerThread();
  ~TimerThread() override;

  // The process-wide timer thread, created and started on first use.
  static TimerThread* Get();

  bool Schedule(Timer& timer, int period_ms);
  void Unschedule(Timer& timer);
  std::size_t heap_capacity() const { return capacity_; }

 protected:
  void ThreadProc() override;

 private:
  bool Less(std::size_t a, std::size_t b) const;
  void Swap(std::size_t a, std::size_t b);
  void MoveUp(std::size_t position);
  void MoveDown(std::size_t position);
  void RemoveLocked(Timer& timer);

  std::vector<Timer*> heap_;  // slot 0 unused: positions are 1-based
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
  std::size_t growth_ = 100;
  RecursiveLock lock_;
  Event wake_;
};

// A module that uses timers holds one of these (typically a static object); when the
// last one goes away the timer thread is stopped without a limit and deleted.
class TimerThreadUser {
 public:
  TimerThreadUser();
  ~TimerThreadUser();
};

}  // namespace vex
