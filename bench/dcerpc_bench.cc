// Calls per second of the mail store interface over the Unix socket of the pipe endpoint,
// against a bare echo server on the same kind of socket that exchanges the same bytes.
// Latency percentiles are reported as counters (microseconds).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "platform/dcerpc/rpc_client.h"
#include "platform/dcerpc/rpc_server.h"
#include "rpc/mail_store_client.h"
#include "rpc/mail_store_dispatcher.h"
#include "rpc/mail_store_interface.h"

namespace {

using namespace vex::rpc;

// Operation 3 answers a payload of 30,000 units; the others are not called here.
class BenchRoutines : public vex::rpc::MailStoreRoutines {
 public:
  using R = vex::rpc::MailStoreResult;
  R RefreshAddressLookupEntries() override { return R::kSuccess; }
  // The length is stored before the size check, so the 30,000 units needed are set even when the
  // answer is kBufferTooSmall. The benchmark below asks for 32,768 units, which is enough for the
  // fill.
  R GetPersonalEmailFoldersForRedirection(std::int32_t, std::span<char16_t> buffer, std::int32_t& length) override {
    length = 30000;
    if (buffer.size() < 30000) return R::kBufferTooSmall;
    std::fill_n(buffer.begin(), 30000, u'x');
    return R::kSuccess;
  }
  R SetPersonalEmailFoldersForRedirection(std::int32_t, std::u16string_view) override { return R::kSuccess; }
  R SendEmailMessage(std::u16string_view, std::u16string_view, std::u16string_view) override { return R::kSuccess; }
  R GetPublicFoldersList(std::u16string_view, std::span<char16_t>, std::int32_t&) override { return R::kSuccess; }
  R CheckUserPermissionsOnFolders(std::int32_t, std::u16string_view, std::span<char16_t>, std::int32_t&) override {
    return R::kSuccess;
  }
  R GetUserPrivateFolders(std::int32_t, std::span<char16_t>, std::int32_t&) override { return R::kSuccess; }
  R ValidatePublicFolderPresent(std::u16string_view, std::u16string_view) override { return R::kSuccess; }
  R GetPersonalAddressBookList(std::int32_t, std::span<char16_t>, std::int32_t&) override { return R::kSuccess; }
  R ValidateServerExists(std::u16string_view) override { return R::kSuccess; }
  R AddAddressLookupEntry(std::u16string_view) override { return R::kSuccess; }
  R ValidateAddressBookDomain(std::u16string_view, std::span<char16_t>, std::int32_t&, std::int32_t&) override {
    return R::kSuccess;
  }
  R GetAvailableServers(std::int32_t, std::span<char16_t>, std::int32_t&) override { return R::kSuccess; }
};

// mkdtemp replaces the six X characters in place, so the pattern has to be a writable string. The
// folder is not removed by this code.
std::string TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dcerpc-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// folder and path have member initialisers and are ready before the constructor body runs, which
// builds the pipe folder's name from folder.
struct MailStoreServer {
  MailStoreServer() {
    RuntimeSettings settings;
    settings.rpc_pipe_folder = folder + "/pipe";
    server = std::make_unique<RpcServer>(settings);
    server->UseProtseqEp("ncacn_np", 64, vex::rpc::kMailStoreEndpoint);
    server->RegisterIf(vex::rpc::MailStoreInterface(), std::make_shared<vex::rpc::MailStoreDispatcher>(std::make_shared<BenchRoutines>()), 1234);
    // Listen comes after the endpoint and the interface are registered. It has to return here,
    // because the clients run in this same process once the constructor is done.
    server->Listen(1, 1234, true);
  }
  std::string folder = TempFolder();
  // Clients connect to this file, so its folder has to agree with rpc_pipe_folder above and its
  // last part with the endpoint's name.
  std::string path = folder + "/pipe/KelvMailstore";
  std::unique_ptr<RpcServer> server;
};

// The first caller starts the server and concurrent callers wait for it, as C++ guarantees for a
// local static. All benchmarks of the program then share that one server.
MailStoreServer& Server() {
  static MailStoreServer s;
  return s;
}

// The request and response PDUs of operation 1, as the runtime exchanges them.
std::vector<std::uint8_t> g_op1_request, g_op1_response;

// A bare server: one thread per connection, reads one request PDU, writes the recorded
// response PDU.
struct EchoServer {
  // The socket is bound and listening before the accept thread starts, so a client that connects
  // right after construction waits in the backlog instead of being refused. g_op1_request has to
  // be filled before the first connection, because its size tells a connection how much to read.
  EchoServer() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    listener = vex::UniqueFd(::socket(AF_UNIX, SOCK_STREAM, 0));
    ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener.get(), 64);
    // The detached thread keeps this, so the object has to outlive the accept loop;
    // BM_EchoSameBytes therefore holds it as a static.
    std::thread([this] {
      for (;;) {
        int fd = ::accept(listener.get(), nullptr, nullptr);
        if (fd < 0) return;
        std::thread([fd] {
          vex::UniqueFd conn(fd);
          std::vector<std::uint8_t> buf(g_op1_request.size());
          for (;;) {
            std::size_t got = 0;
            // A stream socket may deliver a request in pieces, so reading goes on until the full
            // request size is there. Zero (the client closed) or an error ends the thread, and
            // conn closes the descriptor.
            while (got < buf.size()) {
              ssize_t n = ::recv(fd, buf.data() + got, buf.size() - got, 0);
              if (n <= 0) return;
              got += static_cast<std::size_t>(n);
            }
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE would end the whole benchmark process.
            if (::send(fd, g_op1_response.data(), g_op1_response.size(), MSG_NOSIGNAL) <= 0) return;
          }
        }).detach();
      }
    }).detach();
  }
  std::string path = TempFolder() + "/echo";
  vex::UniqueFd listener;
};

// Sorts the samples in place and picks by index: with 1,000 samples, entries 500 and 990. For any
// non-empty list both indexes are below its size. kAvgThreads divides the sum over the threads by
// their number, so with 16 threads the result is the mean of 16 percentiles, not a percentile of
// all samples together.
void Percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = benchmark::Counter(us[us.size() / 2], benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(us[us.size() * 99 / 100], benchmark::Counter::kAvgThreads);
}

// The library runs this function once in each thread, so every thread has its own connection,
// binding and sample list. Connecting and binding happen before the loop and are not timed.
void BM_GetServiceProcessId(benchmark::State& state) {
  RpcClient client;
  client.ConnectUnix(Server().path);
  vex::rpc::MailStoreClient mail(client);
  if (mail.Bind() != RPC_S_OK) {
    state.SkipWithError("bind failed");
    return;
  }
  std::vector<double> us;
  // Room for 1,048,576 samples, 8 MiB per thread, keeps reallocation of the list out of the timing
  // up to that many iterations.
  us.reserve(1 << 20);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::int32_t pid = 0;
    vex::rpc::MailStoreResult r{};
    if (mail.GetServiceProcessId(pid, r) != RPC_S_OK) state.SkipWithError("call failed");
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  Percentiles(state, us);
}
// Wall time is the basis because the calling thread sleeps while the server works; its CPU time
// alone would leave the wait out and overstate the rate.
BENCHMARK(BM_GetServiceProcessId)->Threads(1)->Threads(16)->UseRealTime();

void BM_EchoSameBytes(benchmark::State& state) {
  // The recording runs once, before any thread can use echo. It has to fill both byte vectors
  // before the server is made, and they stay unchanged for later runs with other thread or
  // iteration counts.
  static EchoServer* echo = [] {
    // Record what operation 1 sends and receives.
    RpcClient client;
    client.ConnectUnix(Server().path);
    client.Bind(vex::rpc::MailStoreInterface().syntax);
    std::vector<std::uint8_t> req;
    pdu::BuildRequests(req, 2, 0, vex::rpc::kGetServiceProcessId, {}, 5840);
    g_op1_request = req;
    client.Send(req);
    pdu::Header h;
    client.ReceivePdu(g_op1_response, h);
    static EchoServer server;
    return &server;
  }();
  RpcClient client;
  // There is no bind here: the echo server does not interpret PDUs and would count the bytes of a
  // bind towards its first request.
  client.ConnectUnix(echo->path);
  std::vector<double> us;
  us.reserve(1 << 20);
  std::vector<std::uint8_t> reply;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    pdu::Header h;
    if (client.Send(g_op1_request) != RPC_S_OK || client.ReceivePdu(reply, h) != RPC_S_OK) state.SkipWithError("echo failed");
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  Percentiles(state, us);
}
BENCHMARK(BM_EchoSameBytes)->Threads(1)->Threads(16)->UseRealTime();

void BM_OutBuffer64KB(benchmark::State& state) {
  RpcClient client;
  client.ConnectUnix(Server().path);
  vex::rpc::MailStoreClient mail(client);
  mail.Bind();
  vex::rpc::BufferAnswer answer;
  for (auto _ : state) {
    if (mail.GetPersonalEmailFoldersForRedirection(1, 32768, answer) != RPC_S_OK) state.SkipWithError("call failed");
  }
  state.SetItemsProcessed(state.iterations());
  // Counts the whole buffer asked for, 32,768 units of 2 bytes = 65,536 bytes per call; the
  // routine fills 60,000 of them.
  state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_OutBuffer64KB)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
