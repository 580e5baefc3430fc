// ConnectionPool: limits and supervises the service's connections to the configuration
// database. Every request gets a fresh ConnectionItem and hands it back; the item is
// cheap because it takes an open server session parked in the process's SessionCache
// (session_cache.h) when there is one, and parks its own there when it is handed back,
// so a request seldom opens a new session. The pool caps how many items are out at once
// with a counting semaphore, keeps a primary item open as the health probe, retries and
// fails over while it is set up, re-initialises after the database went away, and keeps
// the counters of the environment report and the last error (RecordError: the error
// reports of connects and statements). A request's connection may be a parked session
// whose server went away while it lay idle (at most the cache's idle limit): its first
// statement fails, and the caller validates and re-initialises the pool as after any
// failure.
//
// All of its time (waits for a slot and for its lock, retry sleeps, statement times,
// the statistics' time stamps) comes from the clock it is built with.
//
// One process-wide pool (Instance); tests make their own with their own clock. Any thread
// may call GetConnection and ReleaseConnection (they take only the semaphore and the
// statistics lock); InitializePool, ValidatePool, ReInitializePool and ReleasePool
// serialise on the pool's recursive timed lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/secret_text.h"
#include "common/clock.h"
#include "database/connection_item.h"
#include "database/pool_mutex.h"
#include "database/pool_semaphore.h"
#include "logging/log_call.h"

namespace database {

// The eight DWORD settings of the Database key, with their defaults.
struct PoolSettings {
  std::uint32_t wait_time_log_threshold_ms = 100;  // ConnectionWaitTimeLogThreshold
  std::uint32_t connect_timeout_s = 30;            // ConnectionTimeOut
  std::uint32_t reinitialize_timeout_s = 45;       // ConnectionReInitializeTimeOut
  std::uint32_t wait_abandon_time_s = 600;         // ConnectionWaitAbandonTime
  std::uint32_t pool_size = 100;                   // ConnectionPoolSize
  std::uint32_t initialize_attempt_count = 5;      // ConnectionPoolInitializeAttemptCount
  std::uint32_t initialize_retry_delay_s = 10;     // ConnectionPoolInitializeRetryDelaySecs
  std::uint32_t initialize_timeout_s = 60;         // ConnectionPoolInitializeTimeOutSecs

  // From the key of HKEY_LOCAL_MACHINE; a missing value or key keeps the default.
  static PoolSettings Read(std::u16string_view key_path);
};

// A copy of the counters.
struct PoolStatistics {
  std::int64_t pool_start_time = 0;
  std::int64_t last_error_time = 0;
  std::u16string last_error_text;
  std::int64_t command_time_total_ms = 0;
  std::int64_t command_count = 0;
  std::int64_t error_count = 0;
  std::int32_t last_error_code = 0;
  std::int64_t connections_requested = 0;
  std::int64_t slow_waits = 0;
};

class ConnectionPool {
 public:
  static ConnectionPool& Instance();

  // Settings from the Database key; the system clock.
  ConnectionPool();
  ConnectionPool(const PoolSettings& settings, vex::Clock& clock);
  // Releases once (not forced).
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // True when the pool is usable. A limit of 0 means the configured pool size; the MSDE
  // limit caps the pool on a SQL Server Desktop Engine. `connection_string` is ADO form.
  bool InitializePool(int pool_limit, std::string_view connection_string, int msde_limit = 0,
                      std::u16string* error_text = nullptr, bool reinitializing = false, bool retry = true);
  // A connected item owned by the caller, or null.
  std::unique_ptr<ConnectionItem> GetConnection();
  // Disconnects and destroys the item and gives its slot back.
  void ReleaseConnection(std::unique_ptr<ConnectionItem> item);
  bool ValidatePool();
  bool ReInitializePool();
  // Drops one reference (all when forced); at zero the pool is dropped. True.
  bool ReleasePool(bool force);

  // Counts a statement that began at `start_tick` (ticks of clock()); a failed one also
  // counts as an error with its code.
  void RecordCommand(std::uint32_t start_tick, bool failed, std::int32_t error_code);
  void RecordError(std::int32_t error_code, std::u16string_view text);
  bool IsMSDE(ConnectionItem& item);
  // The text after the first "uid=" (case-sensitive) up to the next ";".
  static std::string GetUserId(std::string_view connection_string);

  bool initialized() const { return initialized_.load(std::memory_order_acquire); }
  int pool_limit() const { return pool_limit_.load(std::memory_order_relaxed); }
  int waiters() const { return waiters_.load(std::memory_order_relaxed); }
  int reference_count() const { return reference_count_.load(std::memory_order_relaxed); }
  vex::SecretText connection_string() const;
  PoolStatistics Statistics() const;
  const PoolSettings& settings() const { return settings_; }
  vex::Clock& clock() { return clock_; }

 private:
  bool Connect(bool reinitializing, std::u16string* error_text, bool retry);
  bool ConnectPrimary(int timeout_seconds, std::u16string* error_text);
  bool PostConnectWork(bool reinitializing, int msde_limit);
  bool SwitchToFailoverPartner();
  void LogUnavailable(const char* format);
  void WriteEnvironmentReport();

  PoolSettings settings_;
  vex::Clock& clock_;

  std::atomic<bool> initialized_{false};
  std::atomic<int> pool_limit_{0};
  std::atomic<int> waiters_{0};
  std::atomic<int> reference_count_{0};

  // Guarded by stats_mutex_.
  mutable std::mutex stats_mutex_;
  PoolStatistics stats_;
  vex::SecretText connection_string_;
  std::string user_id_;

  PoolSemaphore semaphore_;
  bool semaphore_created_ = false;  // under pool_mutex_
  std::unique_ptr<ConnectionItem> primary_;  // under pool_mutex_

  vex::LogThrottleSlot unavailable_slot_{0};
  vex::LogThrottleSlot connect_error_slot_{0};
  vex::LogThrottleSlot reinitialize_slot_{0};

  PoolMutex pool_mutex_{clock_};
};

}  // namespace database
