/*
 * Runs a service object from start to stop on the calling thread, while a control thread turns
 * signals into events. Both Run calls end in RunWithControlThread, whose LifeCycle calls OnStart,
 * waits in ServiceWaitLoop or ConsoleLoop, and then calls OnStop. lock_ guards the state and the
 * exit codes, and also handler_waiting_, by which LifeCycle and HandleControl settle who closes
 * the events. The control signals have to be blocked before other threads start, or one of those
 * threads could take a signal with its default action.
 */
#include "service/service.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "common/thread.h"
#include "common/unique_fd.h"

namespace service {
namespace {

constexpr char kSpinner[] = "|\\-/-\\|/";
constexpr auto kConsoleStep = std::chrono::milliseconds(500);

const char* StateName(ServiceState state) {
  switch (state) {
    case ServiceState::kStartPending: return "Starting";
    case ServiceState::kRunning: return "Running";
    case ServiceState::kStopPending: return "Stopping";
    case ServiceState::kStopped: return "Stopped";
  }
  return "";
}

}  // namespace

void BlockControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // SIG_BLOCK adds to the current mask, so signals blocked earlier stay blocked. A blocked signal
  // stays pending until the control thread reads it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The control thread: receives the control signals through a signalfd and hands them to
// the service as control requests (service form) or sets the console's flags.
class cService::ControlThread : public vex::Thread {
 public:
  explicit ControlThread(cService& owner) : vex::Thread("Service Control", owner.clock_), owner_(owner) {}

 protected:
  void ThreadProc() override {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    // A signalfd yields only signals that are blocked. One that arrived before this call is still
    // pending and can be read from the new descriptor.
    vex::UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC));
    if (!fd.valid()) {
      owner_.DebugOutput(__LINE__, "signalfd", errno);
      return;
    }
    for (;;) {
      pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stop_event().fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        owner_.DebugOutput(__LINE__, "poll", errno);
        return;
      }
      if (fds[1].revents != 0) return;
      signalfd_siginfo info{};
      if (::read(fd.get(), &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) continue;
      Deliver(static_cast<int>(info.ssi_signo));
    }
  }

 private:
  void Deliver(int signal_number) {
    if (owner_.console_mode_) {
      if (signal_number == SIGHUP) {
        owner_.console_update_.Set();
      } else {
        owner_.exit_flag_.Set();
      }
      return;
    }
    // A stop keeps this thread inside HandleControl until the life cycle has finished or
    // kStopRequestWait runs out; signals that arrive meanwhile stay pending until the next read.
    owner_.HandleControl(signal_number == SIGHUP ? Control::kParamChange : Control::kStop);
  }

  cService& owner_;
};

// Reports the pending state again every 10 seconds until progress is done.
class cService::ProgressThread : public vex::Thread {
 public:
  ProgressThread(cService& owner, ServiceState state)
      : vex::Thread("Service Progress", owner.clock_), owner_(owner), state_(state) {}

 protected:
  void ThreadProc() override {
    // The caller has already sent the first report, so this thread waits a full interval before
    // its own. At 10 s against a hint of 15 s, each report arrives with 5 s to spare.
    vex::Event* events[] = {&stop_event(), &owner_.progress_done_};
    while (clock().Wait(2, events, kProgressInterval) == 0) owner_.ReportStatus(state_);
  }

 private:
  cService& owner_;
  ServiceState state_;
};

// Reads keys from a terminal in non-canonical mode (the terminal's settings are restored
// when it ends). Keys wait in a queue; the key event is set exactly while it is not empty.
class cService::KeyReader : public vex::Thread {
 public:
  KeyReader(int fd, vex::Clock& clock) : vex::Thread("Console Keys", clock), fd_(fd) {
    if (::isatty(fd_) && ::tcgetattr(fd_, &saved_) == 0) {
      termios raw = saved_;
      // Without ICANON a key arrives without Enter, and without ECHO it is not printed. ISIG is
      // left alone, so Ctrl+C still raises SIGINT for the control thread.
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      restore_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
      // Set even when tcsetattr failed: keys are then still read in the terminal's old mode, and
      // the destructor has nothing to restore.
      terminal_ = true;
    }
  }
  ~KeyReader() override {
    if (restore_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  bool terminal() const { return terminal_; }
  vex::Event& key_event() { return key_event_; }
  // The next key, or 0 when none waits.
  int Take() {
    std::lock_guard lock(mutex_);
    if (keys_.empty()) return 0;
    int key = keys_.front();
    keys_.pop_front();
    // Done under the lock that ThreadProc holds for its push and Set; otherwise a key arriving in
    // between could sit in the queue with the event cleared.
    if (keys_.empty()) key_event_.Reset();
    return key;
  }

 protected:
  void ThreadProc() override {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_event().fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      unsigned char c = 0;
      const ssize_t n = ::read(fd_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // end of input: only signals end the console loop now
      std::lock_guard lock(mutex_);
      keys_.push_back(c);
      key_event_.Set();
    }
  }

 private:
  int fd_;
  bool terminal_ = false;
  bool restore_ = false;
  termios saved_{};
  std::mutex mutex_;
  std::deque<int> keys_;
  vex::Event key_event_{true, false};
};

cService::cService(vex::Clock& clock) : clock_(clock) {}

cService::~cService() = default;

void cService::SetConsoleStreams(int input_fd, std::FILE* output) {
  console_in_ = input_fd;
  console_out_ = output;
}

int cService::RunAsService() {
  BlockControlSignals();
  std::fputs("Starting ...\n", console_out_);
  std::fflush(console_out_);
  const char* socket = std::getenv("NOTIFY_SOCKET");
  // An empty value counts as unset. notify_ stays false on this path, so ReportStatus records the
  // states but sends nothing.
  if (socket == nullptr || *socket == 0) {
    std::fputs("Could not connect to Service Control Manager. Using console mode ...\n", console_out_);
    return RunConsole();
  }
  notify_ = true;
  return RunWithControlThread();
}

int cService::RunWithControlThread() {
  ControlThread control(*this);
  if (!control.Start()) return 1;
  const int status = LifeCycle();
  // If a stop request was waiting, LifeCycle has set stopped_ by now, so the control thread can
  // leave HandleControl and this unbounded wait can end.
  control.Stop(vex::Thread::kInfinite);
  return status;
}

int cService::RunConsole() {
  BlockControlSignals();
  console_mode_ = true;
  std::fprintf(console_out_, "\n'%s' - console mode (enter 'x' or 'X' to exit)\n\n", display_name_.c_str());
  std::fflush(console_out_);
  // The flags are cleared before the control thread starts, since one left set by an earlier run
  // would end the new loop or trigger an update at once.
  exit_flag_.Reset();
  console_update_.Reset();
  return RunWithControlThread();
}

bool cService::CreateEvents() {
  const bool ok = stopped_.Create(true, false) && stop_request_.Create(true, false) &&
                  progress_done_.Create(false, false) && param_change_.Create(false, false);
  if (!ok) CloseEvents();
  return ok;
}

void cService::CloseEvents() {
  stopped_.Close();
  stop_request_.Close();
  progress_done_.Close();
  param_change_.Close();
}

bool cService::RunStart() {
  if (console_mode_) return OnStart();
  ReportStatus(ServiceState::kStartPending);
  progress_done_.Reset();
  ProgressThread progress(*this, ServiceState::kStartPending);
  progress.Start();
  const bool started = OnStart();
  progress_done_.Set();
  // Waiting for the thread here keeps a late pending report from overwriting the state that
  // LifeCycle reports next.
  progress.Stop(vex::Thread::kInfinite);
  return started;
}

int cService::LifeCycle() {
  {
    // The events are created under the lock because HandleControl tests IsCreated under it from
    // the control thread.
    std::lock_guard lock(lock_);
    if (!CreateEvents()) {
      state_ = ServiceState::kStopped;
      win32_exit_ = kServiceSpecificError;
      specific_exit_ = 1;
      if (notify_) SendStatusLocked();
      return 1;
    }
  }
  int status = 0;
  if (!RunStart()) {
    // A failed OnStart is not followed by OnStop; the code it left in ServiceSpecificExitCode goes
    // out with the stopped state.
    ReportStatus(ServiceState::kStopped, kServiceSpecificError, ServiceSpecificExitCode);
    std::fprintf(stderr, "'%s' - start failed, service-specific exit code %u\n", display_name_.c_str(),
                 ServiceSpecificExitCode);
    status = 1;
  } else {
    ReportStatus(ServiceState::kRunning);
    if (console_mode_) {
      ConsoleLoop();
      OnStop();
    } else {
      const bool normal = ServiceWaitLoop();
      ReportStatus(ServiceState::kStopPending);
      // The start's progress thread may have ended on its own stop event and left this one set,
      // which would end the new thread before its first report.
      progress_done_.Reset();
      ProgressThread progress(*this, ServiceState::kStopPending);
      progress.Start();
      OnStop();
      progress_done_.Set();
      progress.Stop(vex::Thread::kInfinite);
      if (normal) {
        ReportStatus(ServiceState::kStopped);
      } else {
        ReportStatus(ServiceState::kStopped, kServiceSpecificError, 2);
        status = 2;
      }
    }
  }
  std::lock_guard lock(lock_);
  // The console path arrives here still marked as running; the service path and a failed start
  // have already reported kStopped.
  if (state_ != ServiceState::kStopped) state_ = ServiceState::kStopped;
  // A stop request still waiting for us closes the events itself; otherwise (no request,
  // or one that gave up after its wait) they are closed here.
  if (handler_waiting_) {
    stopped_.Set();
  } else {
    CloseEvents();
  }
  return status;
}

bool cService::ServiceWaitLoop() {
  vex::Event* events[] = {&stop_request_, &param_change_};
  for (;;) {
    // The result is the 1-based position of the event that was set, and negative on failure.
    // stop_request_ stays set, so a stop that came during OnStart ends the loop on its first pass.
    // param_change_ is not reset here: the loop relies on the wait to clear it.
    const int r = clock_.Wait(2, events, vex::Clock::kInfinite);
    if (r == 1) return true;
    if (r == 2) {
      if (notify_) sd_notify(0, "RELOADING=1\nSTATUS=Updating configuration");
      OnConfigurationUpdate();
      if (notify_) sd_notify(0, "READY=1\nSTATUS=Running");
      continue;
    }
    if (r < 0) {
      DebugOutput(__LINE__, "poll", errno);
      return false;
    }
  }
}

void cService::ConsoleUpdate() {
  std::fputs("Updating configuration\n", console_out_);
  std::fflush(console_out_);
  OnConfigurationUpdate();
  std::fputs("Configuration update complete\n", console_out_);
  std::fflush(console_out_);
}

void cService::ConsoleLoop() {
  KeyReader keys(console_in_, clock_);
  // Only a terminal is read: piped input (make run &, scripts) leaves the service running
  // until a signal stops it.
  if (keys.terminal()) keys.Start();
  const bool spinner = ::isatty(::fileno(console_out_)) != 0;
  int i = 0;
  for (;;) {
    if (spinner) {
      std::fprintf(console_out_, " %c  %c\r", kSpinner[i], kSpinner[i + 4]);
      std::fflush(console_out_);
      i = (i + 1) % 4;
    }
    // One key is handled per pass, and the continue returns here, so waiting keys are used up
    // before a pending update or the exit flag is looked at.
    if (const int key = keys.Take(); key != 0) {
      if (key == 'x' || key == 'X') break;
      if (key == 'h' || key == 'H') {
        std::fputs(OnHealthCheck() ? "Health report passed\n" : "Health report failed\n", console_out_);
        std::fflush(console_out_);
      } else if (key == 'u' || key == 'U') {
        ConsoleUpdate();
      }
      continue;
    }
    if (console_update_.IsSet()) {
      // Reset comes before the update, so a SIGHUP that arrives while it runs causes another one.
      console_update_.Reset();
      ConsoleUpdate();
      continue;
    }
    if (exit_flag_.IsSet()) break;
    vex::Event* events[] = {&keys.key_event(), &exit_flag_, &console_update_};
    clock_.Wait(3, events, kConsoleStep);
  }
  keys.Stop(vex::Thread::kInfinite);
  std::fprintf(console_out_, "\n'%s' - exiting debug mode\n", display_name_.c_str());
  std::fflush(console_out_);
}

void cService::HandleControl(Control request) {
  switch (request) {
    case Control::kStop:
    case Control::kShutdown: {
      {
        std::lock_guard lock(lock_);
        if (state_ == ServiceState::kStopped || !stop_request_.IsCreated()) return;
        stop_request_.Set();
        // Set under the lock that LifeCycle takes at its end: either LifeCycle sees the waiter and
        // leaves the events open for it, or it has already marked the state stopped and this
        // request returned above.
        handler_waiting_ = true;
      }
      const auto limit = request == Control::kStop ? std::chrono::milliseconds(kStopRequestWait)
                                                   : vex::Clock::kInfinite;
      // The wait is made without the lock, which LifeCycle needs in order to report its states and
      // finish.
      clock_.Wait(stopped_, limit);
      std::lock_guard lock(lock_);
      handler_waiting_ = false;
      // The life cycle has finished when it set the event; after a wait that ran out it
      // closes the events itself.
      if (stopped_.IsCreated() && stopped_.Wait(0) == 1) CloseEvents();
      return;
    }
    case Control::kInterrogate: {
      std::lock_guard lock(lock_);
      if (notify_) SendStatusLocked();
      return;
    }
    case Control::kParamChange: {
      std::lock_guard lock(lock_);
      if (param_change_.IsCreated()) param_change_.Set();
      return;
    }
  }
}

ServiceState cService::state() {
  std::lock_guard lock(lock_);
  return state_;
}

std::uint32_t cService::win32_exit_code() {
  std::lock_guard lock(lock_);
  return win32_exit_;
}

std::uint32_t cService::service_specific_code() {
  std::lock_guard lock(lock_);
  return specific_exit_;
}

void cService::ReportStatus(ServiceState state, std::uint32_t win32_exit, std::uint32_t specific) {
  std::lock_guard lock(lock_);
  state_ = state;
  win32_exit_ = win32_exit;
  if (state == ServiceState::kStartPending || state == ServiceState::kStopPending) {
    // Counts the reports of one pending phase. A start that takes 25 s reports at 0, 10 and 20 s
    // with check points 1, 2 and 3; running then sets it back to 0.
    ++check_point_;
    wait_hint_ = kPendingWaitHintMs;
  } else {
    check_point_ = 0;
    wait_hint_ = 0;
  }
  if (win32_exit == kServiceSpecificError) specific_exit_ = specific;
  if (notify_) SendStatusLocked();
}

void cService::SendStatusLocked() {
  char text[256];
  // The hint is in milliseconds and systemd expects microseconds: 15000 becomes 15000000. The
  // caller holds lock_, so the state and its numbers belong together.
  const unsigned long long extend_usec = static_cast<unsigned long long>(wait_hint_) * 1000;
  switch (state_) {
    case ServiceState::kStartPending:
      std::snprintf(text, sizeof(text), "EXTEND_TIMEOUT_USEC=%llu\nSTATUS=Starting (check point %u)", extend_usec,
                    check_point_);
      break;
    case ServiceState::kRunning:
      std::snprintf(text, sizeof(text), "READY=1\nSTATUS=Running");
      break;
    case ServiceState::kStopPending:
      std::snprintf(text, sizeof(text), "STOPPING=1\nEXTEND_TIMEOUT_USEC=%llu\nSTATUS=Stopping (check point %u)",
                    extend_usec, check_point_);
      break;
    case ServiceState::kStopped:
      if (win32_exit_ == kServiceSpecificError) {
        std::snprintf(text, sizeof(text), "STATUS=%s, service-specific exit code %u",
                      specific_exit_ == 2 ? "Stopped after a failed wait" : "Start failed", specific_exit_);
      } else {
        std::snprintf(text, sizeof(text), "STATUS=%s", StateName(state_));
      }
      break;
  }
  // sd_notify returns a negative errno value on failure, hence the sign change. DebugOutput takes
  // no lock, so it can be called while lock_ is held.
  const int rc = sd_notify(0, text);
  if (rc < 0) DebugOutput(__LINE__, "sd_notify", -rc);
}

void cService::DebugOutput(int line, const char* call, int error) {
  char text[200];
  std::snprintf(text, sizeof(text), "[%s, line %d]  '%s' fails, error = %s (%d)\n", "src/service/service.cc", line,
                call, error != 0 ? std::strerror(error) : "", error);
  std::fputs(text, stderr);
}

}  // namespace service
