// The one place where statement text meets the kind of database. Every statement of the
// record layer, generated or a caller's own, is written in the SQL Server dialect; a plan
// says how it runs on a kind: unchanged on SQL Server, and elsewhere as its single
// statements one after another (a batch of several inside one transaction), without
// "SET NOCOUNT", with the new identity value fetched the kind's own way in place of
// "SELECT SCOPE_IDENTITY()". Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "database/dbms_type.h"

namespace database {

struct SqlStep {
  std::u16string text;
  std::size_t first_parameter = 0;  // index into the statement's parameters
  std::size_t parameter_count = 0;
  bool changes_rows = false;        // its row count adds to the rows affected
};

struct SqlPlan {
  std::vector<SqlStep> steps;
  bool transaction = false;  // run all steps as one transaction
  // The step whose first result field is the new identity value (-1: none).
  int identity_step = -1;
  // The text that runs, as shown in the log: the steps joined with "; ".
  std::u16string Display() const;
};

// Without `identity` the text's identity query is left out: a caller that does not read
// the new identity value spares the kind its own way of fetching it.
SqlPlan PlanStatement(DbmsType kind, std::u16string_view text, bool identity = true);

// Splits at ";" outside quoted text and brackets; pieces are trimmed, empty ones dropped.
std::vector<std::u16string> SplitStatements(std::u16string_view text);
// "?" placeholders outside quoted text.
std::size_t CountPlaceholders(std::u16string_view text);

}  // namespace database
