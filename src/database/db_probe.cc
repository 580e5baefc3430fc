/*
 * Answers two questions through the process's ODBC environment: which drivers are installed, and
 * what one query returns. Both calls stop early, with an empty list or false, when there is no
 * environment. FirstField opens a connection of its own, which ends with the call.
 */
#include "database/db_probe.h"

#include <variant>

#include "common/secret_text.h"
#include "common/utf.h"
#include "database/odbc_connection_string.h"
#include "database/odbc_environment.h"

namespace database {

std::vector<std::string> OdbcDbProbe::Drivers() {
  auto environment = OdbcEnvironment();
  if (!environment) return {};
  return environment->Drivers();
}

bool OdbcDbProbe::FirstField(std::u16string_view connection_string, const char* sql, std::string& field) {
  auto environment = OdbcEnvironment();
  if (!environment) return false;
  const vex::SecretText ado = vex::SecretUtf8(connection_string);
  const vex::SecretText odbc = ToOdbcConnectionString(ado.view(), OdbcDriverNames::Read());
  std::unique_ptr<odbc::Connection> connection;
  if (!environment->Connect(odbc.view(), 30, connection)) return false;
  // Declared after the connection, so it is destroyed first, while its connection still exists.
  std::unique_ptr<odbc::Statement> statement;
  if (!connection->NewStatement(statement)) return false;
  if (!statement->Execute(sql, {})) return false;
  std::vector<odbc::Column> columns;
  std::vector<std::vector<odbc::Value>> rows;
  // A query that succeeds but yields no row counts as failure; these tests also guard the indexing
  // below.
  if (!statement->FetchAll(columns, rows) || rows.empty() || rows[0].empty()) return false;
  const auto& value = rows[0][0];
  if (const auto* narrow = std::get_if<std::string>(&value)) {
    field = *narrow;
  } else if (const auto* wide = std::get_if<std::u16string>(&value)) {
    field.clear();
    vex::Utf16ToUtf8Replacing(*wide, field);
  } else {
    // Only text is accepted: a number or another kind of value fails and leaves field untouched.
    return false;
  }
  return true;
}

DbProbe& DefaultDbProbe() {
  static OdbcDbProbe probe;
  return probe;
}

}  // namespace database
