/*
 * Sorts database names and provider names into DbmsType values. The setting's name must match
 * exactly, while provider names match in any case. For a connection string, ProviderOf cuts out
 * the raw provider and DbmsTypeOfProvider cleans and compares it.
 */
#include "database/dbms_type.h"

#include <string>

#include "common/ascii.h"

namespace database {

DbmsType DbmsTypeOfName(std::u16string_view dbms_name) {
  if (dbms_name == kDbmsSqlServer) return DbmsType::kSqlServer;
  if (dbms_name == kDbmsDb2) return DbmsType::kDb2;
  if (dbms_name == kDbmsSqlite) return DbmsType::kSqlite;
  if (dbms_name == kDbmsPostgreSql) return DbmsType::kPostgreSql;
  return DbmsType::kOther;
}

DbmsType DbmsTypeOfProvider(std::string_view provider) {
  const auto dot = provider.find('.');
  // Cuts the version at the first dot, so "SQLNCLI10.1" becomes "SQLNCLI10". The comparison below
  // takes whole names, not prefixes.
  if (dot != std::string_view::npos) provider = provider.substr(0, dot);
  while (!provider.empty() && provider.front() == ' ') provider.remove_prefix(1);
  while (!provider.empty() && provider.back() == ' ') provider.remove_suffix(1);
  if (vex::EqualsIgnoreAsciiCase(provider, "SQLOLEDB") || vex::EqualsIgnoreAsciiCase(provider, "SQLNCLI") ||
      vex::EqualsIgnoreAsciiCase(provider, "SQLNCLI10")) {
    return DbmsType::kSqlServer;
  }
  if (vex::EqualsIgnoreAsciiCase(provider, "IBMDADB2")) return DbmsType::kDb2;
  if (vex::EqualsIgnoreAsciiCase(provider, "SQLite")) return DbmsType::kSqlite;
  if (vex::EqualsIgnoreAsciiCase(provider, "PostgreSQL")) return DbmsType::kPostgreSql;
  return DbmsType::kOther;
}

std::string_view ProviderOf(std::string_view connection_string) {
  std::size_t start = 0;
  while (start < connection_string.size()) {
    std::size_t end = connection_string.find(';', start);
    // The last entry needs no closing semicolon.
    if (end == std::string_view::npos) end = connection_string.size();
    std::string_view entry = connection_string.substr(start, end - start);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos) {
      std::string_view key = entry.substr(0, eq);
      while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
      while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
      // The first provider entry wins. The result is a view into the caller's string, with its
      // blanks still on, so it must not outlive that string.
      if (vex::EqualsIgnoreAsciiCase(key, "provider")) return entry.substr(eq + 1);
    }
    start = end + 1;
  }
  return {};
}

}  // namespace database
