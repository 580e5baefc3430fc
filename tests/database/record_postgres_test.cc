// What only a server database shows: 64-bit identities, real deadlocks, and the server
// going away while the service runs.
#include <gtest/gtest.h>

#include <thread>

#include "database/odbc_record.h"
#include "database/schema_names.h"
#include "db_test_support.h"
#include "test_support/postgres_cluster.h"

namespace {

using database::ConnectionPool;
using database::ODBCDatabase;
using database::ODBCRecord;
using database::RecordSettings;
using database::TypeTag;
namespace schema = database::schema;

// Each test starts a cluster of its own, because these tests move identity counters and stop the
// server. SetUp only prepares the server and its schema; a test must call Open before it uses the
// pool or the database object.
class PostgresRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::TempRegistry::WriteFile(registry_.machine_hive(), dbtest::MachineHive(""));
    ASSERT_TRUE(log_.started());
    ASSERT_TRUE(cluster_.Start()) << cluster_.error();
    // "-1" applies the schema in one transaction and ON_ERROR_STOP makes psql return a nonzero
    // code at the first error, so a broken schema file stops the test at the assertion below.
    const std::string command = "PGPASSWORD=" + std::string(test_support::PostgresCluster::kPassword) +
                                " /usr/lib/postgresql/15/bin/psql -q -h 127.0.0.1 -p " + std::to_string(cluster_.port()) +
                                " -U " + test_support::PostgresCluster::kUser + " -d " +
                                test_support::PostgresCluster::kDatabase + " -v ON_ERROR_STOP=1 -1 -f " +
                                QUILLET_SOURCE_DIR + "/packaging/schema/postgresql.sql >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    settings_.pool_size = 4;
    // With a single attempt, initialising the pool against a stopped server fails at once instead
    // of being repeated.
    settings_.initialize_attempt_count = 1;
  }
  void Open(const RecordSettings& record_settings) {
    pool_ = std::make_unique<ConnectionPool>(settings_, clock_);
    db_ = std::make_unique<ODBCDatabase>(*pool_, record_settings);
    // Installed before the connection is made. Sleeps are recorded in whole seconds, and on_sleep_
    // is looked up at each sleep, so a test may set it after Open.
    clock_.on_sleep = [this](std::chrono::milliseconds slept) {
      sleeps_.push_back(static_cast<int>(slept.count() / 1000));
      if (on_sleep_) on_sleep_();
    };
    ASSERT_TRUE(db_->ConnectWith("Provider=PostgreSQL;Server=127.0.0.1," + std::to_string(cluster_.port()) +
                                 ";Database=kelvmgmt;uid=quillet;pwd=" + test_support::PostgresCluster::kPassword));
  }
  void TearDown() override {
    // The pointer is null when SetUp failed before the test could call Open.
    if (db_) db_->ReleasePool(true);
  }
  // A connection of the test's own, outside the pool.
  std::unique_ptr<odbc::Connection> Direct() {
    auto env = odbc::Environment::Create(false);
    std::unique_ptr<odbc::Connection> c;
    EXPECT_TRUE(env->Connect(cluster_.OdbcConnectionString(), 10, c));
    // Kept in the fixture so that the environment outlives the connections, which are locals of
    // the test bodies.
    environments_.push_back(env);
    return c;
  }
  bool AddUser(std::int32_t id) {
    ODBCRecord r(*db_);
    r.SetTable(schema::kUserConfig);
    r.AddValue(u"Id", id, TypeTag::kInt32);
    r.AddValue(u"NumberOfSelectedFolders", std::int32_t{0}, TypeTag::kInt32);
    return r.DoCreateRecord();
  }

  test_support::TempRegistry registry_;
  dbtest::LogFile log_;
  dbtest::TestClock clock_;
  database::PoolSettings settings_;
  test_support::PostgresCluster cluster_;
  // Declared before db_, which refers to it, so it is destroyed after db_.
  std::unique_ptr<ConnectionPool> pool_;
  std::unique_ptr<ODBCDatabase> db_;
  std::vector<std::shared_ptr<odbc::Environment>> environments_;
  std::vector<int> sleeps_;
  std::function<void()> on_sleep_;
};

// 4294967301 is 2^32 + 5. Passed through a 32-bit integer anywhere on its way, it would come back
// as 5.
TEST_F(PostgresRecord, IdentityAbove32BitsKeepsAllItsDigits) {
  Open(RecordSettings{});
  auto direct = Direct();
  // The address row refers to a domain, so the domain with key 1 has to exist first.
  ASSERT_TRUE(direct->ExecuteDirect("INSERT INTO MsDomains (DomainName) VALUES ('d')"));
  ASSERT_TRUE(direct->ExecuteDirect("ALTER TABLE MsAddresses ALTER COLUMN MailStoreAddressKey RESTART WITH 4294967301"));
  ODBCRecord r(*db_);
  r.SetTable(schema::kMsAddresses);
  r.AddValue(u"MailStoreDomainId", std::int32_t{1}, TypeTag::kInt32);
  r.AddValue(u"SequenceNumber", std::int32_t{1}, TypeTag::kInt32);
  r.AddValue(u"Type", std::int32_t{0}, TypeTag::kInt32);
  ASSERT_TRUE(r.DoCreateRecord());
  EXPECT_EQ(r.identity_value(), u"4294967301");
  EXPECT_TRUE(log_.Contains("[ODBCRecord::DoCreateRecord] SQL = \"INSERT INTO MsAddresses (MailStoreDomainId, "
                            "SequenceNumber, Type) VALUES (?, ?, ?) RETURNING MailStoreAddressKey\"."));
}

// The order of events makes the deadlock certain: the record locks row 1 and stops at the advisory
// lock, the other session then queues for row 1, and only after that is the gate opened, so the
// record asks for row 2 and closes the cycle.
TEST_F(PostgresRecord, DeadlockVictimIsRetriedOnItsOwnConnection) {
  Open(RecordSettings{});
  ASSERT_TRUE(AddUser(1));
  ASSERT_TRUE(AddUser(2));
  // The other session holds row 2 and, later, asks for row 1 (which the record holds);
  // it waits long before looking for deadlocks, so the record's session finds the cycle
  // it closes and is the victim.
  auto other = Direct();
  ASSERT_TRUE(other->ExecuteDirect("SET deadlock_timeout = '10min'"));
  // Without automatic commit the lock on row 2 lasts until the helper commits.
  ASSERT_TRUE(other->SetAutoCommit(false));
  ASSERT_TRUE(other->ExecuteDirect("UPDATE UserConfig SET NumberOfSelectedFolders = 20 WHERE Id = 2"));
  // A third session holds an advisory lock that pauses the record between its two rows.
  auto gate = Direct();
  ASSERT_TRUE(gate->ExecuteDirect("SELECT pg_advisory_lock(4711)"));
  auto monitor = Direct();
  // Polls the server's lock table for a session that is still waiting. It needs a connection of
  // its own because the other sessions are blocked or hold the locks in question.
  auto waiting = [&](const char* condition) {
    return dbtest::WaitFor([&] {
      std::unique_ptr<odbc::Statement> s;
      monitor->NewStatement(s);
      std::vector<odbc::Column> columns;
      std::vector<std::vector<odbc::Value>> rows;
      return s->Execute(std::string("SELECT 1 FROM pg_locks WHERE NOT granted AND ") + condition, {}) &&
             s->FetchAll(columns, rows) && !rows.empty();
    });
  };
  std::thread helper([&] {
    ASSERT_TRUE(waiting("locktype = 'advisory'"));
    // This update blocks until the record's transaction is rolled back, so it needs its own thread
    // while the helper goes on to open the gate.
    std::thread row_one([&] { other->ExecuteDirect("UPDATE UserConfig SET NumberOfSelectedFolders = 10 WHERE Id = 1"); });
    // PostgreSQL shows a wait for a locked row as a wait for the holder's transaction. Opening the
    // gate before this wait is seen could let the record finish without a deadlock.
    ASSERT_TRUE(waiting("locktype = 'transactionid'"));
    gate->ExecuteDirect("SELECT pg_advisory_unlock(4711)");
    row_one.join();
    other->Commit();
  });
  bool helper_joined = false;
  // Runs inside the record's retry sleep. Joining here means the other session has committed
  // before the second attempt starts, so that attempt finds both rows free.
  on_sleep_ = [&] {
    helper.join();
    helper_joined = true;
  };
  ODBCRecord r(*db_);
  int rows = 0;
  EXPECT_TRUE(r.DoSetValue(false, &rows,
                           u"UPDATE UserConfig SET NumberOfSelectedFolders = 1 WHERE Id = 1; "
                           u"SELECT pg_advisory_xact_lock(4711); "
                           u"UPDATE UserConfig SET NumberOfSelectedFolders = 2 WHERE Id = 2"));
  // Needed when no sleep took place: destroying a thread that is still joinable would end the
  // whole program.
  if (!helper_joined) helper.join();
  // One row from each update; neither the SELECT between them nor the failed first attempt adds to
  // the count.
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(sleeps_, (std::vector<int>{1}));
  EXPECT_TRUE(log_.Contains("[ODBCRecord::DoSetValue] Timeout or deadlock.  4 re-tries left."));
}

// A lost server is noticed by a failing read, CheckConnection cannot help while the server is
// down, and it restores the pool once the server is back.
TEST_F(PostgresRecord, ServerStoppedMidRunAndCheckConnectionRestoresThePool) {
  Open(RecordSettings{});
  ASSERT_TRUE(AddUser(1));
  ASSERT_TRUE(cluster_.Stop());
  ODBCRecord r(*db_);
  r.SetTable(schema::kUserConfig);
  std::int32_t id = 0;
  r.AddColumn(u"Id", &id, TypeTag::kInt32);
  bool found = false;
  // The statement's session fails with "connection lost" and goes back to the driver
  // manager's pool, which the driver still reports as alive.
  EXPECT_FALSE(r.DoGetFirstValue(found));
  EXPECT_FALSE(db_->CheckConnection());
  EXPECT_TRUE(log_.Contains("[ODBCDatabase::CheckConnection] ReInitializePool failed"));
  ASSERT_TRUE(cluster_.Start()) << cluster_.error();
  EXPECT_TRUE(db_->CheckConnection());
  // The same record runs again with its table and column still set. The connection string was
  // built before the stop, so this also needs the server back on its old port with its data.
  ASSERT_TRUE(r.DoGetFirstValue(found));
  EXPECT_TRUE(found);
  EXPECT_EQ(id, 1);
}

}  // namespace
