#include "database/db_probe.h"

#include <variant>

#include "common/secure_memory.h"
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
  std::string ado;
  vex::Utf16ToUtf8Replacing(connection_string, ado);
  std::string odbc = ToOdbcConnectionString(ado, OdbcDriverNames::Read());
  vex::SecureZero(ado.data(), ado.size());
  std::unique_ptr<quillet::odbc::Connection> connection;
  auto result = environment->Connect(odbc, 30, connection);
  vex::SecureZero(odbc.data(), odbc.size());
  if (!result) return false;
  std::unique_ptr<quillet::odbc::Statement> statement;
  if (!connection->NewStatement(statement)) return false;
  if (!statement->Execute(sql, {})) return false;
  std::vector<quillet::odbc::Column> columns;
  std::vector<std::vector<quillet::odbc::Value>> rows;
  if (!statement->FetchAll(columns, rows) || rows.empty() || rows[0].empty()) return false;
  const auto& value = rows[0][0];
  if (const auto* narrow = std::get_if<std::string>(&value)) {
    field = *narrow;
  } else if (const auto* wide = std::get_if<std::u16string>(&value)) {
    field.clear();
    vex::Utf16ToUtf8Replacing(*wide, field);
  } else {
    return false;
  }
  return true;
}

DbProbe& DefaultDbProbe() {
  static OdbcDbProbe probe;
  return probe;
}

}  // namespace database
