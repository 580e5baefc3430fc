/*
 * Wraps ODBC handles and moves values between C++ and the driver. Environment::Create makes the
 * root handle, Connect opens a Connection on it, and NewStatement gives a Statement that executes
 * SQL and then yields columns and rows. Execute copies parameters into buffers the Statement owns,
 * because the driver keeps their addresses; Fetch reads results back column by column through
 * GetValue. The wrappers hold raw handles, so statements have to go before their connection
 * disconnects, and connections before their environment. Failures travel as OdbcResult, whose
 * diagnostics are copied from the handle at once.
 */
#include "platform/odbc/odbc.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "common/secret_text.h"
#include "common/secure_memory.h"
#include "common/utf.h"

namespace odbc {
namespace {

std::string ToUtf8(const SQLWCHAR* text, std::size_t units) {
  std::string out;
  vex::Utf16ToUtf8Replacing(std::u16string_view(reinterpret_cast<const char16_t*>(text), units), out);
  return out;
}

// ODBC takes non-const pointers even for input text, hence the non-const references.
SQLWCHAR* W(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }
SQLWCHAR* W(vex::SecretText16& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// SQL_NO_DATA counts as success, since ODBC 3 reports it for an UPDATE or DELETE that touched no
// row; who needs the difference looks at `code`. Diagnostics have to be read here, before another
// call on the same handle discards them or the handle is freed.
OdbcResult Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  OdbcResult result;
  result.code = rc;
  result.ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
  if (!result.ok && handle != nullptr) result.diagnostics = ReadDiagnostics(type, handle);
  return result;
}

// For errors met when there is no handle to ask for diagnostics.
OdbcResult Failure(std::string state, std::string message) {
  OdbcResult result;
  result.ok = false;
  result.code = SQL_ERROR;
  result.diagnostics.push_back(Diagnostic{std::move(state), 0, std::move(message)});
  return result;
}

// Groups SQL types by the C type GetValue reads them with. Dates share the timestamp kind, and a
// type not listed, such as a time or a GUID, becomes kOther and is read as text.
ColumnKind KindOf(SQLSMALLINT type) {
  switch (type) {
    case SQL_INTEGER:
      return ColumnKind::kInteger;
    case SQL_SMALLINT:
    case SQL_TINYINT:
      return ColumnKind::kSmallInt;
    case SQL_BIGINT:
      return ColumnKind::kBigInt;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return ColumnKind::kDouble;
    case SQL_BIT:
      return ColumnKind::kBit;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return ColumnKind::kTimestamp;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return ColumnKind::kDecimal;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return ColumnKind::kWideText;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      return ColumnKind::kText;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return ColumnKind::kBinary;
    default:
      return ColumnKind::kOther;
  }
}

// Reads a long value in pieces (text or binary).
OdbcResult GetLongData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, std::vector<std::uint8_t>& data,
                       bool* is_null) {
  data.clear();
  *is_null = false;
  // For character types the driver ends every piece with a terminator, which takes room in the
  // chunk but is not part of the value.
  const std::size_t terminator = c_type == SQL_C_WCHAR ? sizeof(SQLWCHAR) : c_type == SQL_C_CHAR ? 1 : 0;
  std::uint8_t chunk[4096];
  for (;;) {
    SQLLEN indicator = 0;
    // Each call continues where the last one stopped, and the indicator tells the bytes left
    // before that call. A text of 10000 bytes arrives as 4094, 4094 and 1812 bytes when SQLWCHAR
    // has two bytes.
    SQLRETURN rc = SQLGetData(stmt, column, c_type, chunk, sizeof(chunk), &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return Check(rc, SQL_HANDLE_STMT, stmt);
    if (indicator == SQL_NULL_DATA) {
      *is_null = true;
      break;
    }
    std::size_t got;
    // The chunk was cut: the indicator gives the remaining total or SQL_NO_TOTAL, not what was
    // written, so the count comes from the chunk size. SQL_SUCCESS_WITH_INFO with a smaller
    // indicator is some other warning, and the indicator is then the true length.
    if (rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) >= sizeof(chunk) - terminator)) {
      got = sizeof(chunk) - terminator;
      if (c_type == SQL_C_WCHAR) got -= got % sizeof(SQLWCHAR);
    } else {
      got = static_cast<std::size_t>(indicator);
    }
    data.insert(data.end(), chunk, chunk + got);
    // SQL_SUCCESS marks the last piece; after SQL_SUCCESS_WITH_INFO the loop asks again and may
    // get SQL_NO_DATA.
    if (rc == SQL_SUCCESS) break;
  }
  // The chunk held column data and would otherwise stay behind on the stack.
  vex::SecureZero(chunk, sizeof(chunk));
  return {};
}

// Reads one column of the current row. NULL is known from the indicator alone, since the buffer
// then keeps its initial 0. Fixed-size C types need no buffer length, which is why several calls
// pass 0.
OdbcResult GetValue(SQLHSTMT stmt, SQLUSMALLINT column, ColumnKind kind, Value& value) {
  SQLLEN indicator = 0;
  SQLRETURN rc;
  switch (kind) {
    case ColumnKind::kInteger:
    case ColumnKind::kSmallInt: {
      SQLINTEGER v = 0;
      // Both integer kinds are read as 32 bits; a SMALLINT or TINYINT always fits the 16 bits it
      // is narrowed to below.
      rc = SQLGetData(stmt, column, SQL_C_SLONG, &v, 0, &indicator);
      if (!SQL_SUCCEEDED(rc)) return Check(rc, SQL_HANDLE_STMT, stmt);
      if (indicator == SQL_NULL_DATA) {
        value = std::monostate{};
      } else if (kind == ColumnKind::kSmallInt) {
        value = static_cast<std::int16_t>(v);
      } else {
        value = static_cast<std::int32_t>(v);
      }
      return {};
    }
    case ColumnKind::kBigInt: {
      SQLBIGINT v = 0;
      rc = SQLGetData(stmt, column, SQL_C_SBIGINT, &v, 0, &indicator);
      if (!SQL_SUCCEEDED(rc)) return Check(rc, SQL_HANDLE_STMT, stmt);
      value = indicator == SQL_NULL_DATA ? Value{} : Value{static_cast<std::int64_t>(v)};
      return {};
    }
    case ColumnKind::kDouble: {
      double v = 0;
      rc = SQLGetData(stmt, column, SQL_C_DOUBLE, &v, 0, &indicator);
      if (!SQL_SUCCEEDED(rc)) return Check(rc, SQL_HANDLE_STMT, stmt);
      value = indicator == SQL_NULL_DATA ? Value{} : Value{v};
      return {};
    }
    case ColumnKind::kBit: {
      unsigned char v = 0;
      rc = SQLGetData(stmt, column, SQL_C_BIT, &v, 0, &indicator);
      if (!SQL_SUCCEEDED(rc)) return Check(rc, SQL_HANDLE_STMT, stmt);
      value = indicator == SQL_NULL_DATA ? Value{} : Value{v != 0};
      return {};
    }
    case ColumnKind::kTimestamp: {
      SQL_TIMESTAMP_STRUCT ts{};
      rc = SQLGetData(stmt, column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof(ts), &indicator);
      if (!SQL_SUCCEEDED(rc)) return Check(rc, SQL_HANDLE_STMT, stmt);
      if (indicator == SQL_NULL_DATA) {
        value = std::monostate{};
      } else {
        value = Timestamp{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.fraction};
      }
      return {};
    }
    case ColumnKind::kBinary: {
      std::vector<std::uint8_t> data;
      bool is_null;
      OdbcResult r = GetLongData(stmt, column, SQL_C_BINARY, data, &is_null);
      if (!r) return r;
      value = is_null ? Value{} : Value{std::move(data)};
      return {};
    }
    // Decimals stay text because a double would round a number of, say, 20 digits. Reading
    // everything as UTF-16 avoids depending on the driver's narrow character set; the narrow kinds
    // are turned into UTF-8 afterwards.
    case ColumnKind::kDecimal:
    case ColumnKind::kText:
    case ColumnKind::kWideText:
    case ColumnKind::kOther:
    default: {
      std::vector<std::uint8_t> data;
      bool is_null;
      OdbcResult r = GetLongData(stmt, column, SQL_C_WCHAR, data, &is_null);
      if (!r) return r;
      if (is_null) {
        value = std::monostate{};
      } else {
        std::u16string text(data.size() / 2, u'\0');
        // The guard keeps memcpy away from the pointer of an empty vector, which may be null.
        if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
        vex::SecureZero(data.data(), data.size());
        if (kind == ColumnKind::kWideText) {
          value = std::move(text);
        } else {
          std::string narrow;
          vex::Utf16ToUtf8Replacing(text, narrow);
          value = std::move(narrow);
        }
      }
      return {};
    }
  }
}

}  // namespace

// Uses the first record, which ODBC ranks as the most important. The form is state, native code,
// message, as in "08001 17 server not found".
std::string OdbcResult::Summary() const {
  if (diagnostics.empty()) return {};
  const Diagnostic& d = diagnostics.front();
  return d.sql_state + " " + std::to_string(d.native_error) + " " + d.message;
}

// Looks through all records, as the state of interest may stand behind a more general one.
bool OdbcResult::HasState(std::string_view state) const {
  for (const auto& d : diagnostics) {
    if (d.sql_state == state) return true;
  }
  return false;
}

std::vector<Diagnostic> ReadDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle) {
  std::vector<Diagnostic> out;
  // Records are numbered from 1, and SQL_NO_DATA ends the list; the bound stops a driver that
  // would go on answering.
  for (SQLSMALLINT i = 1; i < 64; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024];
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, i, state, &native, message, 1024, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    std::size_t units = length < 0 ? 0 : static_cast<std::size_t>(length);
    // The driver reports the full length even when it cut the message: for 3000 characters,
    // `length` is 3000 but the buffer holds 1023 and a terminator.
    if (units > 1023) units = 1023;
    out.push_back(Diagnostic{ToUtf8(state, 5), native, ToUtf8(message, units)});
  }
  return out;
}

// ---- Environment ----

std::shared_ptr<Environment> Environment::Create(bool pooling, OdbcResult* result) {
  // Pooling is switched on for the whole process through a null environment handle, so once is
  // enough, and it has to happen before the environment is allocated below.
  static std::once_flag pooling_once;
  if (pooling) {
    std::call_once(pooling_once, [] {
      SQLSetEnvAttr(SQL_NULL_HENV, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER),
                    SQL_IS_UINTEGER);
    });
  }
  std::shared_ptr<Environment> env(new Environment());
  env->pooling_ = pooling;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env->handle_);
  if (!SQL_SUCCEEDED(rc)) {
    if (result) *result = Failure("HY001", "cannot allocate an ODBC environment");
    return nullptr;
  }
  // The version must be declared before a connection handle is allocated; without it the driver
  // manager refuses with a sequence error. On the failure path, `env` frees the handle after Check
  // has read it.
  rc = SQLSetEnvAttr(env->handle_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(rc)) {
    if (result) *result = Check(rc, SQL_HANDLE_ENV, env->handle_);
    return nullptr;
  }
  if (pooling) {
    // Strict matching reuses a pooled connection only when its connection options and attributes
    // agree with the request. The result is not examined, so a refusal does not stop the creation.
    SQLSetEnvAttr(env->handle_, SQL_ATTR_CP_MATCH, reinterpret_cast<SQLPOINTER>(SQL_CP_STRICT_MATCH), 0);
  }
  if (result) *result = OdbcResult{};
  return env;
}

Environment::~Environment() {
  if (handle_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, handle_);
}

// `connection` is reset first and set only on success, so after a failure it is empty.
OdbcResult Environment::Connect(std::string_view connection_string, int login_timeout_seconds,
                                std::unique_ptr<Connection>& connection) {
  connection.reset();
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, handle_, &dbc);
  if (!SQL_SUCCEEDED(rc)) return Check(rc, SQL_HANDLE_ENV, handle_);
  // Ownership starts here, so each early return below frees the handle. connected_ is still false
  // then, which keeps the destructor from disconnecting what was never connected.
  std::unique_ptr<Connection> conn(new Connection(dbc));
  // Both timeouts have to be set before connecting. SQL_ATTR_CONNECTION_TIMEOUT also limits later
  // requests on the connection, not just the login. Zero or less leaves the driver's defaults.
  if (login_timeout_seconds > 0) {
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_timeout_seconds)), 0);
    SQLSetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_timeout_seconds)), 0);
  }
  vex::SecretText16 wide = vex::SecretUtf16(connection_string);
  SQLWCHAR out[1024];
  SQLSMALLINT out_length = 0;
  rc = SQLDriverConnectW(dbc, nullptr, W(wide), static_cast<SQLSMALLINT>(wide.size()), out, 1024, &out_length,
                         SQL_DRIVER_NOPROMPT);
  vex::SecureZero(out, sizeof(out));  // the completed string, with the password
  // Read while `conn` still holds the handle; returning on failure destroys it.
  OdbcResult result = Check(rc, SQL_HANDLE_DBC, dbc);
  if (!result) return result;
  conn->connected_ = true;
  connection = std::move(conn);
  return result;
}

std::vector<std::string> Environment::Drivers() {
  std::vector<std::string> drivers;
  // The first call starts the list and the later ones continue it; asking for SQL_FETCH_FIRST
  // again would restart it without end.
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLCHAR name[256];
    SQLCHAR attributes[1024];
    SQLSMALLINT name_length = 0, attributes_length = 0;
    SQLRETURN rc = SQLDrivers(handle_, direction, name, sizeof(name), &name_length, attributes, sizeof(attributes),
                              &attributes_length);
    if (!SQL_SUCCEEDED(rc)) break;
    drivers.emplace_back(reinterpret_cast<char*>(name));
    direction = SQL_FETCH_NEXT;
  }
  return drivers;
}

// ---- Connection ----

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), connected_(std::exchange(other.connected_, false)) {}

// Gives up its own connection before taking the other's. The source is left with a null handle and
// not connected, so its destructor does nothing.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Disconnect();
    if (handle_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    connected_ = std::exchange(other.connected_, false);
  }
  return *this;
}

Connection::~Connection() {
  // ODBC refuses to free a connection handle that is still connected, so the disconnect comes
  // first.
  Disconnect();
  if (handle_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, handle_);
}

// A repeated call returns success without reaching the driver. SQLDisconnect also frees the
// statement handles of the connection, so no Statement may be used or destroyed after it.
OdbcResult Connection::Disconnect() {
  if (!connected_) return {};
  connected_ = false;
  return Check(SQLDisconnect(handle_), SQL_HANDLE_DBC, handle_);
}

OdbcResult Connection::NewStatement(std::unique_ptr<Statement>& statement) {
  statement.reset();
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, handle_, &stmt);
  // No statement handle exists on failure, so the diagnostics are on the connection.
  if (!SQL_SUCCEEDED(rc)) return Check(rc, SQL_HANDLE_DBC, handle_);
  statement.reset(new Statement(stmt));
  return {};
}

// The statement lives for this call only: rows and row count are gone on return, while the
// diagnostics survive as copies in the result. Meant for SQL whose success is all the caller
// needs.
OdbcResult Connection::ExecuteDirect(std::string_view sql, const std::vector<Value>& params, int timeout_seconds) {
  std::unique_ptr<Statement> stmt;
  OdbcResult r = NewStatement(stmt);
  if (!r) return r;
  if (timeout_seconds > 0) stmt->SetQueryTimeout(timeout_seconds);
  return stmt->Execute(sql, params);
}

// Auto-commit is on by default in ODBC. With it off, the first statement opens a transaction that
// lasts until Commit or Rollback; turning it on again commits an open one.
OdbcResult Connection::SetAutoCommit(bool on) {
  return Check(SQLSetConnectAttr(handle_, SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
               SQL_HANDLE_DBC, handle_);
}

OdbcResult Connection::Commit() { return Check(SQLEndTran(SQL_HANDLE_DBC, handle_, SQL_COMMIT), SQL_HANDLE_DBC, handle_); }

OdbcResult Connection::Rollback() {
  return Check(SQLEndTran(SQL_HANDLE_DBC, handle_, SQL_ROLLBACK), SQL_HANDLE_DBC, handle_);
}

namespace {
std::string GetInfoText(SQLHDBC dbc, SQLUSMALLINT info) {
  SQLWCHAR buffer[256] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, info, buffer, sizeof(buffer), &length))) return {};
  // SQLGetInfoW counts bytes, both for the buffer and for the length, whereas the diagnostic and
  // column calls count characters. A name of 10 characters reports 20 bytes with a two-byte
  // SQLWCHAR.
  std::size_t units = length < 0 ? 0 : static_cast<std::size_t>(length) / sizeof(SQLWCHAR);
  if (units > 255) units = 255;
  return ToUtf8(buffer, units);
}
}  // namespace

std::string Connection::DbmsName() const { return GetInfoText(handle_, SQL_DBMS_NAME); }

std::string Connection::DbmsVersion() const { return GetInfoText(handle_, SQL_DBMS_VER); }

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      param_buffers_(std::move(other.param_buffers_)),
      param_lengths_(std::move(other.param_lengths_)) {}

// Buffers and lengths move with the handle because the driver holds their addresses. Moving a
// vector keeps its elements in place, so parameters already bound stay valid.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (handle_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    param_buffers_ = std::move(other.param_buffers_);
    param_lengths_ = std::move(other.param_lengths_);
  }
  return *this;
}

Statement::~Statement() {
  // The handle goes first, so the driver no longer refers to the buffers when they are overwritten
  // and released.
  if (handle_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
  for (auto& buffer : param_buffers_) vex::SecureZero(buffer.data(), buffer.size());
}

// A negative value becomes 0, which means no limit in ODBC.
OdbcResult Statement::SetQueryTimeout(int seconds) {
  return Check(SQLSetStmtAttr(handle_, SQL_ATTR_QUERY_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds < 0 ? 0 : seconds)), 0),
               SQL_HANDLE_STMT, handle_);
}

// Binds the parameters by position to the ? markers and runs the text. Values are copied, so
// `params` and `sql` need not outlive the call. An open result set of an earlier Execute is
// discarded.
OdbcResult Statement::Execute(std::string_view sql, const std::vector<Value>& params) {
  SQLFreeStmt(handle_, SQL_CLOSE);
  // Old bindings point into param_buffers_, so they are dropped before those buffers are
  // overwritten and replaced.
  SQLFreeStmt(handle_, SQL_RESET_PARAMS);
  for (auto& buffer : param_buffers_) vex::SecureZero(buffer.data(), buffer.size());
  // Both vectors get their final size now. SQLBindParameter stores addresses of their elements,
  // and growing them inside the loop would leave earlier bindings dangling.
  param_buffers_.assign(params.size(), {});
  param_lengths_.assign(params.size(), 0);
  SQLRETURN rc = SQL_SUCCESS;
  for (std::size_t i = 0; i < params.size(); ++i) {
    auto& buffer = param_buffers_[i];
    SQLLEN& length = param_lengths_[i];
    SQLSMALLINT c_type = SQL_C_CHAR, sql_type = SQL_VARCHAR;
    SQLULEN column_size = 1;
    SQLSMALLINT digits = 0;
    auto store = [&buffer](const void* data, std::size_t size) {
      // Even an empty value gets one byte, so that the driver is handed a real address; the length
      // of 0 tells it that the value is empty and not NULL.
      buffer.resize(size == 0 ? 1 : size);
      if (size > 0) std::memcpy(buffer.data(), data, size);
    };
    const Value& v = params[i];
    if (std::holds_alternative<std::monostate>(v)) {
      // NULL goes out with the defaults above, a VARCHAR of size 1, as std::monostate carries no
      // type.
      buffer.resize(1);
      length = SQL_NULL_DATA;
    } else if (auto* p16 = std::get_if<std::int16_t>(&v)) {
      c_type = SQL_C_SSHORT;
      sql_type = SQL_SMALLINT;
      // Column sizes of the integer types are their decimal digits: 32767 has 5, and the 32- and
      // 64-bit types have 10 and 19. The length of 0 set for fixed-size types is not used as a
      // size; it just has to differ from SQL_NULL_DATA.
      column_size = 5;
      store(p16, sizeof(*p16));
      length = 0;
    } else if (auto* p32 = std::get_if<std::int32_t>(&v)) {
      c_type = SQL_C_SLONG;
      sql_type = SQL_INTEGER;
      column_size = 10;
      store(p32, sizeof(*p32));
      length = 0;
    } else if (auto* p64 = std::get_if<std::int64_t>(&v)) {
      c_type = SQL_C_SBIGINT;
      sql_type = SQL_BIGINT;
      column_size = 19;
      store(p64, sizeof(*p64));
      length = 0;
    } else if (auto* pd = std::get_if<double>(&v)) {
      c_type = SQL_C_DOUBLE;
      sql_type = SQL_DOUBLE;
      column_size = 15;
      store(pd, sizeof(*pd));
      length = 0;
    } else if (auto* pb = std::get_if<bool>(&v)) {
      unsigned char bit = *pb ? 1 : 0;
      c_type = SQL_C_BIT;
      sql_type = SQL_BIT;
      store(&bit, 1);
      length = 0;
    } else if (auto* pt = std::get_if<Timestamp>(&v)) {
      SQL_TIMESTAMP_STRUCT ts{};
      ts.year = static_cast<SQLSMALLINT>(pt->year);
      ts.month = static_cast<SQLUSMALLINT>(pt->month);
      ts.day = static_cast<SQLUSMALLINT>(pt->day);
      ts.hour = static_cast<SQLUSMALLINT>(pt->hour);
      ts.minute = static_cast<SQLUSMALLINT>(pt->minute);
      ts.second = static_cast<SQLUSMALLINT>(pt->second);
      // 123456789 ns becomes 123000000. Digits beyond the declared scale of 3 can make a driver
      // reject the value. The column size of 23 is the length of "yyyy-mm-dd hh:mm:ss.fff".
      ts.fraction = (pt->fraction_ns / 1000000u) * 1000000u;  // milliseconds, as the column keeps them
      c_type = SQL_C_TYPE_TIMESTAMP;
      sql_type = SQL_TYPE_TIMESTAMP;
      column_size = 23;
      digits = 3;
      store(&ts, sizeof(ts));
      length = 0;
    } else if (auto* pw = std::get_if<std::u16string>(&v)) {
      c_type = SQL_C_WCHAR;
      sql_type = SQL_WVARCHAR;
      // Column size counts characters but the length counts bytes: "abc" has size 3 and length 6.
      // An empty string declares size 1, as a size of 0 is refused by some drivers.
      column_size = pw->empty() ? 1 : pw->size();
      store(pw->data(), pw->size() * sizeof(char16_t));
      length = static_cast<SQLLEN>(pw->size() * sizeof(char16_t));
    } else if (auto* pn = std::get_if<std::string>(&v)) {
      c_type = SQL_C_CHAR;
      sql_type = SQL_VARCHAR;
      column_size = pn->empty() ? 1 : pn->size();
      store(pn->data(), pn->size());
      length = static_cast<SQLLEN>(pn->size());
    } else if (auto* pbytes = std::get_if<std::vector<std::uint8_t>>(&v)) {
      c_type = SQL_C_BINARY;
      sql_type = SQL_VARBINARY;
      column_size = pbytes->empty() ? 1 : pbytes->size();
      store(pbytes->data(), pbytes->size());
      length = static_cast<SQLLEN>(pbytes->size());
    }
    // Nothing is read yet: the driver takes buffer and length when the statement executes, so both
    // must stay in place until then.
    rc = SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, c_type, sql_type, column_size,
                          digits, buffer.data(), static_cast<SQLLEN>(buffer.size()), &length);
    if (!SQL_SUCCEEDED(rc)) return Check(rc, SQL_HANDLE_STMT, handle_);
  }
  // Parameters bound first and the text executed directly: a driver that prepares on the
  // server (PostgreSQL) would otherwise spend a round trip each on parsing, describing,
  // executing and deallocating a statement that runs once.
  std::u16string text = vex::ToUtf16(sql);
  rc = SQLExecDirectW(handle_, W(text), static_cast<SQLINTEGER>(text.size()));
  return Check(rc, SQL_HANDLE_STMT, handle_);
}

// A statement without a result set, such as an INSERT, has 0 columns and gives success with an
// empty list.
OdbcResult Statement::DescribeColumns(std::vector<Column>& columns) {
  columns.clear();
  SQLSMALLINT count = 0;
  SQLRETURN rc = SQLNumResultCols(handle_, &count);
  if (!SQL_SUCCEEDED(rc)) return Check(rc, SQL_HANDLE_STMT, handle_);
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    rc = SQLDescribeColW(handle_, static_cast<SQLUSMALLINT>(i), name, 256, &name_length, &type, &size, &digits,
                         &nullable);
    if (!SQL_SUCCEEDED(rc)) return Check(rc, SQL_HANDLE_STMT, handle_);
    std::size_t units = name_length < 0 ? 0 : static_cast<std::size_t>(name_length);
    // As with diagnostics, the reported length may exceed what the buffer holds.
    if (units > 255) units = 255;
    columns.push_back(Column{ToUtf8(name, units), KindOf(type), type});
  }
  return {};
}

// `columns` must describe the current result set, because its index gives the column number and
// its kind the C type. Columns are read left to right, the order that SQLGetData may demand.
// `more` becomes true only for a complete row; at the end of the rows it is false with a
// successful result.
OdbcResult Statement::Fetch(const std::vector<Column>& columns, std::vector<Value>& row, bool* more) {
  row.clear();
  *more = false;
  SQLRETURN rc = SQLFetch(handle_);
  if (rc == SQL_NO_DATA) return {};
  if (!SQL_SUCCEEDED(rc)) return Check(rc, SQL_HANDLE_STMT, handle_);
  row.resize(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    OdbcResult r = GetValue(handle_, static_cast<SQLUSMALLINT>(i + 1), columns[i].kind, row[i]);
    if (!r) return r;
  }
  *more = true;
  return {};
}

// Holds the whole result set in memory. Without columns it returns success and no rows, and if a
// fetch fails, the rows read so far remain in `rows`.
OdbcResult Statement::FetchAll(std::vector<Column>& columns, std::vector<std::vector<Value>>& rows) {
  rows.clear();
  OdbcResult r = DescribeColumns(columns);
  if (!r || columns.empty()) return r;
  for (;;) {
    std::vector<Value> row;
    bool more = false;
    r = Fetch(columns, row, &more);
    if (!r) return r;
    if (!more) break;
    rows.push_back(std::move(row));
  }
  return {};
}

// Drivers commonly report -1 when the number is not known, as after a SELECT.
OdbcResult Statement::RowCount(std::int64_t& count) {
  SQLLEN n = 0;
  OdbcResult r = Check(SQLRowCount(handle_, &n), SQL_HANDLE_STMT, handle_);
  count = n;
  return r;
}

// Drops unread rows of the current result and moves to the next one, whose columns have to be
// described anew. With no further result `more` is false and the call still succeeds.
OdbcResult Statement::MoreResults(bool* more) {
  SQLRETURN rc = SQLMoreResults(handle_);
  *more = SQL_SUCCEEDED(rc);
  return Check(rc, SQL_HANDLE_STMT, handle_);
}

// Discards the pending rows but keeps the handle and the bound parameters. With SQL_CLOSE it is no
// error if no cursor is open.
OdbcResult Statement::Close() { return Check(SQLFreeStmt(handle_, SQL_CLOSE), SQL_HANDLE_STMT, handle_); }

}  // namespace odbc
