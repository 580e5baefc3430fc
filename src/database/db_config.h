// DbConfig: which configuration database the service uses and how to reach it. It reads
// the Database settings of HKEY_LOCAL_MACHINE and the enciphered login and password of
// the service account's Auth key, and builds the one ADO-form connection string that the
// connection pool and the record layer use. The login, the password and the connection
// string live only in secret texts.
//
// One instance per process (Instance), made on first use on the start-up thread and kept
// until exit; tests make their own. Reloading and rebuilding hold the object's lock; the
// accessors copy under the same lock, so any thread may call them.
//
// Also here: the provider helpers over the installed ODBC drivers, the server-version
// question and its parser.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret_text.h"
#include "database/connection_string.h"
#include "database/db_probe.h"
#include "database/dbms_type.h"

namespace database {

inline constexpr std::u16string_view kDatabaseKeyPath = u"Software\\Tovarin\\Quillet Enterprise Server\\Database";
inline constexpr std::u16string_view kAuthKeyPath = u"Software\\Tovarin\\Quillet Enterprise Server\\Database\\Auth";
inline constexpr std::u16string_view kDefaultSqliteDatabase = u"/var/lib/quillet/KelvMgmt.sqlite3";
inline constexpr std::uint32_t kDefaultPostgreSqlPort = 5432;
// A stored credential longer than this is treated as not found.
inline constexpr std::size_t kMaxCredentialBytes = 256;

// The log-callback form: a finished line at a level (may be null where taken).
using DbLogFunction = tsql::LogFunction;

struct ServerVersion {
  std::uint32_t major = 0, minor = 0, build = 0, revision = 0;
};

class DbConfig {
 public:
  static DbConfig& Instance();

  // Sets the initial values, then reloads from `key_path` of HKEY_LOCAL_MACHINE.
  explicit DbConfig(DbProbe& probe = DefaultDbProbe(), std::u16string_view key_path = kDatabaseKeyPath);
  ~DbConfig();
  DbConfig(const DbConfig&) = delete;
  DbConfig& operator=(const DbConfig&) = delete;

  // On the first call for SQL Server the provider is settled from the server's version.
  vex::SecretText16 getConnectionString();
  std::u16string getDatabaseName() const;
  std::u16string getServerName() const;
  std::u16string getDB2Schema() const;
  std::u16string getFailoverServerName() const;
  std::u16string getDbmsName() const;
  DbmsType getDbmsType() const;
  std::uint32_t getPort() const;
  bool isSQLServer() const;
  bool isDB2() const;
  // -1 not asked yet, 0 asking failed, else the major version.
  int getServerVersion() const;

  void setSchemaOverride(std::u16string_view schema);
  // Overrides apply at the next setConfigOverrides; a reload clears them.
  void setLoginOverride(std::u16string_view login);
  void setPasswordOverride(std::u16string_view password);
  void setDatabaseNameOverride(std::u16string_view name);
  void setServerNameOverride(std::u16string_view name);
  void setPortOverride(std::uint32_t port);
  void setDbmsTypeOverride(DbmsType type);

  // Reloads from `key_path` (HKEY_CURRENT_USER when `user_hive`) and the Auth key of the
  // current user, clears the overrides and rebuilds the connection string.
  void setConfigValues(std::u16string_view key_path, bool user_hive);
  void setConfigOverrides();
  std::u16string getProviderType();

  // Records the mirroring roles a caller read from the server; a swap of known roles is
  // logged at kLogLevelInfo through `log` (may be null).
  void LogFailoverState(std::u16string_view principal, std::u16string_view partner, DbLogFunction log);
  std::u16string lastPrincipal() const;
  std::u16string lastPartner() const;

 private:
  void BuildConnectionString();

  DbProbe& probe_;
  mutable std::recursive_mutex lock_;
  std::u16string key_path_;
  vex::SecretText16 connection_string_{
      u"Provider=SQLOLEDB;Server=(local);Database=KelvMgmt;Trusted_Connection=Yes"};
  std::u16string dbms_name_ = u"SQLServer";
  std::u16string database_name_ = u"KelvMgmt";
  std::u16string server_name_ = u"localhost";
  vex::SecretText16 login_;
  vex::SecretText16 password_;
  std::u16string db2_schema_ = u"KELVADMIN";
  std::u16string failover_server_name_;
  std::u16string provider_name_ = u"SQLOLEDB.1";
  std::uint32_t port_ = 0;
  DbmsType dbms_type_ = DbmsType::kSqlServer;
  struct Overrides {
    vex::SecretText16 login, password;
    std::u16string database_name, server_name, db2_schema;
    std::uint32_t port = 0;
    DbmsType type = DbmsType::kOther;
  } overrides_;
  int server_version_ = -1;
  std::u16string last_principal_;
  std::u16string last_partner_;
};

// The provider names the installed ODBC drivers serve: "SQLOLEDB", "IBMDADB2", "SQLite"
// and "PostgreSQL" when their configured driver is installed, "SQLNCLI" and "SQLNCLI10"
// when a driver named "ODBC Driver N for SQL Server" is.
std::vector<std::u16string> provider_list(DbProbe& probe = DefaultDbProbe());
bool isNativeClientInstalled(DbProbe& probe = DefaultDbProbe());
std::u16string getBestSqlProvider(DbProbe& probe = DefaultDbProbe());
// Asks "SELECT @@VERSION" on master through the best provider; true when a version was found.
bool getGetMSServerInfo(std::u16string_view connection_string, ServerVersion& version, DbLogFunction log,
                        DbProbe& probe = DefaultDbProbe());
// The version in a server's "... - 9.00.1399.06 (...)" text; false when there is none.
bool ParseServerVersion(std::string_view text, ServerVersion& version);

}  // namespace database
