// A refresh run's inserts of 100,000 addresses into MsAddresses through the mail store
// (batches of 20 rows, throttle off), against each database's own bulk path in the same
// run: COPY for PostgreSQL, one prepared statement in one transaction for SQLite. Prints
// rows per second and the ratio of the two (goal: at most 3).
//
// The MAPI headers come before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro.
#include "exchange/mail_store_exchange.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/utf.h"
#include "database/connection_pool.h"
#include "database/odbc_database.h"
#include "database/odbc_environment.h"
#include "database/odbc_record.h"
#include "ratio_reporter.h"
#include "test_support/postgres_cluster.h"

namespace {

constexpr int kRows = 100000;

// One generated row of test data: five text columns and a 16-byte id. Both paths insert these same
// values, so a difference in time comes from the path and not from the data.
struct Address {
  std::u16string display_name, mailbox_key, smtp_address, server_name, mailbox_location;
  std::vector<std::uint8_t> unid;
};

std::vector<Address> MakeAddresses() {
  std::vector<Address> out;
  out.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    Address a;
    a.display_name = vex::ToUtf16("Person " + n);
    a.mailbox_key = vex::ToUtf16("/o=Bench/ou=Site/cn=Recipients/cn=user" + n);
    a.smtp_address = vex::ToUtf16("user" + n + "@bench.example");
    a.server_name = u"MAIL01";
    a.mailbox_location = u"/o=Bench/ou=Site/cn=Configuration/cn=Servers/cn=MAIL01";
    // Each group of four bytes holds the row number, lowest byte first, with the byte's own index
    // b added and the sum cut to 8 bits. For i = 258 (0x102) the array starts 02 02 02 03, then 06
    // 06 06 07. The first four bytes alone tell any two rows apart.
    for (int b = 0; b < 16; ++b) a.unid.push_back(static_cast<std::uint8_t>((i >> (b % 4 * 8)) + b));
    out.push_back(std::move(a));
  }
  return out;
}

// The list is built on the first call and shared afterwards. main calls this once before the
// benchmarks run, which keeps the building of 100,000 rows out of the first measurement.
const std::vector<Address>& Addresses() {
  static const std::vector<Address> addresses = MakeAddresses();
  return addresses;
}

// Member order matters: the database is made from the pool and the store holds a raw pointer to
// the database. Members are destroyed in reverse order, so the store goes first and the pool last.
struct Target {
  std::unique_ptr<database::ConnectionPool> pool;
  std::unique_ptr<database::ODBCDatabase> db;
  std::unique_ptr<exchange::MailStoreExchange> store;  // its domain row claimed
  std::string odbc;                                    // the bulk path's connection string
};

std::string g_folder;
test_support::PostgresCluster* g_cluster = nullptr;
// The key is the `postgres` flag passed around below: false is SQLite, true is PostgreSQL.
std::map<bool, Target> g_targets;

// Builds the pool, the database and the store in the order in which they depend on each other, and
// leaves them in g_targets for the benchmarks. A false result makes main stop with exit code 1.
bool Prepare(bool postgres) {
  Target& t = g_targets[postgres];
  database::PoolSettings settings;
  settings.pool_size = 4;
  t.pool = std::make_unique<database::ConnectionPool>(settings, vex::SystemClock());
  t.db = std::make_unique<database::ODBCDatabase>(*t.pool, database::RecordSettings{});
  const std::string sqlite_file = g_folder + "/KelvMgmt.sqlite3";
  if (!t.db->ConnectWith(postgres ? g_cluster->AdoConnectionString() : "Provider=SQLite;Database=" + sqlite_file + ";"))
    return false;
  // This must name the same database as the string given to ConnectWith. For SQLite both use the
  // one file, so DeleteAddresses, which works through `t.db`, also clears what the bulk path
  // wrote.
  t.odbc = postgres ? g_cluster->OdbcConnectionString() : "Driver={SQLite3};Database=" + sqlite_file + ";";
  mailstore::MailStoreEnvironment environment;
  environment.database = t.db.get();
  environment.clock = &vex::SystemClock();
  t.store = std::make_unique<exchange::MailStoreExchange>(environment);
  return t.store->IsAddressRefreshDue();
}

// Empties MsAddresses for the next iteration. A delete that returns false with status 100 still
// counts as success; any other failure is reported to the caller.
bool DeleteAddresses(Target& t) {
  database::ODBCRecord r(*t.db);
  r.SetTable(u"MsAddresses");
  r.set_log_not_found(false);
  return r.DeleteRecord(true) || r.status() == 100;
}

void ThroughMailStore(benchmark::State& state, bool postgres) {
  Target& t = g_targets[postgres];
  mailstore::MailStore& store = *t.store;
  for (auto _ : state) {
    // The run number is raised and the batch reset before the first row, so that each iteration is
    // a refresh run of its own.
    store.RaiseRunNumber();
    store.ResetAddressLookupBatch();
    for (const Address& a : Addresses()) {
      if (!store.AddAddressLookupInfo(0, a.display_name, a.mailbox_key, a.smtp_address, a.server_name,
                                      a.mailbox_location, a.unid)) {
        state.SkipWithError("a batch failed");
        return;
      }
    }
    // Rows are collected in batches, so the last ones may still be waiting here. Finishing belongs
    // to the timed part, as otherwise the figure could leave out work that the bulk path pays for.
    if (!store.FinishAddressLookupInfoUpdate()) state.SkipWithError("the last batch failed");
    // Emptying the table is left out of the time. It has to happen in every iteration so that each
    // one inserts into an empty table.
    state.PauseTiming();
    if (!DeleteAddresses(t)) state.SkipWithError("cannot empty the table");
    state.ResumeTiming();
  }
  // kIsRate divides the total by the elapsed time. Three iterations give 300,000 rows, which in 6
  // seconds is 50,000 rows per second.
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

// SQLite: one statement prepared once, executed for every row, in one transaction.
bool SqliteBulk(Target& t, int domain_id, int run) {
  auto environment = database::OdbcEnvironment();
  // The statement is declared after the connection and is therefore destroyed before it, on the
  // early returns too.
  std::unique_ptr<odbc::Connection> connection;
  if (!environment || !environment->Connect(t.odbc, 30, connection)) return false;
  std::unique_ptr<odbc::Statement> statement;
  // With autocommit off, all inserts belong to one transaction that ends at Commit below.
  // Otherwise every row would be committed by itself.
  if (!connection->SetAutoCommit(false) || !connection->NewStatement(statement)) return false;
  SQLHSTMT h = statement->handle();
  std::u16string sql =
      u"INSERT INTO MsAddresses (MailStoreDomainId, SequenceNumber, Type, DisplayName, MailboxKey, "
      u"MailboxSMTPAddress, ServerName, MailboxLocation, Unid) VALUES (?,?,?,?,?,?,?,?,?)";
  if (!SQL_SUCCEEDED(SQLPrepareW(h, reinterpret_cast<SQLWCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()))))
    return false;
  SQLINTEGER ints[3] = {domain_id, run, 0};
  SQLLEN int_lengths[3] = {0, 0, 0};
  constexpr int kText = 256;
  // The copy loop does not check lengths, so every text must fit into 256 units. The longest
  // generated one, the mailbox location, has 54.
  SQLWCHAR texts[5][kText];
  SQLLEN text_lengths[5];
  SQLCHAR unid[16];
  SQLLEN unid_length = 16;
  bool ok = true;
  // Parameters are bound once, by address: 1 to 3 are the integers, 4 to 8 the texts, 9 the id.
  // Each SQLExecute reads what the buffers hold at that moment, so they must stay in place until
  // the loop ends.
  for (SQLUSMALLINT i = 0; i < 3; ++i)
    ok = ok && SQL_SUCCEEDED(SQLBindParameter(h, i + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &ints[i], 0,
                                              &int_lengths[i]));
  for (SQLUSMALLINT i = 0; i < 5; ++i)
    ok = ok && SQL_SUCCEEDED(SQLBindParameter(h, i + 4, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, kText - 1, 0,
                                              texts[i], sizeof(texts[i]), &text_lengths[i]));
  ok = ok && SQL_SUCCEEDED(SQLBindParameter(h, 9, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 16, 0, unid, 16,
                                            &unid_length));
  for (const Address& a : Addresses()) {
    if (!ok) break;
    const std::u16string* fields[5] = {&a.display_name, &a.mailbox_key, &a.smtp_address, &a.server_name,
                                       &a.mailbox_location};
    for (int f = 0; f < 5; ++f) {
      std::copy(fields[f]->begin(), fields[f]->end(), texts[f]);
      // ODBC wants the length in bytes, not characters: "MAIL01" is 6 units and gives 12. With an
      // explicit length the text needs no terminator.
      text_lengths[f] = static_cast<SQLLEN>(fields[f]->size() * sizeof(SQLWCHAR));
    }
    std::copy(a.unid.begin(), a.unid.end(), unid);
    ok = SQL_SUCCEEDED(SQLExecute(h));
  }
  // Commit is reached only if every row went in; after a failure the function returns false
  // without committing.
  return ok && connection->Commit();
}

// PostgreSQL: COPY in the text format.
bool PostgresCopy(int domain_id, int run) {
  const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(g_cluster->port()) + " dbname=" +
                               test_support::PostgresCluster::kDatabase + " user=" +
                               test_support::PostgresCluster::kUser + " password=" +
                               test_support::PostgresCluster::kPassword;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (ok) {
    PGresult* r = PQexec(conn,
                         "COPY MsAddresses (MailStoreDomainId, SequenceNumber, Type, DisplayName, MailboxKey, "
                         "MailboxSMTPAddress, ServerName, MailboxLocation, Unid) FROM STDIN");
    ok = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
  }
  std::string chunk;
  // The first three columns are the same for all rows: domain, run number and type 0, each
  // followed by a tab.
  const std::string prefix = std::to_string(domain_id) + "\t" + std::to_string(run) + "\t0\t";
  static const char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; ok && i < Addresses().size(); ++i) {
    const Address& a = Addresses()[i];
    chunk += prefix;
    for (const std::u16string* f : {&a.display_name, &a.mailbox_key, &a.smtp_address, &a.server_name,
                                    &a.mailbox_location}) {
      // The texts go in without escaping. That holds only while the generated values contain no
      // tab, newline or backslash, which are special in COPY's text format.
      chunk += vex::ToUtf8(*f);
      chunk += '\t';
    }
    // The literal yields two backslashes and an x. COPY reads the doubled backslash as one,
    // leaving \x, the prefix of bytea's hex form. A byte 0x1f then follows as "1f".
    chunk += "\\\\x";
    for (std::uint8_t b : a.unid) {
      chunk += kHex[b >> 4];
      chunk += kHex[b & 15];
    }
    chunk += '\n';
    // Rows are sent in pieces of a little over 64 KB to save calls. The second condition sends the
    // remainder after the last row.
    if (chunk.size() > 64 * 1024 || i + 1 == Addresses().size()) {
      ok = PQputCopyData(conn, chunk.data(), static_cast<int>(chunk.size())) == 1;
      chunk.clear();
    }
  }
  if (ok) ok = PQputCopyEnd(conn, nullptr) == 1;
  if (ok) {
    // Sending the end marker does not prove that the rows were stored; the server's verdict on the
    // whole COPY comes with this result.
    PGresult* r = PQgetResult(conn);
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  // libpq requires PQfinish even when the connection attempt failed, so every path runs through
  // here.
  PQfinish(conn);
  return ok;
}

void BulkPath(benchmark::State& state, bool postgres) {
  Target& t = g_targets[postgres];
  const int domain_id = t.store->domain().domain_id;
  // Raised before use, so the iterations write sequence numbers 1001, 1002 and so on.
  int run = 1000;
  for (auto _ : state) {
    ++run;
    if (!(postgres ? PostgresCopy(domain_id, run) : SqliteBulk(t, domain_id, run))) {
      state.SkipWithError("the bulk path failed");
      return;
    }
    state.PauseTiming();
    if (!DeleteAddresses(t)) state.SkipWithError("cannot empty the table");
    state.ResumeTiming();
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/quillet-refresh-bench-XXXXXX";
  g_folder = mkdtemp(pattern);
  setenv("QUILLET_REGISTRY_DIR", g_folder.c_str(), 1);
  test_support::PostgresCluster cluster;
  g_cluster = &cluster;
  if (!cluster.Start() || !cluster.ApplyPackagedSchema()) {
    std::fprintf(stderr, "cannot start a PostgreSQL cluster: %s\n", cluster.error().c_str());
    return 1;
  }
  if (!Prepare(false) || !Prepare(true)) {
    std::fprintf(stderr, "cannot prepare the databases\n");
    return 1;
  }
  Addresses();
  // The names built here are looked up again through TimeOf after the run, so both places must
  // change together.
  for (bool postgres : {false, true}) {
    const std::string kind = postgres ? "PostgreSQL" : "SQLite";
    benchmark::RegisterBenchmark(("RefreshInserts100000/MailStore/" + kind).c_str(), ThroughMailStore, postgres)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark(("RefreshInserts100000/BulkPath/" + kind).c_str(), BulkPath, postgres)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
  }
  benchmark::Initialize(&argc, argv);
  bench_support::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* kind : {"SQLite", "PostgreSQL"}) {
    const double store = reporter.TimeOf(std::string("RefreshInserts100000/MailStore/") + kind);
    const double bulk = reporter.TimeOf(std::string("RefreshInserts100000/BulkPath/") + kind);
    if (store > 0 && bulk > 0) {
      // The times are taken as milliseconds per iteration, hence the factor 1000: 4000 ms gives
      // 25,000 rows/s. Rows cancel out in the ratio, so 4000 ms against 2000 ms prints 2.00.
      std::printf("%s: mail store %.0f rows/s, bulk path %.0f rows/s, ratio %.2f (goal <= 3)\n", kind,
                  kRows * 1000.0 / store, kRows * 1000.0 / bulk, store / bulk);
    }
  }
  benchmark::Shutdown();
  // Each store is dropped while its database still exists, and the pools are released before the
  // folder with the SQLite file is removed. The cluster is a local of main and outlives all of
  // them.
  for (auto& [postgres, t] : g_targets) {
    t.store.reset();
    t.db->ReleasePool(true);
  }
  g_targets.clear();
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
  return 0;
}
