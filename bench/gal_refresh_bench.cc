// The address refresh through the directory: a slapd with 100,000 recipients (on ten
// mailbox stores) read in pages of 999 and written into MsAddresses on SQLite and on a
// PostgreSQL cluster the program starts itself, throttle off. Reports entries per second
// and the growth of the process's peak resident memory during a run, for the whole list
// and for a tenth of it (below ou=Small): memory bounded by the page, not by the list,
// shows as the same growth for both.
//
// The MAPI headers come before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro.
#include "exchange/mail_store_exchange.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "common/clock.h"
#include "database/connection_pool.h"
#include "database/odbc_database.h"
#include "database/odbc_record.h"
#include "ldap/directory_access.h"
#include "mailstore/insert_throttle.h"
#include "test_support/postgres_cluster.h"
#include "test_support/slapd_server.h"

namespace {

constexpr int kEntries = 100000;
constexpr int kSmall = 10000;
constexpr int kStores = 10;

std::string g_folder;
// Points to the cluster that is local to main, which owns it.
test_support::PostgresCluster* g_cluster = nullptr;
std::unique_ptr<directory::DirectoryAccess> g_directory;

// Each member works on the one before it: the database gets the pool by reference and the store
// gets a pointer to the database. Destruction in reverse order of declaration takes them down from
// the user to the used.
struct Target {
  std::unique_ptr<database::ConnectionPool> pool;
  std::unique_ptr<database::ODBCDatabase> db;
  std::unique_ptr<exchange::MailStoreExchange> store;  // its domain row claimed
};
std::map<bool, Target> g_targets;

// One function gives the name for the store's own entry, its distinguishedName and the recipients'
// homeMDB, so the references match exactly.
std::string StoreDn(int i) { return "CN=Store " + std::to_string(i) + ",CN=Configuration,DC=demo,DC=example"; }

// Parents come before their children, because a directory takes an entry only under an existing
// parent. Recipients 0 to 9,999 go below ou=Small and the other 90,000 below ou=Rest. i % kStores
// spreads them evenly: 10,000 per store over the whole list, 1,000 per store within ou=Small.
std::string DirectoryLdif() {
  std::string ldif = test_support::ObjectLdif("CN=Configuration,DC=demo,DC=example", {}) +
                     test_support::ObjectLdif("ou=Small,dc=demo,dc=example", {}) +
                     test_support::ObjectLdif("ou=Rest,dc=demo,dc=example", {});
  for (int s = 0; s < kStores; ++s) {
    ldif += test_support::ObjectLdif(
        StoreDn(s), {{"distinguishedName", StoreDn(s)},
                     {"legacyExchangeDN", "/o=Bench/ou=Site/cn=Configuration/cn=Servers/cn=MAIL0" + std::to_string(s) +
                                              "/cn=Microsoft Private MDB"}});
  }
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    const std::string ou = i < kSmall ? "Small" : "Rest";
    ldif += test_support::ObjectLdif(
        "cn=user" + n + ",ou=" + ou + ",dc=demo,dc=example",
        {{"displayName", "Person " + n},
         {"mail", "user" + n + "@bench.example"},
         {"objectCategory", "CN=Person,CN=Schema,CN=Configuration,DC=demo,DC=example"},
         {"legacyExchangeDN", "/o=Bench/ou=Site/cn=Recipients/cn=user" + n},
         {"homeMDB", StoreDn(i % kStores)}});
  }
  return ldif;
}

// VmHWM and VmRSS of /proc/self/status in kB.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The colon makes the field name match as a whole. strtol then skips the blanks before the
  // number and stops at the unit; -1 means that no line had the field.
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Sets the peak to the current resident size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Fills the target in place, in the order pool, database, store, as each needs the previous one.
// The entry stays at its address in the map, so Refresh can take a reference to it later. The
// result of the closing IsAddressRefreshDue call decides whether the target is usable.
bool Prepare(bool postgres) {
  Target& t = g_targets[postgres];
  database::PoolSettings settings;
  settings.pool_size = 4;
  t.pool = std::make_unique<database::ConnectionPool>(settings, vex::SystemClock());
  t.db = std::make_unique<database::ODBCDatabase>(*t.pool, database::RecordSettings{});
  const std::string sqlite_file = g_folder + "/KelvMgmt.sqlite3";
  if (!t.db->ConnectWith(postgres ? g_cluster->AdoConnectionString() : "Provider=SQLite;Database=" + sqlite_file + ";"))
    return false;
  mailstore::MailStoreEnvironment environment;
  environment.database = t.db.get();
  environment.clock = &vex::SystemClock();
  t.store = std::make_unique<exchange::MailStoreExchange>(environment);
  return t.store->IsAddressRefreshDue();
}

// Answers -1 when the query fails or finds no row, which cannot equal an expected number of
// entries. The column is tied to rows before the query runs, so that the result has a place to go.
std::int64_t AddressRows(Target& t) {
  database::ODBCRecord record(*t.db);
  std::int64_t rows = -1;
  record.AddColumn(u"n", &rows, database::TypeTag::kInt64);
  bool found = false;
  return record.RunQuery(found, u"SELECT COUNT(*) AS n FROM MsAddresses") && found ? rows : -1;
}

bool DeleteAddresses(Target& t) {
  database::ODBCRecord r(*t.db);
  r.SetTable(u"MsAddresses");
  r.set_log_not_found(false);
  // Status 100 is ODBC's SQL_NO_DATA: there was nothing to delete. That is the normal case before
  // the first run and counts as success.
  return r.DeleteRecord(true) || r.status() == 100;
}

// Every iteration starts from an empty table and a fresh directory connection, and only the
// refresh itself is timed. The search base selects the size: the root for 100,000 entries,
// ou=Small for 10,000.
void Refresh(benchmark::State& state, bool postgres, int entries) {
  Target& t = g_targets[postgres];
  const std::string base = entries == kEntries ? "dc=demo,dc=example" : "ou=Small,dc=demo,dc=example";
  long peak_growth_kb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!DeleteAddresses(t)) state.SkipWithError("cannot empty the table");
    directory::LdapConnection connection;
    if (!g_directory->BindDirectory(connection)) state.SkipWithError("cannot bind");
    // The reset follows the delete and the bind so that their memory use does not show in the
    // peak. The current size is read right after it as the starting point of the growth.
    ResetPeak();
    const long before = StatusKb("VmRSS");
    state.ResumeTiming();
    if (!t.store->GetScanGalPropsWithLDAP(connection.get(), base)) state.SkipWithError("the run failed");
    state.PauseTiming();
    // The peak is reset in each iteration, so the largest growth of all iterations is kept. It is
    // read before AddressRows, whose query would otherwise count too.
    peak_growth_kb = std::max(peak_growth_kb, StatusKb("VmHWM") - before);
    if (AddressRows(t) != entries) state.SkipWithError("the run did not write every entry");
    // The timer has to be running again when the iteration ends, because the library stops it
    // itself after the last one.
    state.ResumeTiming();
  }
  // kIsRate divides the total by the elapsed time, which is wall time here because of UseRealTime.
  // Three runs over the small list count as 30,000 entries.
  state.counters["entries_per_second"] =
      benchmark::Counter(static_cast<double>(entries) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_growth_MB"] = static_cast<double>(peak_growth_kb) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/quillet-gal-refresh-bench-XXXXXX";
  g_folder = mkdtemp(pattern);
  // Set before the servers, the directory and the databases are created, so that whatever reads
  // the variable finds the temporary folder.
  setenv("QUILLET_REGISTRY_DIR", g_folder.c_str(), 1);
  test_support::SlapdServer slapd;
  if (!slapd.Start(DirectoryLdif())) {
    std::fprintf(stderr, "cannot start slapd: %s\n", slapd.error().c_str());
    return 1;
  }
  test_support::PostgresCluster cluster;
  g_cluster = &cluster;
  if (!cluster.Start() || !cluster.ApplyPackagedSchema()) {
    std::fprintf(stderr, "cannot start a PostgreSQL cluster: %s\n", cluster.error().c_str());
    return 1;
  }
  directory::DirectorySettings settings;
  settings.domain = slapd.socket_path();
  // With an external bind over a local socket, the server takes the identity from the connecting
  // process, so no password is set.
  settings.connection.method = directory::BindMethod::kExternal;
  settings.use_for_refresh = true;
  settings.timeout_seconds = 120;
  g_directory = std::make_unique<directory::DirectoryAccess>(settings, true, vex::SystemClock());
  // The process-wide pointer does not take ownership; g_directory has to stay alive until the
  // pointer is cleared at the end of main.
  directory::SetProcessDirectory(g_directory.get());
  mailstore::ResetInsertThrottle();
  if (!Prepare(false) || !Prepare(true)) {
    std::fprintf(stderr, "cannot prepare the databases\n");
    return 1;
  }
  for (bool postgres : {false, true}) {
    const std::string kind = postgres ? "PostgreSQL" : "SQLite";
    for (int entries : {kSmall, kEntries}) {
      // The arguments after the function are passed on to Refresh behind the state. The iteration
      // count is fixed because each iteration is a full refresh: two of the whole list, three of
      // the small one.
      benchmark::RegisterBenchmark(("DirectoryRefresh/" + std::to_string(entries) + "/" + kind).c_str(), Refresh,
                                   postgres, entries)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(entries == kEntries ? 2 : 3);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The process-wide pointer is cleared first, so it never refers to a destroyed object.
  directory::SetProcessDirectory(nullptr);
  g_directory.reset();
  // The store goes before its database, and the connections are released while the PostgreSQL
  // cluster still runs, since it is a local of main and ends only on return. The folder with the
  // SQLite file is removed after that.
  for (auto& [postgres, t] : g_targets) {
    t.store.reset();
    t.db->ReleasePool(true);
  }
  g_targets.clear();
  std::error_code ec;
  // The overload with an error code does not throw, so files that cannot be removed do not turn a
  // finished run into a failure.
  std::filesystem::remove_all(g_folder, ec);
  return 0;
}
