// The record layer against the embedded SQLite database and a real PostgreSQL cluster.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "common/utf.h"
#include "database/db_config.h"
#include "database/odbc_record.h"
#include "database/schema_names.h"
#include "database/trait_manager.h"
#include "db_test_support.h"
#include "test_support/postgres_cluster.h"

namespace {

using database::ConnectionItem;
using database::ConnectionPool;
using database::DbmsType;
using database::ODBCDatabase;
using database::ODBCRecord;
using database::Operator;
using database::RecordSettings;
using database::TypeTag;
namespace schema = database::schema;

// One cluster for the whole program, with the packaged schema applied as an operator does.
test_support::PostgresCluster& SharedCluster() {
  static test_support::PostgresCluster cluster;
  // Initialised once, on the first call, and a failure is remembered: later calls do not try
  // again, but each reports it through the EXPECT below.
  static bool ready = [] {
    if (!cluster.Start()) return false;
    const std::string command = "PGPASSWORD=" + std::string(test_support::PostgresCluster::kPassword) +
                                " /usr/lib/postgresql/15/bin/psql -q -h 127.0.0.1 -p " + std::to_string(cluster.port()) +
                                " -U " + test_support::PostgresCluster::kUser + " -d " +
                                test_support::PostgresCluster::kDatabase + " -v ON_ERROR_STOP=1 -1 -f " +
                                QUILLET_SOURCE_DIR + "/packaging/schema/postgresql.sql >/dev/null";
    return std::system(command.c_str()) == 0;
  }();
  EXPECT_TRUE(ready) << cluster.error();
  return cluster;
}

std::string PostgresConnectionString(const test_support::PostgresCluster& cluster) {
  return "Provider=PostgreSQL;Server=127.0.0.1," + std::to_string(cluster.port()) + ";Database=" +
         test_support::PostgresCluster::kDatabase + ";uid=" + test_support::PostgresCluster::kUser +
         ";pwd=" + test_support::PostgresCluster::kPassword;
}

// Each test runs once for each database kind. SQLite gets its file in the fixture's own temporary
// folder, while the PostgreSQL cluster is shared, so SetUp has to empty its tables.
class RecordTest : public ::testing::TestWithParam<DbmsType> {
 protected:
  void SetUp() override {
    test_support::TempRegistry::WriteFile(registry_.machine_hive(), dbtest::MachineHive(""));
    ASSERT_TRUE(log_.started());
    pool_settings_.pool_size = 4;
    pool_settings_.initialize_attempt_count = 1;
    Open(RecordSettings{});
    if (GetParam() == DbmsType::kPostgreSql) {
      // RESTART IDENTITY matters as much as the emptying, because the tests expect the first
      // inserted row to have key 1. This comes after Open, since Exec borrows a connection from
      // the pool.
      ASSERT_TRUE(Exec("TRUNCATE MsAddresses, MsDomains, UserConfig, MervoTraits, ServerInstance, ServerConfig "
                       "RESTART IDENTITY CASCADE"));
    }
  }
  void TearDown() override {
    if (db_) db_->ReleasePool(true);
  }
  // `sqlite_busy_ms`: how long a SQLite statement waits for another writer (the driver's
  // Timeout; its default is 100 s).
  void Open(const RecordSettings& settings, int sqlite_busy_ms = 0) {
    // The order matters when a test opens a second time: the pool is released through the old
    // database object, that object is destroyed, and only then is the pool it refers to replaced.
    if (db_) db_->ReleasePool(true);
    db_.reset();
    pool_ = std::make_unique<ConnectionPool>(pool_settings_, clock_);
    db_ = std::make_unique<ODBCDatabase>(*pool_, settings);
    clock_.on_sleep = [this](std::chrono::milliseconds slept) {
      sleeps_.push_back(static_cast<int>(slept.count() / 1000));
      if (on_sleep_) on_sleep_();
    };
    const std::string connection = GetParam() == DbmsType::kSqlite
                                       ? "Provider=SQLite;Database=" + registry_.folder() + "/KelvMgmt.sqlite3;" +
                                             (sqlite_busy_ms > 0 ? "Timeout=" + std::to_string(sqlite_busy_ms) + ";" : "")
                                       : PostgresConnectionString(SharedCluster());
    ASSERT_TRUE(db_->ConnectWith(connection));
  }
  // The item is returned to the pool whether or not the statement worked; one that was kept would
  // leave fewer of the four connections for the records.
  bool Exec(const std::string& sql) {
    auto item = pool_->GetConnection();
    if (item == nullptr) return false;
    const auto r = item->connection()->ExecuteDirect(sql);
    EXPECT_TRUE(r) << sql << ": " << r.Summary();
    pool_->ReleaseConnection(std::move(item));
    return static_cast<bool>(r);
  }
  // Inserts a user row; answers its identity value.
  std::u16string AddUser(const std::u16string& name, const std::u16string& server) {
    ODBCRecord r(*db_);
    r.SetTable(schema::kUserConfig);
    r.AddValue(u"DisplayName", name, TypeTag::kWide);
    r.AddValue(u"RedirectFromSentItems", std::int32_t{1}, TypeTag::kInt32);
    // On an insert, identifiers are written as columns just like values. With an empty server the
    // column is left out and stays NULL, which the tests use as their NULL case.
    if (!server.empty()) r.AddIdentifier(u"ServerDN", server, TypeTag::kWide);
    int rows = 0;
    EXPECT_TRUE(r.DoCreateRecord(&rows));
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(r.identity_name(), u"Id");
    return r.identity_value();
  }

  test_support::TempRegistry registry_;
  dbtest::LogFile log_;
  dbtest::TestClock clock_;
  database::PoolSettings pool_settings_;
  std::unique_ptr<ConnectionPool> pool_;
  std::unique_ptr<ODBCDatabase> db_;
  std::vector<int> sleeps_;
  std::function<void()> on_sleep_;
};

// Reads go into variables bound by AddColumn, and the tag decides the conversion. Most variables
// start with a value that differs from the expected one, so a column that was never written shows
// up as a failure.
TEST_P(RecordTest, InsertsReturnIdentityAndSelectsFillEveryTag) {
  EXPECT_EQ(AddUser(u"Ann Example", u"/o=Org/cn=srv1"), u"1");
  EXPECT_EQ(AddUser(u"Bob Example", u""), u"2");

  // Wide, narrow, 32-bit, double and NULL columns, with presence flags.
  ODBCRecord r(*db_);
  r.SetTable(schema::kUserConfig);
  std::u16string name, server;
  std::string narrow_name;
  std::int32_t sent = -7;
  double sent_as_double = -1;
  r.AddColumn(u"DisplayName", &name, TypeTag::kWide);
  r.AddColumn(u"ServerDN", &server, TypeTag::kWide);
  // The same column is bound a second time, now as narrow text, so both conversions are checked on
  // a single row.
  r.AddColumn("DisplayName", &narrow_name, TypeTag::kNarrow);
  r.AddColumn(u"RedirectFromSentItems", &sent, TypeTag::kInt32);
  r.AddColumn(u"NumberOfSelectedFolders", &sent_as_double, TypeTag::kDouble);
  r.AddIdentifier(u"Id", std::int32_t{2}, TypeTag::kInt32);
  bool found = false;
  std::vector<std::uint8_t> presence;
  int rows = -1;
  ASSERT_TRUE(r.DoGetFirstValue(found, &presence, 0, &rows));
  ASSERT_TRUE(found);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(name, u"Bob Example");
  EXPECT_EQ(server, u"");
  EXPECT_EQ(narrow_name, "Bob Example");
  EXPECT_EQ(sent, 1);
  // AddUser never sets this column, yet its presence flag below is 1, so the zero is a stored
  // default and not a NULL.
  EXPECT_EQ(sent_as_double, 0.0);
  // One flag for each bound column, in the order of binding. Only the second is 0, because Bob was
  // added without a server; its text comes back empty, so the flag is what tells NULL from an
  // empty string.
  EXPECT_EQ(presence, (std::vector<std::uint8_t>{1, 0, 1, 1, 1}));
  EXPECT_EQ(r.status(), 0);

  // Times, version stamps, 64-bit keys and bytes on the address tables; NULL times give -1.
  ODBCRecord domain(*db_);
  domain.SetTable(schema::kMsDomains);
  domain.AddValue(u"DomainName", std::u16string(u"ExchangeUnifiedGAL"), TypeTag::kWide);
  domain.AddValue(u"LastAddressRefreshStartTime", std::int64_t{1797390245}, TypeTag::kTime);
  domain.AddValue(u"REPLICAID", std::string("replica-1"), TypeTag::kNarrow);
  ASSERT_TRUE(domain.DoCreateRecord());
  EXPECT_EQ(domain.identity_value(), u"1");

  // Reset drops the values of the insert but keeps the table, so SetTable is not called again.
  domain.Reset();
  std::int64_t start = 0, complete = 0;
  double start_date = 0;
  vex::ByteStream stamp;
  std::string replica;
  domain.AddColumn(u"LastAddressRefreshStartTime", &start, TypeTag::kTime);
  domain.AddColumn(u"LastAddressRefreshCompleteTime", &complete, TypeTag::kTime);
  domain.AddColumn(u"LastAddressRefreshStartTime", &start_date, TypeTag::kDate);
  domain.AddColumn(u"Lurnum", &stamp, TypeTag::kBytes);
  domain.AddColumn(u"REPLICAID", &replica, TypeTag::kNarrow);
  // The stored name has capitals and the given one does not. LIKE in PostgreSQL respects case, so
  // the row is found there only because the column is lowered first.
  domain.AddIdentifier(u"DomainName", std::u16string(u"exchangeunifiedgal"), TypeTag::kWide, true, Operator::kLike,
                       database::CaseFunction::kLower);
  ASSERT_TRUE(domain.DoGetFirstValue(found));
  ASSERT_TRUE(found);
  EXPECT_EQ(start, 1797390245);
  EXPECT_EQ(complete, -1);
  // A date counts days from 30 December 1899, and 1 January 1970 is day 25569. The stored time is
  // about 20803.1278 days later, which gives about 46372.1278. The tolerance of one millionth of a
  // day is roughly 0.09 seconds.
  EXPECT_NEAR(start_date, 25569.0 + 1797390245 / 86400.0, 1e-6);
  EXPECT_EQ(stamp.Size(), 8u);
  EXPECT_EQ(replica, "replica-1");

  ODBCRecord address(*db_);
  address.SetTable(schema::kMsAddresses);
  address.AddValue(u"MailStoreDomainId", std::int32_t{1}, TypeTag::kInt32);
  address.AddValue(u"SequenceNumber", std::int32_t{1}, TypeTag::kInt32);
  address.AddValue(u"Type", std::int32_t{0}, TypeTag::kInt32);
  // The zero byte comes first so that code treating the value as terminated text would lose all of
  // it.
  address.AddValue(u"Unid", std::vector<std::uint8_t>{0x00, 0xFF, 0x7E}, TypeTag::kBytes);
  ASSERT_TRUE(address.DoCreateRecord());
  address.Reset();
  std::int64_t key = 0;
  std::vector<std::uint8_t> unid;
  // Starts as "x" so that the empty result proves a NULL column overwrites the variable rather
  // than leaving it alone.
  std::u16string missing_text = u"x";
  address.AddColumn(u"MailStoreAddressKey", &key, TypeTag::kInt64);
  address.AddColumn(u"Unid", &unid, TypeTag::kBytes);
  address.AddColumn(u"DisplayName", &missing_text, TypeTag::kWide);
  address.AddIdentifier(u"Unid", std::vector<std::uint8_t>{0x00, 0xFF, 0x7E}, TypeTag::kBytes);
  // In SQL a comparison with "= NULL" matches nothing, so the row is found only if this condition
  // is written as a test for NULL.
  address.AddIdentifier(u"DisplayName", {}, TypeTag::kNull);
  ASSERT_TRUE(address.DoGetFirstValue(found));
  ASSERT_TRUE(found);
  EXPECT_EQ(key, 1);
  EXPECT_EQ(unid, (std::vector<std::uint8_t>{0x00, 0xFF, 0x7E}));
  EXPECT_EQ(missing_text, u"");

  // A tag that does not accept the column's type fails the fetch.
  ODBCRecord wrong(*db_);
  wrong.SetTable(schema::kUserConfig);
  std::vector<std::uint8_t> bytes;
  wrong.AddColumn(u"DisplayName", &bytes, TypeTag::kBytes);
  EXPECT_FALSE(wrong.DoGetFirstValue(found));
  EXPECT_TRUE(log_.Contains("[ODBCRecord::DoGetFirstValue] Unexpected variant type 8.  Column # 1.  Query:  "
                            "SELECT DisplayName FROM UserConfig"));
}

// Rows are added as c, a, b, d and so get the keys 1 to 4, which keeps name order and key order
// apart.
TEST_P(RecordTest, FetchAllFetchNextOrderAndIn) {
  for (const char16_t* n : {u"c", u"a", u"b", u"d"}) AddUser(n, u"");
  ODBCRecord r(*db_);
  r.SetTable(schema::kUserConfig);
  std::vector<std::u16string> names;
  std::vector<std::int32_t> ids;
  r.AddColumn(u"DisplayName", &names, TypeTag::kWide);
  r.AddColumn(u"Id", &ids, TypeTag::kInt32);
  // Repeated kIn identifiers on one column are gathered into one list. As separate conditions
  // joined by AND they could not match, since a key cannot be 1, 2 and 3 at once.
  for (std::int32_t id : {1, 2, 3}) r.AddIdentifier(u"Id", id, TypeTag::kInt32, true, Operator::kIn);
  r.AddOrderBy(u"DisplayName", false);
  int rows = 0;
  ASSERT_TRUE(r.FetchAll(rows));
  EXPECT_EQ(rows, 3);
  // Keys 1 to 3 are c, a and b. In descending order they come as c, b, a, and the key vector is
  // filled in step: 1, 3, 2.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"c", u"b", u"a"}));
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 3, 2}));

  ODBCRecord walk(*db_);
  walk.SetTable(schema::kUserConfig);
  std::u16string name;
  std::int32_t count = 0;
  walk.AddColumn(u"DisplayName", &name, TypeTag::kWide);
  walk.AddOrderBy(u"DisplayName");
  bool found = false;
  std::u16string seen;
  // The third argument limits the rows to three, so "d" is not reached.
  ASSERT_TRUE(walk.DoGetFirstValue(found, nullptr, 3));
  while (found) {
    seen += name;
    // Each call overwrites the variable bound above. Running out of rows is a success with found
    // set to false, which is what ends the loop.
    ASSERT_TRUE(walk.FetchNext(found));
  }
  EXPECT_EQ(seen, u"abc");  // at most three rows

  ODBCRecord counter(*db_);
  counter.SetTable(schema::kUserConfig);
  // The last argument wraps the column in an aggregate function, so the query gives one row with
  // the number of keys.
  counter.AddColumn(u"Id", &count, TypeTag::kInt32, u"COUNT");
  ASSERT_TRUE(counter.DoGetFirstValue(found));
  EXPECT_EQ(count, 4);
}

// An update or delete that matches nothing answers false with status 100, although the statement
// itself ran. Callers need the status to tell this from a real failure.
TEST_P(RecordTest, UpdatesAndDeletesWithAndWithoutMatchingRows) {
  AddUser(u"Ann", u"");
  ODBCRecord r(*db_);
  r.SetTable(schema::kUserConfig);
  r.AddValue(u"NumberOfSelectedFolders", std::int32_t{3}, TypeTag::kInt32);
  r.AddValue(u"RedirectFromSentItems", std::int32_t{0}, TypeTag::kInt32);
  r.AddIdentifier(u"Id", std::int32_t{1}, TypeTag::kInt32);
  int rows = 0;
  EXPECT_TRUE(r.DoSetValue(false, &rows));
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(r.status(), 0);

  // No matching row: status 100, logged only while the flag is set.
  r.Reset();
  r.AddValue(u"NumberOfSelectedFolders", std::int32_t{4}, TypeTag::kInt32);
  r.AddIdentifier(u"Id", std::int32_t{99}, TypeTag::kInt32);
  r.set_log_not_found(false);
  EXPECT_FALSE(r.DoSetValue(false, &rows));
  EXPECT_EQ(r.status(), 100);
  EXPECT_FALSE(log_.Contains("No rows found to update"));
  r.set_log_not_found(true);
  // The record can be run again without rebuilding it: values and identifiers stay until Reset.
  EXPECT_FALSE(r.DoSetValue(false, &rows));
  EXPECT_TRUE(log_.Contains(
      "[ODBCRecord::DoSetValue] No rows found to update.  SQL = \"UPDATE UserConfig SET NumberOfSelectedFolders = ? "
      "WHERE Id = ?\"."));
  EXPECT_TRUE(log_.Contains("[ODBCRecord::DoSetValue] DATA = \"NumberOfSelectedFolders[4] Id[99] \"."));

  // Create if missing inserts instead, with the identifiers as columns.
  EXPECT_TRUE(r.DoSetValue(true, &rows));
  // The condition Id = 99 became a column of the insert, so the new row carries that key instead
  // of a generated one.
  EXPECT_EQ(r.identity_value(), u"99");

  // Without identifiers: no update, no delete.
  ODBCRecord bare(*db_);
  bare.SetTable(schema::kUserConfig);
  bare.AddValue(u"NumberOfSelectedFolders", std::int32_t{5}, TypeTag::kInt32);
  // The call is refused instead of changing the whole table, and the log line names the missing
  // condition.
  EXPECT_FALSE(bare.DoSetValue());
  EXPECT_TRUE(log_.Contains("[ODBCRecord::DoSetValue] Update failed as no AddIdentifier was called."));
  EXPECT_FALSE(bare.DeleteRecord(false));
  EXPECT_TRUE(log_.Contains("[ODBCRecord::DeleteRecord] Can't delete all rows without setting bDeleteAll"));

  ODBCRecord del(*db_);
  del.SetTable(schema::kUserConfig);
  del.AddIdentifier(u"Id", std::int32_t{42}, TypeTag::kInt32);
  EXPECT_FALSE(del.DeleteRecord(false, &rows));
  EXPECT_EQ(del.status(), 100);
  EXPECT_TRUE(log_.Contains("[ODBCRecord::DeleteRecord] No rows found to delete.  SQL = \"DELETE FROM UserConfig "
                            "WHERE Id = ?\"."));
  del.Reset();
  // Two rows match: Ann with key 1 and the row with key 99 that the create-if-missing call
  // inserted above.
  del.AddIdentifier(u"Id", std::int32_t{1}, TypeTag::kInt32, true, Operator::kGreaterOrEqual);
  EXPECT_TRUE(del.DeleteRecord(false, &rows));
  EXPECT_EQ(rows, 2);
  AddUser(u"Cy", u"");
  // Passing true allows a delete without conditions. The record's leftover value from the refused
  // update plays no part in it.
  EXPECT_TRUE(bare.DeleteRecord(true, &rows));
  EXPECT_EQ(rows, 1);
  EXPECT_FALSE(bare.DeleteRecord(true, &rows));
  EXPECT_EQ(bare.status(), 100);
}

// The database renews the stamp itself; the code here only reads it and uses it in conditions. An
// update that requires the stamp read earlier succeeds for one caller, and a second caller holding
// the same stamp matches no row.
TEST_P(RecordTest, VersionStampChangesOnEveryUpdateAndGuardsTheUpdate) {
  ODBCRecord r(*db_);
  r.SetTable(schema::kMsDomains);
  r.AddValue(u"DomainName", std::u16string(u"ExchangeUnifiedGAL"), TypeTag::kWide);
  ASSERT_TRUE(r.DoCreateRecord());
  auto read_stamp = [&] {
    ODBCRecord q(*db_);
    q.SetTable(schema::kMsDomains);
    std::vector<std::uint8_t> stamp;
    q.AddColumn(u"Lurnum", &stamp, TypeTag::kBytes);
    q.AddIdentifier(u"MailStoreDomainId", std::int32_t{1}, TypeTag::kInt32);
    bool found = false;
    EXPECT_TRUE(q.DoGetFirstValue(found));
    return stamp;
  };
  const auto first = read_stamp();
  ASSERT_FALSE(first.empty());
  // Both conditions must hold, so with an outdated stamp the update finds no row and DoSetValue
  // answers false.
  auto claim = [&](const std::vector<std::uint8_t>& stamp) {
    ODBCRecord u(*db_);
    u.SetTable(schema::kMsDomains);
    u.AddValue(u"LastAddressRefreshStartTime", std::int64_t{1800000000}, TypeTag::kTime);
    u.AddIdentifier(u"MailStoreDomainId", std::int32_t{1}, TypeTag::kInt32);
    u.AddIdentifier(u"Lurnum", stamp, TypeTag::kBytes);
    return u.DoSetValue();
  };
  EXPECT_TRUE(claim(first));
  const auto second = read_stamp();
  EXPECT_NE(second, first);
  EXPECT_FALSE(claim(first));  // another instance's claim with the old stamp changes nothing
  EXPECT_TRUE(claim(second));
  // The second successful claim wrote the same start time as the first, so the stamp changes even
  // when the data does not.
  EXPECT_NE(read_stamp(), second);
}

// The percent signs make sure that logged values are not taken for format directives. Values
// appear on a line apart from the statement, which shows only markers.
TEST_P(RecordTest, LevelSixLinesShowStatementAndDataWithPercentKept) {
  ODBCRecord r(*db_);
  r.SetTable(schema::kUserConfig);
  std::u16string name;
  r.AddColumn(u"DisplayName", &name, TypeTag::kWide);
  // The value has 41 characters, so the log shows its first 32 and says so. The shorter "50%"
  // below is shown whole, without that remark.
  r.AddIdentifier(u"DisplayName", std::u16string(u"0123456789%123456789012345678901234567890"), TypeTag::kWide, true,
                  Operator::kLike);
  // The false joins this condition to the one before with OR; the default seen in other tests is
  // AND.
  r.AddIdentifier(u"ServerDN", std::u16string(u"50%"), TypeTag::kWide, false, Operator::kNotLike);
  bool found = true;
  // A read without rows is still a success and only found becomes false, unlike an update or
  // delete, which answers false.
  ASSERT_TRUE(r.DoGetFirstValue(found));
  EXPECT_FALSE(found);
  EXPECT_TRUE(log_.Contains("[ODBCRecord::DoGetFirstValue] SQL = \"SELECT DisplayName FROM UserConfig WHERE "
                            "DisplayName LIKE ? OR ServerDN NOT LIKE ?\"."));
  EXPECT_TRUE(log_.Contains("[ODBCRecord::DoGetFirstValue] DATA = \"DisplayName(first 32 bytes)"
                            "[0123456789%123456789012345678901] ServerDN[50%] \"."));
  EXPECT_TRUE(log_.Contains("[ODBCRecord::DoGetFirstValue] ADO returned success.  Number of rows returned = 0"));
  EXPECT_NE(vex::ToUtf8(r.messages()).find("Number of rows returned = 0"), std::string::npos);
}

TEST_P(RecordTest, MissingTableIsReportedWithItsOwnLine) {
  ODBCRecord r(*db_);
  r.set_report_errors(false);  // a failed read is reported whatever the flag says
  r.SetTable(u"NoSuchTable");
  std::int32_t id = 0;
  r.AddColumn(u"Id", &id, TypeTag::kInt32);
  bool found = true;
  EXPECT_FALSE(r.DoGetFirstValue(found));
  EXPECT_TRUE(log_.Contains("ODBCRecord::DoGetFirstValue: No table found"));
  EXPECT_TRUE(log_.Contains("ODBCRecord::DoGetFirstValue: COM Error 0x80040E37 - Table does not exist."));
  EXPECT_TRUE(log_.Contains("Command \"SELECT Id FROM NoSuchTable\""));
  // A missing table cannot be cured by waiting, so there must be no retry and therefore no sleep.
  EXPECT_TRUE(sleeps_.empty());
  // The pool keeps the code of the last failure reported by a record, here the same one that the
  // log line shows.
  EXPECT_EQ(pool_->Statistics().last_error_code, static_cast<std::int32_t>(0x80040E37u));

  // A duplicate through an insert: the driver's records, then the summary.
  AddUser(u"Ann", u"");
  ODBCRecord dup(*db_);
  dup.SetTable(schema::kUserConfig);
  // The row just added has key 1, being the first of an emptied table, so this explicit key
  // collides with it.
  dup.AddValue(u"Id", std::int32_t{1}, TypeTag::kInt32);
  EXPECT_FALSE(dup.DoCreateRecord());
  EXPECT_TRUE(log_.Contains("[ODBCRecord::DoCreateRecord] SQL error: [0x80040E2F  "));
  EXPECT_TRUE(log_.Contains("[ODBCRecord::DoCreateRecord] COM Error 0x80040E2F - Integrity violation."));
}

TEST_P(RecordTest, CallersBatchRunsAsOneTransaction) {
  ODBCRecord domain(*db_);
  domain.SetTable(schema::kMsDomains);
  domain.AddValue(u"DomainName", std::u16string(u"ExchangeUnifiedGAL"), TypeTag::kWide);
  ASSERT_TRUE(domain.DoCreateRecord());
  // SET NOCOUNT and SCOPE_IDENTITY are SQL Server syntax that neither tested database has. The
  // batch can pass only if the record layer deals with those parts itself.
  std::u16string batch = u"SET NOCOUNT ON; ";
  ODBCRecord r(*db_);
  for (int i = 0; i < 3; ++i) {
    batch += u"INSERT INTO MsAddresses (MailStoreDomainId, SequenceNumber, Type, DisplayName, Unid) VALUES (?,?,?,?,";
    // The middle row writes its null into the text and has no marker there, so the loop adds no
    // Unid value for it. Markers and values pair up strictly by order: 5 + 4 + 5 = 14 of each.
    batch += i == 1 ? u"null); " : u"?); ";
    r.AddValue(u"MailStoreDomainId", std::int32_t{1}, TypeTag::kInt32);
    r.AddValue(u"SequenceNumber", std::int32_t{7}, TypeTag::kInt32);
    r.AddValue(u"Type", std::int32_t{i}, TypeTag::kInt32);
    // The semicolon and quotes are bound as data, so they must not be taken for the end of a
    // statement when the batch is split.
    r.AddValue(u"DisplayName", std::u16string(u"name; 'quoted'"), TypeTag::kWide);
    if (i != 1) r.AddValue(u"Unid", std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)}, TypeTag::kBytes);
  }
  batch += u" SELECT SCOPE_IDENTITY(); SET NOCOUNT OFF";
  int rows = 0;
  ASSERT_TRUE(r.DoSetValue(false, &rows, batch));
  // The rows of the three inserts are added up; the SELECT at the end does not count.
  EXPECT_EQ(rows, 3);

  // A failing statement in the middle leaves nothing of the batch behind.
  ODBCRecord bad(*db_);
  // The first insert is valid by itself. The second names a domain that does not exist and a null
  // Type, so it fails, and the first has to be undone with it: the count below stays at 3.
  bad.AddValue(u"MailStoreDomainId", std::int32_t{1}, TypeTag::kInt32);
  bad.AddValue(u"MailStoreDomainId", std::int32_t{999}, TypeTag::kInt32);
  EXPECT_FALSE(bad.DoSetValue(false, &rows,
                              u"INSERT INTO MsAddresses (MailStoreDomainId, SequenceNumber, Type) VALUES (?, 8, 0); "
                              u"INSERT INTO MsAddresses (MailStoreDomainId, SequenceNumber, Type) VALUES (?, 8, NULL)"));
  ODBCRecord count(*db_);
  count.SetTable(schema::kMsAddresses);
  std::int32_t n = 0;
  count.AddColumn(u"MailStoreAddressKey", &n, TypeTag::kInt32, u"COUNT");
  bool found = false;
  ASSERT_TRUE(count.DoGetFirstValue(found));
  EXPECT_EQ(n, 3);
}

// Exact matching takes only the row with precisely the given object ids. Inherited matching
// prefers that row and falls back to the general one, whose object columns are NULL.
TEST_P(RecordTest, TraitsByExactAndInheritedMatching) {
  struct Row {
    int trait, primary, secondary;
    const char16_t* value;
  };
  // -1 stands for a column left NULL, both in these rows and in the lookups below. Trait 5 has a
  // general row, one for object 12, and one that also names a secondary object, which the lookups
  // without a secondary id must pass over.
  const Row rows[] = {{5, -1, -1, u"yes"}, {5, 12, -1, u" No\t"}, {6, -1, -1, u""}, {6, 12, -1, u"1"},
                      {7, 12, -1, u"seven"}, {5, 12, 3, u"secondary"}};
  for (const Row& row : rows) {
    ODBCRecord r(*db_);
    r.SetTable(schema::kMervoTraits);
    r.AddValue(u"PlugInId", std::int32_t{1}, TypeTag::kInt32);
    r.AddValue(u"TraitId", std::int32_t{row.trait}, TypeTag::kInt32);
    if (row.primary != -1) r.AddValue(u"PrimaryObjectId", std::int32_t{row.primary}, TypeTag::kInt32);
    if (row.secondary != -1) r.AddValue(u"SecondaryObjectId", std::int32_t{row.secondary}, TypeTag::kInt32);
    r.AddValue(u"Value", std::u16string(row.value), TypeTag::kWide);
    ASSERT_TRUE(r.DoCreateRecord());
  }
  database::TraitManager traits(*db_);
  std::u16string value;
  ASSERT_TRUE(traits.GetTrait(value, 5, 12, -1, -1));
  EXPECT_EQ(value, u" No\t");
  // The stored text keeps its blanks; they are stripped only when it is read as a flag. " No\t"
  // therefore gives false although the default is true.
  EXPECT_FALSE(database::TraitFlag(true, value, true));
  ASSERT_TRUE(traits.GetTrait(value, 5, -1, -1, -1));  // only the row whose columns are NULL
  EXPECT_EQ(value, u"yes");
  EXPECT_FALSE(traits.GetTrait(value, 5, 13, -1, -1));
  // When the lookup failed, the first argument is false and the default is returned whatever the
  // text holds.
  EXPECT_TRUE(database::TraitFlag(false, value, true));
  ASSERT_TRUE(traits.GetTraitInherited(value, 5, 13, -1, -1));
  EXPECT_EQ(value, u"yes");  // the general row
  ASSERT_TRUE(traits.GetTraitInherited(value, 5, 12, -1, -1));
  EXPECT_EQ(value, u" No\t");  // the specific row comes first

  std::map<int, std::u16string> values;
  const int ids[] = {5, 6, 8};
  ASSERT_TRUE(traits.GetTraitsInherited(values, ids, 12, -1, -1));
  // Trait 8 has no row and is simply absent; the call still succeeds. For trait 6 the specific "1"
  // wins over the empty general value.
  EXPECT_EQ(values, (std::map<int, std::u16string>{{5, u" No\t"}, {6, u"1"}}));
  const int two[] = {6, 7};
  ASSERT_TRUE(traits.GetTraits(values, two, 12, -1, -1));
  // The map still held trait 5 from the call before, so each call must start it afresh.
  EXPECT_EQ(values, (std::map<int, std::u16string>{{6, u"1"}, {7, u"seven"}}));
}

// A blocked update is tried five times in all, with a growing pause before each retry, and only
// the last failure is reported as an error to the caller.
TEST_P(RecordTest, TimeOutIsRetriedWithGrowingSleepsThenReported) {
  RecordSettings settings;
  settings.command_timeout_s = 1;
  // Opened again with a one-second limit on both kinds: the command timeout, and for SQLite also
  // the driver's wait for another writer, which would otherwise be 100 seconds.
  Open(settings, 1000);
  // The row has to exist before the other session takes its lock, or this insert would itself be
  // blocked on SQLite.
  AddUser(u"Ann", u"");
  // Another session holds the row (SQLite: the whole database) for the whole test.
  auto environment = odbc::Environment::Create(false);
  std::unique_ptr<odbc::Connection> holder;
  const std::string direct = GetParam() == DbmsType::kSqlite
                                 ? "Driver={SQLite3};Database=" + registry_.folder() + "/KelvMgmt.sqlite3;"
                                 : SharedCluster().OdbcConnectionString();
  ASSERT_TRUE(environment->Connect(direct, 10, holder));
  // With automatic commit off, the update below leaves its transaction open, and that holds the
  // lock for all five attempts.
  ASSERT_TRUE(holder->SetAutoCommit(false));
  ASSERT_TRUE(holder->ExecuteDirect("UPDATE UserConfig SET NumberOfSelectedFolders = 1 WHERE Id = 1"));

  ODBCRecord r(*db_);
  r.SetTable(schema::kUserConfig);
  r.AddValue(u"NumberOfSelectedFolders", std::int32_t{2}, TypeTag::kInt32);
  r.AddIdentifier(u"Id", std::int32_t{1}, TypeTag::kInt32);
  EXPECT_FALSE(r.DoSetValue());
  // The pauses are the squares of the attempt number: 1, 4, 9 and 16 seconds. The fifth failure is
  // final and is followed by no sleep.
  EXPECT_EQ(sleeps_, (std::vector<int>{1, 4, 9, 16}));
  const std::string statement = "\"UPDATE UserConfig SET NumberOfSelectedFolders = ? WHERE Id = ?\"";
  for (const char* left : {"4 re-tries", "3 re-tries", "2 re-tries", "1 re-try"}) {
    EXPECT_TRUE(log_.Contains(std::string("[ODBCRecord::DoSetValue] Timeout or deadlock.  ") + left + " left.  " +
                              statement))
        << left;
  }
  EXPECT_TRUE(log_.Contains("ODBCRecord::DoSetValue: COM Error 0x80040E31 - Timeout expired."));
  EXPECT_EQ(pool_->Statistics().error_count, 6);  // five attempts and the report
  // Ends the transaction, so that its lock cannot hold up the TRUNCATE with which the next test
  // empties the shared cluster.
  holder->Rollback();
}

TEST_P(RecordTest, FailuresNameTheirStep) {
  // A value that does not fit its tag fails binding: a written value as a parameter, a
  // condition as a condition.
  struct Case {
    bool bad_value;
    bool update;
    const char* line;
  } cases[] = {{true, false, "[ODBCRecord::DoCreateRecord] Bind parms call failed"},
               {false, false, "[ODBCRecord::DoCreateRecord] Bind where call failed"},
               {true, true, "[ODBCRecord::DoSetValue] Bind parms call failed"},
               {false, true, "[ODBCRecord::DoSetValue] Bind where call failed"}};
  // In each case exactly one of the two is wrong, a number under a text tag, and the other fits.
  // The logged step therefore points to the faulty one, for inserts as well as updates.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ODBCRecord r(*db_);
    r.SetTable(schema::kUserConfig);
    r.AddValue(
        u"DisplayName",
        c.bad_value ? database::RecordValue(std::int32_t{1}) : database::RecordValue(std::u16string(u"x")),
        TypeTag::kWide);
    r.AddIdentifier(
        u"ServerDN",
        c.bad_value ? database::RecordValue(std::u16string(u"y")) : database::RecordValue(std::int32_t{2}),
        TypeTag::kWide);
    EXPECT_FALSE(c.update ? r.DoSetValue() : r.DoCreateRecord());
    EXPECT_TRUE(log_.Contains(c.line));
  }

  // A connection that cannot make a statement.
  std::int32_t id = 0;
  bool found = true;
  auto item = pool_->GetConnection();
  ASSERT_NE(item, nullptr);
  // The item stays valid while its connection is closed, so the record gets as far as asking for a
  // statement and fails there.
  ASSERT_TRUE(item->connection()->Disconnect());
  ODBCRecord lent(*db_);
  // The record only borrows the item; the test still owns it and has to give it back to the pool.
  lent.UseConnection(item.get());
  lent.SetTable(schema::kUserConfig);
  lent.AddColumn(u"Id", &id, TypeTag::kInt32);
  EXPECT_FALSE(lent.DoGetFirstValue(found));
  EXPECT_TRUE(log_.Contains("[ODBCRecord::DoGetFirstValue] Command create failed"));
  // The loan ends before ownership moves on, so the record keeps no pointer to an item that others
  // may then use.
  lent.UseConnection(nullptr);
  pool_->ReleaseConnection(std::move(item));
}

// A database whose log channel throws once, at the first SQL line.
class ThrowingDatabase : public ODBCDatabase {
 public:
  using ODBCDatabase::ODBCDatabase;
  void Log(vex::LogThrottleSlot* slot, ODBCRecord* record, int level, std::uint32_t event_id,
           std::u16string_view text) override {
    // Fires on the first text that shows a statement, which puts the exception in the middle of a
    // running operation.
    if (raise && text.find(u"SQL = ") != std::u16string_view::npos) {
      // Moved out and cleared before the call, so that log lines written while the exception is
      // being handled do not throw again. The explicit null is needed because a moved-from
      // std::function may still hold something.
      auto once = std::move(raise);
      raise = nullptr;
      once();
    }
    if (event_id == database::kDatabaseExceptionEvent) reports.emplace_back(text);
    ODBCDatabase::Log(slot, record, level, event_id, text);
  }
  std::function<void()> raise;
  std::vector<std::u16string> reports;
};

TEST_P(RecordTest, AnExceptionInsideAnOperationIsReportedAndAnswersFalse) {
  ThrowingDatabase db(*pool_, RecordSettings{});
  // A standard exception is reported by its own text, with the line break turned into a blank to
  // keep the entry on one line. Anything else, such as the number 42, has no text, so the report
  // names the method instead.
  struct Case {
    std::function<void()> raise;
    std::u16string report;
  } cases[] = {{[] { throw std::runtime_error("driver\ngone"); }, u"driver gone"},
               {[] { throw 42; }, u"Exception caught for ODBCRecord::DoGetFirstValue"}};
  for (Case& c : cases) {
    db.reports.clear();
    db.raise = c.raise;
    ODBCRecord r(db);
    r.SetTable(schema::kUserConfig);
    std::int32_t id = 0;
    r.AddColumn(u"Id", &id, TypeTag::kInt32);
    bool found = true;
    EXPECT_FALSE(r.DoGetFirstValue(found));
    EXPECT_EQ(r.status(), -1);
    ASSERT_EQ(db.reports.size(), 1u);
    EXPECT_EQ(db.reports[0], c.report);
    EXPECT_EQ(pool_->Statistics().last_error_text, c.report);
    // The exception was thrown before the base class could write this line, so the statement must
    // be logged once more as part of the report.
    EXPECT_TRUE(log_.Contains("[ODBCRecord::DoGetFirstValue] SQL = \"SELECT Id FROM UserConfig\"."));
  }
  // The connection went back: the pool still serves every request.
  EXPECT_TRUE(db_->CheckConnection());
}

// The generator gives the two runs readable names, so a failure shows at once which database it
// belongs to.
INSTANTIATE_TEST_SUITE_P(Kinds, RecordTest, ::testing::Values(DbmsType::kSqlite, DbmsType::kPostgreSql),
                         [](const auto& info) { return info.param == DbmsType::kSqlite ? "SQLite" : "PostgreSQL"; });

// Blanks and control characters around the text are ignored, and so is case. 0, n, no, f and false
// mean false; 1, y, yes, t and true mean true. An empty or unknown text gives the default, which
// is why only the last two rows differ between the columns.
TEST(TraitFlag, EitherDefault) {
  struct Case {
    const char16_t* text;
    bool default_yes, default_no;
  };
  const Case cases[] = {{u"0", false, false}, {u" FALSE\r\n", false, false}, {u"no", false, false},
                        {u"F", false, false}, {u"\a\bn\f", false, false}, {u"1", true, true},
                        {u"True", true, true}, {u" yes ", true, true},    {u"t", true, true},
                        {u"Y", true, true},   {u"", true, false},          {u"maybe", true, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(database::TraitFlag(c.text, true), c.default_yes) << vex::ToUtf8(c.text);
    EXPECT_EQ(database::TraitFlag(c.text, false), c.default_no) << vex::ToUtf8(c.text);
  }
}

}  // namespace

namespace {

// The service's own path: the settings name the embedded database, the first connect
// creates its schema, later connects find it current, and a foreign database is left alone.
TEST(EmbeddedDatabase, FirstConnectCreatesTheSchemaOnce) {
  test_support::TempRegistry registry;
  const std::string file = registry.folder() + "/KelvMgmt.sqlite3";
  test_support::TempRegistry::WriteFile(
      registry.machine_hive(), dbtest::MachineHive(dbtest::Text("DBMS", "SQLite") + dbtest::Text("DatabaseName", file) +
                                                   dbtest::Dword("CommandTimeOut", 7) +
                                                   dbtest::Dword("CommandRetryCount", 2)));
  dbtest::LogFile log;
  ASSERT_TRUE(log.started());
  dbtest::TestClock clock;
  database::PoolSettings pool_settings;
  pool_settings.pool_size = 2;
  // Read after the hive is written. The timeout and retry count come from it; the third value is
  // not set there, so it shows the built-in default.
  const RecordSettings settings = RecordSettings::Read(database::kDatabaseKeyPath);
  EXPECT_EQ(settings.command_timeout_s, 7);
  EXPECT_EQ(settings.retry_count, 2);
  EXPECT_EQ(settings.msde_limit, 2);
  // Each round has a new pool and database object on the same file. The first finds no file and
  // creates the schema, the second must recognise it, and the two counts after the loop check that
  // each happened once.
  for (int round = 0; round < 2; ++round) {
    ConnectionPool pool(pool_settings, clock);
    ODBCDatabase db(pool, settings);
    ASSERT_TRUE(db.Connect());
    auto item = pool.GetConnection();
    ASSERT_NE(item, nullptr);
    std::unique_ptr<odbc::Statement> s;
    ASSERT_TRUE(item->connection()->NewStatement(s));
    std::vector<odbc::Column> columns;
    std::vector<std::vector<odbc::Value>> rows;
    ASSERT_TRUE(s->Execute("SELECT Version FROM SchemaVersion", {}) && s->FetchAll(columns, rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<std::int32_t>(rows[0][0]), schema::kSchemaVersion);
    ASSERT_TRUE(s->Execute("PRAGMA journal_mode", {}) && s->FetchAll(columns, rows));
    ASSERT_EQ(rows.size(), 1u);
    const auto& mode = rows[0][0];
    // The driver may deliver this text as narrow or as wide characters, so both forms are
    // accepted.
    EXPECT_TRUE(std::holds_alternative<std::string>(mode)
                    ? std::get<std::string>(mode) == "wal"
                    : vex::ToUtf8(std::get<std::u16string>(mode)) == "wal");
    s.reset();  // a statement goes before its connection
    pool.ReleaseConnection(std::move(item));
    db.ReleasePool(true);
  }
  EXPECT_EQ(log.Count("created schema version 1"), 1u);
  // The colon belongs to the pattern: it keeps the line about creating the schema from being
  // counted here as well.
  EXPECT_EQ(log.Count(": schema version 1"), 1u);

  // A database of someone else's: tables but no schema version.
  const std::string foreign = registry.folder() + "/foreign.sqlite3";
  {
    // The inner scope closes this connection before the service's own pool opens the file.
    auto environment = odbc::Environment::Create(false);
    std::unique_ptr<odbc::Connection> c;
    ASSERT_TRUE(environment->Connect("Driver={SQLite3};Database=" + foreign + ";", 10, c));
    ASSERT_TRUE(c->ExecuteDirect("CREATE TABLE Other (X INTEGER)"));
  }
  ConnectionPool pool(pool_settings, clock);
  ODBCDatabase db(pool, settings);
  // Connecting still succeeds: an unknown database is reported in the log, not refused.
  ASSERT_TRUE(db.ConnectWith("Provider=SQLite;Database=" + foreign + ";"));
  EXPECT_TRUE(log.Contains("the database holds tables but no schema version; it is left as it is"));
  db.ReleasePool(true);
}

}  // namespace
