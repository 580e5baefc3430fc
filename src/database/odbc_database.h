// ODBCDatabase: what every record of the configuration database shares — the pool it
// takes connections from, the statement time-out and retry count, the retry sleep — and
// the log channel of its records. It connects the pool once at start-up (creating the
// embedded database's schema on first use), checks and restores the pool after errors,
// and releases it at shutdown. Its time (the retry sleep, the stamps of lines written
// while the log writer is down) comes from the pool's clock.
//
// The service has one, owned by the supervisor. Its settings are read once at
// construction and are read-only afterwards; any number of threads use their own records
// against it at once. Connect and ReleasePool belong to start-up and shutdown.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text_format.h"
#include "database/connection_pool.h"
#include "database/dbms_type.h"
#include "logging/log_call.h"

namespace database {

class ODBCRecord;

// DWORD values of the Database key; a missing value keeps its default.
struct RecordSettings {
  int msde_limit = 2;         // MsdeConnectionCountWrapper
  int command_timeout_s = 30; // CommandTimeOut
  int retry_count = 5;        // CommandRetryCount

  static RecordSettings Read(std::u16string_view key_path);
};

// The event of every report of this layer.
inline constexpr std::uint32_t kDatabaseErrorEvent = 0xAFFF61A8u;
// The event of an exception that is not a driver error.
inline constexpr std::uint32_t kDatabaseExceptionEvent = 0xAFFF50B4u;

class ODBCDatabase {
 public:
  // Settings from the Database key; the process's pool.
  ODBCDatabase();
  ODBCDatabase(ConnectionPool& pool, const RecordSettings& settings);
  virtual ~ODBCDatabase();
  ODBCDatabase(const ODBCDatabase&) = delete;
  ODBCDatabase& operator=(const ODBCDatabase&) = delete;

  // Initialises the pool with the connection string of the process's settings (DbConfig).
  bool Connect(std::u16string* error_text = nullptr, bool retry = true);
  // The same with a given ADO-form connection string.
  bool ConnectWith(std::string_view connection_string, std::u16string* error_text = nullptr, bool retry = true);
  // Validates the pool and re-initialises it when that fails; false when both failed.
  bool CheckConnection();
  bool ReleasePool(bool force);

  // Writes one finished line (at most 1023 characters): through the log call when the
  // log writer runs (with the throttle slot, when given: kLogLevelTrace while throttled), else to
  // standard output with a time stamp and the thread id. Appended to the record's message
  // text when a record is given.
  virtual void Log(vex::LogThrottleSlot* slot, ODBCRecord* record, int level, std::uint32_t event_id,
                   std::u16string_view text);
  // Formats with the service's formatter (wide format), then Log.
  template <class... A>
  void LogFormat(vex::LogThrottleSlot* slot, ODBCRecord* record, int level, std::uint32_t event_id,
                 const char16_t* format, A... args) {
    char16_t line[vex::kMaxLogLine + 1];
    const std::size_t n = vex::FormatTo(line, sizeof(line) / sizeof(line[0]), format, args...);
    Log(slot, record, level, event_id, std::u16string_view(line, std::min(n, vex::kMaxLogLine)));
  }
  // True when the log writer runs and a line of the level would be written.
  bool IsLogging(int level) const;

  // A schema of its own for DB2, handed to the settings at connect.
  void set_schema_override(std::u16string schema) { schema_override_ = std::move(schema); }
  void set_pool_limit(int limit) { pool_limit_ = limit; }
  // The sleep between attempts of a statement, by the pool's clock.
  void RetrySleep(std::chrono::seconds duration);

  ConnectionPool& pool() { return pool_; }
  int command_timeout() const { return settings_.command_timeout_s; }
  int retry_count() const { return settings_.retry_count; }
  bool connected() const { return connected_; }

 private:
  void PrepareEmbeddedSchema(std::string_view connection_string);

  ConnectionPool& pool_;
  RecordSettings settings_;
  int pool_limit_ = 0;
  bool connected_ = false;
  std::u16string schema_override_;
  vex::LogThrottleSlot check_slot_{0};
};

}  // namespace database
