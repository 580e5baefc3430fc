/*
 * Rewrites an ADO connection string as an ODBC one. ToOdbcConnectionString splits the input into
 * entries, gathers the known keys into variables, and writes them back in the form the provider's
 * kind of database and driver expects, followed by the entries it does not know. The driver comes
 * from OdbcDriverNames, whose defaults the registry can replace. Entry values are views into the
 * input, which must stay unchanged until the result is built.
 */
#include "database/odbc_connection_string.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/registry.h"
#include "common/utf.h"
#include "database/db_config.h"
#include "database/dbms_type.h"

namespace database {
namespace {

// The cast matters: isspace is undefined for a negative char, which bytes above 0x7F can be.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// An ADO value may be quoted with ' or ".
std::string_view Unquote(std::string_view value) {
  // Blanks outside the quotes go, blanks inside stay. Only one matching pair is removed, and the
  // size test keeps a lone quote from being taken for a pair.
  value = Trim(value);
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// A value as ODBC takes it: braced (with "}" doubled) when it holds a character the
// connection-string grammar gives a meaning, or blanks at either end.
void AppendEntry(vex::SecretText& out, std::string_view key, std::string_view value) {
  // For example, the value p;w}d is written as {p;w}}d}, while a plain word is written without
  // braces.
  bool brace = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  for (char c : value) {
    if (std::string_view("[]{}(),;?*=!@").find(c) != std::string_view::npos) brace = true;
  }
  out += key;
  out += "=";
  if (brace) {
    out += "{";
    // Escapes straight into the output, so a password never sits in a temporary string here.
    for (char c : value) {
      out.Append(c);
      if (c == '}') out.Append('}');
    }
    out += "}";
  } else {
    out += value;
  }
  out += ";";
}

void SplitServer(std::string_view value, std::string& host, std::string& port) {
  // "db1, 1433" gives host "db1" and port "1433"; without a comma the whole text is the host and
  // the port is empty.
  const auto comma = value.find(',');
  host.assign(Trim(value.substr(0, comma)));
  port.clear();
  if (comma != std::string_view::npos) port.assign(Trim(value.substr(comma + 1)));
}

struct Entry {
  std::string key;         // lower case
  std::string_view value;  // in the ADO string, so no copy of a password is made
};

}  // namespace

bool IsMicrosoftDriver(std::string_view driver) {
  const std::string lower = vex::AsciiLower(driver);
  // rfind with position 0 tests only the start of the name. Both parts must be present, so
  // "FreeTDS" is not matched.
  return lower.rfind("odbc driver", 0) == 0 && lower.find("for sql server") != std::string::npos;
}

OdbcDriverNames OdbcDriverNames::Read() {
  OdbcDriverNames names;
  vex::Registry key(kDatabaseKeyPath);
  if (!key.Open()) return names;
  // The pointers lead into names, so each value found overwrites its default in place.
  const std::pair<const char16_t*, std::string*> values[] = {
      {u"OdbcDriverSQLOLEDB", &names.sqloledb}, {u"OdbcDriverSQLNCLI", &names.sqlncli},
      {u"OdbcDriverSQLNCLI10", &names.sqlncli10}, {u"OdbcDriverIBMDADB2", &names.db2},
      {u"OdbcDriverSQLite", &names.sqlite},     {u"OdbcDriverPostgreSQL", &names.postgresql}};
  for (const auto& [name, target] : values) {
    char16_t buffer[200] = {};
    // An empty registry value is treated like a missing one and keeps the default.
    if (key.ReadString(std::u16string_view(name), std::span<char16_t>(buffer)) && buffer[0] != 0) {
      target->clear();
      vex::Utf16ToUtf8Replacing(std::u16string_view(buffer), *target);
    }
  }
  return names;
}

const std::string& OdbcDriverNames::ForProvider(std::string_view provider) const {
  // Static, so that the reference returned for an unknown provider stays valid. The other results
  // refer to members and live only as long as this object.
  static const std::string kNone;
  const auto dot = provider.find('.');
  const std::string base = vex::AsciiLower(Trim(provider.substr(0, dot)));
  if (base == "sqloledb") return sqloledb;
  if (base == "sqlncli") return sqlncli;
  if (base == "sqlncli10") return sqlncli10;
  if (base == "ibmdadb2") return db2;
  if (base == "sqlite") return sqlite;
  if (base == "postgresql") return postgresql;
  return kNone;
}

// With the default drivers, "Provider=SQLOLEDB.1;Data Source=db1,1433;Initial Catalog=cfg;User
// ID=u;Password=p" becomes "Driver={FreeTDS};Server=db1;Port=1433;Database=cfg;UID=u;PWD=p;".
vex::SecretText ToOdbcConnectionString(std::string_view ado, const OdbcDriverNames& drivers) {
  std::vector<Entry> entries;
  std::size_t start = 0;
  while (start < ado.size()) {
    std::size_t end = ado.find(';', start);
    if (end == std::string_view::npos) end = ado.size();
    std::string_view entry = ado.substr(start, end - start);
    // Splits at the first equals sign, so a value may contain more of them: "pwd=a=b" has the
    // value "a=b". Entries without one, or with an empty key, are dropped.
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos) {
      std::string key = vex::AsciiLower(Trim(entry.substr(0, eq)));
      if (!key.empty()) entries.push_back({std::move(key), Unquote(entry.substr(eq + 1))});
    }
    start = end + 1;
  }

  std::string_view provider, server, database, dsn, uid, pwd, partner;
  bool integrated = false;
  std::vector<const Entry*> others;
  // Keys with the same meaning share a variable and the last one wins: "Server=a;Data Source=b"
  // connects to b.
  for (const Entry& e : entries) {
    if (e.key == "provider") {
      provider = e.value;
    } else if (e.key == "server" || e.key == "data source" || e.key == "address" || e.key == "addr") {
      server = e.value;
    } else if (e.key == "database" || e.key == "initial catalog") {
      database = e.value;
    } else if (e.key == "dsn") {
      dsn = e.value;
    } else if (e.key == "uid" || e.key == "user id") {
      uid = e.value;
    } else if (e.key == "pwd" || e.key == "password") {
      pwd = e.value;
    } else if (e.key == "failover partner") {
      partner = e.value;
    } else if (e.key == "trusted_connection" || e.key == "integrated security") {
      const std::string v = vex::AsciiLower(e.value);
      // Any other value, such as "no", turns the integrated login off again if an earlier entry
      // had set it.
      integrated = v == "yes" || v == "true" || v == "sspi";
    } else if (e.key == "network" || e.key == "network library" || e.key == "persist security info") {
      // ADO's own entries; no driver takes them.
    } else {
      // The pointers stay valid because entries no longer grows at this point.
      others.push_back(&e);
    }
  }

  const DbmsType kind = DbmsTypeOfProvider(provider);
  const std::string& driver = drivers.ForProvider(provider);
  const bool microsoft = IsMicrosoftDriver(driver);
  vex::SecretText out;
  // An unknown or missing provider has no driver name; the string then goes out without a Driver
  // entry, by the default branch below.
  if (!driver.empty()) {
    out += "Driver={";
    out += driver;
    out += "};";
  }
  std::string host, port;
  switch (kind) {
    case DbmsType::kSqlite:
      // The database is all that SQLite gets of the known entries; server and login are left out.
      AppendEntry(out, "Database", database);
      break;
    case DbmsType::kDb2:
      // Without a DSN entry the database name serves as the data source name: "Database=CFG" gives
      // "DSN=CFG;".
      AppendEntry(out, "DSN", dsn.empty() ? database : dsn);
      if (!uid.empty()) {
        AppendEntry(out, "UID", uid);
        AppendEntry(out, "PWD", pwd);
      }
      break;
    default:
      if (!server.empty()) {
        SplitServer(server, host, port);
        if (microsoft) {
          // Microsoft's driver takes host and port in one value. The comma makes AppendEntry brace
          // it: "Server={db1,1433};". Other drivers get a separate Port entry.
          AppendEntry(out, "Server", port.empty() ? host : host + "," + port);
        } else {
          AppendEntry(out, "Server", host);
          if (!port.empty()) AppendEntry(out, "Port", port);
        }
      }
      if (!database.empty()) AppendEntry(out, "Database", database);
      // A named user takes precedence over the integrated login.
      if (!uid.empty()) {
        AppendEntry(out, "UID", uid);
        AppendEntry(out, "PWD", pwd);
      } else if (integrated && kind == DbmsType::kSqlServer) {
        // FreeTDS and Microsoft's driver log in with the Kerberos ticket of the account.
        // For PostgreSQL no user is named: libpq logs in as the account, by GSSAPI when
        // the server asks for it.
        AppendEntry(out, "Trusted_Connection", "Yes");
      }
      // For other drivers the partner is left out entirely, as it was not put among the unknown
      // entries either.
      if (microsoft && !partner.empty()) AppendEntry(out, "Failover_Partner", partner);
      break;
  }
  for (const Entry* e : others) AppendEntry(out, e->key, e->value);
  return out;
}

}  // namespace database
