// Every operation of the mail store interface against the service's own routines on the
// demo organisation, over the Unix socket, with 1 and with 16 clients at once (each its
// own connection): calls per second and the 50th and 99th percentile of a call's time.
// Operation 9 answers 5 without touching the mail system, so it costs the common frame
// alone (opening line, a mail store object, failure line, release); operation 1 has no
// frame. Their ratio is printed at the end of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The MAPI headers before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro.
#include "exchange/mail_store_exchange.h"

#include "mailstore/mail_store.h"
#include "mailstore/mail_store_factory.h"
#include "platform/dcerpc/rpc_client.h"
#include "ratio_reporter.h"
#include "rpc/demo_organisation.h"
#include "rpc/mail_store_client.h"
#include "rpc/payload_units.h"
#include "transcoder/payload_transcoder.h"

namespace {

using mailstore::MailStoreResult;
using vex::rpc::BufferAnswer;
using vex::rpc::MailStoreClient;

rpc_demo::DemoOrganisation* g_demo = nullptr;
std::u16string g_redirection_payload;
std::u16string g_folders_payload;
std::int32_t g_buffer_units = 1 << 16;

std::u16string PayloadOf(std::u16string_view text) {
  const vex::ByteStream payload = vex::EncodeText(text);
  std::u16string units(vex::rpc::PayloadUnitCount(payload.Size()), u'\0');
  vex::rpc::CopyPayloadUnits({payload.Data(), payload.Size()}, units);
  return units;
}

using Operation = std::function<MailStoreResult(MailStoreClient&)>;

struct Named {
  const char* name;
  Operation call;
};

MailStoreResult Buffer(BufferAnswer& answer) { return answer.result; }

const std::vector<Named>& Operations() {
  static const std::vector<Named> operations = {
      {"00_GetServiceName", [](MailStoreClient& c) {
         std::string name;
         MailStoreResult r{};
         c.GetServiceName(199, name, r);
         return r;
       }},
      {"01_GetServiceProcessId", [](MailStoreClient& c) {
         std::int32_t pid = 0;
         MailStoreResult r{};
         c.GetServiceProcessId(pid, r);
         return r;
       }},
      {"02_RefreshAddressLookupEntries", [](MailStoreClient& c) {
         MailStoreResult r{};
         c.RefreshAddressLookupEntries(r);
         return r;
       }},
      {"03_GetPersonalEmailFoldersForRedirection", [](MailStoreClient& c) {
         BufferAnswer a;
         c.GetPersonalEmailFoldersForRedirection(rpc_demo::kAnna, g_buffer_units, a);
         return Buffer(a);
       }},
      {"04_SetPersonalEmailFoldersForRedirection", [](MailStoreClient& c) {
         MailStoreResult r{};
         c.SetPersonalEmailFoldersForRedirection(rpc_demo::kAnna, g_redirection_payload, r);
         return r;
       }},
      {"05_SendEmailMessage", [](MailStoreClient& c) {
         MailStoreResult r{};
         c.SendEmailMessage(u"Benchmark", u"One line.", u"anna.berg@demo.example", r);
         return r;
       }},
      {"06_GetPublicFoldersList", [](MailStoreClient& c) {
         BufferAnswer a;
         c.GetPublicFoldersList(u"", g_buffer_units, a);
         return Buffer(a);
       }},
      {"07_CheckUserPermissionsOnFolders", [](MailStoreClient& c) {
         BufferAnswer a;
         c.CheckUserPermissionsOnFolders(rpc_demo::kAnna, g_folders_payload, g_buffer_units, a);
         return Buffer(a);
       }},
      {"08_GetUserPrivateFolders", [](MailStoreClient& c) {
         BufferAnswer a;
         c.GetUserPrivateFolders(rpc_demo::kAnna, g_buffer_units, a);
         return Buffer(a);
       }},
      {"09_ValidatePublicFolderPresent", [](MailStoreClient& c) {
         MailStoreResult r{};
         c.ValidatePublicFolderPresent(u"Departments", u"Sales", r);
         return r;
       }},
      {"10_GetPersonalAddressBookList", [](MailStoreClient& c) {
         BufferAnswer a;
         c.GetPersonalAddressBookList(rpc_demo::kAnna, 64, a);
         return Buffer(a);
       }},
      {"11_ValidateServerExists", [](MailStoreClient& c) {
         MailStoreResult r{};
         c.ValidateServerExists(u"MAIL01", r);
         return r;
       }},
      {"12_AddAddressLookupEntry", [](MailStoreClient& c) {
         MailStoreResult r{};
         c.AddAddressLookupEntry(u"anna.berg@demo.example", r);
         return r;
       }},
      {"13_ValidateAddressBookDomain", [](MailStoreClient& c) {
         BufferAnswer a;
         c.ValidateAddressBookDomain(u"Contacts", 64, a);
         return Buffer(a);
       }},
      {"14_GetAvailableServers", [](MailStoreClient& c) {
         BufferAnswer a;
         c.GetAvailableServers(rpc_demo::kAnna, 64, a);
         return Buffer(a);
       }},
  };
  return operations;
}

// The call times of all threads of one run, merged by the thread that finishes last (the
// others may still be adding theirs when the first leaves its loop).
std::mutex g_times_mutex;
std::vector<double> g_times_us;
int g_finished = 0;

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0.0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

void RunOperation(benchmark::State& state, const Operation* operation) {
  if (state.thread_index() == 0) {
    std::lock_guard lock(g_times_mutex);
    g_times_us.clear();
    g_finished = 0;
  }
  vex::rpc::RpcClient connection;
  if (connection.ConnectUnix(g_demo->socket_path()) != vex::rpc::RPC_S_OK) {
    state.SkipWithError("cannot connect");
    return;
  }
  MailStoreClient client(connection);
  client.Bind();
  std::vector<double> times;
  int last_result = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    last_result = static_cast<int>((*operation)(client));
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["result"] = benchmark::Counter(last_result, benchmark::Counter::kAvgThreads);
  std::lock_guard lock(g_times_mutex);
  g_times_us.insert(g_times_us.end(), times.begin(), times.end());
  if (++g_finished < state.threads()) return;
  // Counters of one thread alone: the sum over the threads is this value.
  state.counters["p50_us"] = Percentile(g_times_us, 0.50);
  state.counters["p99_us"] = Percentile(g_times_us, 0.99);
}

}  // namespace

int main(int argc, char** argv) {
  rpc_demo::DemoOrganisation demo(3);  // the writer at its usual level: information
  if (!demo.error().empty()) {
    std::fprintf(stderr, "cannot build the demo organisation: %s\n", demo.error().c_str());
    return 1;
  }
  g_demo = &demo;
  {
    // The documents operations 4 and 7 send: Anna's redirection and the public folders.
    mailstore::MailStoreHandle store = mailstore::CreateMailStore();
    std::u16string redirection, folders;
    if (store) {
      store->GetPersonalEmailFoldersForRedirection(rpc_demo::kAnna, redirection);
      store->GetPublicFoldersListXml(folders);
    }
    g_redirection_payload = PayloadOf(redirection);
    g_folders_payload = PayloadOf(folders);
  }
  for (const auto& op : Operations()) {
    for (int threads : {1, 16}) {
      benchmark::RegisterBenchmark((std::string("RpcOperation/") + op.name).c_str(), RunOperation, &op.call)
          ->Threads(threads)
          ->UseRealTime()
          ->MinTime(0.5);
    }
  }
  benchmark::Initialize(&argc, argv);
  bench_support::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto time_of = [&reporter](const std::string& op, const std::string& threads) {
    for (const auto& [name, time] : reporter.times) {
      if (name.rfind("RpcOperation/" + op, 0) == 0 && name.size() >= threads.size() &&
          name.compare(name.size() - threads.size(), threads.size(), threads) == 0) {
        return time;
      }
    }
    return 0.0;
  };
  for (const std::string threads : {"threads:1", "threads:16"}) {
    const double frame = time_of("09_", threads);
    const double bare = time_of("01_", threads);
    if (frame > 0 && bare > 0) {
      std::printf("%s: operation 9 (the frame alone) against operation 1: ratio %.2f of their call times\n",
                  threads.c_str(), frame / bare);
    }
  }
  benchmark::Shutdown();
  g_demo = nullptr;
  return 0;
}
