// The service as a process for tests: a demo environment of its own (prepare-demo in a
// temporary folder) and quillet-mailstore started against it, with its output collected
// from a pipe or a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace service_test {

inline std::string BuildDir() { return QUILLET_BUILD_DIR; }

// A prepared demo in a temporary folder, removed afterwards.
class Demo {
 public:
  Demo() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-demo-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    const std::string command = std::string(QUILLET_SOURCE_DIR) + "/packaging/demo/prepare-demo '" + folder_ +
                                "' '" + BuildDir() + "' >'" + folder_ + "/prepare.log' 2>&1";
    ok_ = std::system(command.c_str()) == 0;
  }
  ~Demo() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  bool ok() const { return ok_; }
  const std::string& folder() const { return folder_; }
  std::string registry() const { return folder_ + "/registry"; }
  std::string reg_tool() const { return BuildDir() + "/bin/quillet-reg"; }
  // quillet-reg with this demo's registry.
  int Reg(const std::string& args) const {
    const std::string command =
        "QUILLET_REGISTRY_DIR='" + registry() + "' '" + reg_tool() + "' " + args + " >/dev/null 2>&1";
    return std::system(command.c_str());
  }

 private:
  std::string folder_;
  bool ok_ = false;
};

// quillet-mailstore running against a demo. With a terminal its standard input and output
// are a pseudo-terminal (it becomes the session's controlling terminal); otherwise
// standard input is /dev/null and standard output a pipe. Standard error is a pipe.
class ServiceProcess {
 public:
  ServiceProcess(const Demo& demo, std::vector<std::string> args, bool terminal, const std::string& notify_socket = {}) {
    int err_pipe[2];
    ::pipe2(err_pipe, O_CLOEXEC);
    int out_pipe[2] = {-1, -1};
    if (terminal) {
      pid_ = ::forkpty(&out_, nullptr, nullptr, nullptr);
    } else {
      ::pipe2(out_pipe, O_CLOEXEC);
      pid_ = ::fork();
    }
    if (pid_ == 0) {
      if (!terminal) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out_pipe[1], 1);
      }
      ::dup2(err_pipe[1], 2);
      ::setenv("QUILLET_REGISTRY_DIR", demo.registry().c_str(), 1);
      if (notify_socket.empty()) {
        ::unsetenv("NOTIFY_SOCKET");
      } else {
        ::setenv("NOTIFY_SOCKET", notify_socket.c_str(), 1);
      }
      const std::string program = BuildDir() + "/bin/quillet-mailstore";
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(err_pipe[1]);
    err_ = err_pipe[0];
    if (!terminal) {
      ::close(out_pipe[1]);
      out_ = out_pipe[0];
    }
  }
  ~ServiceProcess() {
    if (pid_ > 0 && status_ == -2) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // Reads standard output until it holds `text` after the last match (true) or the
  // limit passes or the output ends.
  bool WaitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t at = out_text_.find(text, consumed_);
      if (at != std::string::npos) {
        consumed_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() > end || !Pump(100)) return false;
    }
  }
  void Type(const std::string& keys) { [[maybe_unused]] auto n = ::write(out_, keys.data(), keys.size()); }
  void Signal(int signal_number) { ::kill(pid_, signal_number); }
  // Waits for the exit and answers the exit status (-1 for a signal).
  int Wait() {
    while (Pump(100)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    DrainErr();
    return status_;
  }
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }
  pid_t pid() const { return pid_; }

 private:
  // Reads what is there; false once standard output has ended.
  bool Pump(int timeout_ms) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) <= 0) return true;
    char buffer[4096];
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(err_, buffer, sizeof(buffer));
      if (n > 0) err_text_.append(buffer, static_cast<std::size_t>(n));
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(out_, buffer, sizeof(buffer));
      if (n <= 0) return false;
      out_text_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  void DrainErr() {
    char buffer[4096];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
    for (;;) {
      const ssize_t n = ::read(err_, buffer, sizeof(buffer));
      if (n <= 0) break;
      err_text_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int status_ = -2;
  std::string out_text_;
  std::string err_text_;
  std::size_t consumed_ = 0;
};

}  // namespace service_test
