// Reading one UserConfig row by Id through ODBCRecord (a pooled connection per statement,
// as the service runs it) against the same statement on an open ODBC connection, and
// inserting 20,000 MsAddresses rows in statements of 20 through the record layer, on
// SQLite and PostgreSQL in one run. Prints the record/direct ratio (goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "database/connection_pool.h"
#include "database/odbc_environment.h"
#include "database/odbc_record.h"
#include "database/schema_names.h"
#include "ratio_reporter.h"
#include "test_support/postgres_cluster.h"

namespace {

using database::ODBCRecord;
using database::TypeTag;

// Set by main before the first connection string is built; it also holds the SQLite file.
std::string g_folder;
int g_port = 0;

// One database under test. The pool is declared before db because db is constructed on a reference
// to it: members are destroyed in reverse, so db goes first.
struct Kind {
  std::unique_ptr<database::ConnectionPool> pool;
  std::unique_ptr<database::ODBCDatabase> db;
  std::string odbc;
};
// Keyed by the postgres flag: false is SQLite, true is PostgreSQL. Map entries do not move, so
// references taken to one stay valid when the other is added.
std::map<bool, Kind> g_kinds;

// The connection string for the record layer. Here the port follows the host after a comma, unlike
// in the ODBC form below.
std::string AdoString(bool postgres) {
  if (!postgres) return "Provider=SQLite;Database=" + g_folder + "/KelvMgmt.sqlite3;";
  return "Provider=PostgreSQL;Server=127.0.0.1," + std::to_string(g_port) + ";Database=" +
         test_support::PostgresCluster::kDatabase + ";uid=" + test_support::PostgresCluster::kUser +
         ";pwd=" + test_support::PostgresCluster::kPassword;
}

// Names the same database as AdoString, in ODBC driver syntax, so the direct statement reads the
// very row the record reads.
std::string OdbcString(bool postgres) {
  if (!postgres) return "Driver={SQLite3};Database=" + g_folder + "/KelvMgmt.sqlite3;";
  return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(g_port) + ";Database=" +
         test_support::PostgresCluster::kDatabase + ";UID=" + test_support::PostgresCluster::kUser +
         ";PWD=" + test_support::PostgresCluster::kPassword + ";";
}

// Connects one kind and inserts the rows the benchmarks count on: the selects look for user Id 1,
// and the address rows carry domain Id 1. It must run once for each kind, on empty tables, before
// any benchmark.
bool Prepare(bool postgres) {
  Kind& k = g_kinds[postgres];
  database::PoolSettings settings;
  settings.pool_size = 4;
  k.pool = std::make_unique<database::ConnectionPool>(settings, vex::SystemClock());
  k.db = std::make_unique<database::ODBCDatabase>(*k.pool, database::RecordSettings{});
  if (!k.db->ConnectWith(AdoString(postgres))) return false;
  ODBCRecord user(*k.db);
  user.SetTable(database::schema::kUserConfig);
  user.AddValue(u"DisplayName", std::u16string(u"Bench User"), TypeTag::kWide);
  user.AddValue(u"MailboxDN", std::u16string(u"/o=Org/ou=Site/cn=Recipients/cn=bench"), TypeTag::kWide);
  user.AddValue(u"ServerDN", std::u16string(u"/o=Org/ou=Site/cn=Servers/cn=MAIL1"), TypeTag::kWide);
  ODBCRecord domain(*k.db);
  domain.SetTable(database::schema::kMsDomains);
  domain.AddValue(u"DomainName", std::u16string(u"ExchangeUnifiedGAL"), TypeTag::kWide);
  // Stops at the first failure, so the domain row is not tried when the user row could not be
  // written.
  return user.DoCreateRecord() && domain.DoCreateRecord();
}

void SelectThroughRecord(benchmark::State& state, bool postgres) {
  Kind& k = g_kinds[postgres];
  for (auto _ : state) {
    // The record is built anew in each iteration, so the time includes setting up table, columns
    // and identifier, not just the statement.
    ODBCRecord r(*k.db);
    r.SetTable(database::schema::kUserConfig);
    std::u16string server, mailbox, name;
    std::int32_t selected = 0, count = 0, sent = 0;
    // The record is given the addresses of these locals and fills them during DoGetFirstValue, so
    // they must live until that call returns.
    r.AddColumn(u"ServerDN", &server, TypeTag::kWide);
    r.AddColumn(u"MailboxDN", &mailbox, TypeTag::kWide);
    r.AddColumn(u"RedirectFromSelectedFolders", &selected, TypeTag::kInt32);
    r.AddColumn(u"NumberOfSelectedFolders", &count, TypeTag::kInt32);
    r.AddColumn(u"RedirectFromSentItems", &sent, TypeTag::kInt32);
    r.AddColumn(u"DisplayName", &name, TypeTag::kWide);
    r.AddIdentifier(u"Id", std::int32_t{1}, TypeTag::kInt32);
    bool found = false;
    // The return value tells whether the statement worked, found whether a row matched. Both are
    // needed, or a query that matches nothing would be timed as a success.
    if (!r.DoGetFirstValue(found) || !found) {
      state.SkipWithError("the record found no row");
      break;
    }
    benchmark::DoNotOptimize(name);
  }
}

// The baseline for SelectThroughRecord: the same six columns in the same order and the same Id,
// but on a connection opened once, outside the timed loop.
void SelectDirect(benchmark::State& state, bool postgres) {
  auto environment = database::OdbcEnvironment();
  std::unique_ptr<odbc::Connection> connection;
  if (!environment || !environment->Connect(OdbcString(postgres), 30, connection)) {
    state.SkipWithError("no direct connection");
    return;
  }
  const std::vector<odbc::Value> id = {std::int32_t{1}};
  for (auto _ : state) {
    std::unique_ptr<odbc::Statement> statement;
    std::vector<odbc::Column> columns;
    std::vector<std::vector<odbc::Value>> rows;
    // Evaluation stops at the first step that fails. Exactly one row is required, as Prepare
    // inserts a single user.
    if (!connection->NewStatement(statement) || !statement->SetQueryTimeout(30) ||
        !statement->Execute("SELECT ServerDN, MailboxDN, RedirectFromSelectedFolders, NumberOfSelectedFolders, "
                            "RedirectFromSentItems, DisplayName FROM UserConfig WHERE Id = ?",
                            id) ||
        !statement->FetchAll(columns, rows) || rows.size() != 1) {
      state.SkipWithError("the direct statement failed");
      break;
    }
    benchmark::DoNotOptimize(rows);
  }
}

// The pool's part of a record's statement: taking and returning a connection.
void PoolCycle(benchmark::State& state, bool postgres) {
  Kind& k = g_kinds[postgres];
  for (auto _ : state) {
    auto item = k.pool->GetConnection();
    if (!item) {
      state.SkipWithError("no connection");
      break;
    }
    // Ownership of the connection goes back to the pool, so the next iteration can be served
    // without opening another.
    k.pool->ReleaseConnection(std::move(item));
  }
}

// 20,000 rows in statements of 20, the statement text the address refresh sends.
void InsertAddresses(benchmark::State& state, bool postgres) {
  Kind& k = g_kinds[postgres];
  // 20,000 rows at 20 a statement make 1,000 statements in each iteration.
  constexpr int kRows = 20000, kBatch = 20;
  int run = 0;
  for (auto _ : state) {
    // Becomes the SequenceNumber of every row in the iteration, which tells its rows from those of
    // an earlier one.
    ++run;
    for (int sent = 0; sent < kRows; sent += kBatch) {
      // A new record for each batch starts without the values of the batch before.
      ODBCRecord r(*k.db);
      std::u16string text = u"SET NOCOUNT ON; ";
      for (int i = 0; i < kBatch; ++i) {
        // The parameters are matched by position: the nine AddValue calls below must follow this
        // column list. Twenty rows give 180 parameters in one statement.
        text += u"INSERT INTO MsAddresses (MailStoreDomainId, SequenceNumber, Type, DisplayName, MailboxKey, "
                u"MailboxSMTPAddress, ServerName, MailboxLocation, Unid) VALUES (?,?,?,?,?,?,?,?,?); ";
        // i from 0 to 19 gives usera to usert; a batch of more than 26 would run past the letter
        // z. Names and Unid depend on i alone, so each batch repeats the same twenty.
        const std::u16string n = std::u16string(u"user") + static_cast<char16_t>(u'a' + i);
        r.AddValue(u"MailStoreDomainId", std::int32_t{1}, TypeTag::kInt32);
        r.AddValue(u"SequenceNumber", std::int32_t{run}, TypeTag::kInt32);
        r.AddValue(u"Type", std::int32_t{0}, TypeTag::kInt32);
        r.AddValue(u"DisplayName", u"Display " + n, TypeTag::kWide);
        r.AddValue(u"MailboxKey", u"/o=Org/cn=" + n, TypeTag::kWide);
        r.AddValue(u"MailboxSMTPAddress", n + u"@example.org", TypeTag::kWide);
        r.AddValue(u"ServerName", std::u16string(u"MAIL1"), TypeTag::kWide);
        r.AddValue(u"MailboxLocation", std::u16string(u"/o=Org/cn=Servers/cn=MAIL1"), TypeTag::kWide);
        r.AddValue(u"Unid", std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(i)), TypeTag::kBytes);
      }
      // This wrapper is in SQL Server's dialect, which neither database speaks natively, so any
      // translation done below DoSetValue is part of the measured time.
      text += u" SELECT SCOPE_IDENTITY(); SET NOCOUNT OFF";
      int rows = 0;
      if (!r.DoSetValue(false, &rows, text)) {
        state.SkipWithError("a batch failed");
        // Leaves the function rather than just the batch loop, so no further batches are sent
        // after a failure.
        return;
      }
    }
  }
  state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                         benchmark::Counter::kIsRate);
}

using bench_support::RatioReporter;

}  // namespace

// Sets up both databases, runs the benchmarks, prints the ratios and then takes everything down in
// reverse.
int main(int argc, char** argv) {
  char pattern[] = "/tmp/quillet-recbench-XXXXXX";
  g_folder = mkdtemp(pattern);
  // Set before the first database object is made; the last argument replaces a value already in
  // the environment.
  setenv("QUILLET_REGISTRY_DIR", g_folder.c_str(), 1);
  // A local of main, so it outlives the benchmarks but not the global g_kinds, which is why that
  // map is emptied by hand below.
  test_support::PostgresCluster cluster;
  if (!cluster.Start()) {
    std::fprintf(stderr, "cannot start a PostgreSQL cluster: %s\n", cluster.error().c_str());
    return 1;
  }
  // Must be known before Prepare(true), because both connection strings read it.
  g_port = cluster.port();
  // ON_ERROR_STOP makes psql exit with an error at the first failing statement, and -1 runs the
  // file as one transaction. Only standard output is discarded, so error messages still reach the
  // console.
  const std::string schema = "PGPASSWORD=" + std::string(test_support::PostgresCluster::kPassword) +
                             " /usr/lib/postgresql/15/bin/psql -q -h 127.0.0.1 -p " + std::to_string(g_port) +
                             " -U " + test_support::PostgresCluster::kUser + " -d " +
                             test_support::PostgresCluster::kDatabase + " -v ON_ERROR_STOP=1 -1 -f " +
                             QUILLET_SCHEMA_DIR + "/postgresql.sql >/dev/null";
  // The order counts: the PostgreSQL tables must exist before Prepare(true) inserts into them.
  if (std::system(schema.c_str()) != 0 || !Prepare(false) || !Prepare(true)) {
    std::fprintf(stderr, "cannot prepare the databases\n");
    return 1;
  }
  // The database name ends each benchmark name, and the ratio lines below rebuild those names to
  // find the times.
  for (bool postgres : {false, true}) {
    const std::string kind = postgres ? "PostgreSQL" : "SQLite";
    benchmark::RegisterBenchmark(("SelectUserById/Record/" + kind).c_str(), SelectThroughRecord, postgres)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("SelectUserById/Direct/" + kind).c_str(), SelectDirect, postgres)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("SelectUserById/PoolCycleOnly/" + kind).c_str(), PoolCycle, postgres)
        ->Unit(benchmark::kMicrosecond);
    // One iteration is fixed because each adds another 20,000 rows, so later ones would meet a
    // larger table.
    benchmark::RegisterBenchmark(("InsertAddresses20000/" + kind).c_str(), InsertAddresses, postgres)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* kind : {"SQLite", "PostgreSQL"}) {
    // Looks up the exact name; one that did not run, for instance because a filter left it out,
    // yields 0 and its ratio is not printed. A record time of 30 us against 24 us direct gives
    // 1.25.
    const double record = reporter.times[std::string("SelectUserById/Record/") + kind];
    const double direct = reporter.times[std::string("SelectUserById/Direct/") + kind];
    if (record > 0 && direct > 0) {
      std::printf("%s: record %.1f us, direct %.1f us, ratio %.2f (goal <= 1.5)\n", kind, record, direct,
                  record / direct);
    }
  }
  benchmark::Shutdown();
  // Connections are released while the cluster is still running and before the folder with the
  // SQLite file is removed.
  for (auto& [postgres, k] : g_kinds) k.db->ReleasePool(true);
  g_kinds.clear();
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
  return 0;
}
