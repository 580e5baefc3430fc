/*
 * Connects the shared pool, keeps it usable and carries the log lines of the database layer.
 * Connect fetches the configured connection string and hands it to ConnectWith, which starts the
 * pool and, for SQLite, has the schema prepared over a pooled connection. The messages of this
 * class go through LogFormat to Log, which chooses between the log writer and standard output.
 */
#include "database/odbc_database.h"

#include <cstdio>
#include <ctime>

#include "common/code_page.h"
#include "common/registry.h"
#include "common/secret_text.h"
#include "common/thread.h"
#include "common/utf.h"
#include "database/db_config.h"
#include "database/odbc_record.h"
#include "database/sqlite_schema.h"

namespace database {

// Each value is replaced only when its own read succeeds, so a key with some values missing gives
// a mix of stored values and defaults.
RecordSettings RecordSettings::Read(std::u16string_view key_path) {
  RecordSettings s;
  vex::Registry key(key_path);
  if (!key.Open()) return s;
  std::uint32_t value = 0;
  if (key.ReadDword("MsdeConnectionCountWrapper", value)) s.msde_limit = static_cast<int>(value);
  if (key.ReadDword("CommandTimeOut", value)) s.command_timeout_s = static_cast<int>(value);
  if (key.ReadDword("CommandRetryCount", value)) s.retry_count = static_cast<int>(value);
  return s;
}

ODBCDatabase::ODBCDatabase() : ODBCDatabase(ConnectionPool::Instance(), RecordSettings::Read(kDatabaseKeyPath)) {}

// Holds the pool by reference, so the pool must outlive this object; the settings are copied.
ODBCDatabase::ODBCDatabase(ConnectionPool& pool, const RecordSettings& settings) : pool_(pool), settings_(settings) {}

ODBCDatabase::~ODBCDatabase() = default;

bool ODBCDatabase::Connect(std::u16string* error_text, bool retry) {
  // The connection string first, then the schema override, then the pool.
  DbConfig& config = DbConfig::Instance();
  auto narrow = vex::ToNarrow(config.getConnectionString().view(), vex::DefaultNarrowMode());
  // The converted text is moved in, not copied, as it may hold a password. If the conversion
  // fails, the pool is given an empty string.
  const vex::SecretText text = narrow ? vex::SecretText::Adopt(std::move(*narrow)) : vex::SecretText();
  if (!schema_override_.empty()) config.setSchemaOverride(schema_override_);
  return ConnectWith(text.view(), error_text, retry);
}

bool ODBCDatabase::ConnectWith(std::string_view connection_string, std::u16string* error_text, bool retry) {
  if (!pool_.InitializePool(pool_limit_, connection_string, settings_.msde_limit, error_text, false, retry)) {
    return false;
  }
  // Set only once the pool is up. A schema that cannot be prepared is logged but does not make the
  // connect fail.
  connected_ = true;
  if (DbmsTypeOfProvider(ProviderOf(connection_string)) == DbmsType::kSqlite) {
    PrepareEmbeddedSchema(connection_string);
  }
  return true;
}

void ODBCDatabase::PrepareEmbeddedSchema(std::string_view connection_string) {
  static constexpr const char16_t* kFunction = u"ODBCDatabase::Connect";
  std::unique_ptr<ConnectionItem> item = pool_.GetConnection();
  if (item == nullptr || item->connection() == nullptr) {
    LogFormat(nullptr, nullptr, vex::kLogLevelWarning, 0,
              u"[%s] No connection to prepare the embedded database", kFunction);
    // An item without a live connection was still taken from the pool and has to go back.
    if (item != nullptr) pool_.ReleaseConnection(std::move(item));
    return;
  }
  std::string message;
  const SchemaOutcome outcome = EnsureSqliteSchema(*item->connection(), message);
  // Returned before the logging, so the connection is not held meanwhile; item is empty afterwards
  // and must not be used.
  pool_.ReleaseConnection(std::move(item));
  std::u16string wide_message;
  vex::Utf8ToUtf16Replacing(message, wide_message);
  // The connection string goes into the log line below, so its password is suppressed first.
  const std::string safe = ConnectionItem::SuppressPassword(connection_string);
  std::u16string database;
  vex::Utf8ToUtf16Replacing(safe, database);
  const int level = outcome == SchemaOutcome::kFailed    ? vex::kLogLevelWarning
                    : outcome == SchemaOutcome::kCurrent ? vex::kLogLevelDebug
                                                         : vex::kLogLevelInfo;
  LogFormat(nullptr, nullptr, level, 0, u"[%s] Embedded database (%s): %s", kFunction, database.c_str(),
            wide_message.c_str());
}

bool ODBCDatabase::CheckConnection() {
  if (pool_.ValidatePool()) return true;
  // The pool is rebuilt only after validation has failed. The slot below throttles the warning
  // when this keeps happening.
  if (pool_.ReInitializePool()) return true;
  LogFormat(&check_slot_, nullptr, vex::kLogLevelWarning, 0, u"[%s] ReInitializePool failed",
            u"ODBCDatabase::CheckConnection");
  return false;
}

bool ODBCDatabase::ReleasePool(bool force) {
  // Without force, a release before any connect or a repeated one does nothing and still reports
  // success.
  if (!connected_ && !force) return true;
  pool_.ReleasePool(force);
  connected_ = false;
  return true;
}

void ODBCDatabase::Log(vex::LogThrottleSlot* slot, ODBCRecord* record, int level, std::uint32_t event_id,
                       std::u16string_view text) {
  // Cut first, so that the record and the log receive the same text.
  if (text.size() > vex::kMaxLogLine) text = text.substr(0, vex::kMaxLogLine);
  // The record collects the text whatever its level and whether or not the log writer runs.
  if (record != nullptr) record->AppendMessage(text);
  if (vex::log_detail::IsWriterRunning()) {
    const int effective =
        slot != nullptr ? vex::ThrottledLogLevel(pool_.clock(), slot, level, vex::kLogLevelTrace) : level;
    const std::u16string line(text);
    // The text is passed as an argument, not as the format, so a percent sign in a driver message
    // is not interpreted.
    vex::LogEventW(effective, event_id, u"%s", line.c_str());
    return;
  }
  // Without the writer, neither level nor throttle is consulted: each line is printed, stamped in
  // local time.
  std::string narrow;
  vex::Utf16ToUtf8Replacing(text, narrow);
  const std::time_t now = static_cast<std::time_t>(pool_.clock().UnixSeconds());
  std::tm local{};
  // The reentrant form, because several threads may log at once and localtime shares one buffer.
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%y/%m/%d %H:%M:%S", &local);
  std::printf("%s [%u] %s\n", stamp, vex::CurrentThreadId(), narrow.c_str());
}

bool ODBCDatabase::IsLogging(int level) const {
  // Also false while Log would print to standard output, so a caller that asks first stays silent
  // then.
  return vex::log_detail::IsWriterRunning() && vex::IsLogLevelEnabled(level);
}

// Waiting on the pool's clock lets whoever supplies that clock control the delay.
void ODBCDatabase::RetrySleep(std::chrono::seconds duration) { pool_.clock().Sleep(duration); }

}  // namespace database
