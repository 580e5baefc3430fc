/*
 * Runs the Python SMTP listener as a child process and reads back the mail it stores. The
 * constructor picks a port, forks, and waits for READY on the child's output; callers check
 * ready() before they send. The two pipes tie the lifetimes together: closing the child's input
 * asks it to stop, while its output stays open until it has gone. Messages pass through numbered
 * files in dir_, which Messages reads anew at each call.
 */
#include "test_support/smtp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace test_support {

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was; 0 means
// failure. Nothing reserves the port after the close, so another process may take it.
int UnusedPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

SmtpListener::SmtpListener(const std::string& dir, const std::string& user, const std::string& password)
    : dir_(dir), port_(UnusedPort()) {
  std::filesystem::create_directories(dir_);
  int in[2], out[2];
  // Close-on-exec keeps these ends out of other programs the test starts; a stray copy of the
  // input's write end would hide the end of input from the listener. The copies dup2 makes in the
  // child do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  std::string script = std::string(QUILLET_SOURCE_DIR) + "/tests/fixtures/smtp_listener.py";
  std::string port = std::to_string(port_);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    std::vector<std::string> args = {"/usr/bin/python3", script, port, dir_};
    if (!user.empty()) args.insert(args.end(), {"--user", user, "--password", password});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  // Python starting on a loaded machine can be slow: wait generously for READY.
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The text is gathered over several reads because READY may arrive in pieces. A read of 0 means
  // the child closed its output, so waiting on would be pointless.
  while (got.find("READY") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  stdout_fd_ = out[0];  // kept open: the listener must never write into a closed pipe
  ready_ = got.find("READY") != std::string::npos;
}

SmtpListener::~SmtpListener() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);  // the listener stops when its input closes
  if (pid_ > 0) {
    // Allows 200 waits of 50 ms, about 10 seconds, for an orderly end before SIGKILL; either way
    // the child is reaped.
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

std::vector<ReceivedMessage> SmtpListener::Messages() const {
  std::vector<ReceivedMessage> out;
  // Numbering starts at 1 and the first number lacking either file ends the list.
  for (int n = 1;; ++n) {
    std::string base = dir_ + "/" + std::to_string(n);
    std::ifstream eml(base + ".eml", std::ios::binary);
    std::ifstream env(base + ".env");
    if (!eml || !env) break;
    ReceivedMessage m;
    m.content.assign(std::istreambuf_iterator<char>(eml), {});
    std::string line;
    while (std::getline(env, line)) {
      if (line.rfind("FROM ", 0) == 0) m.from = line.substr(5);
      if (line.rfind("TO ", 0) == 0) m.to.push_back(line.substr(3));
      if (line.rfind("LOGIN ", 0) == 0) m.login = line.substr(6);
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<ReceivedMessage> SmtpListener::WaitForMessages(size_t count, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto m = Messages();
    // At the limit the messages so far are returned, possibly fewer than `count`, so callers must
    // check the size.
    if (m.size() >= count || std::chrono::steady_clock::now() > deadline) return m;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace test_support
