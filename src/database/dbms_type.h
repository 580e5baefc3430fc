// The kinds of configuration database the service reaches, and the provider names of
// their ADO-form connection strings. Plain values; any thread.
#pragma once

#include <string_view>

namespace database {

// SQL Server and DB2 keep their stored numbers; SQLite (the embedded default) and
// PostgreSQL are the kinds this port adds.
enum class DbmsType : int { kOther = -1, kSqlServer = 0, kDb2 = 1, kSqlite = 2, kPostgreSql = 3 };

// The "DBMS" setting's texts, compared exactly.
inline constexpr std::u16string_view kDbmsSqlServer = u"SQLServer";
inline constexpr std::u16string_view kDbmsDb2 = u"DB2";
inline constexpr std::u16string_view kDbmsSqlite = u"SQLite";
inline constexpr std::u16string_view kDbmsPostgreSql = u"PostgreSQL";

DbmsType DbmsTypeOfName(std::u16string_view dbms_name);

// The kind a connection string's provider ("Provider=" value, with or without its ".1"
// version) serves; kOther for an unknown or missing provider.
DbmsType DbmsTypeOfProvider(std::string_view provider);
// The provider of an ADO-form connection string ("" when it names none).
std::string_view ProviderOf(std::string_view connection_string);

}  // namespace database
