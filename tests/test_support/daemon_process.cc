/*
 * Forks a child that execs the daemon, and ends it with a signal followed by a polled waitpid.
 * pid_ carries the state: Start sets it, Reap puts it back to -1 once the child is collected, and
 * Stop and Kill do nothing while it is not positive. The socket waits know nothing of the child;
 * they retry a real connect until one succeeds or the limit passes, so they belong after Start.
 */
#include "test_support/daemon_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace test_support {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The attempt comes before the look at the clock, so it runs at least once even with a limit of
// zero. The limit is checked between attempts and does not cut a slow one short.
bool Retry(std::chrono::seconds limit, const std::function<bool()>& attempt) {
  const auto end = SteadyClock::now() + limit;
  for (;;) {
    if (attempt()) return true;
    if (SteadyClock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

bool DaemonProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                          const std::string& log_path) {
  if (running() || argv.empty()) return false;
  // putenv keeps the pointer it is given instead of copying the text, so the strings must be
  // writable and stay alive until execvp. The child's copy of this vector does both.
  std::vector<std::string> env_copy = environment;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    for (std::string& item : env_copy) ::putenv(item.data());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  pid_ = pid;
  // True means only that the fork worked. A program that cannot be executed shows up later, as a
  // child that exits with 127.
  return true;
}

bool DaemonProcess::Reap(std::chrono::milliseconds limit) {
  const auto end = SteadyClock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // A negative answer counts as ended too: with no such child left to wait for, further polling
    // could not succeed.
    if (done == pid_ || done < 0) {
      pid_ = -1;
      return true;
    }
    if (SteadyClock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool DaemonProcess::Stop(std::chrono::seconds limit) {
  if (!running()) return true;
  ::kill(pid_, SIGTERM);
  if (Reap(limit)) return true;
  // Kill has its own 60 seconds to reap, so with the default limit a stubborn daemon can hold Stop
  // for about two minutes.
  return Kill();
}

bool DaemonProcess::Kill() {
  if (!running()) return true;
  ::kill(pid_, SIGKILL);
  return Reap(std::chrono::seconds(60));
}

bool WaitForTcp(int port, std::chrono::seconds limit) {
  return Retry(limit, [port] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
  });
}

bool WaitForUnixSocket(const std::string& path, std::chrono::seconds limit) {
  return Retry(limit, [&path] {
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
  });
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool RunLogged(const std::string& command, const std::string& log_path, std::string* error) {
  // The parentheses make the redirection cover the whole command; without them only the last part
  // of "a && b" would reach the log.
  const std::string full = "( " + command + " ) >>" + ShellQuote(log_path) + " 2>&1";
  if (std::system(full.c_str()) == 0) return true;
  if (error != nullptr) {
    std::ifstream log(log_path);
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (text.size() > 4000) text = text.substr(text.size() - 4000);
    *error = "failed: " + command + "\n" + text;
  }
  return false;
}

}  // namespace test_support
