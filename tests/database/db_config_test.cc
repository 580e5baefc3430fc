/*
 * Checks how registry settings, the list of installed ODBC drivers and the server's version answer
 * are turned into a connection string, and how that string is converted to ODBC form, stripped of
 * passwords and searched for its user. The table tests first write settings into a temporary hive
 * and prepare a fake probe, then construct a DbConfig and read it back, so the order of setup
 * before construction matters. One probe serves all the cases of a test, which is why the loops
 * reset it. The last tests work on plain text and need neither registry nor probe.
 */
#include "database/db_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/connection_item.h"
#include "database/connection_pool.h"
#include "database/odbc_connection_string.h"
#include "database/reg_encryption.h"
#include "db_test_support.h"
#include "test_support/temp_registry.h"

namespace {

using database::DbConfig;
using database::DbmsType;
using database::ServerVersion;

// Installed drivers and a server's answer to the version question, as the test sets them.
class FakeProbe : public database::DbProbe {
 public:
  std::vector<std::string> Drivers() override { return drivers; }
  bool FirstField(std::u16string_view connection_string, const char* sql, std::string& field) override {
    // Counted before the answer is chosen, so a failed question counts too. The version test
    // relies on this to show that a failure is not asked again.
    ++questions;
    // Kept as a copy, because the view need not outlive the call and the tests read it afterwards.
    asked.assign(connection_string);
    EXPECT_STREQ(sql, "SELECT @@VERSION");
    if (!answers) return false;
    field = answer;
    return true;
  }
  // The default list holds no native SQL Server client, so a freshly made probe stands for a
  // machine without one.
  std::vector<std::string> drivers{"FreeTDS", "SQLite3", "PostgreSQL Unicode"};
  bool answers = false;
  std::string answer;
  int questions = 0;
  std::u16string asked;
};

// Adding this name to the probe's list is what makes a case "native": it allows a failover partner
// and lets the server version choose the provider.
const std::string kNativeDriver = "ODBC Driver 17 for SQL Server";

class DbConfigTest : public ::testing::Test {
 protected:
  // Each call supplies the whole hive, so the settings of one case do not mix with those of the
  // case before. Call it before constructing the DbConfig that is to see the values.
  void Settings(const std::string& values) {
    test_support::TempRegistry::WriteFile(registry_.machine_hive(), dbtest::MachineHive(values));
  }
  test_support::TempRegistry registry_;
  FakeProbe probe_;
};

// With no settings the result is SQL Server on localhost without a port. Port 1433 is appended as
// "DBHOST,1433", while port 0 counts as not set. PostgreSQL gets 5432 without any Port setting,
// and it keeps its failover partner without a native SQL Server client.
TEST_F(DbConfigTest, ConnectionStringOfEachKindAndSetting) {
  using dbtest::Dword;
  using dbtest::Text;
  struct Case {
    std::string values;
    bool native;
    std::u16string expected;
    DbmsType type;
  } cases[] = {
      {"", false, u"Provider=SQLOLEDB.1;Server=localhost;Database=KelvMgmt;Network=dbmssocn;Trusted_Connection=Yes",
       DbmsType::kSqlServer},
      // Exact comparison: another case is a DBMS of another kind, whose string is left alone.
      {Text("DBMS", "sqlserver"), false, u"Provider=SQLOLEDB;Server=(local);Database=KelvMgmt;Trusted_Connection=Yes",
       DbmsType::kOther},
      {Text("DatabaseServerMachineName", "DBHOST") + Dword("Port", 0), false,
       u"Provider=SQLOLEDB.1;Server=DBHOST;Database=KelvMgmt;Network=dbmssocn;Trusted_Connection=Yes",
       DbmsType::kSqlServer},
      {Text("DatabaseServerMachineName", "DBHOST") + Dword("Port", 1433) + Text("FailoverServerMachineName", "DBHOST2"),
       true,
       u"Provider=SQLOLEDB.1;Server=DBHOST,1433;Database=KelvMgmt;Network=dbmssocn;Trusted_Connection=Yes;"
       u"Failover Partner=DBHOST2",
       DbmsType::kSqlServer},
      // No native client: never a failover partner.
      {Text("DatabaseServerMachineName", "DBHOST") + Text("FailoverServerMachineName", "DBHOST2"), false,
       u"Provider=SQLOLEDB.1;Server=DBHOST;Database=KelvMgmt;Network=dbmssocn;Trusted_Connection=Yes",
       DbmsType::kSqlServer},
      // The partner is the server itself, spelt in another case.
      {Text("DatabaseServerMachineName", "DBHOST") + Text("FailoverServerMachineName", "dbhost"), true,
       u"Provider=SQLOLEDB.1;Server=DBHOST;Database=KelvMgmt;Network=dbmssocn;Trusted_Connection=Yes",
       DbmsType::kSqlServer},
      {Text("DBMS", "DB2"), false, u"Provider=IBMDADB2;DSN=KelvMgmt;", DbmsType::kDb2},
      {Text("DBMS", "SQLite"), false, u"Provider=SQLite;Database=/var/lib/quillet/KelvMgmt.sqlite3;",
       DbmsType::kSqlite},
      {Text("DBMS", "SQLite") + Text("DatabaseName", "/srv/db/config.sqlite3"), false,
       u"Provider=SQLite;Database=/srv/db/config.sqlite3;", DbmsType::kSqlite},
      {Text("DBMS", "PostgreSQL") + Text("DatabaseServerMachineName", "pg1") + Text("FailoverServerMachineName", "pg2"),
       false, u"Provider=PostgreSQL;Server=pg1,5432;Database=KelvMgmt;Trusted_Connection=Yes;Failover Partner=pg2",
       DbmsType::kPostgreSql},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    Settings(c.values);
    // Assigned afresh because the probe is shared by the cases; a native driver pushed for one
    // would otherwise still be there for the next. The PostgreSQL row passes although no
    // PostgreSQL driver is listed here, so the string does not depend on finding one.
    probe_.drivers = {"FreeTDS", "SQLite3"};
    if (c.native) probe_.drivers.push_back(kNativeDriver);
    DbConfig config(probe_);
    EXPECT_EQ(config.getDbmsType(), c.type);
    EXPECT_EQ(config.getConnectionString().view(), c.expected);
  }
}

// Long names and passwords reach the connection string whole, however long it grows.
TEST_F(DbConfigTest, LongConnectionStringsAreNotCut) {
  // For SQL Server the three long values alone make 150 + 150 + 180 = 480 characters. The DB2
  // string names no server, which leaves 330.
  const std::string server(150, 's'), database(150, 'd');
  const std::u16string password(180, u'p');
  for (const char* dbms : {"SQLServer", "DB2"}) {
    SCOPED_TRACE(dbms);
    Settings(dbtest::Text("DBMS", dbms) + dbtest::Text("DatabaseServerMachineName", server) +
             dbtest::Text("DatabaseName", database) + dbtest::Text("FailoverServerMachineName", "partner"));
    probe_.drivers = {"FreeTDS", kNativeDriver};
    DbConfig config(probe_);
    // The two overrides are set first and then applied by setConfigOverrides. In the result uid
    // and pwd stand where Trusted_Connection=Yes would otherwise be.
    config.setLoginOverride(u"svc");
    config.setPasswordOverride(password);
    config.setConfigOverrides();
    // Widening character by character is correct only because the names are plain ASCII.
    const std::u16string wide_server(server.begin(), server.end()),
        wide_database(database.begin(), database.end());
    // DB2 uses neither server nor partner and ends with a semicolon. The SQL Server string puts
    // the partner last, after the login, with no semicolon behind it.
    const std::u16string expected =
        std::string(dbms) == "DB2"
            ? u"Provider=IBMDADB2;DSN=" + wide_database + u";uid=svc;pwd=" + password + u";"
            : u"Provider=SQLOLEDB.1;Server=" + wide_server + u";Database=" + wide_database +
                  u";Network=dbmssocn;uid=svc;pwd=" + password + u";Failover Partner=partner";
    EXPECT_EQ(config.getConnectionString().view(), expected);
  }
}

// The first request for a connection string asks the server for its version and settles the
// provider: 9 selects SQLNCLI.1, 10 selects SQLNCLI10.1, and 8, 11 or an unknown version select
// SQLOLEDB.1. Later requests reuse the outcome, whether or not the question succeeded.
TEST_F(DbConfigTest, ServerVersionSettlesTheProviderOnce) {
  struct Case {
    std::string answer;  // empty: the question fails
    std::u16string provider_prefix;
    int version;
  } cases[] = {
      {"Microsoft SQL Server 2005 - 9.00.1399.06 (Intel X86)", u"Provider=SQLNCLI.1;", 9},
      {"Microsoft SQL Server 2008 - 10.0.1600.22 (X64)", u"Provider=SQLNCLI10.1;", 10},
      {"Microsoft SQL Server 2000 - 8.00.2039 (Intel X86)", u"Provider=SQLOLEDB.1;", 8},
      {"Microsoft SQL Server 2012 - 11.0.2100.60 (X64)", u"Provider=SQLOLEDB.1;", 11},
      {"a text without a dash", u"Provider=SQLOLEDB.1;", 0},
      {"", u"Provider=SQLOLEDB.1;", 0},
  };
  Settings(dbtest::Text("DatabaseServerMachineName", "DBHOST"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // A new probe sets the question counter back to zero, so the count checked below belongs to
    // this case alone.
    probe_ = FakeProbe();
    probe_.drivers = {"FreeTDS", kNativeDriver};
    probe_.answers = !c.answer.empty();
    probe_.answer = c.answer;
    DbConfig config(probe_);
    // -1 means the server has not been asked yet. It differs from 0, which means it was asked and
    // no version was learnt.
    EXPECT_EQ(config.getServerVersion(), -1);
    const vex::SecretText16 first = config.getConnectionString();
    // rfind with position 0 can match only at the very start, so this is a starts-with test that
    // does not scan the rest.
    EXPECT_EQ(first.view().rfind(c.provider_prefix, 0), 0u)
        << std::string(first.view().begin(), first.view().end());
    EXPECT_EQ(config.getServerVersion(), c.version);
    // This second request must give the same string without a second question, which the counter
    // on the next line confirms.
    EXPECT_EQ(config.getConnectionString().view(), first.view());
    EXPECT_EQ(probe_.questions, 1);
    // Asked on master through the best provider.
    EXPECT_EQ(probe_.asked.rfind(u"Provider=SQLNCLI10.1;", 0), 0u);
    // The configured database here is the default KelvMgmt, so finding master shows that the
    // question uses a string of its own.
    EXPECT_NE(probe_.asked.find(u"Database=master;"), std::u16string::npos);
  }
  // Without a native client the version does not change the provider.
  probe_ = FakeProbe();
  // This probe keeps its default drivers. Version 9 would select SQLNCLI.1 if a native client were
  // listed; here the provider stays SQLOLEDB.1, yet the version is still asked for and remembered.
  probe_.answers = true;
  probe_.answer = "Microsoft SQL Server 2005 - 9.00.1399.06";
  DbConfig config(probe_);
  EXPECT_EQ(config.getConnectionString().view().rfind(u"Provider=SQLOLEDB.1;", 0), 0u);
  EXPECT_EQ(config.getServerVersion(), 9);
}

// Up to four numbers are read after the dash and missing ones stay 0, so "10.50" gives 10, 50, 0,
// 0. A part that is too large becomes 0 without spoiling its neighbours: 12345.7.99999.3 gives 0,
// 7, 0, 3. A minus sign is dropped, and a fifth number is ignored.
TEST(ServerVersionText, Parse) {
  struct Case {
    const char* text;
    bool found;
    ServerVersion expected;
  } cases[] = {
      {"Microsoft SQL Server 2005 - 9.00.1399.06 (Intel X86) Oct 14 2005", true, {9, 0, 1399, 6}},
      {"X - 10.50", true, {10, 50, 0, 0}},
      {"X - 12345.7.99999.3", true, {0, 7, 0, 3}},
      {"X - 9.-5.2", true, {9, 5, 2, 0}},
      {"X - 1.2.3.4.5", true, {1, 2, 3, 4}},
      {"X -", false, {}},
      {"X -9", false, {}},  // two characters must follow the dash
      {"X - v9", false, {}},
      {"no dash", false, {}},
  };
  for (const auto& c : cases) {
    ServerVersion v;
    EXPECT_EQ(database::ParseServerVersion(c.text, v), c.found) << c.text;
    // After a failed parse the numbers are not checked, so callers should not count on their
    // values.
    if (!c.found) continue;
    EXPECT_EQ(v.major, c.expected.major) << c.text;
    EXPECT_EQ(v.minor, c.expected.minor) << c.text;
    EXPECT_EQ(v.build, c.expected.build) << c.text;
    EXPECT_EQ(v.revision, c.expected.revision) << c.text;
  }
  // The dash must lie within the first 253 characters.
  ServerVersion v;
  // Here the dash is the 255th character, after 253 letters and a space. In the next line it is
  // the 253rd, the last position that still counts.
  EXPECT_FALSE(database::ParseServerVersion(std::string(253, 'x') + " - 9.0", v));
  EXPECT_TRUE(database::ParseServerVersion(std::string(252, 'x') + "- 9.0", v));
}

// Global because CollectLine is a plain function and has no object to write to. A test must clear
// it before use.
std::vector<std::u16string> g_failover_lines;
void CollectLine(int level, std::u16string_view line) {
  EXPECT_EQ(level, 3);
  g_failover_lines.emplace_back(line);
}

// The rules are: a pair with an empty name is ignored, the first complete pair is stored, and
// after that only an exact exchange of the two stored names changes anything.
TEST_F(DbConfigTest, FailoverStateRecordsRolesAndLogsASwap) {
  DbConfig config(probe_);
  g_failover_lines.clear();
  config.LogFailoverState(u"", u"B", CollectLine);  // incomplete: nothing
  EXPECT_EQ(config.lastPrincipal(), u"");
  config.LogFailoverState(u"A", u"B", CollectLine);  // first: stored silently
  EXPECT_EQ(config.lastPrincipal(), u"A");
  EXPECT_EQ(config.lastPartner(), u"B");
  EXPECT_TRUE(g_failover_lines.empty());
  config.LogFailoverState(u"C", u"D", CollectLine);  // unrelated: nothing changes
  EXPECT_EQ(config.lastPrincipal(), u"A");
  EXPECT_TRUE(g_failover_lines.empty());
  config.LogFailoverState(u"b", u"a", CollectLine);  // swapped, other case
  ASSERT_EQ(g_failover_lines.size(), 1u);
  EXPECT_NE(g_failover_lines[0].find(u"Database Failover happened"), std::u16string::npos);
  // The comparison ignores case, but the new spelling is what gets stored, so later checks see "b"
  // and "a".
  EXPECT_EQ(config.lastPrincipal(), u"b");
  EXPECT_EQ(config.lastPartner(), u"a");
  // The roles are recorded even when there is nowhere to log the swap.
  config.LogFailoverState(u"a", u"b", nullptr);  // swapped back without a log function
  EXPECT_EQ(config.lastPrincipal(), u"a");
  const std::u16string long_name(300, u'n');
  // A new object is needed, since the first already holds a pair and would ignore these names as
  // unrelated. A first name of 300 characters is stored cut to 254.
  DbConfig fresh(probe_);
  fresh.LogFailoverState(long_name, u"p", nullptr);
  EXPECT_EQ(fresh.lastPrincipal().size(), 254u);
}

// The key is the host name up to its first dot, in lower case, filled up to 32 bytes with the
// given byte. "MailHost" gives 8 bytes, so 24 fill bytes follow.
TEST(CredentialKey, FromTheHostLabel) {
  std::array<std::uint8_t, 32> key{};
  database::CDBRegEncryption::CalculateKey("MailHost.Corp.Example", 0x5A, key);
  std::string expected = "mailhost" + std::string(24, '\x5A');
  EXPECT_EQ(std::string(key.begin(), key.end()), expected);

  // A longer label is cut at 32 bytes and gets no fill: 26 letters and the digits 0 to 5 remain.
  const std::string long_label = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789XY";  // 38 characters
  database::CDBRegEncryption::CalculateKey(long_label + ".example", 0x11, key);
  EXPECT_EQ(std::string(key.begin(), key.end()), "abcdefghijklmnopqrstuvwxyz012345");

  // The length 5 is passed explicitly because the string constructor would otherwise stop at the
  // zero byte and hide the case. The label ends there, and the rest of the reused array is
  // overwritten with fill.
  database::CDBRegEncryption::CalculateKey(std::string("ab\0cd", 5), 0x22, key);
  EXPECT_EQ(std::string(key.begin(), key.end()), "ab" + std::string(30, '\x22'));
}

// The provider selects the driver, and entries are renamed or dropped to suit it. FreeTDS gets the
// port as an entry of its own and no partner, while the native client keeps "DBHOST,1433" together
// in braces. Trusted_Connection is left out for PostgreSQL. A value holding a brace is wrapped and
// its closing brace doubled, so p}w{d becomes {p}}w{d}.
TEST(OdbcConnectionString, FromTheAdoForm) {
  database::OdbcDriverNames drivers;
  // Only this name is set; the other drivers in the expected strings come from the defaults of the
  // structure.
  drivers.sqlncli10 = "ODBC Driver 17 for SQL Server";
  struct Case {
    const char* ado;
    const char* odbc;
  } cases[] = {
      {"Provider=SQLOLEDB.1;Server=DBHOST,1433;Database=KelvMgmt;Network=dbmssocn;uid=sa;pwd=s3cret",
       "Driver={FreeTDS};Server=DBHOST;Port=1433;Database=KelvMgmt;UID=sa;PWD=s3cret;"},
      {"Provider=SQLOLEDB.1;Server=DBHOST;Database=KelvMgmt;Network=dbmssocn;Trusted_Connection=Yes;"
       "Failover Partner=DBHOST2",
       "Driver={FreeTDS};Server=DBHOST;Database=KelvMgmt;Trusted_Connection=Yes;"},
      {"Provider=SQLNCLI10.1;Data Source=DBHOST,1433;Initial Catalog=master;Trusted_Connection=Yes;"
       "Failover Partner=DBHOST2",
       "Driver={ODBC Driver 17 for SQL Server};Server={DBHOST,1433};Database=master;Trusted_Connection=Yes;"
       "Failover_Partner=DBHOST2;"},
      {"Provider=IBMDADB2;DSN=KelvMgmt;uid=db2admin;pwd=x;", "Driver={IBM DB2 ODBC DRIVER};DSN=KelvMgmt;UID=db2admin;PWD=x;"},
      {"Provider=SQLite;Database=/var/lib/quillet/KelvMgmt.sqlite3;",
       "Driver={SQLite3};Database=/var/lib/quillet/KelvMgmt.sqlite3;"},
      {"Provider=PostgreSQL;Server=127.0.0.1,5433;Database=kelvmgmt;uid=quillet;Password=a;b",
       "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5433;Database=kelvmgmt;UID=quillet;PWD=a;"},  // "b" is no entry,
      {"Provider=PostgreSQL;Server=pg;Database=d;uid=u;pwd=p}w{d", "Driver={PostgreSQL Unicode};Server=pg;Database=d;UID=u;PWD={p}}w{d};"},
      {"Provider=PostgreSQL;Server=pg;Database=d;Trusted_Connection=Yes", "Driver={PostgreSQL Unicode};Server=pg;Database=d;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(database::ToOdbcConnectionString(c.ado, drivers).view(), c.odbc) << c.ado;
}

// The key is matched in any case and keeps its spelling, and a string with two password entries
// loses both values. Text without a password entry comes back unchanged.
TEST(SuppressPassword, RemovesEveryPasswordValue) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Provider=SQLOLEDB.1;Server=h;uid=sa;pwd=secret", "Provider=SQLOLEDB.1;Server=h;uid=sa;pwd="},
      {"Provider=SQLOLEDB.1;Server=h;uid=sa;PWD=secret;Failover Partner=h2",
       "Provider=SQLOLEDB.1;Server=h;uid=sa;PWD=;Failover Partner=h2"},
      {"Provider=PostgreSQL;Server=h;uid=u;Password=Se;cret", "Provider=PostgreSQL;Server=h;uid=u;Password=;cret"},
      {"pwd=first;Server=h;PassWord=second", "pwd=;Server=h;PassWord="},
      {"Provider=SQLOLEDB.1;Server=h;Trusted_Connection=Yes", "Provider=SQLOLEDB.1;Server=h;Trusted_Connection=Yes"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(database::ConnectionItem::SuppressPassword(c.in), c.out) << c.in;
  EXPECT_EQ(database::ConnectionPool::GetUserId("Server=h;uid=sa;pwd=x"), "sa");
  // The value may also end at the end of the string, without a closing semicolon.
  EXPECT_EQ(database::ConnectionPool::GetUserId("Server=h;uid=sa"), "sa");
  EXPECT_EQ(database::ConnectionPool::GetUserId("Server=h;UID=sa"), "");  // case-sensitive
}

}  // namespace
