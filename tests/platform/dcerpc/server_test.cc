// The server over real sockets: its calls' status values, the endpoints' files, who may
// connect, and stopping while calls run.
#include "platform/dcerpc/rpc_server.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/event.h"
#include "platform/dcerpc/dcerpc_fixtures.h"
#include "platform/dcerpc/ndr_engine.h"
#include "platform/dcerpc/rpc_client.h"

#include "test_support/temp_folder.h"

namespace dcerpc_test {
namespace {

namespace fs = std::filesystem;

// Runs servers and their clients in the test process, over Unix sockets below a temporary folder
// or over loopback TCP. Tests that make calls name an endpoint, register the interface with the
// shared manager, listen, and only then connect and bind a client. A request reaches TestManager
// through the server, and its results come back in the client's frame. The status values depend on
// that order, which the first test walks through step by step. The peer check alone uses a second
// process, since a user id change must not touch the test's own process.
class ServerTest : public ::testing::Test {
 protected:
  RuntimeSettings Settings() {
    RuntimeSettings s;
    s.rpc_pipe_folder = (fs::path(temp_.path()) / "pipe").string();
    return s;
  }
  // The last part of a pipe endpoint is the socket's file name in the pipe folder, so \pipe\test
  // is found at pipe/test.
  std::string SocketPath(const std::string& name = "test") { return (fs::path(temp_.path()) / "pipe" / name).string(); }

  test_support::TempFolder temp_{"dcerpc"};
  std::shared_ptr<TestManager> manager_ = std::make_shared<TestManager>();
};

// One Echo call over a fresh connection; the echoed text.
std::u16string Echo(RpcClient& client, std::u16string_view text) {
  // The client must already be connected and bound. A failed call is recorded but does not stop
  // the test, and the text returned is then whatever the frame holds.
  NdrFrame frame;
  frame.args.resize(4);
  frame.args[0].text = text;
  // Asking for exactly the text's length brings back the whole text without a terminator: "still"
  // asks for 5 elements.
  frame.args[1].number = static_cast<std::int32_t>(text.size());
  std::uint32_t fault = 0;
  EXPECT_EQ(client.Call(TestInterface().operations[0], 0, frame, &fault), RPC_S_OK) << std::hex << fault;
  return std::u16string(frame.args[2].wide.begin(), frame.args[2].wide.end());
}

// The order of the calls is the test: each status depends on the state the earlier calls left,
// from no endpoint at all to listening a second time.
TEST_F(ServerTest, CallsAnswerTheRuntimeStatusValues) {
  RpcServer server(Settings());
  EXPECT_EQ(server.Listen(1, 10, true), RPC_S_NO_PROTSEQS_REGISTERED);
  EXPECT_EQ(server.StopServerListening(), RPC_S_NOT_LISTENING);
  EXPECT_EQ(server.WaitServerListen(), RPC_S_NOT_LISTENING);
  EXPECT_EQ(server.UseProtseqEp("ncalrpc", 10, "x"), RPC_S_PROTSEQ_NOT_SUPPORTED);
  // The name becomes a file in the pipe folder, so dot names and names with a separator in them
  // are refused, as are a missing name and a wrong prefix.
  for (const char* bad : {"pipe\\x", "\\pipe\\", "\\pipe\\..", "\\pipe\\.", "\\pipe\\a/b", "\\pipe\\a\\b", "/tmp/x"}) {
    EXPECT_EQ(server.UseProtseqEp("ncacn_np", 10, bad), RPC_S_INVALID_ENDPOINT_FORMAT) << bad;
  }
  // A port has to be a number from 0 to 65535, which rules out the service name, 70000 and -1.
  for (const char* bad : {"", "http", "70000", "-1"}) {
    EXPECT_EQ(server.UseProtseqEp("ncacn_ip_tcp", 10, bad), RPC_S_INVALID_ENDPOINT_FORMAT) << bad;
  }
  EXPECT_EQ(server.UseProtseqEp("ncacn_np", 10, "\\PIPE\\test"), RPC_S_OK);
  EXPECT_EQ(server.UseProtseqEp("ncacn_np", 10, "\\PIPE\\test"), RPC_S_DUPLICATE_ENDPOINT);
  EXPECT_EQ(server.RegisterIf(TestInterface(), manager_, 10), RPC_S_OK);
  EXPECT_EQ(server.RegisterIf(TestInterface(), manager_, 10), RPC_S_ALREADY_REGISTERED);
  EXPECT_EQ(server.UnregisterIf(&TestInterface(), false), RPC_S_OK);
  EXPECT_EQ(server.UnregisterIf(&TestInterface(), false), RPC_S_UNKNOWN_IF);
  EXPECT_EQ(server.Listen(1, 10, true), RPC_S_OK);
  EXPECT_EQ(server.Listen(1, 10, true), RPC_S_ALREADY_LISTENING);
  EXPECT_EQ(server.DontSerializeContext(), RPC_S_OK);
  EXPECT_EQ(server.StopServerListening(), RPC_S_OK);
  EXPECT_EQ(server.WaitServerListen(), RPC_S_OK);
  // Listening may start again on the same endpoints.
  EXPECT_EQ(server.Listen(1, 10, true), RPC_S_OK);
}

TEST_F(ServerTest, PipeEndpointIsASocketFileWithItsModes) {
  RuntimeSettings settings = Settings();
  // The group is given as a number in text. Handing a file to a group the process is not in needs
  // root.
  settings.rpc_pipe_group = "65534";
  {
    // The inner block destroys the server before the last check, which expects the socket file to
    // be gone with it.
    RpcServer server(settings);
    ASSERT_EQ(server.UseProtseqEp("ncacn_np", 10, "\\pipe\\KelvMailstore"), RPC_S_OK);
    struct stat folder{}, sock{};
    ASSERT_EQ(::stat(settings.rpc_pipe_folder.c_str(), &folder), 0);
    // The mask drops the file type and keeps the permission bits together with the set-id and
    // sticky bits, so an unexpected one of those fails the test too.
    EXPECT_EQ(folder.st_mode & 07777, 0750u);
    // lstat looks at the directory entry itself, so a symbolic link to a socket would not pass.
    ASSERT_EQ(::lstat(SocketPath("KelvMailstore").c_str(), &sock), 0);
    EXPECT_TRUE(S_ISSOCK(sock.st_mode));
    EXPECT_EQ(sock.st_mode & 07777, 0660u);
    EXPECT_EQ(sock.st_gid, 65534u);
  }
  EXPECT_FALSE(fs::exists(SocketPath("KelvMailstore")));
}

TEST_F(ServerTest, StaleSocketIsReplacedALiveOneIsADuplicate) {
  fs::create_directories(fs::path(temp_.path()) / "pipe");
  {
    // A socket file whose server is gone.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = SocketPath();
    // The extra byte copies the terminating zero. The path has to fit in sun_path, which keeps the
    // temporary folder's path short.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    vex::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    // bind creates the file, and closing the descriptor at the end of the block does not remove
    // it. That leaves a path on which nobody listens.
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ASSERT_TRUE(fs::exists(SocketPath()));
  RpcServer server(Settings());
  ASSERT_EQ(server.UseProtseqEp("ncacn_np", 10, "\\pipe\\test"), RPC_S_OK);
  ASSERT_EQ(server.RegisterIf(TestInterface(), manager_, 10), RPC_S_OK);
  ASSERT_EQ(server.Listen(1, 10, true), RPC_S_OK);
  RpcClient client;
  ASSERT_EQ(client.ConnectUnix(SocketPath()), RPC_S_OK);
  ASSERT_EQ(client.Bind(TestInterface().syntax), RPC_S_OK);
  // The bind's answer names the endpoint with the prefix in capitals, although it was registered
  // in lower case.
  EXPECT_EQ(client.secondary_address(), "\\PIPE\\test");
  EXPECT_EQ(Echo(client, u"replaced"), u"replaced");

  // The first server is still listening on this path, so unlike the file above, the socket must be
  // left alone.
  RpcServer second(Settings());
  EXPECT_EQ(second.UseProtseqEp("ncacn_np", 10, "\\pipe\\test"), RPC_S_DUPLICATE_ENDPOINT);
  // A file that is not a socket is never removed.
  std::ofstream(SocketPath("plain")) << "data";
  EXPECT_EQ(second.UseProtseqEp("ncacn_np", 10, "\\pipe\\plain"), RPC_S_CANT_CREATE_ENDPOINT);
  EXPECT_TRUE(fs::is_regular_file(SocketPath("plain")));
  // The live server still answers.
  EXPECT_EQ(Echo(client, u"still"), u"still");
}

TEST_F(ServerTest, TcpEndpointServesAllowedClientsOnly) {
  for (bool allowed : {true, false}) {
    RuntimeSettings settings = Settings();
    // An address reserved for documentation, so the loopback client cannot match it. The other
    // round keeps the default list, under which loopback is served.
    if (!allowed) settings.rpc_tcp_allowed_clients = {"192.0.2.1"};
    RpcServer server(settings);
    // Port 0 lets the system choose a free port, which tcp_port() then reports.
    ASSERT_EQ(server.UseProtseqEp("ncacn_ip_tcp", 10, "0"), RPC_S_OK);
    ASSERT_EQ(server.RegisterIf(TestInterface(), manager_, 10), RPC_S_OK);
    ASSERT_EQ(server.Listen(1, 10, true), RPC_S_OK);
    RpcClient client;
    // The connection succeeds in both rounds, because the kernel completes the TCP handshake
    // before the server looks at the peer. A refusal therefore shows only in the bind.
    ASSERT_EQ(client.ConnectTcp("127.0.0.1", server.tcp_port()), RPC_S_OK);
    if (allowed) {
      ASSERT_EQ(client.Bind(TestInterface().syntax), RPC_S_OK);
      EXPECT_EQ(client.secondary_address(), std::to_string(server.tcp_port()));
      EXPECT_EQ(Echo(client, u"tcp"), u"tcp");
    } else {
      EXPECT_NE(client.Bind(TestInterface().syntax), RPC_S_OK);
    }
  }
}

// Connects as uid 65534 with group 65534 in a child process and sends a bind; 0 when the
// server answered, 1 when it closed the connection.
int BindAsAnotherUser(const std::string& path) {
  // Built before the fork because the server's threads do not exist in the child, and a lock one
  // of them held, such as the allocator's, would stay locked there.
  auto bind = BindPdu(1, {NdrContext(0, TestInterface().syntax)});
  pid_t pid = ::fork();
  if (pid == 0) {
    gid_t g = 65534;
    // The groups go first: once the process has given up root it may no longer change them. Exit
    // code 3 keeps a failure here apart from a refusal.
    if (::setgroups(1, &g) != 0 || ::setgid(g) != 0 || ::setuid(65534) != 0) ::_exit(3);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    // A server that neither answers nor closes ends the read after 60 seconds, and the child then
    // exits with 1 as well.
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Without MSG_NOSIGNAL, a connection the server has already closed could kill the child with
    // SIGPIPE, and the parent would see -1 instead of 1.
    if (::send(fd, bind.data(), bind.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bind.size())) ::_exit(1);
    char buf[16];
    ::_exit(::read(fd, buf, sizeof buf) > 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that did not exit normally gives -1, which matches neither expected result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ServerTest, PeerCredentialsDecideWhoMayCall) {
  if (::getuid() != 0) GTEST_FAIL() << "the test changes users and needs root";
  // The folder and the socket let the other user reach the socket; the peer check decides.
  fs::create_directories(fs::path(temp_.path()) / "pipe");
  fs::permissions(temp_.path(), fs::perms(0755));
  fs::permissions(fs::path(temp_.path()) / "pipe", fs::perms(0755));
  // want is the child's exit code. Both cases use the same pipe group, so file access is equal and
  // only the allowed groups differ: none refuses group 65534, listing it lets the bind through.
  struct Case {
    std::vector<std::string> groups;
    int want;
  } cases[] = {{{}, 1}, {{"65534"}, 0}};
  for (const auto& c : cases) {
    RuntimeSettings settings = Settings();
    settings.rpc_pipe_group = "65534";
    settings.rpc_allowed_groups = c.groups;
    RpcServer server(settings);
    ASSERT_EQ(server.UseProtseqEp("ncacn_np", 10, "\\pipe\\test"), RPC_S_OK);
    ASSERT_EQ(server.RegisterIf(TestInterface(), manager_, 10), RPC_S_OK);
    ASSERT_EQ(server.Listen(1, 10, true), RPC_S_OK);
    EXPECT_EQ(BindAsAnotherUser(SocketPath()), c.want) << (c.groups.empty() ? "no groups" : "group allowed");
  }
}

TEST_F(ServerTest, StopWhileACallRunsLetsTheCallFinish) {
  // The events are declared before the server, so they outlive it and the hook's references stay
  // valid while the server exists.
  vex::Event entered(true, false), release(true, false);
  manager_->hold = [&] {
    entered.Set();
    release.Wait(vex::Event::kInfinite);
  };
  RpcServer server(Settings());
  ASSERT_EQ(server.UseProtseqEp("ncacn_np", 10, "\\pipe\\test"), RPC_S_OK);
  ASSERT_EQ(server.RegisterIf(TestInterface(), manager_, 10), RPC_S_OK);
  ASSERT_EQ(server.Listen(1, 10, true), RPC_S_OK);
  RpcClient held, idle;
  ASSERT_EQ(held.ConnectUnix(SocketPath()), RPC_S_OK);
  ASSERT_EQ(held.Bind(TestInterface().syntax), RPC_S_OK);
  ASSERT_EQ(idle.ConnectUnix(SocketPath()), RPC_S_OK);
  ASSERT_EQ(idle.Bind(TestInterface().syntax), RPC_S_OK);

  NdrFrame frame;
  // Starts as a value other than RPC_S_OK, so a call that never finished cannot pass for a
  // success.
  RpcStatus status = -1;
  // Call blocks until Hold answers, so it needs a thread of its own while the test stops the
  // server.
  std::thread caller([&] { status = held.Call(TestInterface().operations[1], 1, frame); });
  // Stopping must not begin before the manager is inside the call, or the test would not cover a
  // running call.
  ASSERT_EQ(entered.Wait(60000), 1);
  EXPECT_EQ(server.StopServerListening(), RPC_S_OK);
  // This has to return with the call still running: release is set further down, so waiting for
  // the call here would never end.
  EXPECT_EQ(server.WaitServerListen(), RPC_S_OK);
  EXPECT_FALSE(server.listening());
  EXPECT_EQ(server.UnregisterIf(nullptr, false), RPC_S_OK);  // does not wait for the call
  EXPECT_EQ(server.running_calls(), 1u);
  // The idle connection was closed.
  std::vector<std::uint8_t> pdu;
  pdu::Header h;
  EXPECT_NE(idle.ReceivePdu(pdu, h), RPC_S_OK);
  release.Set();
  // The join comes before status and frame are read, since the other thread writes both.
  caller.join();
  EXPECT_EQ(status, RPC_S_OK);
  EXPECT_EQ(frame.result, 1);
}

TEST_F(ServerTest, UnregisteredInterfaceFaultsOnBoundConnections) {
  RpcServer server(Settings());
  ASSERT_EQ(server.UseProtseqEp("ncacn_np", 10, "\\pipe\\test"), RPC_S_OK);
  ASSERT_EQ(server.RegisterIf(TestInterface(), manager_, 10), RPC_S_OK);
  ASSERT_EQ(server.Listen(1, 10, true), RPC_S_OK);
  RpcClient client;
  ASSERT_EQ(client.ConnectUnix(SocketPath()), RPC_S_OK);
  ASSERT_EQ(client.Bind(TestInterface().syntax), RPC_S_OK);
  // The client's bind was accepted while the interface existed, so the connection and its context
  // remain and only the next request meets the missing interface.
  ASSERT_EQ(server.UnregisterIf(&TestInterface(), true), RPC_S_OK);
  std::vector<std::uint8_t> response;
  std::uint32_t fault = 0;
  // The status says only that the call failed; the server's reason arrives separately as the fault
  // code.
  EXPECT_EQ(client.CallRaw(0, EchoStub(u"x", 1), response, &fault), RPC_S_CALL_FAILED);
  EXPECT_EQ(fault, nca_s_unk_if);
}

TEST_F(ServerTest, AnswerLargerThanTheSocketBufferArrivesWhole) {
  RpcServer server(Settings());
  ASSERT_EQ(server.UseProtseqEp("ncacn_np", 10, "\\pipe\\test"), RPC_S_OK);
  ASSERT_EQ(server.RegisterIf(TestInterface(), manager_, 10), RPC_S_OK);
  ASSERT_EQ(server.Listen(1, 10, true), RPC_S_OK);
  RpcClient client;
  ASSERT_EQ(client.ConnectUnix(SocketPath()), RPC_S_OK);
  ASSERT_EQ(client.Bind(TestInterface().syntax), RPC_S_OK);
  // The second round shows that the connection is still usable after an answer sent in many
  // pieces.
  for (int round = 0; round < 2; ++round) {
    NdrFrame frame;
    frame.args.resize(4);
    frame.args[0].text = u"head";
    frame.args[1].number = 3 << 20;  // 6 MB of answer, written as the client reads
    ASSERT_EQ(client.Call(TestInterface().operations[0], 0, frame), RPC_S_OK);
    ASSERT_EQ(frame.args[2].wide.size(), 3u << 20);
    EXPECT_EQ(std::u16string(frame.args[2].wide.begin(), frame.args[2].wide.begin() + 4), u"head");
    // The manager copies only the four characters of "head", so the last element must still be
    // zero.
    EXPECT_EQ(frame.args[2].wide.back(), u'\0');
  }
}

// Reads the count from the kernel's status text. The 8 skips "Threads:", and atoi skips the blanks
// before the number.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

TEST_F(ServerTest, IdleConnectionsNeedNoThreads) {
  RpcServer server(Settings());
  ASSERT_EQ(server.UseProtseqEp("ncacn_np", 10, "\\pipe\\test"), RPC_S_OK);
  ASSERT_EQ(server.RegisterIf(TestInterface(), manager_, 1234), RPC_S_OK);
  ASSERT_EQ(server.Listen(1, 1234, true), RPC_S_OK);
  RpcClient first;
  ASSERT_EQ(first.ConnectUnix(SocketPath()), RPC_S_OK);
  ASSERT_EQ(first.Bind(TestInterface().syntax), RPC_S_OK);
  // A first call gets a worker thread started before the count is taken, so it is not charged to
  // the idle connections.
  EXPECT_EQ(Echo(first, u"warm"), u"warm");
  int before = ThreadCount();
  std::vector<RpcClient> clients(300);
  for (auto& c : clients) {
    ASSERT_EQ(c.ConnectUnix(SocketPath()), RPC_S_OK);
    ASSERT_EQ(c.Bind(TestInterface().syntax), RPC_S_OK);
  }
  // The 300 clients and the first one.
  EXPECT_EQ(server.connection_count(), 301u);
  EXPECT_EQ(Echo(clients.back(), u"last"), u"last");
  // Two more threads are tolerated for the pool; one thread per connection would add 300.
  EXPECT_LE(ThreadCount(), before + 2);
}

}  // namespace
}  // namespace dcerpc_test
