// Starting and stopping a daemon of a test (slapd, krb5kdc) that runs in the foreground
// as a child of the test program, with its output in a log file, and waiting for it to
// accept connections. Used by one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

class DaemonProcess {
 public:
  DaemonProcess() = default;
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;
  ~DaemonProcess() { Stop(); }

  // Starts `argv` with `environment` ("NAME=value") added to the test's own.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& log_path);
  // SIGTERM, then SIGKILL when it has not ended within the limit; true when it ended.
  bool Stop(std::chrono::seconds limit = std::chrono::seconds(60));
  // SIGKILL at once: the daemon dies in the middle of whatever it does.
  bool Kill();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  bool Reap(std::chrono::milliseconds limit);
  pid_t pid_ = -1;
};

// Waits (for real, up to a generous limit) until something accepts connections on
// 127.0.0.1:`port`, or on the Unix socket `path`.
bool WaitForTcp(int port, std::chrono::seconds limit = std::chrono::seconds(60));
bool WaitForUnixSocket(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(60));

// Runs a shell command, its output appended to `log_path`; false (with the command and
// the log's tail in `error`) when it fails.
bool RunLogged(const std::string& command, const std::string& log_path, std::string* error);

// A text quoted for the shell.
std::string ShellQuote(const std::string& text);

}  // namespace test_support
