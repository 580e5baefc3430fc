// The schema of the embedded SQLite database, compiled in from the packaged script: a new
// or empty database file gets it at the first connect (WAL journal, all tables, the
// version row); a database of an older schema version is migrated step by step. Runs on
// one connection of the caller's; safe against a second process doing the same at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/odbc/odbc.h"

namespace database {

// The statements of a script: each ends with ";" at the end of a line, a trigger body
// runs from "CREATE TRIGGER" to a line "END;"; lines that begin with "--" are left out.
std::vector<std::string> SplitSchemaScript(std::string_view script);

enum class SchemaOutcome { kCreated, kMigrated, kCurrent, kNewer, kFailed };

// Brings the database to the program's schema version. `message` receives what happened
// (or why it failed) for the caller's log.
SchemaOutcome EnsureSqliteSchema(odbc::Connection& connection, std::string& message);

}  // namespace database
