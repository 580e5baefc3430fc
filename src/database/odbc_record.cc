/*
 * Turns the lists a caller has gathered into SQL text and bound parameters, runs the statement and
 * copies result cells back into the caller's variables. The read, insert, update and delete run
 * inside Guarded, and take a connection before planning, since the plan depends on the kind of
 * database. The whole result lands in result_, so FetchData and FetchNext work after the
 * connection has gone back. The lists outlive an operation, so an update that finds nothing can go
 * on as an insert; Reset empties them.
 */
#include "database/odbc_record.h"

#include <exception>
#include <system_error>

#include "common/code_page.h"
#include "common/text_format.h"
#include "common/utf.h"
#include "database/error_report.h"
#include "database/sql_error_class.h"
#include "database/statement_runner.h"
#include "database/statement_text.h"
#include "logging/message_text.h"

namespace database {

using odbc::ColumnKind;
using odbc::Diagnostic;
using odbc::Value;

namespace {

constexpr const char16_t* kRead = u"ODBCRecord::DoGetFirstValue";
constexpr const char16_t* kCreate = u"ODBCRecord::DoCreateRecord";
constexpr const char16_t* kSet = u"ODBCRecord::DoSetValue";
constexpr const char16_t* kDelete = u"ODBCRecord::DeleteRecord";
constexpr const char16_t* kBind = u"ODBCRecord::bind";
constexpr const char16_t* kBindValuesFailed = u"Bind parms call failed";
constexpr const char16_t* kBindWhereFailed = u"Bind where call failed";

}  // namespace

// Text that cannot be converted gives an empty name instead of an error, so a bad name shows up
// later, in the SQL built from it.
Name::Name(std::string_view text)
    : text_(vex::ToWide(text, vex::DefaultNarrowMode()).value_or(std::u16string())) {}

ODBCRecord::ODBCRecord(ODBCDatabase& database) : database_(database) {}

// A connection of the record's own goes back to the pool here, so the database object must outlive
// the record. A lent connection is left alone.
ODBCRecord::~ODBCRecord() { ReleaseOwnConnection(); }

void ODBCRecord::SetTable(Name table) { table_ = table.text(); }

// The select list and outputs_ must keep the same order, because FetchData pairs cells with
// outputs by position, not by name. COUNT on Id and then Name gives COUNT(Id), Name with targets 0
// and 1. Later fetches write the targets again, so they must stay valid until then.
void ODBCRecord::AddColumn(Name column, OutTarget target, TypeTag tag, Name function) {
  if (!select_list_.empty()) select_list_ += u", ";
  select_list_ += SelectItem(column.text(), function.text());
  outputs_.push_back(Output{column.text(), target, tag});
}

void ODBCRecord::AddValue(Name column, RecordValue value, TypeTag tag) {
  values_.push_back(ValueColumn{column.text(), tag, std::move(value)});
}

void ODBCRecord::AddIdentifier(Name column, RecordValue value, TypeTag tag, bool conjunction_and, Operator op,
                               CaseFunction case_function) {
  Identifier id;
  id.column = column.text();
  id.tag = tag;
  id.value = std::move(value);
  id.conjunction_and = conjunction_and;
  id.op = op;
  id.case_function = case_function;
  identifiers_.push_back(std::move(id));
}

void ODBCRecord::OpenGroup() {
  Identifier marker;
  marker.column.clear();
  marker.group = GroupMarker::kOpen;
  identifiers_.push_back(std::move(marker));
}

void ODBCRecord::CloseGroup() {
  Identifier marker;
  marker.group = GroupMarker::kClose;
  identifiers_.push_back(std::move(marker));
}

void ODBCRecord::AddOrderBy(Name column, bool ascending) { order_by_.push_back(OrderBy{column.text(), ascending}); }

// The table, the connection choice, the messages and the flags with setters are kept, so the
// record can be refilled for the same table. Clearing multi_row_ ends the append mode that
// FetchAll starts.
void ODBCRecord::Reset() {
  select_list_.clear();
  outputs_.clear();
  values_.clear();
  identifiers_.clear();
  order_by_.clear();
  identity_name_.clear();
  identity_value_.clear();
  result_ = ResultMatrix{};
  current_row_ = 0;
  status_ = -1;
  multi_row_ = false;
}

// The record's own connection is given back first, since that step clears connection_ and would
// otherwise wipe out the new pointer. Passing null returns the record to pool connections.
void ODBCRecord::UseConnection(ConnectionItem* item) {
  ReleaseOwnConnection();
  use_own_connection_ = item == nullptr;
  connection_ = item;
}

void ODBCRecord::AppendMessage(std::u16string_view text) {
  messages_ += text;
  messages_ += u"\n";
}

std::u16string ODBCRecord::DataText() const {
  std::u16string out;
  for (const ValueColumn& v : values_) out += DataEntry(v.column, v.tag, v.value);
  for (const Identifier& id : identifiers_) {
    if (!id.column.empty()) out += DataEntry(id.column, id.tag, id.value);
  }
  return out;
}

// Without a connection the answer is kOther, so statements are planned after AcquireConnection,
// when the real kind is known.
DbmsType ODBCRecord::Kind() const { return connection_ != nullptr ? connection_->dbms_type() : DbmsType::kOther; }

// ---- Connections ----

bool ODBCRecord::AcquireConnection(const char16_t* function, const std::u16string& sql) {
  // With a lent connection there is no fallback to the pool: a missing item, or one that holds no
  // connection, fails the operation.
  if (!use_own_connection_) {
    if (connection_ != nullptr && connection_->connection() != nullptr) return true;
    LogFailure(function, u"Unable to get connection", sql);
    return false;
  }
  ReleaseOwnConnection();
  own_connection_ = database_.pool().GetConnection();
  if (own_connection_ == nullptr) {
    LogFailure(function, u"Unable to get connection", sql);
    database_.CheckConnection();
    return false;
  }
  connection_ = own_connection_.get();
  return true;
}

void ODBCRecord::ReleaseOwnConnection() {
  if (own_connection_ == nullptr) return;
  connection_ = nullptr;
  database_.pool().ReleaseConnection(std::move(own_connection_));
}

// ---- Logging ----

void ODBCRecord::LogSqlAndData(const char16_t* function, const std::u16string& sql, int level) {
  // The statement and data become part of the format string, so they pass through FormatSafe;
  // otherwise a percent sign in a value, as in LIKE 'a%s', would be read as a conversion with no
  // argument behind it.
  const std::u16string sql_format = u"[%s] SQL = \"" + FormatSafe(sql) + u"\".";
  database_.LogFormat(nullptr, this, level, 0, sql_format.c_str(), function);
  const std::u16string data_format = u"[%s] DATA = \"" + FormatSafe(DataText()) + u"\".";
  database_.LogFormat(nullptr, this, level, 0, data_format.c_str(), function);
}

void ODBCRecord::LogFailure(const char16_t* function, std::u16string_view reason, const std::u16string& sql) {
  const std::u16string why(reason);
  database_.LogFormat(nullptr, this, vex::kLogLevelWarning, 0, u"[%s] %s", function, why.c_str());
  LogSqlAndData(function, sql, vex::kLogLevelWarning);
}

// Reports to the log and to the pool's error record, but neither releases the connection nor
// checks the database; the caller must do both. ReportSqlError does them itself.
void ODBCRecord::ReportComError(const char16_t* function, const std::u16string& sql, const Outcome& outcome) {
  const std::uint32_t hresult = HResultOf(ClassifyDiagnostics(outcome.diagnostics));
  const Diagnostic* leading = LeadingDiagnostic(outcome.diagnostics);
  const std::u16string description = leading != nullptr ? vex::ToUtf16(leading->message) : std::u16string();
  struct Special {
    std::uint32_t hresult, string_id, event_id;
  };
  static constexpr Special kSpecial[] = {{0x80040E09u, 25107, 0xAFFF6213u},
                                         {0x80040E37u, 25110, 0xAFFF6216u},
                                         {0x80040E2Fu, 25111, 0xAFFF6217u}};
  for (const Special& s : kSpecial) {
    if (s.hresult != hresult) continue;
    const std::u16string format = vex::LoadMessageTextW(s.string_id);
    database_.LogFormat(nullptr, this, vex::kLogLevelWarning, s.event_id, format.c_str(), function);
  }
  const std::u16string text = ErrorReportText(function, hresult, outcome.source, description, sql);
  database_.Log(nullptr, this, vex::kLogLevelWarning, kDatabaseErrorEvent, text);
  database_.pool().RecordError(static_cast<std::int32_t>(hresult), text);
}

// Rethrowing the captured exception lets the handlers pick text and code by type. The code stays
// -1 unless a system_error supplies one.
void ODBCRecord::ReportException(const char16_t* function, std::exception_ptr error) {
  std::string function_name;
  vex::Utf16ToUtf8Replacing(function, function_name);
  std::u16string text;
  std::int32_t code = -1;
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    // This handler has to precede the one for std::exception, a base class that would otherwise
    // take the error and lose its code. A code of 5 with an empty message gives HRESULT=0x5.
    code = e.code().value();
    if (e.what() != nullptr && e.what()[0] != '\0') {
      vex::Utf8ToUtf16Replacing(e.what(), text);
    } else {
      char16_t line[256];
      vex::FormatTo(line, 256, u"[%hs] Unknown database error with HRESULT=0x%X", function_name.c_str(),
                    static_cast<unsigned>(code));
      text = line;
    }
  } catch (const std::exception& e) {
    if (e.what() != nullptr && e.what()[0] != '\0') vex::Utf8ToUtf16Replacing(e.what(), text);
  } catch (...) {
  }
  if (text.empty()) {
    char16_t line[256];
    vex::FormatTo(line, 256, u"Exception caught for %hs", function_name.c_str());
    text = line;
  }
  if (text.size() > kMaxErrorReport) text.resize(kMaxErrorReport);
  BlankControlCharacters(text);
  database_.Log(nullptr, this, vex::kLogLevelWarning, kDatabaseExceptionEvent, text);
  database_.pool().RecordError(code, text);
}

// Only a throw is handled here: a body that returns false must have released its connection
// itself. The log lines after a throw take the statement from current_sql_, so operations store
// their text there early.
template <class Body>
bool ODBCRecord::Guarded(const char16_t* function, Body body) {
  try {
    return body();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    status_ = -1;
    // Reporting can throw again; the inner try keeps that from escaping and from skipping the
    // release below.
    try {
      ReportException(function, error);
      LogSqlAndData(function, current_sql_, vex::kLogLevelWarning);
    } catch (...) {
      // The report itself failed; the operation still answers false.
    }
    ReleaseOwnConnection();
    return false;
  }
}

// Releases the connection and checks the database after logging, so a caller just returns false.
// With a lost connection one line stands in for the lines per diagnostic; the summary and the SQL
// follow either way.
void ODBCRecord::ReportSqlError(const char16_t* function, const std::u16string& sql, const Outcome& outcome) {
  const std::uint32_t hresult = HResultOf(ClassifyDiagnostics(outcome.diagnostics));
  if (outcome.connection_lost) {
    database_.LogFormat(
        nullptr, this, vex::kLogLevelWarning, 0,
        u"[%s] SQL error encountered but the connection became invalid before we could print the "
        u"details",
        function);
  } else {
    for (const Diagnostic& d : outcome.diagnostics) {
      const std::u16string message = vex::ToUtf16(d.message), state = vex::ToUtf16(d.sql_state);
      database_.LogFormat(nullptr, this, vex::kLogLevelWarning, 0,
                          u"[%s] SQL error: [0x%0X  %s] Source: [%s] SQL State: [%s] NativeError: [%d]",
                          function, HResultOf(ClassifyDiagnostic(d)), message.c_str(), outcome.source.c_str(),
                          state.c_str(), d.native_error);
    }
  }
  const std::u16string description =
      outcome.diagnostics.empty() ? std::u16string() : vex::ToUtf16(outcome.diagnostics.front().message);
  database_.LogFormat(nullptr, this, vex::kLogLevelWarning, kDatabaseErrorEvent,
                      u"[%s] COM Error 0x%0X - %s - Source: \"%s\" - Description \"%s\"", function, hresult,
                      HResultMessage(hresult), outcome.source.c_str(), description.c_str());
  LogSqlAndData(function, sql, vex::kLogLevelWarning);
  ReleaseOwnConnection();
  database_.CheckConnection();
}

// ---- Running ----

const char16_t* ODBCRecord::BindParameters(bool with_values, std::vector<Value>& params) {
  // Parameters match the question marks by position, so values come before conditions, as SET
  // comes before WHERE in an UPDATE. Two values and one bound condition give three parameters for
  // an update, but one for a delete, which passes with_values as false. On failure params may hold
  // a partial list.
  params.clear();
  auto bind = [&](TypeTag tag, const RecordValue& v) {
    Value p;
    if (!ToParameter(v, tag, p)) {
      database_.LogFormat(nullptr, this, vex::kLogLevelWarning, 0, u"[%s] Unknown Tpye %d", kBind,
                          static_cast<int>(tag));
      return false;
    }
    params.push_back(std::move(p));
    return true;
  };
  if (with_values) {
    for (const ValueColumn& v : values_) {
      if (!bind(v.tag, v.value)) return kBindValuesFailed;
    }
  }
  for (const Identifier& id : identifiers_) {
    if (BindsParameter(id) && !bind(id.tag, id.value)) return kBindWhereFailed;
  }
  return nullptr;
}

bool ODBCRecord::Run(const char16_t* function, const std::u16string& text, const SqlPlan& plan,
                     const std::vector<Value>& params, Mode mode, int max_rows, Outcome& outcome) {
  StatementRunner runner(database_, this, connection_, use_own_connection_);
  return runner.Run(function, text, plan, params, mode, max_rows, &result_, outcome);
}

// ---- Operations ----

bool ODBCRecord::DoGetFirstValue(bool& found, std::vector<std::uint8_t>* presence, int max_rows, int* row_count,
                                 std::u16string_view query, std::u16string_view procedure) {
  // Clearing everything first keeps a failed read from leaving rows of an earlier one for
  // FetchNext to serve.
  found = false;
  status_ = -1;
  if (row_count != nullptr) *row_count = 0;
  current_row_ = 0;
  result_ = ResultMatrix{};
  current_sql_.clear();
  return Guarded(kRead, [&] {
    std::u16string sql, shown;
    std::vector<Value> params;
    // Binding before acquiring means this failure has no connection to give back, unlike in the
    // insert, update and delete.
    if (const char16_t* failure = BindParameters(false, params)) {
      LogFailure(kRead, failure, sql);
      return false;
    }
    // A caller's query wins over a procedure name, and the generated SELECT is the fallback. The
    // conditions are bound in all three cases, so a query needs a question mark for each bound
    // one. Three with procedure P give {call P(?, ?, ?)}, none gives {call P()}.
    if (!query.empty()) {
      sql = std::u16string(query);
      shown = sql;
    } else if (!procedure.empty()) {
      sql = u"{call " + std::u16string(procedure) + u"(";
      for (std::size_t i = 0; i < params.size(); ++i) sql += i > 0 ? u", ?" : u"?";
      sql += u")}";
      shown = u"calling proc " + std::u16string(procedure);
    } else {
      sql = BuildSelect(table_, select_list_, identifiers_, order_by_);
      shown = sql;
    }
    last_query_ = current_sql_ = shown;
    if (database_.IsLogging(vex::kLogLevelTrace)) LogSqlAndData(kRead, shown, vex::kLogLevelTrace);
    if (!AcquireConnection(kRead, shown)) return false;
    const SqlPlan plan = PlanStatement(Kind(), sql);
    Outcome outcome;
    const bool ok = Run(kRead, sql, plan, params, Mode::kRead, max_rows, outcome);
    if (!ok) {
      // A failed read is reported whatever the report-errors flag says.
      ReportComError(kRead, shown, outcome);
      LogSqlAndData(kRead, shown, vex::kLogLevelWarning);
    }
    // The rows are already in result_, so the connection can go back before cells are converted,
    // and on failure before CheckConnection.
    ReleaseOwnConnection();
    if (!ok) {
      database_.CheckConnection();
      return false;
    }
    const int rows = static_cast<int>(result_.rows.size());
    if (row_count != nullptr) *row_count = rows;
    if (database_.IsLogging(vex::kLogLevelTrace)) {
      database_.LogFormat(nullptr, this, vex::kLogLevelTrace, 0,
                          u"[%s] ADO returned success.  Number of rows returned = %d", kRead, rows);
    }
    // An empty result counts as success: the call answers true with status 0 and found false, and
    // the bound variables keep their old contents.
    status_ = 0;
    found = rows > 0;
    if (!found) return true;
    return FetchData(kRead, presence, multi_row_);
  });
}

// Plain mode copies one row: with current_row_ at 2, the loop runs from 2 up to but not including
// 3. Append mode starts at 0 and takes all rows. A failure stops at once, and targets filled
// before it keep their new values. The function-level try matters for FetchNext, which runs
// outside Guarded.
bool ODBCRecord::FetchData(const char16_t* function, std::vector<std::uint8_t>* presence, bool append) try {
  const std::size_t first = append ? 0 : current_row_;
  const std::size_t last = append ? result_.rows.size() : current_row_ + 1;
  for (std::size_t row = first; row < last; ++row) {
    // The flags start afresh with each row, so after an append they describe the last row alone.
    if (presence != nullptr) presence->assign(outputs_.size(), 0);
    for (std::size_t column = 0; column < outputs_.size(); ++column) {
      const Output& out = outputs_[column];
      // A caller's own query may return fewer columns than were added, so both indexes are checked
      // before the cell is read. Extra result columns are ignored.
      if (row >= result_.rows.size() || column >= result_.rows[row].size()) {
        database_.LogFormat(nullptr, this, vex::kLogLevelWarning, 0,
                            u"%s: Cannot get value from array position [%d][%d]", function,
                            static_cast<int>(column), static_cast<int>(row));
        return false;
      }
      const Value& cell = result_.rows[row][column];
      const ColumnKind kind = column < result_.columns.size() ? result_.columns[column].kind : ColumnKind::kOther;
      RecordValue converted;
      if (!ConvertCell(cell, kind, out.tag, converted)) {
        const std::u16string format =
            u"[%s] Unexpected variant type %d.  Column # %d.  Query:  " + FormatSafe(last_query_);
        database_.LogFormat(nullptr, this, vex::kLogLevelWarning, 0, format.c_str(), function,
                            VariantTypeOf(cell, kind), static_cast<int>(column + 1));
        return false;
      }
      if (!StoreValue(out.target, std::move(converted))) {
        database_.LogFormat(nullptr, this, vex::kLogLevelWarning, 0, u"[%s] Unknown Tpye %d", kBind,
                            static_cast<int>(out.tag));
        return false;
      }
      // The cell is tested, not the converted value, so a NULL can be told from whatever the
      // target now holds.
      if (presence != nullptr) (*presence)[column] = std::holds_alternative<std::monostate>(cell) ? 0 : 1;
    }
  }
  return true;
} catch (...) {
  database_.LogFormat(nullptr, this, vex::kLogLevelWarning, 0, u"[%s] Unhandled Exception caught", function);
  return false;
}

bool ODBCRecord::FetchNext(bool& found) {
  found = false;
  // Adding 1 to the index instead of subtracting from the size avoids unsigned wrap-around on an
  // empty result. With three rows, two calls reach rows 1 and 2; the third sees 3 >= 3 and stays
  // on row 2.
  if (current_row_ + 1 >= result_.rows.size()) return true;
  ++current_row_;
  found = true;
  return FetchData(u"ODBCRecord::FetchNext", nullptr, false);
}

bool ODBCRecord::FetchAll(int& row_count, int max_rows) {
  // The flag stays set until Reset, so a later DoGetFirstValue on the same record appends all its
  // rows as well.
  multi_row_ = true;
  bool found = false;
  return DoGetFirstValue(found, nullptr, max_rows, &row_count);
}

bool ODBCRecord::RunQuery(bool& found, std::u16string_view query) { return DoGetFirstValue(found, nullptr, 0, nullptr, query); }

bool ODBCRecord::DoCreateRecord(int* rows) {
  status_ = -1;
  if (rows != nullptr) *rows = 0;
  current_sql_.clear();
  return Guarded(kCreate, [&] {
    const std::u16string sql = BuildInsert(table_, values_, identifiers_);
    current_sql_ = sql;
    std::vector<Value> params;
    // The plan needs the database kind and the logged text needs the plan, so the connection comes
    // before binding; from here on a failing path has to release it.
    if (!AcquireConnection(kCreate, sql)) return false;
    const SqlPlan plan = PlanStatement(Kind(), sql);
    const std::u16string shown = plan.Display();
    current_sql_ = shown;
    if (const char16_t* failure = BindParameters(true, params)) {
      LogFailure(kCreate, failure, shown);
      ReleaseOwnConnection();
      return false;
    }
    if (database_.IsLogging(vex::kLogLevelTrace)) LogSqlAndData(kCreate, shown, vex::kLogLevelTrace);
    Outcome outcome;
    if (!Run(kCreate, sql, plan, params, Mode::kInsert, 0, outcome)) {
      if (report_errors_) {
        ReportSqlError(kCreate, shown, outcome);
      } else {
        ReleaseOwnConnection();
        database_.CheckConnection();
      }
      return false;
    }
    ReleaseOwnConnection();
    if (!outcome.has_identity) {
      database_.LogFormat(nullptr, this, vex::kLogLevelDebug, 0,
                          u"[%s] Unable to retrieve identity value as RecordSet wasn't open", kCreate);
    } else {
      identity_name_ = u"Id";
      char16_t text[32];
      vex::FormatTo(text, 32, u"%I64d", outcome.identity);
      identity_value_ = text;
    }
    const int inserted = static_cast<int>(outcome.rows_affected);
    if (database_.IsLogging(vex::kLogLevelTrace)) {
      database_.LogFormat(nullptr, this, vex::kLogLevelTrace, 0, u"[%s] Number of rows inserted = %d",
                          kCreate, inserted);
    }
    if (rows != nullptr) *rows = inserted;
    status_ = 0;
    return true;
  });
}

bool ODBCRecord::DoSetValue(bool create_if_missing, int* rows, std::u16string_view statement) {
  if (rows != nullptr) *rows = 0;
  // Without conditions a generated UPDATE would change every row of the table, so it is refused
  // before a connection is taken. A caller's own statement is exempt and must limit itself.
  if (identifiers_.empty() && statement.empty()) {
    database_.LogFormat(
        nullptr, this, vex::kLogLevelWarning, 0,
        u"[%s] Update failed as no AddIdentifier was called.  Alternatively, DoCreateRecord() can be "
        u"called",
        kSet);
    return false;
  }
  status_ = -1;
  current_sql_.clear();
  // The count lives outside the body because missing rows are dealt with after Guarded, when the
  // connection is already back and an insert can acquire its own.
  std::int64_t n = 0;
  const bool ran = Guarded(kSet, [&] {
    const std::u16string sql =
        statement.empty() ? BuildUpdate(table_, values_, identifiers_) : std::u16string(statement);
    current_sql_ = sql;
    if (!AcquireConnection(kSet, sql)) return false;
    const SqlPlan plan = PlanStatement(Kind(), sql, false);
    const std::u16string shown = plan.Display();
    current_sql_ = shown;
    std::vector<Value> params;
    // The lists are bound for a caller's own statement too, values first, so its question marks
    // must follow that order.
    if (const char16_t* failure = BindParameters(true, params)) {
      LogFailure(kSet, failure, shown);
      ReleaseOwnConnection();
      return false;
    }
    if (database_.IsLogging(vex::kLogLevelTrace)) LogSqlAndData(kSet, shown, vex::kLogLevelTrace);
    Outcome outcome;
    if (!Run(kSet, sql, plan, params, Mode::kExecute, 0, outcome)) {
      // With reporting off, ReportComError is skipped but the SQL and data are still logged,
      // unlike in the insert and delete.
      if (report_errors_) ReportComError(kSet, shown, outcome);
      LogSqlAndData(kSet, shown, vex::kLogLevelWarning);
      ReleaseOwnConnection();
      database_.CheckConnection();
      return false;
    }
    n = outcome.rows_affected;
    if (rows != nullptr) *rows = static_cast<int>(n);
    if (database_.IsLogging(vex::kLogLevelTrace)) {
      database_.LogFormat(nullptr, this, vex::kLogLevelTrace, 0, u"[%s] Number of rows updated = %d", kSet,
                          static_cast<int>(n));
    }
    if (n < 0 && database_.IsLogging(vex::kLogLevelTrace)) {
      const std::u16string format =
          u"[%s] Database provider returned unknown number of rows updated.  SQL = \"" + FormatSafe(shown) +
          u"\".";
      database_.LogFormat(nullptr, this, vex::kLogLevelTrace, 0, format.c_str(), kSet);
      const std::u16string data = u"[%s] DATA = \"" + FormatSafe(DataText()) + u"\".";
      database_.LogFormat(nullptr, this, vex::kLogLevelTrace, 0, data.c_str(), kSet);
    }
    ReleaseOwnConnection();
    return true;
  });
  if (!ran) return false;
  // The order of these tests matters. A count of 3 is success. For 0 or a negative, unknown count,
  // create_if_missing goes on to insert from the same lists. Otherwise a negative count passes as
  // success, and 0 gives status 100 and false.
  if (n >= 1) {
    status_ = 0;
    return true;
  }
  if (create_if_missing) return DoCreateRecord(rows);
  if (n < 0) {
    status_ = 0;
    return true;
  }
  status_ = 100;
  if (log_not_found_) {
    const std::u16string format =
        u"[%s] No rows found to update.  SQL = \"" + FormatSafe(current_sql_) + u"\".";
    database_.LogFormat(nullptr, this, vex::kLogLevelWarning, 0, format.c_str(), kSet);
    const std::u16string data = u"[%s] DATA = \"" + FormatSafe(DataText()) + u"\".";
    database_.LogFormat(nullptr, this, vex::kLogLevelWarning, 0, data.c_str(), kSet);
  }
  return false;
}

bool ODBCRecord::DeleteRecord(bool delete_all, int* rows) {
  if (rows != nullptr) *rows = 0;
  const std::u16string sql = BuildDelete(table_, identifiers_);
  current_sql_ = sql;
  // Setting delete_all lifts the refusal but does not drop conditions: identifiers already added
  // still go into the statement.
  if (identifiers_.empty() && !delete_all) {
    LogFailure(kDelete, u"Can't delete all rows without setting bDeleteAll", sql);
    return false;
  }
  status_ = -1;
  std::int64_t n = 0;
  const bool ran = Guarded(kDelete, [&] {
    if (!AcquireConnection(kDelete, sql)) return false;
    std::vector<Value> params;
    if (const char16_t* failure = BindParameters(false, params)) {
      LogFailure(kDelete, failure, sql);
      ReleaseOwnConnection();
      return false;
    }
    if (database_.IsLogging(vex::kLogLevelTrace)) LogSqlAndData(kDelete, sql, vex::kLogLevelTrace);
    Outcome outcome;
    if (!Run(kDelete, sql, PlanStatement(Kind(), sql, false), params, Mode::kExecute, 0, outcome)) {
      if (report_errors_) {
        ReportSqlError(kDelete, sql, outcome);
      } else {
        ReleaseOwnConnection();
        database_.CheckConnection();
      }
      return false;
    }
    ReleaseOwnConnection();
    n = outcome.rows_affected;
    return true;
  });
  if (!ran) return false;
  // A negative count means the provider did not report one; it reaches the caller as it is and
  // counts as success below.
  if (rows != nullptr) *rows = static_cast<int>(n);
  if (database_.IsLogging(vex::kLogLevelTrace)) {
    if (n < 0) {
      database_.LogFormat(nullptr, this, vex::kLogLevelTrace, 0,
                          u"[%s] Number of rows deleted = database provider returned unknown", kDelete);
    } else {
      database_.LogFormat(nullptr, this, vex::kLogLevelTrace, 0, u"[%s] Number of rows deleted = %d", kDelete,
                          static_cast<int>(n));
    }
  }
  // Zero deleted rows give false and status 100, even with delete_all on an empty table. A caller
  // can tell this from a failed statement by the status, which is then -1.
  if (n == 0) {
    status_ = 100;
    if (log_not_found_) {
      const std::u16string format = u"[%s] No rows found to delete.  SQL = \"" + FormatSafe(sql) + u"\".";
      database_.LogFormat(nullptr, this, vex::kLogLevelWarning, 0, format.c_str(), kDelete);
      const std::u16string data = u"[%s] DATA = \"" + FormatSafe(DataText()) + u"\".";
      database_.LogFormat(nullptr, this, vex::kLogLevelWarning, 0, data.c_str(), kDelete);
    }
    return false;
  }
  status_ = 0;
  return true;
}

}  // namespace database
