/*
 * Runs a planned statement on the connection and repeats it after a time-out or deadlock. Run
 * loops over attempts: RunOnce executes the plan's steps in order and fills the outcome, each
 * attempt is recorded with the pool, and RetryAfter reads the outcome's diagnostics to decide
 * whether to sleep and go round again. RunOnce begins by clearing the outcome and, for a read, the
 * result, so nothing of a failed attempt reaches the next.
 */
#include "database/statement_runner.h"

#include <chrono>
#include <memory>

#include "common/utf.h"
#include "database/odbc_database.h"
#include "database/sql_error_class.h"

namespace database {

using odbc::Column;
using odbc::Diagnostic;
using odbc::OdbcResult;
using odbc::Statement;
using odbc::Value;

// Doubles each percent sign so that statement text can be part of a format string: LIKE 'a%'
// becomes LIKE 'a%%' and is logged as LIKE 'a%'.
std::u16string FormatSafe(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    out += c;
    if (c == u'%') out += u'%';
  }
  return out;
}

namespace {

// The identity of an inserted row: the last row of the identity step's result.
void ReadIdentity(Statement& statement, const std::vector<Column>& columns, OdbcResult& r,
                  StatementRunner::Outcome& outcome) {
  std::vector<Value> row;
  bool more = true;
  for (;;) {
    r = statement.Fetch(columns, row, &more);
    if (!r || !more) break;
    if (row.empty()) continue;
    const Value& v = row[0];
    if (auto* p16 = std::get_if<std::int16_t>(&v)) {
      outcome.identity = *p16;
      outcome.has_identity = true;
    }
    if (auto* p32 = std::get_if<std::int32_t>(&v)) {
      outcome.identity = *p32;
      outcome.has_identity = true;
    }
    if (auto* p64 = std::get_if<std::int64_t>(&v)) {
      outcome.identity = *p64;
      outcome.has_identity = true;
    }
    // The SQLite plan casts its identity to TEXT, so the value can come as a string. A NULL
    // matches none of these types and leaves the outcome as it was.
    if (auto* text = std::get_if<std::string>(&v)) {
      outcome.identity = DecimalLow64(*text);
      outcome.has_identity = true;
    }
  }
}

}  // namespace

bool StatementRunner::RunOnce(const char16_t* function, const SqlPlan& plan, const std::vector<Value>& params,
                              Mode mode, int max_rows, ResultMatrix* result, Outcome& outcome) {
  outcome = Outcome{};
  odbc::Connection* conn = connection_ != nullptr ? connection_->connection() : nullptr;
  if (conn == nullptr) {
    // No error rule matches 08003, so RetryAfter refuses and Run fails after one attempt.
    outcome.connection_lost = true;
    outcome.diagnostics.push_back(Diagnostic{"08003", 0, "Connection not open"});
    return false;
  }
  outcome.source = vex::ToUtf16(conn->DbmsName());
  if (mode == Mode::kRead && result != nullptr) *result = ResultMatrix{};
  OdbcResult r;
  if (plan.transaction) r = conn->SetAutoCommit(false);
  bool have_result = false;
  for (std::size_t i = 0; r && i < plan.steps.size(); ++i) {
    const SqlStep& step = plan.steps[i];
    std::unique_ptr<Statement> statement;
    r = conn->NewStatement(statement);
    if (!r) {
      database_.LogFormat(nullptr, record_, vex::kLogLevelWarning, 0, u"[%s] Command create failed",
                          function);
      break;
    }
    statement->SetQueryTimeout(database_.command_timeout());
    std::vector<Value> slice;
    // A lone step gets all parameters as given. Otherwise each takes its own range: a step with
    // first_parameter 3 and parameter_count 2 gets params[3] and params[4], or fewer if the caller
    // passed too few.
    if (plan.steps.size() == 1) {
      slice = params;
    } else {
      for (std::size_t p = step.first_parameter;
           p < step.first_parameter + step.parameter_count && p < params.size(); ++p) {
        slice.push_back(params[p]);
      }
    }
    r = statement->Execute(vex::ToUtf8(step.text), slice);
    if (!r) break;
    if (step.changes_rows) {
      std::int64_t n = 0;
      if (r.code != SQL_NO_DATA) statement->RowCount(n);
      // A negative total stands for no count yet: from -1, steps of 2 and 3 rows give 5. A
      // negative n adds nothing.
      if (n >= 0) outcome.rows_affected = (outcome.rows_affected < 0 ? 0 : outcome.rows_affected) + n;
    }
    const bool identity = static_cast<int>(i) == plan.identity_step;
    // Only the identity step and, in a read, the first result with columns are fetched; later
    // steps still execute.
    if (!identity && (mode != Mode::kRead || have_result)) continue;
    // The first result that has columns.
    for (;;) {
      std::vector<Column> columns;
      r = statement->DescribeColumns(columns);
      if (!r) break;
      if (!columns.empty()) {
        if (identity) {
          // One row per inserted row when several rows went in one statement: the last is the new identity.
          ReadIdentity(*statement, columns, r, outcome);
        } else if (result != nullptr) {
          result->columns = columns;
          std::vector<Value> row;
          bool more = true;
          while (r && (max_rows <= 0 || result->rows.size() < static_cast<std::size_t>(max_rows))) {
            r = statement->Fetch(columns, row, &more);
            if (!r || !more) break;
            result->rows.push_back(std::move(row));
          }
          have_result = true;
        }
        break;
      }
      bool more = false;
      // A batch sent whole can give plain row counts first, for example from an INSERT before its
      // SELECT; these are passed over until a result has columns.
      r = statement->MoreResults(&more);
      if (!r || !more) break;
      if (mode == Mode::kRead && database_.IsLogging(vex::kLogLevelTrace)) {
        database_.LogFormat(nullptr, record_, vex::kLogLevelTrace, 0, u"[%s] next RecordSet called",
                            function);
      }
    }
  }
  if (!r) outcome.diagnostics = r.diagnostics;
  if (plan.transaction) {
    if (r) {
      r = conn->Commit();
      if (!r) outcome.diagnostics = r.diagnostics;
    } else {
      // The diagnostics were copied above, so the failed step's error is what gets reported,
      // whatever the rollback does.
      conn->Rollback();
    }
    conn->SetAutoCommit(true);
  }
  return static_cast<bool>(r);
}

bool StatementRunner::RetryAfter(const char16_t* function, const std::u16string& shown,
                                 const Outcome& outcome, int& attempts_left) {
  --attempts_left;
  if (!IsRetryable(outcome.diagnostics, own_connection_)) return false;
  if (attempts_left <= 0) return false;
  const std::u16string format =
      u"[%s] Timeout or deadlock.  %d re-tr%s left.  \"" + FormatSafe(shown) + u"\"";
  database_.LogFormat(nullptr, record_, vex::kLogLevelInfo, 0, format.c_str(), function, attempts_left,
                      attempts_left > 1 ? u"ies" : u"y");
  // The wait grows with the square of the failed attempts: with a retry count of 3 it is 1 second
  // after the first failure and 4 after the second; the third gives up.
  const int step = database_.retry_count() - attempts_left;
  database_.RetrySleep(std::chrono::seconds(step * step));
  return true;
}

bool StatementRunner::Run(const char16_t* function, const std::u16string& shown, const SqlPlan& plan,
                          const std::vector<Value>& params, Mode mode, int max_rows, ResultMatrix* result,
                          Outcome& outcome) {
  int attempts_left = database_.retry_count() > 0 ? database_.retry_count() : 1;
  ConnectionPool& pool = database_.pool();
  for (;;) {
    // Taken anew for each attempt, so the sleep between attempts is not part of the recorded time.
    const std::uint32_t start = pool.clock().Ticks();
    const bool ok = RunOnce(function, plan, params, mode, max_rows, result, outcome);
    pool.RecordCommand(
        start, !ok, ok ? 0 : static_cast<std::int32_t>(HResultOf(ClassifyDiagnostics(outcome.diagnostics))));
    if (ok) return true;
    if (!RetryAfter(function, shown, outcome, attempts_left)) return false;
  }
}

}  // namespace database
