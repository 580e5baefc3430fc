// SCS: the supervisor of the service. It brings the whole service up (InitializeSystem)
// and down (SystemShutdown), owns what runs in between — the configuration database
// object, the RPC server thread, the address refresh thread, the health thread and the
// directory settings — and, as a thread of its own, wakes every database check interval
// (30 s by default) or on a configuration update to ask the address refresh thread for
// one refresh, and rewrites the environment report when the log writer begins a file.
// The directory part (settings, connection cache, SCS::GetLDAPBaseDN) is
// directory::DirectoryAccess, which the supervisor builds at start-up and publishes as the
// process's directory.
//
// InitializeSystem and SystemShutdown run on the service framework's life-cycle thread.
// The change queue is filled by the timer thread (timer 1) and the framework's thread
// (PostChange) and drained by the supervisor thread under the queue lock; the report
// event is set on the log writer's thread. Timers: 1 the database check, 2 the shutdown
// watchdog (40 s; it ends the process with exit status 255), 3 a 1 ms timer that brings
// up the timer thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/event.h"
#include "common/thread.h"
#include "common/timer.h"
#include "logging/debug_logger.h"
#include "service/background_threads.h"

namespace database {
class ODBCDatabase;
}
namespace directory {
class DirectoryAccess;
}
namespace vex::rpc {
class CKelvRpcServer;
}

namespace service {

inline constexpr char kServiceLabel[] = "Quillet Mail Store Service";
inline constexpr char kSuiteKey[] = "Software\\Tovarin\\Quillet Enterprise Server";
inline constexpr char kServiceKey[] = "Software\\Tovarin\\Quillet Enterprise Server\\MailStore";
inline constexpr char kDispatcherKey[] = "Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher";
inline constexpr char kRpcEndpoint[] = "\\pipe\\KelvMailstore";

inline constexpr std::uint32_t kDefaultDbCheckIntervalMs = 30000;
inline constexpr std::int32_t kDefaultMaxRpcConnections = 1234;
inline constexpr std::chrono::milliseconds kShutdownWatchdog{40000};
inline constexpr int kWatchdogExitStatus = 255;

// Supervisor exit codes (the service-specific exit code of a failed start).
inline constexpr std::uint32_t kExitNoServerName = 5401;
inline constexpr std::uint32_t kExitCryptoEngine = 5003;
inline constexpr std::uint32_t kExitComputerName = 5428;
inline constexpr std::uint32_t kExitDatabase = 5009;
inline constexpr std::uint32_t kExitMailSystem = 5406;

// Event ids of the start-up and stop messages.
inline constexpr std::uint32_t kEventRngInit = 0xAFFF4F36;
inline constexpr std::uint32_t kEventRngSelfTest = 0xAFFF4F35;
inline constexpr std::uint32_t kEventTdesSelfTest = 0xAFFF4F34;
inline constexpr std::uint32_t kEventShaSelfTest = 0xAFFF4F37;
inline constexpr std::uint32_t kEventCryptoFailed = 0xEFFF27D2;
inline constexpr std::uint32_t kEventCryptoWorking = 0x6FFF760D;
inline constexpr std::uint32_t kEventComputerName = 0xEFFF2830;
inline constexpr std::uint32_t kEventStartingDatabase = 0x6FFF756A;
inline constexpr std::uint32_t kEventRpcThreadFailed = 0xEFFF3AA6;
inline constexpr std::uint32_t kEventStarting = 0x6FFFD6DD;
inline constexpr std::uint32_t kEventStarted = 0x6FFFD6DA;
inline constexpr std::uint32_t kEventStopping = 0x6FFFD6DC;
inline constexpr std::uint32_t kEventShutdownComplete = 0x6FFFD6DB;
inline constexpr std::uint32_t kEventWatchdog = 0x6FFF88D6;

class SCS : public vex::Thread, public vex::TimerEx, public vex::DebugNotify {
 public:
  enum TimerId { kTimerDatabaseCheck = 1, kTimerWatchdog = 2, kTimerStart = 3 };

  // `timers`: the timer thread of the supervisor's timers (null: the process's).
  explicit SCS(vex::Clock& clock = vex::SystemClock(), vex::TimerThread* timers = nullptr);
  ~SCS() override;

  // Brings the service up; on failure `exit_code` receives the supervisor exit code.
  bool InitializeSystem(std::string_view label, const char* objects_per_period, const char* period_seconds,
                        std::uint32_t* exit_code);
  // Stops what InitializeSystem started (whatever part of it ran), under the watchdog.
  void SystemShutdown();

  // A change item of kind 0 (check the database): wakes the refresh and restarts timer 1.
  void PostChange(int kind = 0);
  // DebugNotify: the log writer began a new file.
  void Notify() override;

  // The address refresh and supervisor threads (the last two steps of the start-up) and
  // their stop; tests run them without the rest of the start-up.
  bool StartRefreshThread();
  bool StartSupervisorThread();
  void StopSupervisorThread();
  // Replaces what one refresh run does (tests); set before StartRefreshThread.
  void SetRefreshAction(std::function<void()> action) { refresh_action_ = std::move(action); }
  void set_db_check_interval_ms(std::uint32_t ms) { db_check_interval_ms_ = ms; }
  // Print the spinner while idle (console mode on a terminal).
  void set_spinner(bool on) { spinner_ = on; }

  std::string status();
  std::uint32_t exit_code() const { return exit_code_; }
  const std::string& server_name() const { return server_name_; }
  const std::string& instance_name() const { return instance_name_; }
  const std::string& computer_name() const { return computer_name_; }
  std::uint32_t db_check_interval_ms() const { return db_check_interval_ms_; }
  std::int32_t max_rpc_connections() const { return max_rpc_connections_; }
  // The directory settings and connection cache (null before start-up and after the stop).
  directory::DirectoryAccess* directory() const { return directory_.get(); }
  std::int64_t last_wake_time() const { return last_wake_.load(); }
  std::int64_t last_timer_time() const { return last_timer_.load(); }
  std::int64_t start_time() const { return start_time_; }
  const std::string& start_date() const { return start_date_; }
  bool stopping() const { return stopping_.load(); }

 protected:
  void ThreadProc() override;
  void OnTimer(int id) override;

 private:
  void SetStatus(const char* text);
  bool Fail(std::uint32_t code);
  bool StartCryptoEngine();
  bool ReadComputerName();
  void ReadServiceSettings();
  bool StartRpcServer();
  void UndoRunningRefresh();
  void HandleChanges();
  void Console(const char* format, ...) __attribute__((format(printf, 2, 3)));

  vex::Clock& clock_;
  std::mutex status_mutex_;
  std::string status_;

  std::string label_;
  std::string server_name_;
  std::string key_path_;
  std::string instance_name_;
  std::string version_;
  std::string description_;
  std::string computer_name_;
  std::u16string computer_name_wide_;
  std::uint32_t db_check_interval_ms_ = kDefaultDbCheckIntervalMs;
  std::int32_t max_rpc_connections_ = kDefaultMaxRpcConnections;
  std::unique_ptr<directory::DirectoryAccess> directory_;
  std::int64_t start_time_ = 0;
  std::string start_date_;
  std::uint32_t exit_code_ = 0;
  std::atomic<bool> stopping_{false};
  bool log_started_ = false;
  bool crypto_started_ = false;
  bool spinner_ = false;

  std::recursive_mutex queue_mutex_;
  std::deque<int> changes_;
  vex::Event queue_event_{true, false};
  vex::Event report_event_{true, false};
  std::atomic<std::int64_t> last_wake_{0};
  std::atomic<std::int64_t> last_timer_{0};

  std::function<void()> refresh_action_;
  std::unique_ptr<TimerHealth> health_;
  std::unique_ptr<MsAddressesRefresh> refresh_;
  std::unique_ptr<database::ODBCDatabase> database_;
  std::unique_ptr<vex::rpc::CKelvRpcServer> rpc_server_;
};

}  // namespace service
