// The connection pool against the embedded SQLite database and real PostgreSQL clusters.
#include "database/connection_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto_engine.h"
#include "common/utf.h"
#include "database/db_config.h"
#include "db_test_support.h"
#include "test_support/postgres_cluster.h"
#include "test_support/run_tool.h"
#include "test_support/temp_registry.h"

namespace {

using database::ConnectionItem;
using database::ConnectionPool;
using database::PoolSettings;
using dbtest::LogFile;
using dbtest::TestClock;

// A missing connection counts as a failure. Otherwise a statement has to make the trip to the
// database, which shows more than the item's own connected state.
bool RunsStatement(ConnectionItem& item) {
  return item.connection() != nullptr && static_cast<bool>(item.connection()->ExecuteDirect("select 1"));
}

// Each test gets its own registry folder, log, clock and settings. A test's pool is a local
// variable, so it is destroyed before the clock it was given.
class SqlitePool : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::TempRegistry::WriteFile(registry_.machine_hive(), dbtest::MachineHive(""));
    ASSERT_TRUE(log_.started());
    // Small enough for one test to take every connection and make the next request wait.
    settings_.pool_size = 3;
  }
  std::string ConnectionString(const std::string& file = "kelv.sqlite3") const {
    return "Provider=SQLite;Database=" + registry_.folder() + "/" + file + ";";
  }

  test_support::TempRegistry registry_;
  LogFile log_;
  TestClock clock_;
  PoolSettings settings_;
};

TEST_F(SqlitePool, LimitOfThreeMakesTheFourthRequestWaitOrAbandon) {
  ConnectionPool pool(settings_, clock_);
  ASSERT_TRUE(pool.InitializePool(0, ConnectionString()));
  EXPECT_EQ(pool.pool_limit(), 3);
  EXPECT_TRUE(log_.Contains("[45059]"));
  EXPECT_TRUE(log_.Contains("{ConnectionPool::PostConnectWork()}: Using connection pool with limit of 3 connections"));
  EXPECT_TRUE(log_.Contains("[ENV] Database: " + registry_.folder() + "/kelv.sqlite3, kind SQLite, pool limit 3"));

  std::vector<std::unique_ptr<ConnectionItem>> out;
  for (int i = 0; i < 3; ++i) {
    out.push_back(pool.GetConnection());
    ASSERT_NE(out.back(), nullptr);
    EXPECT_TRUE(out.back()->connected());
    EXPECT_TRUE(RunsStatement(*out.back()));
  }

  // A fourth request waits until a connection comes back.
  auto fourth = std::async(std::launch::async, [&] { return pool.GetConnection(); });
  // The request has to be counted as a waiter first. Otherwise the check below could pass just
  // because the new thread had not started yet.
  ASSERT_TRUE(dbtest::WaitFor([&] { return pool.waiters() == 1; }));
  EXPECT_EQ(fourth.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The release leaves a null pointer in the vector, which is popped so that the item handed to
  // the fourth request can take its place.
  pool.ReleaseConnection(std::move(out.back()));
  out.pop_back();
  out.push_back(fourth.get());
  ASSERT_NE(out.back(), nullptr);
  EXPECT_EQ(pool.waiters(), 0);

  // With the abandon time passed it gives up.
  clock_.set_auto_advance(true);
  EXPECT_EQ(pool.GetConnection(), nullptr);
  EXPECT_EQ(pool.waiters(), 0);
  EXPECT_TRUE(log_.Contains("[25035]"));
  EXPECT_TRUE(log_.Contains("{ConnectionPool::GetConnection()} Failed to get connection before timout of 600s was exceed"));
  // Three direct requests and the one that waited make 4; the abandoned request is not counted.
  EXPECT_EQ(pool.Statistics().connections_requested, 4);

  // Returns all three and stops the clock moving by itself. The request after that shows that
  // giving up did not leave the pool stuck or short of a connection.
  for (auto& item : out) pool.ReleaseConnection(std::move(item));
  clock_.set_auto_advance(false);
  auto again = pool.GetConnection();
  EXPECT_NE(again, nullptr);
  pool.ReleaseConnection(std::move(again));
}

TEST_F(SqlitePool, SlowWaitIsLoggedAndCounted) {
  ConnectionPool pool(settings_, clock_);
  ASSERT_TRUE(pool.InitializePool(0, ConnectionString()));
  // With every connection out, a request waits while the clock moves on by `wait`, until
  // one comes back.
  auto wait_for_a_connection = [&](std::chrono::milliseconds wait) {
    std::vector<std::unique_ptr<ConnectionItem>> out;
    for (int i = 0; i < 3; ++i) out.push_back(pool.GetConnection());
    auto waiting = std::async(std::launch::async, [&] { return pool.GetConnection(); });
    // The clock may move only once the request is waiting on it. Moved earlier, the time would
    // pass before the request noted its start, and the measured wait would be too short.
    EXPECT_TRUE(clock_.WaitForWaiters(1));
    clock_.Advance(wait);
    pool.ReleaseConnection(std::move(out.back()));
    // The release above left this slot null; it now takes the item the waiting thread received, so
    // the loop below returns three real connections.
    out.back() = waiting.get();
    EXPECT_NE(out.back(), nullptr);
    for (auto& item : out) pool.ReleaseConnection(std::move(item));
  };
  // A wait of exactly 100 ms is not slow, as the threshold itself does not count. The 150 ms wait
  // below is the first to raise the counter.
  wait_for_a_connection(std::chrono::milliseconds(100));  // not longer than the threshold
  EXPECT_EQ(pool.Statistics().slow_waits, 0);
  wait_for_a_connection(std::chrono::milliseconds(150));
  EXPECT_EQ(pool.Statistics().slow_waits, 1);
  // Both waits write to the same log, so a count of one also shows that the 100 ms wait logged
  // nothing.
  EXPECT_EQ(log_.Count("[45063]"), 1u);
  // The message gives 0 threads still waiting, so the request that reports the wait no longer
  // counts itself.
  EXPECT_TRUE(log_.Contains("{ConnectionPool::GetConnection()}: Wait time of 150ms exceeded 100ms. 0 thread(s) are still "
                            "waiting. Pool may need more connections to reduce wait time."));
}

TEST_F(SqlitePool, InitialisationAttemptsRetriesAndTimeOut) {
  // Sleeps come between attempts, so 3 attempts need 2. In the last case the attempts fall at 0 s
  // and 10 s; the second sleep ends at 20 s, past the limit of 15 s, so attempt 3 is not made and
  // the time-out is logged.
  struct Case {
    std::uint32_t attempts, delay_s, timeout_s;
    int sleeps;
    std::vector<std::string> lines;
    bool timed_out;
  } cases[] = {
      {0, 10, 60, 0, {}, false},  // fails at once without connecting
      {3, 10, 60, 2, {"attempt 1 of 3", "attempt 2 of 3", "attempt 3 of 3"}, false},
      {5, 10, 15, 2, {"attempt 1 of 5", "attempt 2 of 5"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempts);
    // The cases share one log, so only the text after this mark belongs to the current case.
    const std::size_t mark = log_.Text().size();
    // A clock for each case starts the sleep count and the elapsed time afresh.
    TestClock clock;
    settings_.initialize_attempt_count = c.attempts;
    settings_.initialize_retry_delay_s = c.delay_s;
    settings_.initialize_timeout_s = c.timeout_s;
    ConnectionPool pool(settings_, clock);
    // A database file in a folder that does not exist cannot be opened.
    EXPECT_FALSE(pool.InitializePool(0, ConnectionString("missing/kelv.sqlite3")));
    EXPECT_FALSE(pool.initialized());
    EXPECT_EQ(pool.reference_count(), 0);
    EXPECT_EQ(clock.sleeps(), c.sleeps);
    // A pool that failed to initialise returns null at once instead of waiting for a connection,
    // and logs why.
    EXPECT_EQ(pool.GetConnection(), nullptr);
    const std::string text = log_.Text().substr(mark);
    // With zero attempts no connect is tried, so there must be no connect failure in the log
    // either.
    EXPECT_EQ(text.find("Failed to connect") != std::string::npos, c.attempts != 0) << text;
    for (const auto& line : c.lines) EXPECT_NE(text.find("{ConnectionPool::Connect()} Pool Initialization failed for " + line), std::string::npos) << line;
    EXPECT_EQ(text.find("[35029]") != std::string::npos, c.timed_out);
    EXPECT_NE(text.find("ConnectionPool::GetConnection(): Unable to get connection, because the Connection pool is "
                        "uninitialized"),
              std::string::npos);
  }
  settings_.initialize_attempt_count = 0;
  ConnectionPool pool(settings_, clock_);
  EXPECT_FALSE(pool.InitializePool(0, ConnectionString()));  // a good database, still no attempt
}

TEST_F(SqlitePool, AFailedConnectIsReportedThroughTheSlotAndRecorded) {
  // One attempt gives exactly one recorded error, which the error count below relies on.
  settings_.initialize_attempt_count = 1;
  ConnectionPool pool(settings_, clock_);
  const std::size_t mark = log_.Text().size();
  const std::string connection = ConnectionString("missing/kelv.sqlite3");
  EXPECT_FALSE(pool.InitializePool(0, connection));
  const std::string text = log_.Text().substr(mark);
  // The text stops after "80040e" because the last two digits depend on the error that the driver
  // reports.
  EXPECT_NE(text.find("{ConnectionItem::ConnectToDB}: Opening connection failed - 80040e"), std::string::npos)
      << text;
  EXPECT_NE(text.find("(connection string - " + connection + ")."), std::string::npos) << text;
  EXPECT_NE(text.find("{ConnectionItem::ConnectToDB} Failed to connect.  Connection string is " + connection),
            std::string::npos);
  EXPECT_NE(text.find("ConnectionItem::ConnectToDB: COM Error 0x80040E"), std::string::npos) << text;
  EXPECT_NE(text.find(" - Source: \"SQLite\" - Description \""), std::string::npos) << text;
  const database::PoolStatistics stats = pool.Statistics();
  EXPECT_EQ(stats.error_count, 1);
  // The cast avoids comparing a negative number, and the mask drops the low byte: 0x80040E4D, for
  // example, becomes 0x80040E00.
  EXPECT_EQ(static_cast<std::uint32_t>(stats.last_error_code) & 0xFFFFFF00u, 0x80040E00u);
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(stats.last_error_text.rfind(u"ConnectionItem::ConnectToDB: COM Error 0x80040E", 0), 0u);
}

TEST_F(SqlitePool, ReleaseCountsReferencesUnlessForced) {
  ConnectionPool pool(settings_, clock_);
  ASSERT_TRUE(pool.InitializePool(0, ConnectionString()));
  // A second initialisation of a running pool only adds a reference. The count goes to 2, the
  // first release brings it to 1 with the pool still up, and the second to 0, which shuts it down.
  ASSERT_TRUE(pool.InitializePool(0, ConnectionString()));
  EXPECT_EQ(pool.reference_count(), 2);
  EXPECT_TRUE(pool.ReleasePool(false));
  EXPECT_TRUE(pool.initialized());
  EXPECT_TRUE(pool.ValidatePool());
  EXPECT_TRUE(pool.ReleasePool(false));
  EXPECT_FALSE(pool.initialized());
  EXPECT_FALSE(pool.ValidatePool());
  EXPECT_TRUE(log_.Contains("{ConnectionPool::ValidatePool}: Pool is not initialized"));

  ASSERT_TRUE(pool.InitializePool(0, ConnectionString()));
  ASSERT_TRUE(pool.InitializePool(0, ConnectionString()));
  // A forced release ignores the two references held, shuts the pool down and sets the count to 0.
  EXPECT_TRUE(pool.ReleasePool(true));
  EXPECT_FALSE(pool.initialized());
  EXPECT_EQ(pool.reference_count(), 0);
  EXPECT_TRUE(pool.ReleasePool(false));  // below zero stays zero
  EXPECT_EQ(pool.reference_count(), 0);

  // Re-initialising an uninitialised pool sets it up again with its string and limit.
  EXPECT_TRUE(pool.ReInitializePool());
  // ReInitializePool takes no arguments, so the pool must keep its connection string after a
  // release.
  EXPECT_TRUE(pool.initialized());
  EXPECT_TRUE(log_.Contains("ConnectionPool::ReInitializePool:  Connection Pool is being reinitialized"));
  // On a valid pool the call still returns true, but leaves the connections alone and logs that it
  // was skipped.
  EXPECT_TRUE(pool.ReInitializePool());
  EXPECT_TRUE(log_.Contains("{ConnectionPool::ReInitializePool} ConnectionPool is valid so ReInitializePool was skipped"));
}

// A request takes the open session the one before gave back, without a new connect (the
// driver manager's own pool left memory behind on every connect it served).
TEST_F(SqlitePool, ARequestTakesTheSessionTheOneBeforeGaveBack) {
  ConnectionPool pool(settings_, clock_);
  ASSERT_TRUE(pool.InitializePool(0, ConnectionString()));
  auto item = pool.GetConnection();
  ASSERT_TRUE(item && item->connection());
  // Kept before the item is handed back, since the release takes the item away. The same handle on
  // the next request means that the session was reused.
  const SQLHDBC first = item->connection()->handle();
  ASSERT_TRUE(RunsStatement(*item));
  pool.ReleaseConnection(std::move(item));
  item = pool.GetConnection();
  ASSERT_TRUE(item && item->connection());
  EXPECT_EQ(item->connection()->handle(), first);
  EXPECT_TRUE(RunsStatement(*item));
  pool.ReleaseConnection(std::move(item));

  // Retired sessions are closed; the next request connects anew and works.
  ConnectionItem::RetirePooledSessions();
  item = pool.GetConnection();
  ASSERT_TRUE(item);
  // Only a working statement is asked for here; the handle is not compared, because a new one may
  // happen to get the old value.
  EXPECT_TRUE(RunsStatement(*item));
  pool.ReleaseConnection(std::move(item));
}

TEST_F(SqlitePool, ManyThreadsNeverHoldMoreThanTheLimit) {
  ConnectionPool pool(settings_, clock_);
  ASSERT_TRUE(pool.InitializePool(0, ConnectionString()));
  // `holding` is the number of connections out at the moment and `most` the highest number seen.
  std::atomic<int> holding{0}, most{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        // Taken before the request, so the start time given to RecordCommand comes before any wait
        // for a connection.
        const std::uint32_t start = pool.clock().Ticks();
        auto item = pool.GetConnection();
        // A failed request skips RecordCommand, so it would show in the command count as well as
        // in `failures`.
        if (!item) {
          ++failures;
          continue;
        }
        // Raised after a connection is received and lowered before it is released, so the counter
        // cannot run ahead of the real number. Lowered after the release, it could reach 4 when
        // another thread took the connection in between.
        const int now = ++holding;
        int seen = most.load();
        // A failed exchange loads the current peak into `seen`. The loop ends when this thread has
        // stored its value or another has stored one at least as high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        const bool ok = item->ValidateConnection(nullptr);
        if (!ok) ++failures;
        --holding;
        pool.ReleaseConnection(std::move(item));
        pool.RecordCommand(start, !ok, ok ? 0 : -1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(most.load(), 3);
  // 6 threads with 20 requests each make 120, so no request was lost or counted twice.
  EXPECT_EQ(pool.Statistics().connections_requested, 120);
  EXPECT_EQ(pool.Statistics().command_count, 120);
  EXPECT_EQ(pool.Statistics().error_count, 0);
}

// ---- PostgreSQL ----

std::int64_t BackendPid(ConnectionItem& item) {
  // Gives the process id of the server session behind the item, or 0 when any step fails. Two
  // requests with the same id other than 0 were served by the same session.
  std::unique_ptr<odbc::Statement> statement;
  if (!item.connection() || !item.connection()->NewStatement(statement)) return 0;
  std::vector<odbc::Column> columns;
  std::vector<std::vector<odbc::Value>> rows;
  if (!statement->Execute("select pg_backend_pid()", {}) || !statement->FetchAll(columns, rows) || rows.empty()) return 0;
  // The server returns this id as a 32-bit integer, so any other value type ends in the 0 below.
  if (const auto* pid = std::get_if<std::int32_t>(&rows[0][0])) return *pid;
  return 0;
}

// Like the SQLite fixture, but SetUp writes no machine hive. A test that builds its connection
// string from the registry calls Settings and then StoreCredentials.
class PostgresPool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_.started());
    settings_.pool_size = 3;
    // Two attempts let a test tell apart the retries on one server and the move to its partner.
    settings_.initialize_attempt_count = 2;
  }
  // Call this before StoreCredentials: the tool keeps its cipher values in the same hive, and
  // writing the file again would lose them.
  void Settings(const std::string& values) {
    test_support::TempRegistry::WriteFile(registry_.machine_hive(), dbtest::MachineHive(values));
  }
  // The credentials as an operator stores them.
  void StoreCredentials() {
    // Stops the engine in this process, so the next decode starts it again with the registry as it
    // is then.
    CE::Terminate();
    // The password goes in on standard input, with the line end that closes it, and not as an
    // argument.
    auto run = test_support::RunTool(QUILLET_DBAUTH_PATH, {"--login", test_support::PostgresCluster::kUser},
                                     std::string(test_support::PostgresCluster::kPassword) + "\n", registry_.folder());
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // No logged line shows the password.
  void ExpectNoPasswordLogged() {
    const std::string text = log_.Text();
    EXPECT_EQ(text.find(test_support::PostgresCluster::kPassword), std::string::npos) << text;
  }

  test_support::TempRegistry registry_;
  LogFile log_;
  TestClock clock_;
  PoolSettings settings_;
};

TEST_F(PostgresPool, ServerStoppedWhileThePoolIsUpAndStartedAgain) {
  test_support::PostgresCluster cluster;
  ASSERT_TRUE(cluster.Start()) << cluster.error();
  // The password key written in mixed case.
  const std::string connection = "Provider=PostgreSQL;Server=127.0.0.1," + std::to_string(cluster.port()) +
                                 ";Database=kelvmgmt;uid=quillet;Password=" + test_support::PostgresCluster::kPassword;
  ConnectionPool pool(settings_, clock_);
  ASSERT_TRUE(pool.InitializePool(0, connection));
  EXPECT_TRUE(log_.Contains("[ENV] Database: kelvmgmt, kind PostgreSQL, pool limit 3"));
  // The driver manager keeps the server session of a request for the next one.
  auto item = pool.GetConnection();
  ASSERT_NE(item, nullptr);
  // Kept for the comparison after the release; 0 would mean that the query failed, which is
  // checked separately below.
  const std::int64_t first_session = BackendPid(*item);
  pool.ReleaseConnection(std::move(item));
  item = pool.GetConnection();
  ASSERT_NE(item, nullptr);
  EXPECT_NE(first_session, 0);
  EXPECT_EQ(BackendPid(*item), first_session) << "is pooling on in odbcinst.ini? (make deps)";
  pool.ReleaseConnection(std::move(item));
  EXPECT_TRUE(pool.ValidatePool());

  ASSERT_TRUE(cluster.Stop());
  // Requests fail: either no connection comes, or the one that comes cannot work.
  for (int i = 0; i < 2; ++i) {
    item = pool.GetConnection();
    if (item) {
      EXPECT_FALSE(RunsStatement(*item));
      pool.ReleaseConnection(std::move(item));
    }
  }
  // A failed validation also marks the pool uninitialised. That is why the next GetConnection
  // returns null and why ReInitializePool really tries to connect instead of skipping.
  EXPECT_FALSE(pool.ValidatePool());
  EXPECT_FALSE(pool.initialized());
  {
    // "COM Error <SQLSTATE> in ConnectionItem::ValidateConnection - ..."
    const std::string text = log_.Text();
    const auto at = text.find(" in ConnectionItem::ValidateConnection - ");
    ASSERT_NE(at, std::string::npos);
    // The 15 characters before the match are "COM Error " (10) and a five-character SQLSTATE. The
    // check keeps the unsigned subtraction below from wrapping round when the match lies too near
    // the start.
    ASSERT_GE(at, 15u);
    EXPECT_EQ(text.substr(at - 15, 10), "COM Error ");
  }
  EXPECT_EQ(pool.GetConnection(), nullptr);
  // The server is still down, so this fails, but it must leave the pool able to try again later.
  EXPECT_FALSE(pool.ReInitializePool());

  ASSERT_TRUE(cluster.Start()) << cluster.error();
  // The pool connects with the string it already has, so the cluster must come back on the port
  // named there.
  ASSERT_TRUE(pool.ReInitializePool());
  EXPECT_TRUE(pool.ValidatePool());
  std::vector<std::unique_ptr<ConnectionItem>> out;
  // All three are held at once, so they cannot be one session handed out three times.
  for (int i = 0; i < 3; ++i) {
    out.push_back(pool.GetConnection());
    ASSERT_NE(out.back(), nullptr);
    EXPECT_TRUE(RunsStatement(*out.back()));
  }
  for (auto& i : out) pool.ReleaseConnection(std::move(i));

  // The logged string still has the key "Password=", and the check after it makes sure that its
  // value appears nowhere in the log.
  EXPECT_TRUE(log_.Contains("Connection string is Provider=PostgreSQL;Server=127.0.0.1," + std::to_string(cluster.port()) +
                            ";Database=kelvmgmt;uid=quillet;Password="));
  ExpectNoPasswordLogged();
}

TEST_F(PostgresPool, PrincipalDownPartnerUp) {
  test_support::PostgresCluster principal, partner;
  ASSERT_TRUE(principal.Start()) << principal.error();
  ASSERT_TRUE(partner.Start()) << partner.error();
  // Starting and then stopping the principal gives it a real port on which nothing answers any
  // more.
  ASSERT_TRUE(principal.Stop());
  // The principal's port is a value of its own, while the partner's is part of its name after a
  // comma.
  Settings(dbtest::Text("DBMS", "PostgreSQL") + dbtest::Text("DatabaseServerMachineName", "127.0.0.1") +
           dbtest::Dword("Port", static_cast<std::uint32_t>(principal.port())) +
           dbtest::Text("DatabaseName", "kelvmgmt") +
           dbtest::Text("FailoverServerMachineName", "LocalHost," + std::to_string(partner.port())));
  StoreCredentials();
  database::DbConfig config;
  const std::string connection = vex::ToUtf8(config.getConnectionString().view());
  const std::string principal_entry = "127.0.0.1," + std::to_string(principal.port());
  // Lower case, unlike the "LocalHost" in the settings: the configuration keeps the spelling, but
  // the string the pool builds after the switch has the name lowered.
  const std::string partner_entry = "localhost," + std::to_string(partner.port());
  EXPECT_EQ(connection, "Provider=PostgreSQL;Server=" + principal_entry + ";Database=kelvmgmt;uid=quillet;pwd=" +
                            test_support::PostgresCluster::kPassword + ";Failover Partner=LocalHost," +
                            std::to_string(partner.port()));

  ConnectionPool pool(settings_, clock_);
  ASSERT_TRUE(pool.InitializePool(0, connection));
  // After the switch the two servers have changed places, so the stored string names the working
  // one first and keeps the other as its partner.
  EXPECT_EQ(pool.connection_string().view(),
            "Provider=PostgreSQL;Server=" + partner_entry + ";Database=kelvmgmt;uid=quillet;pwd=" +
                test_support::PostgresCluster::kPassword + ";Failover Partner=" + principal_entry);
  // Every attempt against the principal, then the partner at the first try.
  EXPECT_EQ(log_.Count("Pool Initialization failed for attempt 1 of 2"), 1u);
  EXPECT_EQ(log_.Count("Pool Initialization failed for attempt 2 of 2"), 1u);
  // Two attempts on the principal have one delay between them, and no further delay comes before
  // the partner is tried.
  EXPECT_EQ(clock_.sleeps(), 1);
  auto item = pool.GetConnection();
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(RunsStatement(*item));
  pool.ReleaseConnection(std::move(item));
  ExpectNoPasswordLogged();
}

}  // namespace
