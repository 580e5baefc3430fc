// DebugLogger: the process-wide log writer thread and its queue.
//
// Log calls on any thread append records to the queue (Enqueue, under the queue lock,
// only while the running flag is set), stamped with the local time of the writer's
// clock. The writer thread drains the queue every 200 ms and hands each record to the
// event log, the console, syslog and the debug log file, re-reads its settings every 30
// seconds and switches sinks on and off accordingly; all of its time (intervals, the
// day of the file, the waits of Flush) comes from the clock it was started with.
// One object exists per process (Instance); StartDebugLog starts it, StopDebugLog stops
// it. The thresholds and the running flag are read without a lock by the log call.
//
// Nothing queued is lost when the process ends: at exit the object's destructor stops
// the writer, which drains the queue and closes the file; on a fatal signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) FlushAfterFatalSignal writes the queue and
// the collected lines from the crashing thread. Start installs a handler that does so for
// each of those signals nobody handles yet; a crash handler of its own calls it itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/event.h"
#include "common/thread.h"
#include "logging/console_sink.h"
#include "logging/debug_log_file.h"
#include "logging/event_log_sink.h"
#include "logging/log_record.h"
#include "logging/log_settings.h"
#include "logging/syslog_sink.h"

namespace vex {

// The owner's notification: called on the writer thread after a new log file opened.
class DebugNotify {
 public:
  virtual ~DebugNotify() = default;
  virtual void Notify() = 0;
};

// Replaceable parts of the writer; tests give their own, the service the defaults.
struct DebugLogOptions {
  EventLogBackend* event_backend = nullptr;   // null: the system journal
  LogSettingsStore* machine_store = nullptr;  // where the event source's values go (null: the settings store)
  std::FILE* console = nullptr;               // null: standard output
  Clock* clock = nullptr;                     // null: the system clock
};

inline constexpr const char* kDefaultLogRoot = "/var/log/quillet";

class DebugLogger : public Thread {
 public:
  static DebugLogger& Instance();
  ~DebugLogger() override;

  // Runs the writer; see StartDebugLog.
  bool Start(const std::string& component, const std::string& service_label, const std::string& key_path,
             LogSettingsStore& store, const std::string& file_location, DebugNotify* notify,
             const DebugLogOptions& options);
  using Thread::Start;
  using Thread::Stop;

  void Enqueue(std::unique_ptr<LogRecord> record);
  // Builds the record (caller's thread id, local time, trailing white space removed) and
  // queues it, unless the level is above every threshold and not 5.
  void Submit(int level, std::uint32_t event_id, std::u16string_view text, std::u16string_view source);

  bool IsWriterRunning() const { return running_.load(std::memory_order_acquire); }
  int overall_threshold() const { return overall_threshold_.load(std::memory_order_relaxed); }
  int event_log_time_threshold() const { return event_log_time_threshold_.load(std::memory_order_relaxed); }
  void set_default_debug_level(int level) { default_debug_level_ = level; }
  // The clock of the running writer (the system clock while none runs).
  Clock& writer_clock() const { return *writer_clock_.load(std::memory_order_acquire); }

  // Wakes the writer and waits until every record queued before the call has been
  // handled and a whole pass of the writer loop (with its periodic re-read) has begun
  // after the call; false when that did not happen within the limit.
  bool Flush(std::int64_t timeout_ms);
  // While held the writer does not drain (tests build up a queue with it); holding
  // returns once no drain is under way.
  void HoldDrain(bool hold);

  // Takes the file over from the writer and writes every queued record and every line
  // collected but not yet written; the writer does not touch the file afterwards. Meant
  // for a thread that dies of a fatal signal; takes no lock it might wait for forever.
  void FlushAfterFatalSignal();

  // Writer-thread state, for tests that have stopped the writer.
  const std::string& current_file() const { return file_.path(); }
  std::size_t queue_length();

 protected:
  void ThreadProc() override;

 private:
  DebugLogger();
  std::uint32_t Tick() const { return writer_clock().Ticks(); }
  // Wakes the writer and waits (by the writer's clock, at most `limit`) until `done`,
  // asked under the flush lock, answers true. Meanwhile every pass the writer ends is
  // followed by a new one at once, so that a wait for passes needs no timer to run out.
  bool AwaitWriter(std::chrono::milliseconds limit, const std::function<bool()>& done);
  // Wakes every AwaitWriter; the flush lock is held.
  void NotifyWaitersLocked();
  void ReadSettings();
  void ApplyThresholds();
  void Drain();
  void Dispatch(const LogRecord& record);
  void DispatchToAll(int level, const char16_t* text, const LocalTime& time);
  bool OpenDebugFile(bool force_new = false);
  void ReopenDebugFile();
  void WriteNewFileLines();
  void WriteToFile(const LogRecord& record, bool with_source);
  void ReportWriterError(int error, const std::u16string& text);
  void Reread();
  // The writer's hold on the file against FlushAfterFatalSignal: false when the file
  // was taken over.
  bool HoldFile();
  void LetFileGo();

  // Who may touch the file: nobody, the writer, or a thread that dies of a signal.
  enum FileOwner : int { kFileFree = 0, kFileWriter = 1, kFileCrash = 2 };
  std::atomic<int> file_owner_{kFileFree};
  std::atomic<std::uint32_t> writer_thread_id_{0};

  // Read by log calls on any thread.
  std::atomic<bool> running_{false};
  std::atomic<int> overall_threshold_{kDefaultLogThreshold};
  std::atomic<int> event_log_time_threshold_{60};
  int default_debug_level_ = kDefaultLogThreshold;
  std::atomic<Clock*> writer_clock_{&SystemClock()};

  std::mutex queue_mutex_;
  std::deque<std::unique_ptr<LogRecord>> queue_;
  std::uint64_t enqueued_ = 0;

  std::mutex flush_mutex_;
  std::vector<Event*> flush_waiters_;  // under flush_mutex_
  std::uint64_t handled_ = 0;
  std::uint64_t passes_ = 0;
  std::atomic<bool> hold_{false};
  Event wake_{false, false};
  Event started_{true, false};  // set once the writer runs with its hook and file, or ended

  // Writer thread only (and Start before the thread runs).
  std::string component_;
  std::u16string service_label_;
  std::string key_;
  LogSettingsStore* store_ = nullptr;
  DebugNotify* notify_ = nullptr;
  DebugLogOptions options_;
  std::unique_ptr<SystemJournalBackend> journal_;
  DebugLogSettings settings_;
  DebugLogFile file_;
  std::unique_ptr<EventLogSink> event_log_;
  ConsoleSink console_;
  SyslogSink syslog_;
  bool dropping_ = false;
  bool warned_ = false;
  int last_reported_error_ = 0;
  std::uint32_t last_reread_tick_ = 0;
  std::uint32_t last_file_attempt_tick_ = 0;
};

// Starts the process's writer: reads the settings from `store` under `key_path` (and
// its parent key), starts the thread and waits until it runs (its hook installed, its file
// opened). False when it ended first.
bool StartDebugLog(const std::string& component, const std::string& service_label, const std::string& key_path,
                   LogSettingsStore& store, const std::string& file_location, DebugNotify* notify,
                   const DebugLogOptions& options = {});
// Stops the writer: the queue is drained, the sinks are closed.
void StopDebugLog();
// The default of "DebugLogLevel" (0 to 15; other values are ignored).
void SetDefaultDebugLogLevel(int level);

}  // namespace vex
