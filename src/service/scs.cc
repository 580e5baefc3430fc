/*
 * Runs the supervisor loop and the calls that feed it. PostChange queues a change and Notify asks
 * for a report; each sets an event that wakes ThreadProc. The loop does not refresh addresses
 * itself: a change of kind 0 restarts the check timer and sets the refresh thread's event.
 * queue_mutex_ guards the queue, status_mutex_ the progress text read through status().
 */
#include "service/scs.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "database/odbc_database.h"
#include "ldap/directory_access.h"
#include "logging/environment_report.h"
#include "logging/log_call.h"
#include "logging/message_text.h"
#include "mailstore/refresh_pause.h"
#include "rpc/kelv_rpc_server.h"

namespace service {
namespace {

// Two wheels share this string, at positions spin and spin + 4: spin 0 draws | and -, spin 2 draws
// - and |.
constexpr char kSpinner[] = "|\\-/-\\|/";

}  // namespace

SCS::SCS(vex::Clock& clock, vex::TimerThread* timers)
    : vex::Thread("SCS", clock), vex::TimerEx(timers), clock_(clock) {}

SCS::~SCS() {
  StopAllTimers();
  if (health_) health_->Stop(vex::Thread::kInfinite);
  // A refresh parked by the shutdown is abandoned with the process, as a hung thread is.
  if (refresh_ && mailstore::IsAddressRefreshParked()) (void)refresh_.release();
  if (refresh_) refresh_->Stop(vex::Thread::kInfinite);
}

void SCS::SetStatus(const char* text) {
  std::lock_guard lock(status_mutex_);
  status_ = text;
}

std::string SCS::status() {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void SCS::Console(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

void SCS::PostChange(int kind) {
  {
    std::lock_guard lock(queue_mutex_);
    changes_.push_back(kind);
  }
  queue_event_.Set();
}

void SCS::Notify() { report_event_.Set(); }

void SCS::OnTimer(int id) {
  switch (id) {
    case kTimerDatabaseCheck:
      last_timer_.store(clock_.UnixSeconds());
      PostChange(0);
      return;
    case kTimerWatchdog: {
      const std::u16string text = vex::LoadMessageTextW(kEventWatchdog);
      vex::LogEventW(vex::kLogLevelInfo, kEventWatchdog, u"%s", text.c_str());
      Console("\tQuillet Stopped (terminated)\n");
      // _exit runs no destructors or exit handlers and flushes no stdio buffers, so the log is
      // stopped by hand; Console has already flushed its own line.
      vex::StopDebugLog();
      ::_exit(kWatchdogExitStatus);
    }
    default:
      return;
  }
}

bool SCS::StartRefreshThread() {
  refresh_ = std::make_unique<MsAddressesRefresh>(clock_, refresh_action_);
  return refresh_->Start();
}

bool SCS::StartSupervisorThread() {
  if (!health_) health_ = std::make_unique<TimerHealth>(clock_, last_wake_, key_path_);
  return Start();
}

void SCS::StopSupervisorThread() {
  // The supervisor ends first because its ThreadProc is what starts health_. The reset below makes
  // the next StartSupervisorThread build a new health thread.
  Stop(vex::Thread::kInfinite);
  if (health_) {
    health_->Stop(vex::Thread::kInfinite);
    health_.reset();
  }
}

void SCS::ThreadProc() {
  SetStatus("Starting SCS Thread");
  last_wake_.store(clock_.UnixSeconds());
  std::srand(static_cast<unsigned>(vex::CurrentThreadId() * static_cast<unsigned long>(native_handle())));
  if (stop_event().Wait(0) != 1) {
    SetTimer(kTimerDatabaseCheck, static_cast<int>(db_check_interval_ms_));
    if (health_) health_->Start();
  }
  vex::Event* events[] = {&stop_event(), &queue_event_, &report_event_};
  int spin = 0;
  for (;;) {
    SetStatus("SCS Thread Idle");
    while (clock_.Wait(3, events, kThreadStep) == 0) {
      if (spinner_) {
        Console(" %c  %c\r", kSpinner[spin], kSpinner[spin + 4]);
        spin = (spin + 1) % 4;
      }
    }
    last_wake_.store(clock_.UnixSeconds());
    SetStatus("SCS - starting event check");
    // Stop is tested before the other events, so changes still queued at a stop are left
    // unhandled.
    if (stop_event().Wait(0) == 1) break;
    if (report_event_.Wait(0) == 1) {
      vex::WriteEnvironmentReport(vex::kLogLevelInfo, clock_);
      report_event_.Reset();
    }
    if (queue_event_.Wait(0) == 1) HandleChanges();
  }
  SetStatus("SCS Thread Stopping");
  SetStatus("SCS - stopping thread");
  KillTimer(kTimerDatabaseCheck);
  SetStatus("SCS - shutdown complete");
}

void SCS::HandleChanges() {
  SetStatus("SCS - database change");
  // Reset comes before the drain: an item posted later sets the event again, so it is either taken
  // below or wakes the loop once more. The other order could clear the signal of an item still
  // queued.
  queue_event_.Reset();
  for (;;) {
    int kind;
    {
      std::lock_guard lock(queue_mutex_);
      if (changes_.empty()) break;
      kind = changes_.front();
      changes_.pop_front();
    }
    SetStatus("SCS - get database change details");
    // Other kinds are taken off the queue without effect. Restarting the timer shifts the
    // schedule: a change posted 20 s into a 30 s period moves the next timed check to 50 s.
    if (kind == 0) {
      SetStatus("SCS - checking database connection");
      // The new period is set before the refresh is woken, so whoever sees the refresh
      // sees the period it started.
      SetTimer(kTimerDatabaseCheck, static_cast<int>(db_check_interval_ms_));
      if (refresh_) refresh_->refresh_event().Set();
    }
    SetStatus("SCS - get next change item");
  }
  SetStatus("SCS - done database check");
}

}  // namespace service
