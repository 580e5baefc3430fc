// Turning the service's ADO-form connection strings ("Provider=...;Server=h,p;...") into
// the ODBC connection strings the driver manager takes, and the ODBC driver that serves
// each provider (registry values of the Database key, with the Debian drivers as
// defaults). Stateless apart from the settings object; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/secret_text.h"

namespace database {

// The ODBC driver name (as in odbcinst.ini) for each provider.
struct OdbcDriverNames {
  std::string sqloledb = "FreeTDS";                // "OdbcDriverSQLOLEDB"
  std::string sqlncli = "FreeTDS";                 // "OdbcDriverSQLNCLI"
  std::string sqlncli10 = "FreeTDS";               // "OdbcDriverSQLNCLI10"
  std::string db2 = "IBM DB2 ODBC DRIVER";         // "OdbcDriverIBMDADB2"
  std::string sqlite = "SQLite3";                  // "OdbcDriverSQLite"
  std::string postgresql = "PostgreSQL Unicode";   // "OdbcDriverPostgreSQL"

  // The values of the Database key of HKEY_LOCAL_MACHINE; a missing one keeps its default.
  static OdbcDriverNames Read();
  // The driver for a provider name (version suffix and case ignored); "" when unknown.
  const std::string& ForProvider(std::string_view provider) const;
};

// Provider= becomes Driver={...}; Server=h,p (or Data Source=) becomes the driver's server
// and port; Database= / Initial Catalog= and DSN= carry over; uid=/User ID= and
// pwd=/Password= become UID= and PWD=; Network= is dropped; Trusted_Connection=Yes (or
// Integrated Security=SSPI) becomes the driver's integrated login; Failover Partner= is
// kept only for a driver that handles it itself. Values are braced where ODBC needs it.
// Whether a driver is one of Microsoft's ("ODBC Driver N for SQL Server", any case).
bool IsMicrosoftDriver(std::string_view driver);

// Both strings may hold a password: no copy of a value is made on the way, and neither
// string is ever logged.
vex::SecretText ToOdbcConnectionString(std::string_view ado, const OdbcDriverNames& drivers);

}  // namespace database
