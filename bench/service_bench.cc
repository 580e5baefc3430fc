// The service itself against a bare echo, in one run and over the same kind of socket.
//
// The product is quillet-mailstore started in console mode on a demo of its own (the
// embedded configuration database and mail system, with an address list of
// kAddressEntries contacts more), its insert throttle off. The bare echo is a process of the same RPC runtime
// with the mail store interface registered to a manager that does no work: it fills every [out] buffer it is
// given, answers its length and success, and names itself for operations 0 and 1. Each buffer operation is
// given a buffer of exactly the length the service's answer needs, so both sides put the same bytes on the
// wire and the difference is the service's own work.
//
// Reported: every operation's calls per second and the 50th and 99th percentile of a
// call's time with 1 and 16 clients (each client its own connection) on both, and their
// ratio; the rows per second of an address refresh of the whole list; the resident memory
// each idle connection costs either server (the growth of VmRSS over kIdleConnections
// bound, silent connections, divided by their number).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "load/running_service.h"
#include "platform/dcerpc/rpc_client.h"
#include "platform/dcerpc/rpc_server.h"
#include "rpc/mail_store_client.h"
#include "rpc/mail_store_interface.h"

namespace {

using mailstore::MailStoreResult;
using vex::rpc::BufferAnswer;
using vex::rpc::MailStoreClient;
using vex::rpc::RPC_S_OK;

constexpr int kAddressEntries = 20000;
constexpr int kIdleConnections = 1000;
constexpr std::int32_t kAnna = 1;
constexpr std::int32_t kCarlos = 2;
constexpr char kLabel[] = "Quillet Mail Store Service";

// The echo: no work, the same shapes of answer.
class EchoManager : public vex::rpc::RpcManager {
 public:
  void Invoke(std::uint16_t opnum, vex::rpc::NdrFrame& frame) override {
    const auto params = vex::rpc::MailStoreInterface().operations[opnum].params;
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i].direction != vex::rpc::NdrDirection::kOut) continue;
      auto& arg = frame.args[i];
      switch (params[i].type) {
        case vex::rpc::NdrType::kSizedWChars:
          std::fill(arg.wide.begin(), arg.wide.end(), u'e');
          if (i + 1 < params.size()) frame.args[i + 1].number = static_cast<std::int32_t>(arg.wide.size());
          ++i;
          break;
        case vex::rpc::NdrType::kFixedChars:
          std::fill(arg.chars.begin(), arg.chars.end(), '\0');
          std::copy(kLabel, kLabel + sizeof kLabel - 1, arg.chars.begin());
          break;
        case vex::rpc::NdrType::kLong:
          arg.number = static_cast<std::int32_t>(::getpid());
          break;
        default:
          break;
      }
    }
    frame.result = 0;
  }
};

// Forked before any thread exists; ends with the benchmark (or when it dies).
pid_t StartEcho(const std::string& folder) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  vex::rpc::RuntimeSettings settings;
  settings.rpc_pipe_folder = folder;
  vex::rpc::RpcServer server(settings);
  if (server.UseProtseqEp("ncacn_np", 10, vex::rpc::kMailStoreEndpoint) != RPC_S_OK ||
      server.RegisterIf(vex::rpc::MailStoreInterface(), std::make_shared<EchoManager>(), 1234) != RPC_S_OK) {
    ::_exit(1);
  }
  server.Listen(1, 1234, false);
  ::_exit(0);
}

bool Connect(const std::string& socket, vex::rpc::RpcClient& connection) {
  if (connection.ConnectUnix(socket) != RPC_S_OK) return false;
  MailStoreClient client(connection);
  return client.Bind() == RPC_S_OK;
}

struct Target {
  std::string name;
  std::string socket;
  pid_t pid = -1;
};

// What the operations send and the buffer sizes they ask for, learned from the service.
struct Inputs {
  std::map<int, std::int32_t> units;  // buffer operation -> exact length of the answer
  std::u16string redirection;         // Anna's redirection payload, as the service sent it
  std::u16string public_folders;      // the public folder list's payload
};
Inputs g_inputs;

using Operation = std::function<int(MailStoreClient&)>;
struct Named {
  const char* name;
  Operation call;
};

int Units(int opnum) { return g_inputs.units.count(opnum) ? g_inputs.units.at(opnum) : 64; }

const std::vector<Named>& Operations() {
  static const std::vector<Named> operations = {
      {"00_GetServiceName",
       [](MailStoreClient& c) {
         std::string n;
         MailStoreResult r{};
         c.GetServiceName(199, n, r);
         return static_cast<int>(r);
       }},
      {"01_GetServiceProcessId",
       [](MailStoreClient& c) {
         std::int32_t p = 0;
         MailStoreResult r{};
         c.GetServiceProcessId(p, r);
         return static_cast<int>(r);
       }},
      {"02_RefreshAddressLookupEntries",
       [](MailStoreClient& c) {
         MailStoreResult r{};
         c.RefreshAddressLookupEntries(r);
         return static_cast<int>(r);
       }},
      {"03_GetPersonalEmailFoldersForRedirection",
       [](MailStoreClient& c) {
         BufferAnswer a;
         c.GetPersonalEmailFoldersForRedirection(kAnna, Units(3), a);
         return static_cast<int>(a.result);
       }},
      {"04_SetPersonalEmailFoldersForRedirection",
       [](MailStoreClient& c) {
         MailStoreResult r{};
         c.SetPersonalEmailFoldersForRedirection(kAnna, g_inputs.redirection, r);
         return static_cast<int>(r);
       }},
      {"05_SendEmailMessage",
       [](MailStoreClient& c) {
         MailStoreResult r{};
         c.SendEmailMessage(u"Benchmark", u"One line.", u"anna.berg@demo.example", r);
         return static_cast<int>(r);
       }},
      {"06_GetPublicFoldersList",
       [](MailStoreClient& c) {
         BufferAnswer a;
         c.GetPublicFoldersList(u"", Units(6), a);
         return static_cast<int>(a.result);
       }},
      {"07_CheckUserPermissionsOnFolders",
       [](MailStoreClient& c) {
         BufferAnswer a;
         c.CheckUserPermissionsOnFolders(kCarlos, g_inputs.public_folders, Units(7), a);
         return static_cast<int>(a.result);
       }},
      {"08_GetUserPrivateFolders",
       [](MailStoreClient& c) {
         BufferAnswer a;
         c.GetUserPrivateFolders(kAnna, Units(8), a);
         return static_cast<int>(a.result);
       }},
      {"09_ValidatePublicFolderPresent",
       [](MailStoreClient& c) {
         MailStoreResult r{};
         c.ValidatePublicFolderPresent(u"Departments", u"Sales", r);
         return static_cast<int>(r);
       }},
      {"10_GetPersonalAddressBookList",
       [](MailStoreClient& c) {
         BufferAnswer a;
         c.GetPersonalAddressBookList(kAnna, 64, a);
         return static_cast<int>(a.result);
       }},
      {"11_ValidateServerExists",
       [](MailStoreClient& c) {
         MailStoreResult r{};
         c.ValidateServerExists(u"MAIL01", r);
         return static_cast<int>(r);
       }},
      {"12_AddAddressLookupEntry",
       [](MailStoreClient& c) {
         MailStoreResult r{};
         c.AddAddressLookupEntry(u"anna.berg@demo.example", r);
         return static_cast<int>(r);
       }},
      {"13_ValidateAddressBookDomain",
       [](MailStoreClient& c) {
         BufferAnswer a;
         c.ValidateAddressBookDomain(u"Contacts", 64, a);
         return static_cast<int>(a.result);
       }},
      {"14_GetAvailableServers",
       [](MailStoreClient& c) {
         BufferAnswer a;
         c.GetAvailableServers(kAnna, 64, a);
         return static_cast<int>(a.result);
       }},
  };
  return operations;
}

bool LearnInputs(const std::string& socket, std::string* error) {
  vex::rpc::RpcClient connection;
  if (!Connect(socket, connection)) {
    *error = "cannot reach the service";
    return false;
  }
  MailStoreClient c(connection);
  BufferAnswer a;
  const auto take = [&](int opnum, auto call) {
    call(0);  // a buffer of 0 asks for the length
    g_inputs.units[opnum] = a.length;
    call(a.length);
    return a.result == MailStoreResult::kSuccess;
  };
  const bool ok = take(3, [&](std::int32_t n) { c.GetPersonalEmailFoldersForRedirection(kAnna, n, a); }) &&
                  (g_inputs.redirection.assign(a.buffer.begin(), a.buffer.begin() + a.length), true) &&
                  take(6, [&](std::int32_t n) { c.GetPublicFoldersList(u"", n, a); }) &&
                  (g_inputs.public_folders.assign(a.buffer.begin(), a.buffer.begin() + a.length), true) &&
                  take(7,
                       [&](std::int32_t n) {
                         c.CheckUserPermissionsOnFolders(kCarlos, g_inputs.public_folders, n, a);
                       }) &&
                  take(8, [&](std::int32_t n) { c.GetUserPrivateFolders(kAnna, n, a); });
  if (!ok) *error = "the service did not answer the documents";
  return ok;
}

// The call times and loop times of all clients of one run, merged by the client that
// finishes last (the others may still be adding theirs when the first leaves its loop);
// and each run's rate and percentiles by name, for the table at the end.
struct RunFigures {
  double calls_per_second = 0;
  double p99_us = 0;
};
std::mutex g_mutex;
std::vector<double> g_times_us;
int g_finished = 0;
std::chrono::steady_clock::time_point g_first_start;
std::chrono::steady_clock::time_point g_last_end;
std::map<std::string, RunFigures> g_figures;

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0.0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

std::string RunKey(const std::string& target, const char* op, int threads) {
  return target + "/" + op + "/" + std::to_string(threads);
}

void RunOperation(benchmark::State& state, const Target* target, const Named* op) {
  if (state.thread_index() == 0) {
    std::lock_guard lock(g_mutex);
    g_times_us.clear();
    g_finished = 0;
    g_first_start = std::chrono::steady_clock::time_point::max();
    g_last_end = std::chrono::steady_clock::time_point::min();
  }
  vex::rpc::RpcClient connection;
  if (!Connect(target->socket, connection)) {
    state.SkipWithError("cannot connect");
    return;
  }
  MailStoreClient client(connection);
  std::vector<double> times;
  int result = 0;
  std::chrono::steady_clock::time_point first{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (times.empty()) first = start;
    result = op->call(client);
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  const auto last = std::chrono::steady_clock::now();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["result"] = benchmark::Counter(result, benchmark::Counter::kAvgThreads);
  std::lock_guard lock(g_mutex);
  g_times_us.insert(g_times_us.end(), times.begin(), times.end());
  if (!times.empty()) g_first_start = std::min(g_first_start, first);
  g_last_end = std::max(g_last_end, last);
  if (++g_finished < state.threads()) return;
  // Counters of one client alone: the sum over the clients is this value.
  const double seconds = std::chrono::duration<double>(g_last_end - g_first_start).count();
  RunFigures figures{seconds > 0 ? static_cast<double>(g_times_us.size()) / seconds : 0.0, 0.0};
  state.counters["p50_us"] = Percentile(g_times_us, 0.50);
  figures.p99_us = Percentile(g_times_us, 0.99);
  state.counters["p99_us"] = figures.p99_us;
  g_figures[RunKey(target->name, op->name, state.threads())] = figures;
}

// A refresh of the whole address list: op 2 makes every domain due, SIGHUP wakes the
// refresh at once; done when the domain's completed run number moves on.
std::string Sqlite(const std::string& database, const std::string& query) {
  const std::string command = "sqlite3 -readonly '" + database + "' '" + query + "' 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void RefreshRows(benchmark::State& state, const Target* service, const std::string* database) {
  const std::string sequence =
      "SELECT COALESCE(MAX(LastAddressRefreshCompleteSequenceNumber), 0) FROM MsDomains";
  double rows = 0;
  for (auto _ : state) {
    const std::string before = Sqlite(*database, sequence);
    vex::rpc::RpcClient connection;
    if (!Connect(service->socket, connection)) {
      state.SkipWithError("cannot connect");
      return;
    }
    MailStoreClient client(connection);
    MailStoreResult r{};
    client.RefreshAddressLookupEntries(r);
    ::kill(service->pid, SIGHUP);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (Sqlite(*database, sequence) == before) {
      if (std::chrono::steady_clock::now() > limit) {
        state.SkipWithError("the refresh did not complete");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    rows = std::stod(
        Sqlite(*database,
               "SELECT COUNT(*) FROM MsAddresses a JOIN MsDomains d ON a.MailStoreDomainId = "
               "d.MailStoreDomainId AND a.SequenceNumber = d.LastAddressRefreshCompleteSequenceNumber"));
  }
  state.counters["rows"] = rows;
  state.counters["rows_per_s"] =
      benchmark::Counter(rows * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

double MemoryPerConnection(const Target& target) {
  std::vector<vex::rpc::RpcClient> connections(kIdleConnections);
  const std::uint64_t before = load_test::ResidentKiB(target.pid);
  for (auto& c : connections) {
    if (!Connect(target.socket, c)) return -1;
  }
  // One more call on the last: every connection before it has been taken in.
  MailStoreClient last(connections.back());
  std::string name;
  MailStoreResult r{};
  last.GetServiceName(199, name, r);
  const std::uint64_t after = load_test::ResidentKiB(target.pid);
  return (static_cast<double>(after) - static_cast<double>(before)) * 1024.0 / kIdleConnections;
}

// The address list's extra contacts, as quillet-mailsys imports them.
bool WriteAddressList(const std::string& path) {
  std::ofstream out(path);
  out << "{\"format\":\"quillet-mailsys\",\"version\":1,\"addressList\":{\"entries\":[";
  for (int i = 0; i < kAddressEntries; ++i) {
    out << (i ? "," : "")
        << "{\"kind\":\"contact\",\"dn\":\"/o=Demo Organisation/ou=First Site/cn=Recipients/cn=bench" << i
        << "\",\"displayName\":\"Bench Contact " << i << "\",\"smtp\":\"bench" << i << "@demo.example\"}";
  }
  out << "]}}\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  load_test::RaiseOpenFileLimit();

  char echo_folder_template[] = "/tmp/quillet-echo-XXXXXX";
  const std::string echo_folder = ::mkdtemp(echo_folder_template);
  Target echo{"Echo", echo_folder + "/KelvMailstore", StartEcho(echo_folder)};

  service_test::Demo demo;
  if (!demo.ok()) {
    std::fprintf(stderr, "prepare-demo failed (%s/prepare.log)\n", demo.folder().c_str());
    return 1;
  }
  const std::string list = demo.folder() + "/address-list.json";
  const std::string mailsys = service_test::BuildDir() + "/bin/quillet-mailsys";
  if (!WriteAddressList(list) || std::system(("'" + mailsys + "' import '" + demo.folder() +
                                              "/mail/demo.mailsys' '" + list + "' >/dev/null")
                                                 .c_str()) != 0) {
    std::fprintf(stderr, "cannot import the address list\n");
    return 1;
  }
  // The insert throttle off (its default, 5000 rows a minute, would be all the refresh measures).
  service_test::ServiceProcess process(demo, {"-console", "-o=1000000", "-t=1"}, false);
  if (!process.WaitForOutput("\tQuillet Started\n")) {
    std::fprintf(stderr, "the service did not start:\n%s%s", process.out().c_str(), process.err().c_str());
    return 1;
  }
  Target service{"Service", demo.folder() + "/pipe/KelvMailstore", process.pid()};
  const std::string database = demo.folder() + "/KelvMgmt.sqlite3";
  std::string error;
  if (!LearnInputs(service.socket, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  {
    vex::rpc::RpcClient probe;
    for (int i = 0; i < 600 && !Connect(echo.socket, probe); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!probe.connected()) {
      std::fprintf(stderr, "the echo did not start\n");
      return 1;
    }
  }

  benchmark::RegisterBenchmark("Service/RefreshAddressList", RefreshRows, &service, &database)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (const auto& op : Operations()) {
    for (const Target* target : {&service, &echo}) {
      for (int threads : {1, 16}) {
        benchmark::RegisterBenchmark((target->name + "/" + op.name).c_str(), RunOperation, target, &op)
            ->Threads(threads)
            ->UseRealTime()
            ->MinTime(0.3);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\n%-44s %7s %11s %11s %7s %10s %10s\n", "operation", "clients", "service/s", "echo/s", "ratio",
              "p99 svc", "p99 echo");
  for (const auto& op : Operations()) {
    for (int threads : {1, 16}) {
      const RunFigures s = g_figures[RunKey("Service", op.name, threads)];
      const RunFigures e = g_figures[RunKey("Echo", op.name, threads)];
      if (s.calls_per_second <= 0 || e.calls_per_second <= 0) continue;
      std::printf("%-44s %7d %11.0f %11.0f %7.1f %8.0fus %8.0fus\n", op.name, threads, s.calls_per_second,
                  e.calls_per_second, e.calls_per_second / s.calls_per_second, s.p99_us, e.p99_us);
    }
  }
  std::printf(
      "\nresident memory per idle bound connection: service %.0f bytes, echo %.0f bytes (%d connections)\n",
      MemoryPerConnection(service), MemoryPerConnection(echo), kIdleConnections);
  benchmark::Shutdown();
  process.Signal(SIGTERM);
  process.Wait();
  ::kill(echo.pid, SIGKILL);
  ::waitpid(echo.pid, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(echo_folder, ignored);
  return 0;
}
