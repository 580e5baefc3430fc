// ODBCRecord: one statement against one table of the configuration database, built from
// what the caller adds — the columns to read and where to put them, the values to write,
// the conditions and the order — and run as a read, insert, update or delete.
//
// Safety rule of this interface: the table, column, function and procedure names and a
// caller's own statement text are written into SQL as they are, so they must be the
// program's own constants (see schema_names.h), never text from outside the program.
// Every value — of AddValue and AddIdentifier — is always sent as a bound parameter.
//
// Each operation takes a connection from the pool (unless the caller lends one), runs
// the statement through a StatementRunner (statement_runner.h: the database's time-out,
// retries of time-outs and deadlocks, every result row read into a typed matrix) and
// returns the connection before the caller walks the rows, whose cells record_values.h
// converts. Nothing is raised: failures answer false after logging, an exception thrown
// inside an operation included (event 0xAFFF50B4). A record belongs to one thread.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/byte_stream.h"
#include "database/connection_item.h"
#include "database/odbc_database.h"
#include "database/record_types.h"
#include "database/record_values.h"
#include "database/sql_dialect.h"
#include "database/statement_runner.h"

namespace database {

// A table, column or function name, wide or narrow (narrow is read in the process's
// narrow code page).
class Name {
 public:
  Name() = default;
  Name(std::u16string_view text) : text_(text) {}  // NOLINT: names pass as literals
  Name(const char16_t* text) : text_(text) {}      // NOLINT
  Name(std::string_view text);                     // NOLINT
  Name(const char* text) : Name(std::string_view(text)) {}  // NOLINT
  const std::u16string& text() const { return text_; }

 private:
  std::u16string text_;
};

class ODBCRecord {
 public:
  explicit ODBCRecord(ODBCDatabase& database);
  virtual ~ODBCRecord();
  ODBCRecord(const ODBCRecord&) = delete;
  ODBCRecord& operator=(const ODBCRecord&) = delete;

  void SetTable(Name table);
  // `function`, when given, is written around the column: COUNT on Id gives COUNT(Id).
  void AddColumn(Name column, OutTarget target, TypeTag tag, Name function = {});
  void AddValue(Name column, RecordValue value, TypeTag tag);
  // With kNull the condition is "column IS NULL" and `value` is not used.
  void AddIdentifier(Name column, RecordValue value, TypeTag tag, bool conjunction_and = true,
                     Operator op = Operator::kEqual, CaseFunction case_function = CaseFunction::kNone);
  void OpenGroup();
  void CloseGroup();
  void AddOrderBy(Name column, bool ascending = true);
  // Empties the lists, the select list, the identity, the result and the status.
  void Reset();

  // Reads (the generated SELECT, a caller's query, or a procedure) and copies the first
  // row into the bound variables. `presence`, when given, gets one byte per column: 1 for
  // a value, 0 for NULL. `max_rows` 0 reads every row.
  bool DoGetFirstValue(bool& found, std::vector<std::uint8_t>* presence = nullptr, int max_rows = 0,
                       int* row_count = nullptr, std::u16string_view query = {}, std::u16string_view procedure = {});
  // Copies the next row of the last read; `found` is false after the last row.
  bool FetchNext(bool& found);
  // Multi-row mode: reads and appends every row to the bound lists.
  bool FetchAll(int& row_count, int max_rows = 0);
  bool RunQuery(bool& found, std::u16string_view query);
  bool DoCreateRecord(int* rows = nullptr);
  // UPDATE, or the caller's own statement text (which may be a batch of statements, run
  // as one transaction where the database needs it).
  bool DoSetValue(bool create_if_missing = false, int* rows = nullptr, std::u16string_view statement = {});
  bool DeleteRecord(bool delete_all = false, int* rows = nullptr);

  // Flags.
  void set_use_own_connection(bool own) { use_own_connection_ = own; }
  void set_log_not_found(bool log) { log_not_found_ = log; }
  void set_report_errors(bool report) { report_errors_ = report; }
  // Runs the following statements on the caller's connection (which stays the caller's).
  void UseConnection(ConnectionItem* item);

  // -1 while running or after a failure, 0 after success, 100 when nothing matched.
  int status() const { return status_; }
  const std::u16string& identity_name() const { return identity_name_; }
  const std::u16string& identity_value() const { return identity_value_; }
  const std::u16string& messages() const { return messages_; }
  const ResultMatrix& result() const { return result_; }
  void AppendMessage(std::u16string_view text);

  // The DATA text of the log lines: the values, then the identifiers with a column.
  std::u16string DataText() const;

 private:
  struct Output {
    std::u16string column;
    OutTarget target;
    TypeTag tag;
  };
  using Mode = StatementRunner::Mode;
  using Outcome = StatementRunner::Outcome;

  bool AcquireConnection(const char16_t* function, const std::u16string& sql);
  void ReleaseOwnConnection();
  // Null when every value bound, else the failure line: values ("Bind parms call
  // failed") or conditions ("Bind where call failed").
  const char16_t* BindParameters(bool with_values, std::vector<odbc::Value>& params);
  bool Run(const char16_t* function, const std::u16string& text, const SqlPlan& plan,
           const std::vector<odbc::Value>& params, Mode mode, int max_rows, Outcome& outcome);
  // Runs an operation's body; an exception it throws is reported and answers false.
  template <class Body>
  bool Guarded(const char16_t* function, Body body);
  void ReportException(const char16_t* function, std::exception_ptr error);
  void ReportSqlError(const char16_t* function, const std::u16string& sql, const Outcome& outcome);
  void ReportComError(const char16_t* function, const std::u16string& sql, const Outcome& outcome);
  void LogFailure(const char16_t* function, std::u16string_view reason, const std::u16string& sql);
  void LogSqlAndData(const char16_t* function, const std::u16string& sql, int level);
  bool FetchData(const char16_t* function, std::vector<std::uint8_t>* presence, bool append);
  DbmsType Kind() const;

  ODBCDatabase& database_;
  std::u16string table_;
  std::u16string select_list_;
  std::vector<Output> outputs_;
  std::vector<ValueColumn> values_;
  std::vector<Identifier> identifiers_;
  std::vector<OrderBy> order_by_;
  bool use_own_connection_ = true;
  bool log_not_found_ = true;
  bool report_errors_ = true;
  bool multi_row_ = false;
  std::unique_ptr<ConnectionItem> own_connection_;
  ConnectionItem* connection_ = nullptr;
  ResultMatrix result_;
  std::size_t current_row_ = 0;
  std::u16string identity_name_;
  std::u16string identity_value_;
  int status_ = -1;
  std::u16string messages_;
  std::u16string last_query_;   // the text of the last read, for its messages
  std::u16string current_sql_;  // the statement of the running operation, for an exception's lines
};

}  // namespace database
