// The request cycle of the connection pool — GetConnection, the validation statement,
// ReleaseConnection — against opening, using and closing an ODBC connection without the
// driver manager's pooling, for SQLite and PostgreSQL in one run, with their ratio.
//
// The program runs on driver configurations of its own (ODBCSYSINI): the same driver
// libraries with pooling on for the pool and off for the plain connections, so that both
// sides differ in nothing but the pooling.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "database/connection_pool.h"
#include "platform/odbc/odbc.h"
#include "ratio_reporter.h"
#include "test_support/postgres_cluster.h"

namespace {

std::string g_folder;
int g_port = 0;

std::string DriverLibrary(const std::string& driver) {
  // The library file odbcinst.ini names for a driver.
  std::ifstream in("/etc/odbcinst.ini");
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') section = line.substr(1, line.find(']') - 1);
    if (section == driver && line.rfind("Driver=", 0) == 0) return line.substr(7);
  }
  return {};
}

// The same drivers with pooling on (folder "pooled") and off (folder "unpooled").
bool WriteDriverConfiguration() {
  for (bool pooled : {true, false}) {
    const std::string folder = g_folder + (pooled ? "/pooled" : "/unpooled");
    std::filesystem::create_directories(folder);
    std::ofstream ini(folder + "/odbcinst.ini");
    ini << "[ODBC]\nPooling=" << (pooled ? "Yes" : "No") << "\n\n";
    for (const char* driver : {"SQLite3", "PostgreSQL Unicode"}) {
      const std::string library = DriverLibrary(driver);
      if (library.empty()) return false;
      ini << "[" << driver << "]\nDriver=" << library << "\n" << (pooled ? "CPTimeout=120\n" : "") << "\n";
    }
    std::ofstream(folder + "/odbc.ini").flush();
    if (!ini) return false;
  }
  return true;
}

// unixODBC reads its configuration once and keeps pooling on for the rest of a process
// once it was on: each side runs in a process of its own.
void UseDriverConfiguration(bool pooled) {
  setenv("ODBCSYSINI", (g_folder + (pooled ? "/pooled" : "/unpooled")).c_str(), 1);
}

std::string AdoString(bool postgres) {
  if (!postgres) return "Provider=SQLite;Database=" + g_folder + "/kelv.sqlite3;";
  return "Provider=PostgreSQL;Server=127.0.0.1," + std::to_string(g_port) + ";Database=" +
         test_support::PostgresCluster::kDatabase + ";uid=" + test_support::PostgresCluster::kUser +
         ";pwd=" + test_support::PostgresCluster::kPassword;
}

std::string UnpooledOdbcString(bool postgres) {
  if (!postgres) return "Driver={SQLite3};Database=" + g_folder + "/kelv.sqlite3;";
  return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(g_port) +
         ";Database=" + test_support::PostgresCluster::kDatabase + ";UID=" + test_support::PostgresCluster::kUser +
         ";PWD=" + test_support::PostgresCluster::kPassword + ";";
}

void PooledCycle(benchmark::State& state, bool postgres) {
  database::PoolSettings settings;
  settings.pool_size = 4;
  database::ConnectionPool pool(settings, vex::SystemClock());
  if (!pool.InitializePool(0, AdoString(postgres))) {
    state.SkipWithError("the pool could not be set up");
    return;
  }
  for (auto _ : state) {
    auto item = pool.GetConnection();
    if (!item || !item->ValidateConnection(nullptr)) {
      state.SkipWithError("a request failed");
      break;
    }
    pool.ReleaseConnection(std::move(item));
  }
  pool.ReleasePool(true);
}

void UnpooledCycle(benchmark::State& state, bool postgres) {
  auto environment = odbc::Environment::Create(false);
  const std::string connection = UnpooledOdbcString(postgres);
  for (auto _ : state) {
    std::unique_ptr<odbc::Connection> opened;
    if (!environment->Connect(connection, 30, opened) || !opened->ExecuteDirect("select 0")) {
      state.SkipWithError("an unpooled connection failed");
      break;
    }
    opened->Disconnect();
  }
}

using bench_support::RatioReporter;

// The unpooled side: this program again, told so by its first argument; it writes its
// times per cycle to the file named there.
constexpr const char* kChildFlag = "--unpooled-into=";

int RunUnpooledChild(const char* times_file, int argc, char** argv) {
  g_folder = getenv("QUILLET_BENCH_FOLDER");
  g_port = std::atoi(getenv("QUILLET_BENCH_PG_PORT"));
  UseDriverConfiguration(false);
  for (bool postgres : {false, true}) {
    const std::string kind = postgres ? "PostgreSQL" : "SQLite";
    benchmark::RegisterBenchmark(("Unpooled/" + kind).c_str(), UnpooledCycle, postgres)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::ofstream out(times_file);
  for (const auto& [name, time] : reporter.times) out << name << ' ' << time << '\n';
  benchmark::Shutdown();
  return 0;
}

std::map<std::string, double> RunUnpooledSide(const char* self, int argc, char** argv) {
  const std::string times_file = g_folder + "/unpooled.times";
  const std::string flag = kChildFlag + times_file;
  std::vector<char*> args{const_cast<char*>(self), const_cast<char*>(flag.c_str())};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    execv("/proc/self/exe", args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::map<std::string, double> times;
  std::ifstream in(times_file);
  std::string name;
  double time;
  while (in >> name >> time) times[name] = time;
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]).rfind(kChildFlag, 0) == 0) {
    const std::string times_file(argv[1] + std::strlen(kChildFlag));
    argv[1] = argv[0];
    return RunUnpooledChild(times_file.c_str(), argc - 1, argv + 1);
  }
  char pattern[] = "/tmp/quillet-dbbench-XXXXXX";
  g_folder = mkdtemp(pattern);
  setenv("QUILLET_REGISTRY_DIR", g_folder.c_str(), 1);
  if (!WriteDriverConfiguration()) {
    std::fprintf(stderr, "the SQLite3 and PostgreSQL Unicode drivers are not installed\n");
    return 1;
  }
  auto cluster = std::make_unique<test_support::PostgresCluster>();
  if (!cluster->Start()) {
    std::fprintf(stderr, "cannot start a PostgreSQL cluster: %s\n", cluster->error().c_str());
    return 1;
  }
  g_port = cluster->port();
  setenv("QUILLET_BENCH_FOLDER", g_folder.c_str(), 1);
  setenv("QUILLET_BENCH_PG_PORT", std::to_string(g_port).c_str(), 1);
  std::map<std::string, double> times = RunUnpooledSide(argv[0], argc, argv);

  UseDriverConfiguration(true);
  for (bool postgres : {false, true}) {
    const std::string kind = postgres ? "PostgreSQL" : "SQLite";
    benchmark::RegisterBenchmark(("Pooled/" + kind).c_str(), PooledCycle, postgres)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  times.insert(reporter.times.begin(), reporter.times.end());
  for (const char* kind : {"SQLite", "PostgreSQL"}) {
    const double pooled = times[std::string("Pooled/") + kind];
    const double unpooled = times[std::string("Unpooled/") + kind];
    if (pooled > 0 && unpooled > 0) {
      std::printf("%-10s pooled %.1f us per cycle, unpooled %.1f us per cycle, pooled is %.1fx faster\n", kind, pooled,
                  unpooled, unpooled / pooled);
    }
  }
  benchmark::Shutdown();
  cluster.reset();
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
  return 0;
}
