/*
 * Opens, checks and closes a single ODBC session for the pool. Connecting turns the ADO-form
 * string into an ODBC one, looks in the process-wide session cache under that exact string, and
 * makes a new connect only on a miss. Disconnecting goes the other way: it parks the session under
 * the string it was opened with, or closes it when it may not be reused. With pooling on, a
 * process-wide generation number, added to the string and remembered by the item, keeps sessions
 * from before a retirement out of both paths. Where a log line shows the connection string,
 * SuppressPassword has first emptied its password entries.
 */
#include "database/connection_item.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/text_format.h"
#include "common/utf.h"
#include "database/connection_pool.h"
#include "database/db_config.h"
#include "database/error_report.h"
#include "database/odbc_connection_string.h"
#include "database/odbc_environment.h"
#include "database/session_cache.h"
#include "database/sql_error_class.h"
#include "logging/message_text.h"

namespace database {
namespace {

constexpr std::uint32_t kEventFailedToConnect = 0xAFFF6231;  // 25137
constexpr std::uint32_t kEventDatabaseError = 0xAFFF61A8;

// The driver names are settings read once per process: every request makes an item.
const OdbcDriverNames& DriverNames() {
  // A function-local static is initialised once, even when threads race to the first call; a later
  // change of the settings is not seen until the process restarts.
  static const OdbcDriverNames names = OdbcDriverNames::Read();
  return names;
}

// Generation of the driver manager's pooled sessions; see RetirePooledSessions.
std::atomic<std::uint32_t> g_session_generation{0};

// Returns a view into the caller's text, so it is valid only as long as that text; input of
// nothing but blanks gives an empty view.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string DiagnosticText(const odbc::OdbcResult& result) {
  std::string text = result.Summary();
  return text.empty() ? std::string("no diagnostic record") : text;
}

}  // namespace

// Opens nothing: the type is worked out from the provider entry here, and later picks the
// validation statement and decides whether the DB2 schema is set.
ConnectionItem::ConnectionItem(std::string_view connection_string, std::string user_id, vex::Clock& clock,
                               ConnectionPool* pool)
    : clock_(clock), pool_(pool), connection_string_(connection_string), user_id_(std::move(user_id)) {
  dbms_type_ = DbmsTypeOfProvider(ProviderOf(connection_string_.view()));
}

// An item dropped without an explicit disconnect still parks or closes its session here.
ConnectionItem::~ConnectionItem() { DisconnectFromDB(); }

const char* ConnectionItem::validation_statement() const {
  return dbms_type_ == DbmsType::kDb2 ? "values 0" : "select 0";
}

bool ConnectionItem::ConnectToDB(int timeout_seconds, vex::LogThrottleSlot* slot, std::u16string* error_text) {
  static const char* kFunction = "ConnectionItem::ConnectToDB";
  // On an item that is already connected this may park its session, and the lookup below can then
  // hand back the very same one. Getting a fresh session therefore takes RetirePooledSessions
  // first.
  DisconnectFromDB();
  if (!environment_) environment_ = OdbcEnvironment();
  auto& environment = environment_;
  if (!environment) {
    vex::LogEvent(vex::kLogLevelWarning, kEventDatabaseError,
                  "{%s}: Create connection instance failed - %I64x. ", kFunction, static_cast<long long>(-1));
    return false;
  }
  vex::SecretText odbc = ToOdbcConnectionString(connection_string_.view(), DriverNames());
  // Drivers ignore an entry they do not know; the driver manager pools by the whole string.
  if (const std::uint32_t generation = g_session_generation.load(); generation != 0 && environment->pooling()) {
    // At generation 2 a string ending in "Database=cfg" becomes "Database=cfg;PoolGeneration=2;".
    // At generation 0, or without pooling, the string stays as it is.
    if (!odbc.empty() && odbc.view().back() != ';') odbc.Append(';');
    odbc.Append({"PoolGeneration=", std::to_string(generation), ";"});
  }
  // Kept so that DisconnectFromDB can tell whether sessions were retired while this one was in
  // use.
  session_key_generation_ = g_session_generation.load();
  if (environment->pooling()) connection_ = SessionCache::Process().Take(odbc.view());
  if (connection_) {
    session_key_ = std::move(odbc);
    connected_ = true;
    // A cached session gets the schema as a new one does. The call returns nothing, so a failure
    // there is logged but the connect still counts as made.
    if (dbms_type_ == DbmsType::kDb2) SetDb2SchemaOwner();
    return true;
  }
  auto result = environment->Connect(odbc.view(), timeout_seconds, connection_);
  // The key is moved only after Connect has read the string. Without pooling it stays empty, which
  // makes DisconnectFromDB close the session instead of parking it.
  if (result && environment->pooling()) session_key_ = std::move(odbc);
  if (!result) {
    connection_.reset();
    ReportConnectFailure(result, slot, error_text);
    return false;
  }
  connected_ = true;
  if (dbms_type_ == DbmsType::kDb2) SetDb2SchemaOwner();
  return true;
}

// Writes two warnings that are not throttled, then the full report through the slot. RecordError
// locks the pool's stats_mutex_, so ConnectToDB must not be called by a thread holding that mutex.
void ConnectionItem::ReportConnectFailure(const odbc::OdbcResult& result, vex::LogThrottleSlot* slot,
                                          std::u16string* error_text) {
  static const char* kFunction = "ConnectionItem::ConnectToDB";
  const std::string shown = SuppressPassword(connection_string_.view());
  const std::uint32_t hresult = HResultOf(ClassifyDiagnostics(result.diagnostics));
  vex::LogEvent(vex::kLogLevelWarning, kEventDatabaseError,
                "{%s}: Opening connection failed - %I64x (connection string - %hs).", kFunction,
                static_cast<unsigned long long>(hresult), shown.c_str());
  const std::string format = vex::LoadMessageText(kEventFailedToConnect);
  vex::LogEvent(vex::kLogLevelWarning, kEventFailedToConnect, format.c_str(), kFunction, shown.c_str());

  const odbc::Diagnostic* leading = LeadingDiagnostic(result.diagnostics);
  std::u16string description, source;
  vex::Utf8ToUtf16Replacing(leading != nullptr ? leading->message : DiagnosticText(result), description);
  vex::Utf8ToUtf16Replacing(std::string(ProviderOf(connection_string_.view())), source);
  const std::u16string report =
      ErrorReportText(u"ConnectionItem::ConnectToDB", hresult, source, description, u"");
  vex::LogEventW(vex::ThrottledLogLevel(clock_, slot, vex::kLogLevelWarning, vex::kLogLevelTrace),
                 kEventDatabaseError, u"%s", report.c_str());
  if (pool_ != nullptr) pool_->RecordError(static_cast<std::int32_t>(hresult), report);

  // The text is appended, so the tries of a retry loop collect in one string. A record adds, for
  // example, " SQLSTATE 08001 NativeError=17" after the description.
  if (error_text != nullptr) {
    *error_text += description;
    for (const auto& d : result.diagnostics) {
      char16_t entry[96];
      std::u16string state;
      vex::Utf8ToUtf16Replacing(d.sql_state, state);
      vex::FormatTo(entry, 96, u" SQLSTATE %s NativeError=%d", state.c_str(),
                    static_cast<int>(d.native_error));
      *error_text += entry;
    }
  }
}

void ConnectionItem::RetirePooledSessions() {
  // The generation goes up before the cache is cleared: items still holding older sessions then
  // fail the generation check and close them. The other way round, an old session could be parked
  // just after the clear.
  g_session_generation.fetch_add(1);
  SessionCache::Process().Clear();
}

bool ConnectionItem::DisconnectFromDB() {
  if (!connection_) return true;
  bool ok = true;
  // Reuse needs a key, a session the driver still reports as connected, and an unchanged
  // generation; a session opened at generation 1 is closed once the counter stands at 2.
  const bool reusable = !session_key_.empty() && connection_->connected() &&
                        session_key_generation_ == g_session_generation.load();
  // When Put refuses, connection_ must still hold the session, because the next branch uses it to
  // disconnect.
  if (reusable && SessionCache::Process().Put(session_key_.view(), environment_, connection_)) {
    // parked for the next item
  } else if (connection_->connected()) {
    auto result = connection_->Disconnect();
    if (!result) {
      const std::string diagnostic = DiagnosticText(result);
      vex::LogEvent(vex::kLogLevelWarning, kEventDatabaseError, "{%s} ODBC error - %s",
                    "ConnectionItem::DisconnectFromDB", diagnostic.c_str());
      ok = false;
    }
  }
  // Reached after a failed close as well, so the item ends up empty and ready for another
  // ConnectToDB.
  connection_.reset();
  session_key_.Clear();
  connected_ = false;
  return ok;
}

bool ConnectionItem::ValidateConnection(vex::LogThrottleSlot* slot) {
  static const char* kFunction = "ConnectionItem::ValidateConnection";
  if (!connection_) {
    vex::LogEvent(vex::ThrottledLogLevel(clock_, slot, vex::kLogLevelWarning, vex::kLogLevelTrace),
                  kEventDatabaseError, "%s: no open connection", kFunction);
    return false;
  }
  // Only the success of the statement counts; its result is not looked at.
  auto result = connection_->ExecuteDirect(validation_statement());
  if (!result) {
    // The driver's SQLSTATE stands where a COM result would.
    const odbc::Diagnostic* leading = LeadingDiagnostic(result.diagnostics);
    // HY000 is ODBC's general error state, used when the driver left no record to quote.
    const std::string state = leading != nullptr ? leading->sql_state : std::string("HY000");
    const std::string description = leading != nullptr ? leading->message : DiagnosticText(result);
    std::string message;
    vex::Utf16ToUtf8Replacing(HResultMessage(HResultOf(ClassifyDiagnostics(result.diagnostics))), message);
    vex::LogEvent(vex::ThrottledLogLevel(clock_, slot, vex::kLogLevelWarning, vex::kLogLevelTrace),
                  kEventDatabaseError, "COM Error %s in %s - %s - %s", state.c_str(), kFunction,
                  description.c_str(), message.c_str());
    return false;
  }
  return true;
}

// Needs an open connection_, so ConnectToDB calls it only after a session has been taken or made.
void ConnectionItem::SetDb2SchemaOwner() {
  const std::u16string wide_schema = DbConfig::Instance().getDB2Schema();
  if (wide_schema.empty()) return;
  std::string schema;
  vex::Utf16ToUtf8Replacing(wide_schema, schema);
  // The user id is cut to 100 characters and upper-cased, the setting is compared as written: user
  // "app" matches the schema "APP" but not "app", for which the statements are run.
  if (schema == vex::AsciiUpper(user_id_.substr(0, 100))) return;  // DB2's default schema is the user's
  // The schema is a setting, written into the statement as a quoted literal.
  std::string quoted;
  // A quote inside the name is doubled so that it does not end the literal: O'Neil becomes
  // O''Neil.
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
      vex::LogEvent(vex::kLogLevelWarning, kEventDatabaseError,
                    "{%s} ODBC error - %s (connection string - %s)", "SetDb2SchemaOwner", diagnostic.c_str(),
                    shown.c_str());
      // The first failure ends the work, so the path is not set when the schema could not be; the
      // session stays open.
      return;
    }
  }
}

// "uid=app;PWD=x;database=cfg" gives "uid=app;PWD=;database=cfg". An entry without '=' is copied
// whole, and a closing ';' is kept because the empty piece after it counts as the last entry.
std::string ConnectionItem::SuppressPassword(std::string_view connection_string) {
  // Every pwd= or password= entry loses its value, wherever it stands and however its key
  // is spelt; the rest of the string stays as it was.
  std::string out;
  // Text is only ever left out, so the input's size is enough for the result.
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
