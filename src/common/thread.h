// Thread: the base of every long-running worker thread of the service.
//
// A Thread owns its POSIX thread, a stop event (manual reset), a name and a priority.
// Start creates the thread and lets its body run only once the handle and kernel thread
// id are stored; the body (ThreadProc) must return when the stop event is set. Stop sets
// the event and waits up to a limit, measured by the clock the thread was built with; a
// thread that does not end is logged and abandoned, never killed. A Thread is started and stopped from one controlling thread at a time.
// The thread-name map of the process records every running thread's id and name.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/event.h"

namespace vex {

// The kernel id of the calling thread.
std::uint32_t CurrentThreadId();

class Thread {
 public:
  static constexpr std::int64_t kInfinite = -1;

  explicit Thread(const char* name, Clock& clock = SystemClock());
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  virtual ~Thread();

  virtual bool Start();
  virtual void Stop(std::int64_t timeout_ms);
  virtual void Stop();
  virtual void SignalStop();

  // -2 lowest, -1 below normal, 0 normal, 1 above normal, 2 highest, below -2 idle,
  // above 2 time-critical. Applied as the thread's nice value; a refused raise is ignored.
  void SetPriority(int level);
  bool IsRunning() const;

  const std::string& name() const { return name_; }
  std::uint32_t thread_id() const { return thread_id_; }
  int priority() const { return priority_; }
  Event& stop_event() { return stop_event_; }
  Clock& clock() const { return clock_; }

  // Writes this thread's call stack to the log when the dump rules allow it. The rules
  // start from dumping enabled, `count` and `frequency`; the values "DumpThreadStackInfo"
  // (flag), "DumpThreadStackInfoCount" and "DumpThreadStackInfoFrequency" of the machine
  // key `key_path` replace them where present. A dump is made when `count` is 0, when
  // `current` equals the dump count, or, once a dump was made, when `current` is above the
  // dump count and either `frequency` is -1 or `current` has moved by at least the dump
  // frequency (above 0) since the last dump. The stack goes through the process's stack
  // dumper (installed by crash handling); without one nothing is written. Called from
  // one controlling thread at a time.
  void DumpCallStack(std::string_view key_path, int count, int current, int frequency);
  int last_dump_value() const { return last_dump_value_; }
  bool has_dumped() const { return has_dumped_; }
  // Writes `thread`'s call stack; false when it could not.
  using StackDumper = bool (*)(Thread& thread);
  static void SetStackDumper(StackDumper dumper);
  // Runs on every Thread's own thread before its body (crash handling gives each thread
  // its alternate signal stack there).
  using StartHook = void (*)();
  static void SetStartHook(StartHook hook);
  // The POSIX handle while the thread runs (for signalling it).
  pthread_t native_handle() const { return handle_; }

 protected:
  virtual void ThreadProc() = 0;

 private:
  static void* Entry(void* self);
  void ApplyPriority();

  Clock& clock_;
  int priority_ = 0;
  int last_dump_value_ = 0;
  bool has_dumped_ = false;
  Event stop_event_;
  bool has_handle_ = false;
  pthread_t handle_{};
  std::uint32_t thread_id_ = 0;
  std::string name_;
  Event ended_;
  Event resume_;
  std::atomic<std::uint32_t> started_id_{0};
  Event id_ready_;
};

// Records the calling thread in the thread-name map and logs the registration.
void RegisterThread(const char* name);
// Removes the calling thread from the map and logs it when it was there.
void UnregisterThread();
// The map's entries (thread id, name), ordered by id.
std::vector<std::pair<std::uint32_t, std::string>> ThreadNameSnapshot();

}  // namespace vex
