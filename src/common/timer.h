// Timers: one-shot timers scheduled on a TimerThread — the one process-wide thread
// unless the timer is given another.
//
// A Timer is started with a period; when it is due the timer thread removes it from its
// min-heap and calls its TimerCallback without holding any lock, so the callback may
// start it again (periodic users do). TimerEx manages several timers by integer id and
// calls OnTimer(id). Due ticks come from the timer thread's clock. The heap is guarded by
// the timer thread's lock; a TimerEx's map by its own. The process-wide timer thread runs
// on the system clock, is created on first use and stopped when the last module that
// uses timers goes away (TimerThreadUser); a thread of its own (tests build one on a fake
// clock) belongs to whoever built it and outlives its timers.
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
class TimerThread;

class TimerCallback {
 public:
  virtual ~TimerCallback() = default;
  virtual void TimerFired(Timer& timer) = 0;
};

class Timer {
 public:
  // `thread`: the timer thread to run on (null: the process-wide one).
  Timer(int id, TimerCallback* callback, TimerThread* thread = nullptr)
      : id_(id), callback_(callback), thread_(thread) {}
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
  TimerThread* thread_;
  int period_ = -1;
};

class TimerEx : public TimerCallback {
 public:
  // `thread`: the timer thread its timers run on (null: the process-wide one).
  explicit TimerEx(TimerThread* thread = nullptr) : thread_(thread) {}
  ~TimerEx() override;
  bool SetTimer(int id, int period_ms);
  void KillTimer(int id);
  void TimerFired(Timer& timer) override;
  // The tick at which timer `id` is due; false when it is not scheduled.
  bool DueTick(int id, std::uint32_t& due);

 protected:
  virtual void OnTimer(int id) = 0;
  // Call from the derived destructor so no timer fires into a half-destroyed object.
  void StopAllTimers();

 private:
  TimerThread* thread_;
  RecursiveLock lock_;
  std::map<int, std::unique_ptr<Timer>> timers_;
};

class TimerThread : public Thread {
 public:
  explicit TimerThread(Clock& clock = SystemClock());
  ~TimerThread() override;

  // The process-wide timer thread (on the system clock), created and started on first use.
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
