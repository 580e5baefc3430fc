// A thin RAII layer over unixODBC: environment, connection and statement handles, typed
// parameters, result rows as values, and the diagnostic records of a handle.
//
// An Environment is shared by every connection of the process and may be used from any
// thread; a Connection and its Statements belong to one thread at a time (the connection
// pool hands a connection to one request). No call throws: each answers an OdbcResult
// that carries the diagnostic records ("the errors collection") when it failed.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace odbc {

// One diagnostic record of a handle.
struct Diagnostic {
  std::string sql_state;  // five characters, e.g. "HYT00"
  std::int32_t native_error = 0;
  std::string message;  // UTF-8
};

struct OdbcResult {
  bool ok = true;
  SQLRETURN code = SQL_SUCCESS;
  std::vector<Diagnostic> diagnostics;

  explicit operator bool() const { return ok; }
  // "SQLSTATE native message" of the first record, or "" when there is none.
  std::string Summary() const;
  bool HasState(std::string_view state) const;
};

// A date and time of day as the database keeps it (no time zone).
struct Timestamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t fraction_ns = 0;
  bool operator==(const Timestamp&) const = default;
};

// A value of a parameter or a result column. Text is UTF-16 (wide) or UTF-8 (narrow).
using Value = std::variant<std::monostate,       // NULL
                           std::int16_t,         // SMALLINT
                           std::int32_t,         // INTEGER
                           std::int64_t,         // BIGINT
                           double,               // FLOAT / DOUBLE
                           bool,                 // BIT / BOOLEAN
                           Timestamp,            // TIMESTAMP / DATETIME
                           std::u16string,       // NVARCHAR / WVARCHAR
                           std::string,          // VARCHAR, and DECIMAL/NUMERIC as text
                           std::vector<std::uint8_t>>;  // VARBINARY

enum class ColumnKind { kOther, kInteger, kBigInt, kSmallInt, kDouble, kBit, kTimestamp, kDecimal, kWideText, kText, kBinary };

struct Column {
  std::string name;
  ColumnKind kind = ColumnKind::kOther;
  SQLSMALLINT sql_type = 0;
};

class Environment;

class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  // Seconds; 0 means none.
  OdbcResult SetQueryTimeout(int seconds);
  // Prepares `sql` (UTF-8), binds `params` in order and executes it.
  OdbcResult Execute(std::string_view sql, const std::vector<Value>& params);
  // The result columns of the current result set (empty when it has none).
  OdbcResult DescribeColumns(std::vector<Column>& columns);
  // Fetches the next row; `row` is cleared at the end of the set (`*more` false).
  OdbcResult Fetch(const std::vector<Column>& columns, std::vector<Value>& row, bool* more);
  // All remaining rows.
  OdbcResult FetchAll(std::vector<Column>& columns, std::vector<std::vector<Value>>& rows);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  OdbcResult RowCount(std::int64_t& count);
  OdbcResult MoreResults(bool* more);
  OdbcResult Close();
  SQLHSTMT handle() const { return handle_; }

 private:
  friend class Connection;
  explicit Statement(SQLHSTMT handle) : handle_(handle) {}
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
  // Buffers bound as parameters must live until the statement executed.
  std::vector<std::vector<std::uint8_t>> param_buffers_;
  std::vector<SQLLEN> param_lengths_;
};

class Connection {
 public:
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  bool connected() const { return connected_; }
  OdbcResult NewStatement(std::unique_ptr<Statement>& statement);
  // Runs a statement that returns no rows, or discards them.
  OdbcResult ExecuteDirect(std::string_view sql, const std::vector<Value>& params = {}, int timeout_seconds = 0);
  OdbcResult SetAutoCommit(bool on);
  OdbcResult Commit();
  OdbcResult Rollback();
  // The DBMS name and version the driver reports.
  std::string DbmsName() const;
  std::string DbmsVersion() const;
  OdbcResult Disconnect();
  SQLHDBC handle() const { return handle_; }

 private:
  friend class Environment;
  explicit Connection(SQLHDBC handle) : handle_(handle) {}
  SQLHDBC handle_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

class Environment {
 public:
  // Turns on the driver manager's connection pooling (process-wide, before the first
  // environment) when `pooling` is set.
  static std::shared_ptr<Environment> Create(bool pooling, OdbcResult* result = nullptr);
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // Connects with an ODBC connection string; the login time-out is in seconds (0: none).
  // The string may carry a password: every copy made of it here is wiped.
  OdbcResult Connect(std::string_view connection_string, int login_timeout_seconds,
                     std::unique_ptr<Connection>& connection);
  // The installed drivers by name (SQLDrivers).
  std::vector<std::string> Drivers();
  bool pooling() const { return pooling_; }

 private:
  Environment() = default;
  SQLHENV handle_ = SQL_NULL_HENV;
  bool pooling_ = false;
};

// The diagnostic records of a handle.
std::vector<Diagnostic> ReadDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle);

}  // namespace odbc
