// cService: the service framework of the program. It runs the one service object under
// systemd's notification protocol or in console mode, drives its life cycle (start,
// wait, stop) and turns control requests into calls of its four virtual operations.
//
// Under systemd (NOTIFY_SOCKET set) the states go out as notifications: start and stop
// pending as EXTEND_TIMEOUT_USEC (again every 10 seconds while OnStart or OnStop runs),
// running as READY=1, stop pending as STOPPING=1, each with a STATUS= line; SIGTERM (and
// SIGINT) is the stop request, SIGHUP the parameter change (RELOADING=1 … READY=1).
// Without NOTIFY_SOCKET the program was not started by systemd and falls back to console
// mode: the spinner, and the keys H (health), U (configuration update) and X (exit) when
// standard input is a terminal; Ctrl+C, SIGINT and SIGTERM end it, SIGHUP is taken as U.
// Standard input that is not a terminal, or at its end, is not read: the service then
// runs until a signal stops it.
//
// The life cycle, the wait loop and the console loop run on the thread that calls
// RunAsService or RunConsole (which must block SIGTERM, SIGINT and SIGHUP before other
// threads start; the Run calls do it for their thread and everything it starts). Control
// requests arrive on the control thread; status changes go through the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/event.h"

namespace service {

enum class ServiceState : std::uint32_t { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };

// The Windows exit code of a service-specific failure, kept in the status.
inline constexpr std::uint32_t kServiceSpecificError = 1066;
// Wait hint of the pending states, in milliseconds.
inline constexpr std::uint32_t kPendingWaitHintMs = 15000;
// Interval of the pending reports while OnStart and OnStop run.
inline constexpr std::chrono::seconds kProgressInterval{10};
// How long a stop request waits for the life cycle to report stopped.
inline constexpr std::chrono::seconds kStopRequestWait{10};

class cService {
 public:
  enum class Control { kStop, kShutdown, kInterrogate, kParamChange };

  explicit cService(vex::Clock& clock = vex::SystemClock());
  virtual ~cService();
  cService(const cService&) = delete;
  cService& operator=(const cService&) = delete;

  virtual bool OnStart() = 0;
  virtual void OnStop() = 0;
  virtual bool OnHealthCheck() { return true; }
  virtual void OnConfigurationUpdate() {}

  void SetServiceName(std::string_view name) { service_name_ = name; }
  void SetDisplayName(std::string_view name) { display_name_ = name; }
  const std::string& service_name() const { return service_name_; }
  const std::string& display_name() const { return display_name_; }
  bool console_mode() const { return console_mode_; }

  // Prints "Starting ...", then runs the life cycle under systemd, or in console mode when
  // not started by it. Answers the process's exit status: 0 after a clean stop, 1 when
  // the start failed (the service-specific code is in STATUS= and the log), 2 when the
  // wait for control requests failed.
  int RunAsService();
  int RunConsole();

  // A control request as the control thread delivers it (tests call it directly).
  void HandleControl(Control request);

  ServiceState state();
  std::uint32_t win32_exit_code();
  std::uint32_t service_specific_code();

  // Set at construction (0), changed by subclasses when the start fails.
  std::uint32_t ServiceSpecificExitCode = 0;

  // Console streams (standard input and output unless a test gives others).
  void SetConsoleStreams(int input_fd, std::FILE* output);

 protected:
  vex::Clock& clock() { return clock_; }

 private:
  class ControlThread;
  class ProgressThread;
  class KeyReader;

  // The life cycle with the control thread receiving the control signals meanwhile.
  int RunWithControlThread();
  int LifeCycle();
  bool CreateEvents();
  void CloseEvents();
  bool RunStart();
  bool ServiceWaitLoop();
  void ConsoleLoop();
  void ConsoleUpdate();
  void ReportStatus(ServiceState state, std::uint32_t win32_exit = 0, std::uint32_t specific = 0);
  void SendStatusLocked();
  void DebugOutput(int line, const char* call, int error);

  vex::Clock& clock_;
  std::mutex lock_;
  vex::Event stopped_;
  vex::Event stop_request_;
  vex::Event progress_done_;
  vex::Event param_change_;
  // Console mode: the exit flag (Ctrl+C, SIGINT, SIGTERM) and a pending update (SIGHUP).
  vex::Event exit_flag_{true, false};
  vex::Event console_update_{true, false};

  ServiceState state_ = ServiceState::kStopped;
  std::uint32_t win32_exit_ = 0;
  std::uint32_t specific_exit_ = 0;
  std::uint32_t check_point_ = 0;
  std::uint32_t wait_hint_ = 0;
  bool handler_waiting_ = false;  // a stop request waits for the stopped event

  bool console_mode_ = false;
  bool notify_ = false;
  std::string service_name_;
  std::string display_name_;
  int console_in_ = 0;
  std::FILE* console_out_ = stdout;
};

// Blocks the control signals (SIGTERM, SIGINT, SIGHUP) on the calling thread, so that
// threads started from it inherit the mask and the control thread receives them.
void BlockControlSignals();

}  // namespace service
