#include "database/connection_item.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>
#include <string>
#include <utility>

#include "common/ascii.h"
#include "common/text_format.h"
#include "common/utf.h"
#include "database/db_config.h"
#include "database/odbc_connection_string.h"
#include "database/odbc_environment.h"
#include "logging/message_text.h"

namespace database {
namespace {

constexpr std::uint32_t kEventFailedToConnect = 0xAFFF6231;  // 25137
constexpr std::uint32_t kEventDatabaseError = 0xAFFF61A8;

// The driver names are settings read once per process: every request makes an item.
const OdbcDriverNames& DriverNames() {
  static const OdbcDriverNames names = OdbcDriverNames::Read();
  return names;
}

// Generation of the driver manager's pooled sessions; see RetirePooledSessions.
std::atomic<std::uint32_t> g_session_generation{0};

// Open server sessions that items gave back, kept for the next item with the same ODBC
// connection string. The driver manager's own pool opens new text converters on every
// connect it serves from the pool and never closes them (about 13 KB a request with
// unixODBC 2.3.11), so sessions are reused here without a new connect. A session lies
// idle at most kIdleLimit; the cache is never destroyed, so no session outlives its
// environment at exit.
class SessionCache {
 public:
  static SessionCache& Instance() {
    static auto* cache = new SessionCache();
    return *cache;
  }

  std::unique_ptr<quillet::odbc::Connection> Take(std::string_view key) {
    std::vector<Entry> expired;
    std::unique_ptr<quillet::odbc::Connection> found;
    {
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (now - it->since > kIdleLimit) {
          expired.push_back(std::move(*it));
          it = entries_.erase(it);
        } else if (!found && it->key.view() == key) {
          found = std::move(it->connection);
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    Close(expired);
    return found;
  }

  // False when the cache is full; the caller closes the session itself then.
  bool Put(std::string_view key, std::shared_ptr<quillet::odbc::Environment> environment,
           std::unique_ptr<quillet::odbc::Connection>& connection) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxSessions) return false;
    entries_.push_back(Entry{vex::SecretText(key), std::move(environment), std::move(connection),
                             std::chrono::steady_clock::now()});
    return true;
  }

  void Clear() {
    std::vector<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(entries_);
    }
    Close(all);
  }

 private:
  static constexpr auto kIdleLimit = std::chrono::seconds(120);
  static constexpr std::size_t kMaxSessions = 64;

  struct Entry {
    vex::SecretText key;  // the ODBC connection string, with the password
    std::shared_ptr<quillet::odbc::Environment> environment;
    std::unique_ptr<quillet::odbc::Connection> connection;
    std::chrono::steady_clock::time_point since;
  };

  static void Close(std::vector<Entry>& entries) {
    for (Entry& e : entries) {
      if (e.connection) (void)e.connection->Disconnect();
      e.connection.reset();
      e.key.Clear();
    }
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string DiagnosticText(const quillet::odbc::OdbcResult& result) {
  std::string text = result.Summary();
  return text.empty() ? std::string("no diagnostic record") : text;
}

}  // namespace

ConnectionItem::ConnectionItem(std::string_view connection_string, std::string user_id)
    : connection_string_(connection_string), user_id_(std::move(user_id)) {
  dbms_type_ = DbmsTypeOfProvider(ProviderOf(connection_string_.view()));
}

ConnectionItem::~ConnectionItem() { DisconnectFromDB(); }

const char* ConnectionItem::validation_statement() const {
  return dbms_type_ == DbmsType::kDb2 ? "values 0" : "select 0";
}

bool ConnectionItem::ConnectToDB(int timeout_seconds, vex::LogThrottleSlot* slot, std::u16string* error_text) {
  static const char* kFunction = "ConnectionItem::ConnectToDB";
  DisconnectFromDB();
  if (!environment_) environment_ = OdbcEnvironment();
  auto& environment = environment_;
  if (!environment) {
    vex::LogEvent(2, kEventDatabaseError, "{%s}: Create connection instance failed - %I64x. ", kFunction,
                  static_cast<long long>(-1));
    return false;
  }
  vex::SecretText odbc = ToOdbcConnectionString(connection_string_.view(), DriverNames());
  // Drivers ignore an entry they do not know; the driver manager pools by the whole string.
  if (const std::uint32_t generation = g_session_generation.load(); generation != 0 && environment->pooling()) {
    if (!odbc.empty() && odbc.view().back() != ';') odbc.Append(';');
    odbc.Append({"PoolGeneration=", std::to_string(generation), ";"});
  }
  session_key_generation_ = g_session_generation.load();
  if (environment->pooling()) connection_ = SessionCache::Instance().Take(odbc.view());
  if (connection_) {
    session_key_ = std::move(odbc);
    connected_ = true;
    if (dbms_type_ == DbmsType::kDb2) SetDb2SchemaOwner();
    return true;
  }
  auto result = environment->Connect(odbc.view(), timeout_seconds, connection_);
  if (result && environment->pooling()) session_key_ = std::move(odbc);
  if (!result) {
    connection_.reset();
    const std::string shown = SuppressPassword(connection_string_.view());
    const std::string format = vex::LoadMessageText(kEventFailedToConnect);
    vex::LogEvent(2, kEventFailedToConnect, format.c_str(), kFunction, shown.c_str());
    const std::string diagnostic = DiagnosticText(result);
    vex::LogEvent(vex::ThrottledLogLevel(slot, 2, 6), kEventDatabaseError, "{%s} ODBC error - %s", kFunction,
                  diagnostic.c_str());
    if (error_text != nullptr) {
      std::u16string described;
      vex::Utf8ToUtf16Replacing(diagnostic, described);
      *error_text += described;
      for (const auto& d : result.diagnostics) {
        char16_t entry[96];
        std::u16string state;
        vex::Utf8ToUtf16Replacing(d.sql_state, state);
        vex::FormatTo(entry, 96, u" SQLSTATE %s NativeError=%d", state.c_str(), static_cast<int>(d.native_error));
        *error_text += entry;
      }
    }
    return false;
  }
  connected_ = true;
  if (dbms_type_ == DbmsType::kDb2) SetDb2SchemaOwner();
  return true;
}

void ConnectionItem::RetirePooledSessions() {
  g_session_generation.fetch_add(1);
  SessionCache::Instance().Clear();
}

bool ConnectionItem::DisconnectFromDB() {
  if (!connection_) return true;
  bool ok = true;
  const bool reusable = !session_key_.empty() && connection_->connected() &&
                        session_key_generation_ == g_session_generation.load();
  if (reusable && SessionCache::Instance().Put(session_key_.view(), environment_, connection_)) {
    // parked for the next item
  } else if (connection_->connected()) {
    auto result = connection_->Disconnect();
    if (!result) {
      const std::string diagnostic = DiagnosticText(result);
      vex::LogEvent(2, kEventDatabaseError, "{%s} ODBC error - %s", "ConnectionItem::DisconnectFromDB",
                    diagnostic.c_str());
      ok = false;
    }
  }
  connection_.reset();
  session_key_.Clear();
  connected_ = false;
  return ok;
}

bool ConnectionItem::ValidateConnection(vex::LogThrottleSlot* slot) {
  static const char* kFunction = "ConnectionItem::ValidateConnection";
  if (!connection_) {
    vex::LogEvent(vex::ThrottledLogLevel(slot, 2, 6), kEventDatabaseError, "%s: no open connection", kFunction);
    return false;
  }
  auto result = connection_->ExecuteDirect(validation_statement());
  if (!result) {
    const std::string diagnostic = DiagnosticText(result);
    vex::LogEvent(vex::ThrottledLogLevel(slot, 2, 6), kEventDatabaseError, "ODBC Error in %s - %s", kFunction,
                  diagnostic.c_str());
    return false;
  }
  return true;
}

void ConnectionItem::SetDb2SchemaOwner() {
  const std::u16string wide_schema = DbConfig::Instance().getDB2Schema();
  if (wide_schema.empty()) return;
  std::string schema;
  vex::Utf16ToUtf8Replacing(wide_schema, schema);
  if (schema == vex::AsciiUpper(user_id_.substr(0, 100))) return;  // DB2's default schema is the user's
  // The schema is a setting, written into the statement as a quoted literal.
  std::string quoted;
  for (char c : schema) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  const std::string statements[] = {"SET CURRENT SCHEMA '" + quoted + "'",
                                    "SET CURRENT PATH 'SYSIBM','SYSFUN','SYSPROC','" + quoted + "'"};
  for (const auto& sql : statements) {
    auto result = connection_->ExecuteDirect(sql);
    if (!result) {
      const std::string diagnostic = DiagnosticText(result);
      const std::string shown = SuppressPassword(connection_string_.view());
      vex::LogEvent(2, kEventDatabaseError, "{%s} ODBC error - %s (connection string - %s)", "SetDb2SchemaOwner",
                    diagnostic.c_str(), shown.c_str());
      return;
    }
  }
}

std::string ConnectionItem::SuppressPassword(std::string_view connection_string) {
  // Every pwd= or password= entry loses its value, wherever it stands and however its key
  // is spelt; the rest of the string stays as it was.
  std::string out;
  out.reserve(connection_string.size());
  std::size_t start = 0;
  for (;;) {
    std::size_t end = connection_string.find(';', start);
    const bool last = end == std::string_view::npos;
    if (last) end = connection_string.size();
    std::string_view entry = connection_string.substr(start, end - start);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = Trim(entry.substr(0, eq));
      if (vex::EqualsIgnoreAsciiCase(key, "pwd") || vex::EqualsIgnoreAsciiCase(key, "password")) {
        entry = entry.substr(0, eq + 1);
      }
    }
    out += entry;
    if (last) break;
    out += ';';
    start = end + 1;
  }
  return out;
}

}  // namespace database
