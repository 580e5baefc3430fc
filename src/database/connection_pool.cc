/*
 * Hands out database connections up to a limit and notices when the database goes away. A
 * semaphore holds the limit: GetConnection takes a count and connects a new item,
 * ReleaseConnection disconnects the item and gives the count back. InitializePool must succeed
 * first; it connects a primary item as proof that the database answers, fills the semaphore and
 * sets the initialized flag. A failed connect or validation clears that flag, and ReInitializePool
 * is the way back. pool_mutex_ guards set-up and release, stats_mutex_ the connection string, user
 * id and statistics; where both are needed, pool_mutex_ is taken first.
 */
#include "database/connection_pool.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "common/ascii.h"
#include "common/registry.h"
#include "database/connection_string.h"
#include "database/db_config.h"
#include "logging/message_text.h"

namespace database {
namespace {

// The number beside each id is its low 16 bits in decimal: 0xAFFF61CB ends in 0x61CB, which is
// 25035.
constexpr std::uint32_t kEventAbandoned = 0xAFFF61CB;            // 25035
constexpr std::uint32_t kEventNoSemaphore = 0xAFFF61CD;          // 25037
constexpr std::uint32_t kEventValidSkipped = 0x6FFF88C3;         // 35011
constexpr std::uint32_t kEventNoPrimaryItem = 0x6FFF88C4;        // 35012
constexpr std::uint32_t kEventAttemptFailed = 0x6FFF88D4;        // 35028
constexpr std::uint32_t kEventInitializeTimedOut = 0x6FFF88D5;   // 35029
constexpr std::uint32_t kEventUsingPool = 0x6FFFB003;            // 45059
constexpr std::uint32_t kEventNotInitialized = 0x6FFFB004;       // 45060
constexpr std::uint32_t kEventSlowWait = 0x6FFFB007;             // 45063
constexpr std::uint32_t kEventReinitializeTimedOut = 0x6FFFB06C; // 45164
constexpr std::size_t kMaxErrorText = 254;

// The format comes from the message text of the event, so the arguments must match that text's
// placeholders in number, order and type; this is why callers cast their values to int.
template <class... A>
void LogResource(int level, std::uint32_t event_id, A... args) {
  const std::string format = vex::LoadMessageText(event_id);
  vex::LogEvent(level, event_id, format.c_str(), args...);
}

// The trace of entering and leaving the pool's set-up and release.
void Trace(const char* line) { vex::LogMessage(vex::kLogLevelTrace, "%s", line); }

const char* KindName(DbmsType type) {
  switch (type) {
    case DbmsType::kSqlServer:
      return "SQL Server";
    case DbmsType::kDb2:
      return "DB2";
    case DbmsType::kSqlite:
      return "SQLite";
    case DbmsType::kPostgreSql:
      return "PostgreSQL";
    case DbmsType::kOther:
      break;
  }
  return "Other";
}

// The value of the first of `keys` in an ADO-form string ("" when none is there).
std::string EntryValue(std::string_view connection, std::initializer_list<std::string_view> keys) {
  // The keys are tried in order, each over the whole string, so an earlier key wins wherever it
  // stands: with "server" listed before "dsn", "dsn=A;server=B" gives "B". Case does not matter.
  for (std::string_view key : keys) {
    std::size_t start = 0;
    while (start < connection.size()) {
      std::size_t end = connection.find(';', start);
      if (end == std::string_view::npos) end = connection.size();
      std::string_view entry = connection.substr(start, end - start);
      const auto eq = entry.find('=');
      if (eq != std::string_view::npos && vex::EqualsIgnoreAsciiCase(entry.substr(0, eq), key)) {
        return std::string(entry.substr(eq + 1));
      }
      start = end + 1;
    }
  }
  return {};
}

}  // namespace

PoolSettings PoolSettings::Read(std::u16string_view key_path) {
  PoolSettings s;
  vex::Registry key(key_path);
  // Without the key the pool runs on the defaults that PoolSettings itself carries.
  if (!key.Open()) return s;
  key.ReadDword("ConnectionWaitTimeLogThreshold", s.wait_time_log_threshold_ms, s.wait_time_log_threshold_ms);
  key.ReadDword("ConnectionTimeOut", s.connect_timeout_s, s.connect_timeout_s);
  key.ReadDword("ConnectionReInitializeTimeOut", s.reinitialize_timeout_s, s.reinitialize_timeout_s);
  key.ReadDword("ConnectionWaitAbandonTime", s.wait_abandon_time_s, s.wait_abandon_time_s);
  key.ReadDword("ConnectionPoolSize", s.pool_size, s.pool_size);
  key.ReadDword("ConnectionPoolInitializeAttemptCount", s.initialize_attempt_count, s.initialize_attempt_count);
  key.ReadDword("ConnectionPoolInitializeRetryDelaySecs", s.initialize_retry_delay_s, s.initialize_retry_delay_s);
  key.ReadDword("ConnectionPoolInitializeTimeOutSecs", s.initialize_timeout_s, s.initialize_timeout_s);
  return s;
}

ConnectionPool& ConnectionPool::Instance() {
  static ConnectionPool pool;
  return pool;
}

ConnectionPool::ConnectionPool() : ConnectionPool(PoolSettings::Read(kDatabaseKeyPath), vex::SystemClock()) {}

ConnectionPool::ConnectionPool(const PoolSettings& settings, vex::Clock& clock) : settings_(settings), clock_(clock) {}

// ReleasePool(false) gives up just one reference and may leave the pool standing, so the primary
// item is dropped here whatever the count.
ConnectionPool::~ConnectionPool() {
  ReleasePool(false);
  primary_.reset();
}

// Returns a copy made under the lock, because InitializePool or a switch to the failover partner
// may replace the member while the caller is still using the text.
vex::SecretText ConnectionPool::connection_string() const {
  std::lock_guard lock(stats_mutex_);
  return vex::SecretText(connection_string_.view());
}

PoolStatistics ConnectionPool::Statistics() const {
  std::lock_guard lock(stats_mutex_);
  return stats_;
}

// Takes what follows "uid=" up to the next ';' or the end: "server=A;uid=app;database=cfg" gives
// "app". Without "uid=" the id is empty.
std::string ConnectionPool::GetUserId(std::string_view connection_string) {
  const auto at = connection_string.find("uid=");
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + 4;
  const auto end = connection_string.find(';', start);
  return std::string(connection_string.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// The format must hold exactly one %s, for the function name. Callers share one throttle slot, so
// repeated refusals are thinned out together, whatever their reason.
void ConnectionPool::LogUnavailable(const char* format) {
  vex::LogMessage(
      vex::ThrottledLogLevel(clock_, &unavailable_slot_, vex::kLogLevelWarning, vex::kLogLevelTrace), format,
      "ConnectionPool::GetConnection()");
}

// Returns an item with an open session, or null when the pool is not initialized, the wait ran out
// or the item could not be made or connected. The caller must pass the item to ReleaseConnection:
// destroying it lets the session go but does not give back the semaphore count.
std::unique_ptr<ConnectionItem> ConnectionPool::GetConnection() {
  static const char* kFunction = "ConnectionPool::GetConnection()";
  if (!initialized()) {
    LogUnavailable("%s: Unable to get connection, because the Connection pool is uninitialized");
    return nullptr;
  }
  const std::uint32_t start = clock_.Ticks();
  waiters_.fetch_add(1, std::memory_order_relaxed);
  // Widened to 64 bits before the multiplication: 5000000 seconds are 5000000000 ms, more than 32
  // bits can hold.
  const auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(settings_.wait_abandon_time_s) * 1000);
  if (!semaphore_.Acquire(clock_, limit)) {
    LogResource(vex::kLogLevelWarning, kEventAbandoned, kFunction,
                static_cast<int>(settings_.wait_abandon_time_s));
    waiters_.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  // fetch_sub returns the value before the subtraction, so the extra 1 leaves this thread out:
  // with three waiting it reports two.
  const int still_waiting = waiters_.fetch_sub(1, std::memory_order_relaxed) - 1;
  const std::int32_t elapsed = std::max<std::int32_t>(0, vex::TickDiff(clock_.Ticks(), start));
  // Only a wait longer than the threshold counts as slow; at a threshold of 1000 ms, 1000 is not
  // logged and 1001 is.
  if (static_cast<std::uint32_t>(elapsed) > settings_.wait_time_log_threshold_ms) {
    LogResource(vex::kLogLevelDebug, kEventSlowWait, kFunction, static_cast<int>(elapsed),
                static_cast<int>(settings_.wait_time_log_threshold_ms), still_waiting);
    std::lock_guard lock(stats_mutex_);
    ++stats_.slow_waits;
  }

  std::unique_ptr<ConnectionItem> item;
  try {
    // The lock covers the copying of the string and user id, which belong together. It is gone
    // before ConnectToDB runs, since a failed connect calls RecordError, which takes the same
    // mutex.
    std::lock_guard lock(stats_mutex_);
    item = std::make_unique<ConnectionItem>(connection_string_.view(), user_id_, clock_, this);
    ++stats_.connections_requested;
  } catch (const std::bad_alloc&) {
    LogUnavailable("%s: Unable to get a connection");
    return nullptr;
  }
  if (item->ConnectToDB(static_cast<int>(settings_.connect_timeout_s), &connect_error_slot_)) {
    item->set_connected(true);
    return item;
  }
  item.reset();
  // The database went away: drop the pool; re-initialisation refills the semaphore.
  ReleasePool(true);
  LogUnavailable("%s: Unable to get connection, because the Connection pool is uninitialized");
  return nullptr;
}

// The session is let go before the semaphore is released, so that a waiter woken by the release
// can already find it in the cache. A null item gives back no count.
void ConnectionPool::ReleaseConnection(std::unique_ptr<ConnectionItem> item) {
  if (!item) return;
  item->DisconnectFromDB();
  item.reset();
  semaphore_.Release();
}

bool ConnectionPool::InitializePool(int pool_limit, std::string_view connection_string, int msde_limit,
                                    std::u16string* error_text, bool reinitializing, bool retry) {
  Trace("Entering ConnectionPool::InitializePool()");
  // A first start clears the slot that throttles connect errors; a re-initialisation keeps it, so
  // a database that stays away does not restart the throttle with each try.
  if (!reinitializing) {
    connect_error_slot_.store(0);
    vex::LogMessage(vex::kLogLevelInfo, "ADO ConnectionTimeout value = %ds",
                    static_cast<int>(settings_.connect_timeout_s));
    vex::LogMessage(vex::kLogLevelInfo, "ADO ConnectionTimeout for re-initalizing the pool = %ds",
                    static_cast<int>(settings_.reinitialize_timeout_s));
  }
  std::lock_guard pool_lock(pool_mutex_);
  bool result = true;
  // On a pool that is already up the limit and string passed in are ignored, and the call only
  // adds a reference.
  if (!initialized()) {
    pool_limit_.store(pool_limit != 0 ? pool_limit : static_cast<int>(settings_.pool_size));
    {
      std::lock_guard lock(stats_mutex_);
      connection_string_.Assign(connection_string);
      user_id_ = GetUserId(connection_string_.view());
    }
    result = false;
    // At most two passes: the second runs only when the first could not connect and the string was
    // switched to the failover partner. Once connected, a failure in PostConnectWork ends the loop
    // without trying the partner.
    for (int pass = 1; pass <= 2; ++pass) {
      if (primary_) primary_->DisconnectFromDB();
      // The old item is destroyed before stats_mutex_ is taken, so no session is closed under that
      // lock.
      primary_.reset();
      {
        std::lock_guard lock(stats_mutex_);
        primary_ = std::make_unique<ConnectionItem>(connection_string_.view(), user_id_, clock_, this);
      }
      if (Connect(reinitializing, error_text, retry)) {
        result = PostConnectWork(reinitializing, msde_limit);
        break;
      }
      if (pass == 1 && SwitchToFailoverPartner()) continue;
      break;
    }
    // ReleasePool locks pool_mutex_, which this thread already holds, so the mutex has to be
    // recursive. ReInitializePool depends on the same when it calls InitializePool.
    if (!result) ReleasePool(true);
  }
  // Re-initialising brings the pool back for its present users and adds no reference.
  if (!reinitializing && result) reference_count_.fetch_add(1);
  Trace("Exiting ConnectionPool::InitializePool()");
  return result;
}

// Tries the primary item until it connects, the attempts are used up or the time limit has passed.
// With 3 attempts and a delay of 5 seconds it sleeps twice, since the third failure returns at
// once. A count of 0 fails without trying.
bool ConnectionPool::Connect(bool reinitializing, std::u16string* error_text, bool retry) {
  static const char* kFunction = "ConnectionPool::Connect()";
  const std::int64_t start = clock_.UnixSeconds();
  const int attempts = static_cast<int>(settings_.initialize_attempt_count);
  if (attempts == 0) return false;
  const int timeout = static_cast<int>(reinitializing ? settings_.reinitialize_timeout_s : settings_.connect_timeout_s);
  for (int attempt = 1;; ++attempt) {
    if (ConnectPrimary(timeout, error_text)) return true;
    // A re-initialisation gets a single attempt, even when retry is true.
    if (reinitializing || !retry) return false;
    // The time is checked only after a failed attempt, so one long connect can run past the limit
    // before the loop stops.
    if (clock_.UnixSeconds() - start > static_cast<std::int64_t>(settings_.initialize_timeout_s)) {
      LogResource(vex::kLogLevelInfo, kEventInitializeTimedOut, kFunction,
                  static_cast<int>(settings_.initialize_timeout_s));
      return false;
    }
    LogResource(vex::kLogLevelInfo, kEventAttemptFailed, kFunction, attempt, attempts);
    if (attempt >= attempts) return false;
    clock_.Sleep(std::chrono::seconds(settings_.initialize_retry_delay_s));
  }
}

bool ConnectionPool::ConnectPrimary(int timeout_seconds, std::u16string* error_text) {
  // The driver manager may hand back a pooled session whose server went away while it lay
  // idle, or one that failed while the server was down; the primary item is the pool's
  // proof that the database is there, so it must answer. After a dead session every
  // session pooled so far is retired, and the next try opens a fresh one.
  const int stale_limit = std::max(1, pool_limit()) + 1;
  for (int i = 0; i <= stale_limit; ++i) {
    if (!primary_->ConnectToDB(timeout_seconds, &connect_error_slot_, error_text)) return false;
    if (primary_->ValidateConnection(&connect_error_slot_)) return true;
    // Disconnecting may park the dead session in the cache; the retirement that follows clears the
    // cache, so the next try does not get it back.
    primary_->DisconnectFromDB();
    ConnectionItem::RetirePooledSessions();
  }
  return false;
}

bool ConnectionPool::PostConnectWork(bool reinitializing, int msde_limit) {
  // Zero means no special limit. The server is queried only when the limit would really go down:
  // with msde_limit 5 a pool of 20 may shrink to 5, while a pool of 3 is left alone without a
  // query.
  if (msde_limit != 0 && msde_limit < pool_limit() && IsMSDE(*primary_)) pool_limit_.store(msde_limit);
  primary_->set_connected(true);
  // A pool that comes back keeps its semaphore and is topped up, which returns the counts that
  // failed GetConnection calls left taken. The first start, or one after which no semaphore exists
  // yet, sets it up from the limit.
  if (reinitializing && semaphore_created_) {
    for (int i = 0; i < pool_limit(); ++i) semaphore_.Release();  // beyond the maximum: refused
  } else {
    if (pool_limit() <= 0) {
      LogResource(vex::kLogLevelWarning, kEventNoSemaphore, "ConnectionPool::PostConnectWork()");
      return false;
    }
    semaphore_.Reset(pool_limit());
    semaphore_created_ = true;
  }
  {
    std::lock_guard lock(stats_mutex_);
    stats_.pool_start_time = clock_.UnixSeconds();
  }
  // Set only once the semaphore is ready, because GetConnection checks the flag without taking
  // pool_mutex_ and goes straight on to wait on the semaphore.
  initialized_.store(true, std::memory_order_release);
  LogResource(vex::kLogLevelDebug, kEventUsingPool, "ConnectionPool::PostConnectWork()", pool_limit());
  WriteEnvironmentReport();
  return true;
}

// Exchanges server and partner, so "A with partner B" becomes "B with partner A", and a later
// failure can switch back the same way. Returns false, leaving the string alone, when it does not
// parse into the two or when both name the same server and port.
bool ConnectionPool::SwitchToFailoverPartner() {
  // Held throughout because the string is read, rebuilt and replaced as one step; nothing called
  // in between may lock stats_mutex_.
  std::lock_guard lock(stats_mutex_);
  const vex::SecretText16 current = vex::SecretUtf16(connection_string_.view());
  std::u16string server, partner;
  int server_port = 0, partner_port = 0;
  if (!ParseServerAndPartner(current.view(), server, server_port, partner, partner_port)) return false;
  if (server == partner && server_port == partner_port) return false;
  vex::SecretText16 swapped = tsql::SetServerName(current.view(), partner, partner_port);
  swapped = tsql::SetFailoverServerName(swapped.view(), server, server_port);
  connection_string_ = vex::SecretUtf8(swapped.view());
  const std::string shown = ConnectionItem::SuppressPassword(connection_string_.view());
  vex::LogMessage(vex::kLogLevelInfo, "{%s} Trying the failover partner: %s",
                  "ConnectionPool::SwitchToFailoverPartner", shown.c_str());
  return true;
}

bool ConnectionPool::ValidatePool() {
  std::lock_guard pool_lock(pool_mutex_);
  if (initialized()) {
    const bool valid = primary_ && primary_->ValidateConnection(nullptr);
    // Only the flag is cleared. The primary item stays until InitializePool replaces it or
    // ReleasePool drops it.
    if (!valid) initialized_.store(false, std::memory_order_release);
    return valid;
  }
  LogResource(vex::kLogLevelDebug, kEventNotInitialized, "ConnectionPool::ValidatePool");
  return false;
}

bool ConnectionPool::ReInitializePool() {
  static const char* kFunction = "ConnectionPool::ReInitializePool";
  std::unique_lock pool_lock(pool_mutex_, std::defer_lock);
  // Gives up after the time-out, so that callers do not queue without end behind another thread's
  // slow set-up.
  if (!pool_lock.try_lock_for(std::chrono::seconds(settings_.reinitialize_timeout_s))) {
    LogResource(vex::kLogLevelInfo, kEventReinitializeTimedOut, kFunction);
    return false;
  }
  if (initialized()) {
    if (primary_ && primary_->ValidateConnection(nullptr)) {
      LogResource(vex::kLogLevelInfo, kEventValidSkipped, kFunction);
      return true;
    }
    if (!primary_) {
      try {
        std::lock_guard lock(stats_mutex_);
        primary_ = std::make_unique<ConnectionItem>(connection_string_.view(), user_id_, clock_, this);
      } catch (const std::bad_alloc&) {
        LogResource(vex::kLogLevelInfo, kEventNoPrimaryItem, kFunction);
        return false;
      }
    }
    // The pool is still marked as up, so only the primary item is connected again; the semaphore
    // is left as it is, because items may be in use.
    if (ConnectPrimary(static_cast<int>(settings_.reinitialize_timeout_s), nullptr)) {
      primary_->set_connected(true);
      initialized_.store(true, std::memory_order_release);
      return true;
    }
    primary_.reset();
    ReleasePool(true);
    char16_t text[256];
    vex::FormatTo(text, 256, u"%s:  Couldn't create Primary connection.  Connection pool re-initialized failed.",
                  u"ConnectionPool::ReInitializePool");
    vex::LogMessageW(
        vex::ThrottledLogLevel(clock_, &reinitialize_slot_, vex::kLogLevelInfo, vex::kLogLevelTrace), u"%s",
        text);
    RecordError(-1, text);
    return false;
  }
  vex::LogMessage(
      vex::ThrottledLogLevel(clock_, &reinitialize_slot_, vex::kLogLevelInfo, vex::kLogLevelTrace),
      "%s:  Connection Pool is being reinitialized", kFunction);
  // InitializePool assigns its argument to connection_string_, so it is given a copy and not a
  // view of that same member. The 0 for the MSDE limit keeps the current pool limit from being
  // lowered again.
  const vex::SecretText current = connection_string();
  return InitializePool(pool_limit(), current.view(), 0, nullptr, true, true);
}

bool ConnectionPool::ReleasePool(bool force) {
  Trace("Entering ConnectionPool::ReleasePool()");
  std::lock_guard pool_lock(pool_mutex_);
  int count = 0;
  // With two references a plain release leaves one and the pool stays up; with one or none the
  // count is 0 and the pool is dropped. Forcing skips the count and drops it for all users.
  if (!force) count = std::max(0, reference_count_.load() - 1);
  reference_count_.store(count);
  if (count == 0) {
    Trace("...Dropping pool");
    if (primary_) primary_->DisconnectFromDB();
    primary_.reset();
    initialized_.store(false, std::memory_order_release);
  }
  Trace("Exiting ConnectionPool::ReleasePool()");
  return true;
}

void ConnectionPool::RecordCommand(std::uint32_t start_tick, bool failed, std::int32_t error_code) {
  // A negative tick difference is counted as 0, so the total never goes down.
  const std::int32_t elapsed = std::max<std::int32_t>(0, vex::TickDiff(clock_.Ticks(), start_tick));
  const std::int64_t now = failed ? clock_.UnixSeconds() : 0;
  std::lock_guard lock(stats_mutex_);
  stats_.command_time_total_ms += elapsed;
  ++stats_.command_count;
  if (failed) {
    ++stats_.error_count;
    stats_.last_error_code = error_code;
    stats_.last_error_time = now;
  }
}

void ConnectionPool::RecordError(std::int32_t error_code, std::u16string_view text) {
  // The clock is read before the lock is taken, which keeps the locked part short.
  const std::int64_t now = clock_.UnixSeconds();
  std::lock_guard lock(stats_mutex_);
  ++stats_.error_count;
  stats_.last_error_code = error_code;
  // Longer texts are cut to the first 254 UTF-16 units.
  stats_.last_error_text.assign(text.substr(0, std::min(text.size(), kMaxErrorText)));
  stats_.last_error_time = now;
}

// True only for SQL Server whose version text contains "Desktop Engine". Whatever goes wrong gives
// false, which leaves the pool limit as it was.
bool ConnectionPool::IsMSDE(ConnectionItem& item) {
  if (item.dbms_type() != DbmsType::kSqlServer || item.connection() == nullptr) return false;
  if (item.connection()->DbmsName() != "Microsoft SQL Server") return false;
  std::unique_ptr<odbc::Statement> statement;
  if (!item.connection()->NewStatement(statement)) {
    RecordError(-1, u"ConnectionPool::IsMSDE: Create command failed - ffffffffffffffff.");
    return false;
  }
  auto result = statement->Execute("select @@version", {});
  std::vector<odbc::Column> columns;
  std::vector<std::vector<odbc::Value>> rows;
  // FetchAll runs only after a successful Execute, and its outcome replaces result, so the summary
  // below describes whichever of the two failed.
  if (!result || !(result = statement->FetchAll(columns, rows))) {
    const std::string diagnostic = result.Summary();
    vex::LogEvent(vex::kLogLevelWarning, 0xAFFF61A8, "{%s} ODBC error - %s", "ConnectionPool::IsMSDE",
                  diagnostic.c_str());
    return false;
  }
  if (rows.empty() || rows[0].empty()) return false;
  // The version may arrive as narrow or wide text, so both forms are searched.
  if (const auto* text = std::get_if<std::string>(&rows[0][0])) return text->find("Desktop Engine") != std::string::npos;
  if (const auto* wide = std::get_if<std::u16string>(&rows[0][0])) {
    return wide->find(u"Desktop Engine") != std::u16string::npos;
  }
  return false;
}

void ConnectionPool::WriteEnvironmentReport() {
  std::string server, version, database;
  DbmsType kind = DbmsType::kOther;
  if (primary_ && primary_->connection() != nullptr) {
    server = primary_->connection()->DbmsName();
    version = primary_->connection()->DbmsVersion();
    kind = primary_->dbms_type();
  }
  std::string host;
  {
    // Locked only while the entries are copied out; Statistics() below takes the same mutex.
    std::lock_guard lock(stats_mutex_);
    host = EntryValue(connection_string_.view(), {"server", "data source", "dsn"});
    database = EntryValue(connection_string_.view(), {"database", "initial catalog", "dsn"});
  }
  const PoolStatistics stats = Statistics();
  vex::LogMessage(vex::kLogLevelInfo, "[ENV] Database server: %s %s on %s", server.c_str(), version.c_str(),
                  host.empty() ? "(embedded)" : host.c_str());
  vex::LogMessage(vex::kLogLevelInfo, "[ENV] Database: %s, kind %s, pool limit %d", database.c_str(),
                  KindName(kind), pool_limit());
  vex::LogMessage(vex::kLogLevelInfo, "[ENV] Database connections requested: %I64d, slow waits: %I64d",
                  static_cast<long long>(stats.connections_requested),
                  static_cast<long long>(stats.slow_waits));
}

}  // namespace database
