// The service under load: quillet-mailstore started in console mode against a demo of its
// own (service/service_process.h), with what the load tests read from it: the socket of
// its pipe endpoint, its outbox, and its resident memory. Before the service starts, the
// open-file limit of the test process (which the service inherits) is raised as far as
// the hard limit allows, so that a thousand held connections fit on both sides. One per
// test, on the test's thread.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "service/service_process.h"

namespace load_test {

// The soft open-file limit raised to the hard one; answers the limit now in force.
inline rlim_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

// VmRSS of /proc/PID/status in KiB; 0 when the process is gone.
inline std::uint64_t ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

class RunningService {
 public:
  RunningService() : open_file_limit_(RaiseOpenFileLimit()) {}

  // Prepares the demo and starts the service; false (with what went wrong) when it did
  // not report that it started.
  bool Start(std::string* error) {
    if (!demo_.ok()) {
      *error = "prepare-demo failed: see " + demo_.folder() + "/prepare.log";
      return false;
    }
    process_ =
        std::make_unique<service_test::ServiceProcess>(demo_, std::vector<std::string>{"-console"}, false);
    if (!process_->WaitForOutput("\tQuillet Started\n")) {
      *error = "the service did not start:\n" + process_->out() + process_->err();
      return false;
    }
    return true;
  }

  const service_test::Demo& demo() const { return demo_; }
  service_test::ServiceProcess& process() { return *process_; }
  pid_t pid() const { return process_->pid(); }
  std::string socket_path() const { return demo_.folder() + "/pipe/KelvMailstore"; }
  std::string outbox() const { return demo_.folder() + "/mail/demo.mailsys.outbox"; }
  std::string log_folder() const { return demo_.folder() + "/log"; }
  std::uint64_t resident_kib() const { return ResidentKiB(process_->pid()); }
  rlim_t open_file_limit() const { return open_file_limit_; }

  std::size_t OutboxMessages() const {
    std::size_t n = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(outbox(), ignored)) {
      if (entry.path().extension() == ".eml") ++n;
    }
    return n;
  }

 private:
  rlim_t open_file_limit_;
  service_test::Demo demo_;
  std::unique_ptr<service_test::ServiceProcess> process_;
};

}  // namespace load_test
