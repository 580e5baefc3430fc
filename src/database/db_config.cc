/*
 * Loads the database settings and credentials from the registry, lays overrides on top and builds
 * the connection string from the result. A reload runs setConfigValues, setConfigOverrides and
 * BuildConnectionString in that order; getConnectionString later asks a SQL Server for its version
 * once and may change the provider in the finished string. The fields share one recursive lock,
 * because these methods call each other while holding it. The free functions derive provider names
 * from the probe's driver list and read the version out of the server's answer.
 */
#include "database/db_config.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "common/ascii.h"
#include "common/code_page.h"
#include "common/registry.h"
#include "common/secure_memory.h"
#include "common/text_format.h"
#include "common/utf.h"
#include "database/odbc_connection_string.h"
#include "database/reg_encryption.h"
#include "logging/log_call.h"

namespace database {
namespace {

constexpr std::size_t kSettingBuffer = 200;  // characters, terminator included
constexpr std::size_t kMaxRoleName = 254;

// Server and provider names compare as the connection-string functions lower them.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return tsql::ToLowerCopy(a) == tsql::ToLowerCopy(b);
}

std::u16string Cut(std::u16string_view text, std::size_t limit) {
  return std::u16string(text.substr(0, std::min(text.size(), limit)));
}

bool ReadSetting(vex::Registry& key, const char16_t* name, std::u16string& field) {
  char16_t buffer[kSettingBuffer] = {};
  // A failed read leaves the field as it was, which on the first load is the built-in default from
  // the class.
  if (!key.ReadString(std::u16string_view(name), std::span<char16_t>(buffer))) return false;
  field.assign(buffer);
  return true;
}

// Reads one enciphered credential of the Auth key; the messages name it "Login" or "Password".
void ReadCredential(vex::Registry& auth, CDBRegEncryption* cipher, const char* value, const char* what,
                    const char* decoding, vex::SecretText16& field) {
  static const char* kFunction = "DbConfig::setConfigValues";
  std::uint8_t buffer[kMaxCredentialBytes] = {};
  std::size_t length = 0;
  // The field is replaced only when reading, decoding and widening all succeed; on any failure the
  // earlier credential stays. A null cipher adds no message here, as the caller has already logged
  // why there is none.
  if (!auth.ReadBinary(value, std::span<std::uint8_t>(buffer), length)) {
    vex::LogMessage(vex::kLogLevelWarning, "{%s} SQL Auth %s not found", kFunction, what);
  } else if (length == 0) {
    vex::LogMessage(vex::kLogLevelWarning, "{%s} SQL Auth %s no bytes read", kFunction, what);
  } else if (cipher != nullptr) {
    vex::SecretText text;
    const int result = cipher->Decode(buffer, length, text);
    if (result != 0) {
      vex::LogMessage(vex::kLogLevelWarning, "{%s} Unexpected %d when decoding %s", kFunction, result,
                      decoding);
    } else if (auto wide = vex::ToWide(text.view(), vex::DefaultNarrowMode())) {
      field = vex::SecretText16::Adopt(std::move(*wide));
    }
  }
  // The branches above have no early return, so the buffer is wiped on every outcome.
  vex::SecureZero(buffer, sizeof(buffer));
}

std::u16string Decimal(std::uint32_t value) {
  // The largest value, 4294967295, takes ten digits and the terminator, so 16 units are enough.
  char16_t digits[16];
  vex::FormatTo(digits, 16, u"%u", value);
  return digits;
}

}  // namespace

DbConfig& DbConfig::Instance() {
  static DbConfig instance;
  return instance;
}

// The probe is kept by reference and must outlive the object. The member initialisers supply the
// defaults that the load then overwrites. For SQL Server the load already asks the probe for its
// drivers, but the server itself is not contacted until getConnectionString.
DbConfig::DbConfig(DbProbe& probe, std::u16string_view key_path) : probe_(probe), key_path_(key_path) {
  setConfigValues(key_path_, false);
}

DbConfig::~DbConfig() = default;

vex::SecretText16 DbConfig::getConnectionString() {
  std::lock_guard lock(lock_);
  // The question is put with the lock held, so other threads' accessors wait until the server has
  // answered or failed. getProviderType takes the lock again on this thread, which needs the
  // recursive mutex.
  if (dbms_type_ == DbmsType::kSqlServer && server_version_ == -1) {
    ServerVersion version;
    if (getGetMSServerInfo(connection_string_.view(), version, nullptr, probe_)) {
      server_version_ = static_cast<int>(version.major);
      // Only major versions 9 and 10 have a provider of their own in getProviderType; for others
      // the string keeps the one it was built with.
      if (server_version_ == 9 || server_version_ == 10) {
        connection_string_ = tsql::SetProviderName(connection_string_.view(), getProviderType());
      }
    } else {
      // 0 differs from the initial -1, so a failed question is not repeated on each later call.
      server_version_ = 0;
    }
  }
  return vex::SecretText16(connection_string_.view());
}

std::u16string DbConfig::getDatabaseName() const {
  std::lock_guard lock(lock_);
  return database_name_;
}
std::u16string DbConfig::getServerName() const {
  std::lock_guard lock(lock_);
  return server_name_;
}
std::u16string DbConfig::getDB2Schema() const {
  std::lock_guard lock(lock_);
  return db2_schema_;
}
std::u16string DbConfig::getFailoverServerName() const {
  std::lock_guard lock(lock_);
  return failover_server_name_;
}
std::u16string DbConfig::getDbmsName() const {
  std::lock_guard lock(lock_);
  return dbms_name_;
}
DbmsType DbConfig::getDbmsType() const {
  std::lock_guard lock(lock_);
  return dbms_type_;
}
std::uint32_t DbConfig::getPort() const {
  std::lock_guard lock(lock_);
  return port_;
}
bool DbConfig::isSQLServer() const { return getDbmsType() == DbmsType::kSqlServer; }
bool DbConfig::isDB2() const { return getDbmsType() == DbmsType::kDb2; }
// Asks nothing itself: the value stays -1 until getConnectionString has run for a SQL Server.
int DbConfig::getServerVersion() const {
  std::lock_guard lock(lock_);
  return server_version_;
}

// Unlike the other override setters this one applies at once, and with it every other override
// that is pending. The string is rebuilt too.
void DbConfig::setSchemaOverride(std::u16string_view schema) {
  {
    std::lock_guard lock(lock_);
    overrides_.db2_schema.assign(schema);
  }
  setConfigOverrides();
}
// An empty login counts as no override in setConfigOverrides, so a loaded login cannot be blanked
// this way. The same holds for the other texts, for port 0 and for the type kOther.
void DbConfig::setLoginOverride(std::u16string_view login) {
  std::lock_guard lock(lock_);
  overrides_.login.Assign(login);
}
void DbConfig::setPasswordOverride(std::u16string_view password) {
  std::lock_guard lock(lock_);
  overrides_.password.Assign(password);
}
void DbConfig::setDatabaseNameOverride(std::u16string_view name) {
  std::lock_guard lock(lock_);
  overrides_.database_name.assign(name);
}
void DbConfig::setServerNameOverride(std::u16string_view name) {
  std::lock_guard lock(lock_);
  overrides_.server_name.assign(name);
}
void DbConfig::setPortOverride(std::uint32_t port) {
  std::lock_guard lock(lock_);
  overrides_.port = port;
}
void DbConfig::setDbmsTypeOverride(DbmsType type) {
  std::lock_guard lock(lock_);
  overrides_.type = type;
}

// user_hive chooses the hive of the settings key only; the Auth key is read from the current user
// in either case. If the settings key does not open, its fields keep their values and the
// credentials are still read.
void DbConfig::setConfigValues(std::u16string_view key_path, bool user_hive) {
  static const char* kFunction = "DbConfig::setConfigValues";
  {
    std::lock_guard lock(lock_);
    vex::Registry key(key_path, user_hive);
    if (key.Open()) {
      ReadSetting(key, u"DBMS", dbms_name_);
      // The type follows dbms_name_ even when the DBMS value is missing, so the name already held
      // decides.
      dbms_type_ = DbmsTypeOfName(dbms_name_);
      ReadSetting(key, u"DatabaseServerMachineName", server_name_);
      ReadSetting(key, u"DatabaseName", database_name_);
      ReadSetting(key, u"DB2Schema", db2_schema_);
      key.ReadDword("Port", port_, 0);
      ReadSetting(key, u"FailoverServerMachineName", failover_server_name_);
      key.Close();
    }

    vex::Registry auth(kAuthKeyPath, true);
    if (auth.Open()) {
      AuthCipherSettings settings;
      std::string why;
      // Stays null when the cipher settings cannot be loaded. ReadCredential still runs then, so
      // that missing or empty values are logged as well.
      std::unique_ptr<CDBRegEncryption> cipher;
      if (LoadAuthCipherSettings(settings, &why)) {
        cipher = std::make_unique<CDBRegEncryption>(settings);
      } else {
        vex::LogMessage(vex::kLogLevelWarning, "{%s} Cannot decode the SQL Auth keys: %s", kFunction,
                        why.c_str());
      }
      ReadCredential(auth, cipher.get(), "Login", "Login", "login", login_);
      ReadCredential(auth, cipher.get(), "Password", "Password", "password", password_);
    } else {
      vex::LogMessage(vex::kLogLevelDebug, "{%s} No Encoded SQL Auth keys found", kFunction);
      vex::LogMessage(vex::kLogLevelDebug, "{%s} No SQL Auth keys found", kFunction);
    }

    // Cleared before setConfigOverrides runs, otherwise overrides from before the reload would
    // cover the values just read. The call below then mainly rebuilds the string.
    overrides_ = Overrides{};
  }
  setConfigOverrides();
}

// Writes the overrides over the loaded fields, so the loaded values are gone until the next
// reload. The overrides themselves stay set and are applied again on the next call. The type has
// to be settled before BuildConnectionString, which picks the string's form by it.
void DbConfig::setConfigOverrides() {
  std::lock_guard lock(lock_);
  if (!overrides_.login.empty()) login_.Assign(overrides_.login.view());
  if (!overrides_.password.empty()) password_.Assign(overrides_.password.view());
  if (!overrides_.database_name.empty()) database_name_ = overrides_.database_name;
  if (!overrides_.server_name.empty()) server_name_ = overrides_.server_name;
  if (!overrides_.db2_schema.empty()) db2_schema_ = overrides_.db2_schema;
  if (overrides_.port != 0) port_ = overrides_.port;
  if (overrides_.type != DbmsType::kOther) dbms_type_ = overrides_.type;
  BuildConnectionString();
}

// Runs with the lock held by setConfigOverrides. The text is put together in a local and moved
// into the member at the end, so the member never holds a half-built string. The initial field
// values with no login and no partner give
// "Provider=SQLOLEDB.1;Server=localhost;Database=KelvMgmt;Network=dbmssocn;Trusted_Connection=Yes".
void DbConfig::BuildConnectionString() {
  vex::SecretText16 built;
  switch (dbms_type_) {
    case DbmsType::kSqlServer: {
      std::u16string server = server_name_;
      if (port_ != 0) server += u"," + Decimal(port_);
      built.Append(
          {u"Provider=SQLOLEDB.1;Server=", server, u";Database=", database_name_, u";Network=dbmssocn;"});
      if (!login_.empty()) {
        built.Append({u"uid=", login_.view(), u";pwd=", password_.view()});
      } else {
        built.Append(u"Trusted_Connection=Yes");
      }
      // The partner is named only when a native client provider is listed and the partner differs
      // from the server in more than case. The entry brings its own leading ";" because neither
      // branch above ends with one.
      if (isNativeClientInstalled(probe_) && !failover_server_name_.empty() &&
          !EqualsNoCase(failover_server_name_, server_name_)) {
        built.Append({u";Failover Partner=", failover_server_name_});
      }
      break;
    }
    case DbmsType::kDb2: {
      // The database name serves as the DSN; server, port and schema do not enter the string.
      // Without a login no credential entry is written.
      built.Append({u"Provider=IBMDADB2;DSN=", database_name_, u";"});
      if (!login_.empty()) built.Append({u"uid=", login_.view(), u";pwd=", password_.view(), u";"});
      break;
    }
    case DbmsType::kSqlite: {
      // The built-in database name names no file; the embedded database has its own place.
      const std::u16string path = database_name_ == u"KelvMgmt" ? std::u16string(kDefaultSqliteDatabase) : database_name_;
      built.Append({u"Provider=SQLite;Database=", path, u";"});
      break;
    }
    case DbmsType::kPostgreSql: {
      // The port is written even when none is configured: "localhost" with port 0 becomes
      // "localhost,5432".
      const std::u16string server = server_name_ + u"," + Decimal(port_ != 0 ? port_ : kDefaultPostgreSqlPort);
      built.Append({u"Provider=PostgreSQL;Server=", server, u";Database=", database_name_, u";"});
      if (!login_.empty()) {
        built.Append({u"uid=", login_.view(), u";pwd=", password_.view()});
      } else {
        built.Append(u"Trusted_Connection=Yes");
      }
      // The pool switches to the partner itself, whatever the driver.
      if (!failover_server_name_.empty() && !EqualsNoCase(failover_server_name_, server_name_)) {
        built.Append({u";Failover Partner=", failover_server_name_});
      }
      break;
    }
    case DbmsType::kOther:
      // An unknown type leaves the previous connection string in place.
      return;
  }
  connection_string_ = std::move(built);
}

std::u16string DbConfig::getProviderType() {
  std::lock_guard lock(lock_);
  // Falls back to SQLOLEDB.1 unless the server's major version and an installed provider match: 9
  // needs SQLNCLI, 10 needs SQLNCLI10. A version of -1 or 0 therefore gives the fallback.
  provider_name_ = u"SQLOLEDB.1";
  const auto providers = provider_list(probe_);
  auto has = [&](std::u16string_view name) {
    return std::any_of(providers.begin(), providers.end(), [&](const std::u16string& p) { return EqualsNoCase(p, name); });
  };
  if (server_version_ == 9 && has(u"SQLNCLI")) provider_name_ = u"SQLNCLI.1";
  if (server_version_ == 10 && has(u"SQLNCLI10")) provider_name_ = u"SQLNCLI10.1";
  return provider_name_;
}

void DbConfig::LogFailoverState(std::u16string_view principal, std::u16string_view partner, DbLogFunction log) {
  std::lock_guard lock(lock_);
  const bool complete = !principal.empty() && !partner.empty();
  const bool known = !last_principal_.empty() && !last_partner_.empty();
  // With A and B on record, a report of B and A is a swap: it is logged and stored. Repeating B
  // and A then changes nothing, and a report of A and C is ignored.
  const bool swapped = complete && EqualsNoCase(principal, last_partner_) && EqualsNoCase(partner, last_principal_);
  if (known && swapped && log != nullptr) {
    char16_t line[128];
    vex::FormatTo(line, 128, u"[%s] %s", u"DbConfig::LogFailoverState", u"Database Failover happened");
    log(vex::kLogLevelInfo, line);
  }
  // The first complete pair is stored without a message, as there is nothing to compare it with. A
  // swap is stored even when log is null, so it is not taken for a new one next time.
  if ((last_principal_.empty() && last_partner_.empty() && complete) || (known && swapped)) {
    last_principal_ = Cut(principal, kMaxRoleName);
    last_partner_ = Cut(partner, kMaxRoleName);
  }
}

std::u16string DbConfig::lastPrincipal() const {
  std::lock_guard lock(lock_);
  return last_principal_;
}
std::u16string DbConfig::lastPartner() const {
  std::lock_guard lock(lock_);
  return last_partner_;
}

// ---- providers ----

std::vector<std::u16string> provider_list(DbProbe& probe) {
  const std::vector<std::string> drivers = probe.Drivers();
  const OdbcDriverNames names = OdbcDriverNames::Read();
  auto installed = [&](const std::string& driver) {
    // An empty configured driver name counts as not installed, whatever the probe lists.
    return !driver.empty() && std::any_of(drivers.begin(), drivers.end(), [&](const std::string& d) {
      return vex::EqualsIgnoreAsciiCase(d, driver);
    });
  };
  std::vector<std::u16string> providers;
  if (installed(names.sqloledb)) providers.push_back(u"SQLOLEDB");
  const bool native = std::any_of(drivers.begin(), drivers.end(), IsMicrosoftDriver);
  // One matching Microsoft driver stands for both native client names, so the two are listed
  // together or not at all.
  if (native) {
    providers.push_back(u"SQLNCLI");
    providers.push_back(u"SQLNCLI10");
  }
  if (installed(names.db2)) providers.push_back(u"IBMDADB2");
  if (installed(names.sqlite)) providers.push_back(u"SQLite");
  if (installed(names.postgresql)) providers.push_back(u"PostgreSQL");
  return providers;
}

bool isNativeClientInstalled(DbProbe& probe) {
  const auto providers = provider_list(probe);
  return std::any_of(providers.begin(), providers.end(), [](const std::u16string& p) {
    return EqualsNoCase(p, u"SQLNCLI") || EqualsNoCase(p, u"SQLNCLI10");
  });
}

// Picks the highest native client listed. With a Microsoft driver both names are in the list and
// the answer is SQLNCLI10.1; with none it is SQLOLEDB.1.
std::u16string getBestSqlProvider(DbProbe& probe) {
  int best = 0;
  for (const auto& p : provider_list(probe)) {
    if (EqualsNoCase(p, u"SQLNCLI")) best = std::max(best, 9);
    if (EqualsNoCase(p, u"SQLNCLI10")) best = std::max(best, 10);
  }
  if (best == 10) return u"SQLNCLI10.1";
  if (best == 9) return u"SQLNCLI.1";
  return u"SQLOLEDB.1";
}

// Only the empty string is reported through log; a failed query or an unreadable answer just
// returns false. The version is not touched unless the server answered.
bool getGetMSServerInfo(std::u16string_view connection_string, ServerVersion& version, DbLogFunction log,
                        DbProbe& probe) {
  if (connection_string.empty()) {
    if (log != nullptr) log(vex::kLogLevelWarning, u"[getGetMSServerInfo] Empty connection string");
    return false;
  }
  // Every SQL Server has a master database, so the question does not depend on the configured one.
  // The inner temporary lives to the end of the full expression, which keeps its view valid during
  // the outer call.
  const vex::SecretText16 master =
      tsql::SetMasterDbName(tsql::SetProviderName(connection_string, getBestSqlProvider(probe)).view());
  std::string text;
  const bool answered = probe.FirstField(master.view(), "SELECT @@VERSION", text);
  if (!answered) return false;
  if (text.size() > 254) text.resize(254);
  return ParseServerVersion(text, version);
}

bool ParseServerVersion(std::string_view text, ServerVersion& version) {
  version = ServerVersion{};
  const auto dash = text.find('-');
  // Two characters must follow the dash, the one skipped and at least one of the number; this also
  // keeps the substr below within the text.
  if (dash == std::string_view::npos || dash >= 253 || text.size() - dash - 1 < 2) return false;
  std::string_view rest = text.substr(dash + 2);
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return false;
  std::uint32_t* parts[] = {&version.major, &version.minor, &version.build, &version.revision};
  std::size_t i = 0;
  for (std::uint32_t* part : parts) {
    // Decimal conversion as atoi reads it: blanks, a sign, digits.
    while (i < rest.size() && (rest[i] == ' ' || (rest[i] >= '\t' && rest[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) negative = rest[i++] == '-';
    std::uint64_t value = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
      // Further digits are consumed but no longer added once the value passes 100000, so a long
      // run cannot overflow. Such a value is above 9999 and the part becomes 0.
      if (value <= 100000) value = value * 10 + static_cast<std::uint64_t>(rest[i] - '0');
      ++i;
    }
    (void)negative;  // taken as its absolute value
    *part = value > 9999 ? 0 : static_cast<std::uint32_t>(value);
    // Parts not reached keep their 0: "9.00" gives 9, 0, 0 and 0.
    if (i >= rest.size() || rest[i] != '.') break;
    ++i;
  }
  return true;
}

}  // namespace database
