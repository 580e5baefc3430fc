/*
 * Takes log records from any thread into a queue and has one writer thread pass them to the event
 * log, console, syslog and debug file. Start reads the settings and waits until the writer has
 * tried to open its file; Submit filters, stamps and queues; the writer drains the queue in passes
 * and rereads settings between them. Flush and HoldDrain wait on the counts of passes and handled
 * records. An atomic owner value decides whether the writer or a fatal signal's handler may touch
 * the file.
 */
#include "logging/debug_logger.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/code_page.h"
#include "common/log_hook.h"
#include "common/text_format.h"
#include "logging/environment_report.h"
#include "logging/log_call.h"
#include "logging/log_level.h"

namespace vex {
namespace {

// The longest the writer sleeps between passes when nothing wakes it.
constexpr std::chrono::milliseconds kDrainInterval{200};
constexpr std::uint32_t kRereadIntervalMs = 30001;
// Five minutes between attempts to reopen a file that is closed or in error, so that a lasting
// fault does not cost an attempt for each record.
constexpr std::uint32_t kFileRetryMs = 300000;

std::u16string Widen(const std::string& text) {
  auto wide = ToWide(text, DefaultNarrowMode());
  if (!wide) wide = ToWide(text, CodePageMode::Table);
  return wide ? *wide : std::u16string();
}

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool IsTrailingSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

bool SameDay(const LocalTime& a, const LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// The log line of support code below the logging subsystem, as LogEventW(level, id,
// u"%s", text) would pass it on.
void WriterHook(int level, std::uint32_t event_id, std::u16string_view text) {
  if (!IsLogLevelEnabled(level)) return;
  DebugLogger::Instance().Submit(level, event_id, text.substr(0, kMaxLogLine), {});
}

int g_default_debug_level = 4 - 1;

// Attempts to take the file or the queue from a thread that holds it while a fatal
// signal is handled; a holder that does not let go by then is not waited for.
constexpr int kTakeOverAttempts = 100000;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void FlushOnFatalSignal(int signal_number) {
  DebugLogger::Instance().FlushAfterFatalSignal();
  // The default action is back (SA_RESETHAND): the signal ends the process on return.
  raise(signal_number);
}

// For every fatal signal that has no handler yet.
void InstallFatalSignalFlush() {
  for (int signal_number : kFatalSignals) {
    // SA_SIGINFO is tested as well, because a handler installed that way is held in sa_sigaction,
    // not in sa_handler. A signal that already has a handler is left alone.
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0) {
      continue;
    }
    struct sigaction flush {};
    flush.sa_handler = &FlushOnFatalSignal;
    sigemptyset(&flush.sa_mask);
    // SA_ONSTACK lets the handler run on the thread's alternate stack where it has one, which
    // matters when the fault is an exhausted stack.
    flush.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigaction(signal_number, &flush, nullptr);
  }
}

}  // namespace

DebugLogger& DebugLogger::Instance() {
  static DebugLogger instance;
  return instance;
}

DebugLogger::DebugLogger()
    : Thread("DebugLogger"),
      file_([this](int error, const std::u16string& text) { ReportWriterError(error, text); }) {}

// A writer still running at process exit drains and closes its file first.
DebugLogger::~DebugLogger() { Stop(); }

// Fills the settings and the file's configuration before the writer thread exists, so no lock is
// needed for them. The store and notify are kept as pointers and must outlive the writer. A debug
// file that cannot be opened does not make this fail; false means that a writer was already
// running, the thread did not start, or it has already stopped.
bool DebugLogger::Start(const std::string& component, const std::string& service_label, const std::string& key_path,
                        LogSettingsStore& store, const std::string& file_location, DebugNotify* notify,
                        const DebugLogOptions& options) {
  if (IsRunning()) return false;
  component_ = component;
  service_label_ = Widen(service_label);
  key_ = key_path;
  store_ = &store;
  notify_ = notify;
  options_ = options;
  writer_clock_.store(options.clock != nullptr ? options.clock : &SystemClock(), std::memory_order_release);
  default_debug_level_ = g_default_debug_level;
  settings_ = DebugLogSettings{};
  dropping_ = warned_ = false;
  last_reported_error_ = 0;

  EventLogBackend* backend = options.event_backend;
  if (backend == nullptr) {
    journal_ = std::make_unique<SystemJournalBackend>();
    backend = journal_.get();
  }
  event_log_ = std::make_unique<EventLogSink>(*backend, options.machine_store != nullptr ? options.machine_store : &store);
  console_.set_stream(options.console != nullptr ? options.console : stdout);

  std::string location = file_location;
  if (!key_.empty()) {
    std::string parent = ParentKey(key_);
    // An existing parent key decides the location: its LogRoot replaces file_location even when
    // the value is absent and so reads as empty. The fallbacks below then apply.
    if (!parent.empty() && store.KeyExists(parent)) {
      location = store.ReadString(parent, "LogRoot").value_or("").substr(0, 259);
      settings_.daily_folder = store.ReadDword(parent, "DailyLogFileFolder").value_or(1) != 0;
      settings_.prefix = store.ReadString(parent, "LogFilePrefix").value_or("");
    } else {
      settings_.daily_folder = false;
    }
    ReadStartSettings(store, key_, default_debug_level_, settings_);
    // Falls back to the folder of the configured log file, with either kind of slash:
    // "/var/log/app/x.txt" gives "/var/log/app".
    if (location.empty() && !settings_.debug_log_file.empty()) {
      auto slash = settings_.debug_log_file.find_last_of("\\/");
      if (slash != std::string::npos) location = settings_.debug_log_file.substr(0, slash);
    }
  } else {
    settings_.debug_level = default_debug_level_;
  }
  while (!location.empty() && (location.back() == '/' || location.back() == '\\')) location.pop_back();
  // Reached also by a location made only of separators, which the loop above strips to nothing.
  if (location.empty()) location = kDefaultLogRoot;

  DebugLogFileConfig& fc = file_.config();
  // Starts from defaults so that nothing of an earlier run stays behind. ApplyThresholds fills in
  // the threshold, encoding and age.
  fc = DebugLogFileConfig{};
  fc.root = location;
  fc.prefix = settings_.prefix;
  fc.host = DebugLogFile::HostNameForFiles();
  fc.component = settings_.ident.empty() ? component_ : settings_.ident;
  fc.instance = 1;
  fc.daily_file = settings_.daily_file;
  fc.daily_folder = settings_.daily_folder;
  fc.auto_roll = settings_.auto_roll;
  fc.size_limit = settings_.debug_log_size;
  ApplyThresholds();

  InstallFatalSignalFlush();
  // Must come before the thread starts, or a signal left from an earlier run would end the wait
  // below too soon.
  started_.Reset();
  if (!Thread::Start()) {
    // The caller's clock may go away after a failed start, so the system clock takes its place.
    writer_clock_.store(&SystemClock(), std::memory_order_release);
    return false;
  }
  started_.Wait(Event::kInfinite);
  return IsWriterRunning();
}

// Publishes the settings that other threads read as atomics and copies the file's share into its
// configuration. Runs before the writer starts and then on the writer after each reread. A new
// threshold counts from the next record, a new encoding only from the next Open.
void DebugLogger::ApplyThresholds() {
  overall_threshold_.store(settings_.OverallThreshold(), std::memory_order_relaxed);
  event_log_time_threshold_.store(settings_.event_log_time_threshold, std::memory_order_relaxed);
  DebugLogFileConfig& fc = file_.config();
  fc.threshold = settings_.debug_level;
  fc.encoding = settings_.encoding;
  fc.max_daily_file_age = settings_.max_daily_file_age;
}

void DebugLogger::Enqueue(std::unique_ptr<LogRecord> record) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  // Checked under the queue lock, because the writer clears running_ under the same lock before
  // its last drain. A record accepted here is therefore still in time for that drain.
  if (!running_.load(std::memory_order_relaxed)) return;
  queue_.push_back(std::move(record));
  ++enqueued_;
}

// Runs on the caller's thread. Levels above the overall threshold are turned away before anything
// is allocated: with a threshold of 3, level 4 is dropped, while kLogLevelAlways passes. The time
// and thread id are taken here, so they describe the call and not the later write.
void DebugLogger::Submit(int level, std::uint32_t event_id, std::u16string_view text, std::u16string_view source) {
  if (level != kLogLevelAlways && level > overall_threshold()) return;
  if (!IsWriterRunning()) return;
  auto record = std::make_unique<LogRecord>();
  record->event_id = event_id;
  record->thread_id = CurrentThreadId();
  record->level = level;
  record->source.assign(source);
  while (!text.empty() && IsTrailingSpace(text.back())) text.remove_suffix(1);
  record->message.assign(text.substr(0, kMaxLogLine));
  record->time = LogClockNow(writer_clock()).local;
  Enqueue(std::move(record));
}

std::size_t DebugLogger::queue_length() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return queue_.size();
}

// Registers a waiter, wakes the writer and waits until done holds or the limit passes. The done
// function runs with flush_mutex_ held, so it must not lock that mutex itself.
bool DebugLogger::AwaitWriter(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  Event woken(false, false);
  std::uint64_t prompted_after;
  {
    std::lock_guard<std::mutex> lock(flush_mutex_);
    flush_waiters_.push_back(&woken);
    prompted_after = passes_;
  }
  // Cuts short the writer's sleep, which could otherwise last a whole drain interval.
  wake_.Set();
  const bool ok = writer_clock().WaitUntil(woken, limit, [&] {
    bool finished;
    bool prompt = false;
    {
      std::lock_guard<std::mutex> lock(flush_mutex_);
      finished = done();
      // Asks for a further pass once for each pass seen, so that waiting for two passes does not
      // take a full interval in between.
      if (!finished && passes_ != prompted_after) {
        prompted_after = passes_;
        prompt = true;
      }
    }
    if (prompt) wake_.Set();
    return finished;
  });
  std::lock_guard<std::mutex> lock(flush_mutex_);
  // The event lives on this stack frame, so its pointer must leave the list before the return,
  // also after a timeout.
  std::erase(flush_waiters_, &woken);
  return ok;
}

void DebugLogger::NotifyWaitersLocked() {
  for (Event* waiter : flush_waiters_) waiter->Set();
}

// Waits until the records queued before the call are handled and two more passes have ended. The
// count of records is fixed at the start, so a steady flow of new ones cannot keep the caller
// here.
bool DebugLogger::Flush(std::int64_t timeout_ms) {
  std::uint64_t target;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    target = enqueued_;
  }
  std::uint64_t pass_target;
  {
    std::lock_guard<std::mutex> lock(flush_mutex_);
    // The next pass to end may have begun before this call, but the one after it begins later.
    // With passes_ at 7 the target is 9: pass 8 may be half done already, pass 9 is a whole one.
    pass_target = passes_ + 2;
  }
  return AwaitWriter(std::chrono::milliseconds(timeout_ms), [&] {
    if (handled_ >= target && passes_ >= pass_target) return true;
    // A stopped writer makes no more passes, so only the record count matters then.
    return !IsWriterRunning() && handled_ >= target;
  });
}

void DebugLogger::HoldDrain(bool hold) {
  hold_.store(hold, std::memory_order_release);
  if (!hold) {
    wake_.Set();
    return;
  }
  // Returns once a whole pass has begun after the hold, so no drain is under way.
  std::uint64_t pass_target;
  {
    std::lock_guard<std::mutex> lock(flush_mutex_);
    pass_target = passes_ + 2;
  }
  AwaitWriter(std::chrono::seconds(60), [&] { return passes_ >= pass_target || !IsWriterRunning(); });
}

// The writer's life: open the sinks, accept records, loop over passes until told to stop, then
// close the sinks and release the waiters. Each pass holds the file only for its own work, which
// leaves gaps in which a signal handler can take it.
void DebugLogger::ThreadProc() {
  // Start waits for this, also when the writer ends before it ran.
  struct SetOnExit {
    Event& event;
    ~SetOnExit() { event.Set(); }
  } release_start{started_};
  syslog_.set_source(service_label_);
  syslog_.Open(settings_.syslog_enabled, settings_.syslog_host);
  event_log_->set_source(service_label_);
  event_log_->Register(settings_.event_log_enabled);
  {
    // Set before the file opens, so that a failure to open it is reported.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    running_.store(true, std::memory_order_release);
  }
  SetLogHook(&WriterHook);
  writer_thread_id_.store(CurrentThreadId(), std::memory_order_relaxed);
  // Fails only when a fatal signal's handler has the file; the writer then leaves it alone.
  if (HoldFile()) {
    OpenDebugFile();
    LetFileGo();
  }
  last_reread_tick_ = last_file_attempt_tick_ = Tick();
  started_.Set();

  Event* events[] = {&stop_event(), &wake_};
  for (;;) {
    syslog_.MaintainConnections(settings_.blocking_syslog);
    int woke = writer_clock().Wait(2, events, kDrainInterval);
    // The stop event is listed first and answers as 1. It is also asked directly, since the wait
    // may have ended through wake_ or a timeout.
    bool stopping = woke == 1 || stop_event().IsSet();
    if (stopping) {
      // Closing the queue under its lock before the final drain makes that drain complete: no
      // record can be added behind it.
      std::lock_guard<std::mutex> lock(queue_mutex_);
      running_.store(false, std::memory_order_release);
    }
    const bool file_held = HoldFile();
    // A stop overrides a hold, so that held records are still written before the thread ends.
    if (file_held && (stopping || !hold_.load(std::memory_order_acquire))) Drain();
    if (file_held && !stopping && Tick() - last_reread_tick_ >= kRereadIntervalMs) Reread();
    if (file_held) LetFileGo();
    if (stopping) break;
    {
      std::lock_guard<std::mutex> lock(flush_mutex_);
      ++passes_;
      NotifyWaitersLocked();
    }
  }
  SetLogHook(nullptr);
  if (HoldFile()) {
    file_.Close();
    LetFileGo();
  }
  event_log_->Deregister();
  syslog_.Close();
  {
    std::lock_guard<std::mutex> lock(flush_mutex_);
    std::lock_guard<std::mutex> queue_lock(queue_mutex_);
    // Counts everything as handled so that waiters are let go even when the file was taken away
    // and the last drain did not run.
    handled_ = enqueued_;
    ++passes_;
    NotifyWaitersLocked();
  }
  // The clock it was started with need not outlive the writer.
  writer_clock_.store(&SystemClock(), std::memory_order_release);
}

// Tries once and does not wait. The acquire here pairs with the release in LetFileGo, so the next
// owner sees the file's state as the last one left it.
bool DebugLogger::HoldFile() {
  int expected = kFileFree;
  return file_owner_.compare_exchange_strong(expected, kFileWriter, std::memory_order_acquire);
}

void DebugLogger::LetFileGo() {
  int expected = kFileWriter;
  // The exchange succeeds only while the writer is still the owner, so it cannot undo a claim made
  // by a signal handler.
  file_owner_.compare_exchange_strong(expected, kFileFree, std::memory_order_release);
}

void DebugLogger::FlushAfterFatalSignal() {
  // On the writer's own thread the writer holds the file already and is not coming back.
  const bool on_writer = CurrentThreadId() == writer_thread_id_.load(std::memory_order_relaxed);
  bool taken = false;
  for (int i = 0; i < kTakeOverAttempts && !taken; ++i) {
    int expected = kFileFree;
    taken = file_owner_.compare_exchange_strong(expected, kFileCrash, std::memory_order_acquire);
    if (!taken && expected == kFileCrash) return;  // another dying thread writes them
    if (!taken && on_writer) break;
    if (!taken) sched_yield();
  }
  // Another thread still holds the file and may be in the middle of changing it, so touching it
  // here is not an option.
  if (!taken && !on_writer) return;
  // Needed for the writer's own thread, which left the loop without a successful exchange.
  file_owner_.store(kFileCrash, std::memory_order_release);
  // The queued records are written where they stand, one line at a time through the
  // file's reserved buffer: nothing is allocated or freed in a signal handler.
  const bool to_file = settings_.debug_log_enabled && file_.is_open();
  for (int i = 0; i < kTakeOverAttempts; ++i) {
    // Only tried, since the interrupted thread may itself hold the mutex and would then wait for
    // itself.
    if (queue_mutex_.try_lock()) {
      running_.store(false, std::memory_order_release);
      // Each record is let go of (not freed) once written, so that nothing writes it again.
      for (auto& record : queue_) {
        if (record && to_file) file_.WriteAfterFatalSignal(*record);
        (void)record.release();
      }
      queue_mutex_.unlock();
      break;
    }
    sched_yield();
  }
  // Reached even when the queue could not be taken, so the lines already collected still go out.
  if (to_file) file_.Flush();
}

// Empties the queue one record at a time, holding the lock only to take each one, so submitting
// threads are not kept waiting by slow sinks. Before each record it checks whether the file must
// be reopened and whether the backlog is too long.
void DebugLogger::Drain() {
  const std::uint32_t limit = settings_.max_event_queue;
  std::uint64_t handled = 0;
  for (;;) {
    std::unique_ptr<LogRecord> record;
    std::size_t left;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (queue_.empty()) break;
      record = std::move(queue_.front());
      queue_.pop_front();
      left = queue_.size();
    }
    ++handled;
    if (settings_.debug_log_enabled) {
      // Compares the clock's present day, not the record's, with the day the file was opened for.
      bool due = settings_.daily_file && !SameDay(LogClockNow(writer_clock()).local, file_.file_date());
      if (!due && (!file_.is_open() || file_.in_error()) && Tick() - last_file_attempt_tick_ >= kFileRetryMs)
        due = true;
      if (due) {
        ReopenDebugFile();
        last_file_attempt_tick_ = Tick();
      }
    }
    if (limit > 0) {
      // The backlog does not count the record in hand. With a limit of 1000, more than 1000
      // waiting leaves only the file sink, more than 750 brings a warning, and fewer than 500
      // restores the other sinks. Between 500 and 1000 an active restriction stays, which keeps it
      // from switching on and off around one value. A limit of 0 turns this off.
      if (left > limit) {
        if (!dropping_) {
          DispatchToAll(
              kLogLevelCritical,
              u"[DIAG] EVENT=DebugLog_Max_Event_Queue_Exceeded, EVENTMSG=\"Dropping messages except for "
              u"log file\"",
              record->time);
        }
        dropping_ = true;
      } else if (left > limit * 3 / 4) {
        if (!warned_) {
          DispatchToAll(
              kLogLevelError,
              u"[DIAG] EVENT=DebugLog_Max_Event_Queue_Threshold_Warning, EVENTMSG=\"Event queue has "
              u"exceeded 75%\"",
              record->time);
        }
        warned_ = true;
      } else if (left < limit / 2) {
        if (dropping_) {
          DispatchToAll(
              kLogLevelError,
              u"[DIAG] EVENT=DebugLog_Max_Event_Queue_Threshold_Enabled, EVENTMSG=\"Event queue has "
              u"dropped below 50%, re-enabling all logging.\"",
              record->time);
        }
        dropping_ = warned_ = false;
      }
    }
    Dispatch(*record);
  }
  // Comes before handled_ is raised, so that a caller released from Flush finds its lines already
  // passed to the file.
  if (file_.is_open()) file_.Flush();
  if (handled > 0) {
    std::lock_guard<std::mutex> lock(flush_mutex_);
    handled_ += handled;
    NotifyWaitersLocked();
  }
}

void DebugLogger::Dispatch(const LogRecord& record) {
  // An exception from a sink is caught here and reported, so that one bad record does not end the
  // drain.
  try {
    if (dropping_) {
      WriteToFile(record, false);
      return;
    }
    event_log_->Write(record, settings_.event_log_enabled, settings_.event_level);
    console_.Write(record, settings_.console_enabled, settings_.console_level);
    syslog_.Write(record, {settings_.syslog_enabled, settings_.syslog_level, settings_.syslog_facility,
                           settings_.add_syslog_header});
    WriteToFile(record, true);
  } catch (...) {
    DispatchToAll(kLogLevelError,
                  u"[DIAG] EVENT=DebugLog_Exception, EVENTMSG=\"DebugLog thread exception handled.\"",
                  record.time);
  }
}

// Writes the writer's own notices straight to the sinks. They skip the queue, which may be the
// very thing they report on, and do not look at dropping_, so the other sinks still hear of the
// restriction.
void DebugLogger::DispatchToAll(int level, const char16_t* text, const LocalTime& time) {
  LogRecord diag;
  diag.level = level;
  diag.thread_id = CurrentThreadId();
  diag.message = text;
  diag.time = time;
  event_log_->Write(diag, settings_.event_log_enabled, settings_.event_level);
  console_.Write(diag, settings_.console_enabled, settings_.console_level);
  syslog_.Write(diag, {settings_.syslog_enabled, settings_.syslog_level, settings_.syslog_facility,
                       settings_.add_syslog_header});
  WriteToFile(diag, true);
}

void DebugLogger::WriteToFile(const LogRecord& record, bool with_source) {
  if (!settings_.debug_log_enabled || !file_.is_open()) return;
  // The record that reached the limit is already collected; closing the old file writes it there
  // before the next one opens.
  if (file_.Write(record, with_source) == DebugLogFile::WriteResult::kRollDue) ReopenDebugFile();
}

bool DebugLogger::OpenDebugFile(bool force_new) {
  if (!settings_.debug_log_enabled) return false;
  auto result = file_.Open(LogClockNow(writer_clock()), force_new);
  // A file that was merely kept gets no opening lines, as it has them from before.
  if (result == DebugLogFile::OpenResult::kOpened && settings_.debug_level > 2) WriteNewFileLines();
  return result != DebugLogFile::OpenResult::kFailed;
}

// Closing first makes Open choose the name afresh from today's date and the highest number.
// Without auto-roll that can be the same file, continued where its end marker was.
void DebugLogger::ReopenDebugFile() {
  file_.Close();
  if (OpenDebugFile() && settings_.debug_log_enabled && file_.is_open() && notify_ != nullptr) notify_->Notify();
}

void DebugLogger::WriteNewFileLines() {
  LogClockReading now = LogClockNow(writer_clock());
  LogRecord line;
  line.level = kLogLevelInfo;
  line.thread_id = CurrentThreadId();
  line.time = now.local;
  char16_t text[512];
  std::size_t n = FormatTo(text, 512, u"Current Date: %04d/%02d/%02d", now.local.year, now.local.month, now.local.day);
  line.message.assign(text, std::min<std::size_t>(n, 511));
  // Goes directly to the file instead of through WriteToFile, whose reopening on a due roll would
  // come back here while this file is still being started.
  file_.Write(line, true);
  for (const auto& [id, name] : ThreadNameSnapshot()) {
    n = FormatTo(text, 512, u"[DIAG] EVENT=Thread_report, THREADID=0x%X, THREADNAME=\"%s\"", id,
                 Widen(name).c_str());
    line.message.assign(text, std::min<std::size_t>(n, 511));
    file_.Write(line, true);
  }
  WriteEnvironmentReport(kLogLevelInfo, writer_clock());
}

void DebugLogger::ReportWriterError(int error, const std::u16string& text) {
  // The same error twice running is reported once, so repeated attempts at a failing file do not
  // fill the log.
  if (error == last_reported_error_) return;
  last_reported_error_ = error;
  char buffer[256];
  // This form of strerror_r returns the text's address, which need not be the buffer passed in.
  const char* reason = strerror_r(error, buffer, sizeof(buffer));
  char16_t line[kMaxLogLine + 1];
  std::size_t n = FormatTo(line, kMaxLogLine + 1, u"%s : %hs (error : %d)", text.c_str(), reason, error);
  line[std::min(n, kMaxLogLine)] = 0;
  LogEventW(kLogLevelError, kDefaultErrorEvent, u"%s", static_cast<const char16_t*>(line));
}

// Reads the periodic settings again and opens or closes a sink only when its switch has changed,
// so a reread without changes does not disturb open files or connections.
void DebugLogger::Reread() {
  last_reread_tick_ = Tick();
  DebugLogSettings old = settings_;
  ReadPeriodicSettings(*store_, key_, default_debug_level_, settings_);
  ApplyThresholds();
  if (settings_.syslog_enabled != old.syslog_enabled) {
    if (settings_.syslog_enabled) syslog_.Open(true, settings_.syslog_host);
    else syslog_.Close();
  }
  if (settings_.debug_log_enabled != old.debug_log_enabled) {
    if (settings_.debug_log_enabled) ReopenDebugFile();
    else file_.Close();
  }
  if (settings_.event_log_enabled != old.event_log_enabled) {
    if (settings_.event_log_enabled) event_log_->Register(true);
    else event_log_->Deregister();
  }
}

bool StartDebugLog(const std::string& component, const std::string& service_label, const std::string& key_path,
                   LogSettingsStore& store, const std::string& file_location, DebugNotify* notify,
                   const DebugLogOptions& options) {
  return DebugLogger::Instance().Start(component, service_label, key_path, store, file_location, notify, options);
}

void StopDebugLog() { DebugLogger::Instance().Stop(); }

// Takes effect at the next start, when Start copies the value. A level outside 0 to 15 is ignored
// and the earlier one stays.
void SetDefaultDebugLogLevel(int level) {
  if (level >= 0 && level <= 15) g_default_debug_level = level;
}

}  // namespace vex
