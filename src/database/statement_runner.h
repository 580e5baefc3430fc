// StatementRunner: runs one planned statement of a record on the record's connection —
// its steps (as one transaction where the plan asks), with the database's statement
// time-out, reading the first result that has columns into a ResultMatrix (a read), the
// new identity value (an insert) and the rows affected — and tries it again after a
// time-out, or a deadlock on a record's own connection, sleeping 1, 4, 9, ... seconds by
// the pool's clock. Every attempt's duration goes to ConnectionPool::RecordCommand.
//
// Made for one statement by the record that runs it, on the record's thread; its lines
// go through the database's log channel into that record's messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/connection_item.h"
#include "database/record_values.h"
#include "database/sql_dialect.h"
#include "platform/odbc/odbc.h"

namespace database {

class ODBCDatabase;
class ODBCRecord;

// Text that becomes part of a log format: every "%" doubled, so it prints as it is.
std::u16string FormatSafe(std::u16string_view text);

class StatementRunner {
 public:
  enum class Mode { kRead, kInsert, kExecute };
  struct Outcome {
    std::int64_t rows_affected = -1;  // -1: the driver did not say
    bool has_identity = false;
    std::int64_t identity = 0;
    std::vector<odbc::Diagnostic> diagnostics;  // of the failed attempt
    std::u16string source;                      // the driver's DBMS name
    bool connection_lost = false;
  };

  // `own_connection`: the connection is the record's own (a deadlock may then be retried).
  StatementRunner(ODBCDatabase& database, ODBCRecord* record, ConnectionItem* connection, bool own_connection)
      : database_(database), record_(record), connection_(connection), own_connection_(own_connection) {}

  // `function` names the operation in the lines; `shown` is the statement as the lines
  // show it. A read fills `result` (required for kRead). False when the last attempt failed.
  bool Run(const char16_t* function, const std::u16string& shown, const SqlPlan& plan,
           const std::vector<odbc::Value>& params, Mode mode, int max_rows, ResultMatrix* result,
           Outcome& outcome);

 private:
  bool RunOnce(const char16_t* function, const SqlPlan& plan, const std::vector<odbc::Value>& params,
               Mode mode, int max_rows, ResultMatrix* result, Outcome& outcome);
  bool RetryAfter(const char16_t* function, const std::u16string& shown, const Outcome& outcome,
                  int& attempts_left);

  ODBCDatabase& database_;
  ODBCRecord* record_;
  ConnectionItem* connection_;
  bool own_connection_;
};

}  // namespace database
