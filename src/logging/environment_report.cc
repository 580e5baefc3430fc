/*
 * Asks the system for one subject after another and logs a line for each at the caller's level; a
 * query that fails costs its own lines or leaves a value blank, and the report goes on.
 */
#include "logging/environment_report.h"

#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "logging/log_call.h"

namespace vex {

void WriteEnvironmentReport(int level, Clock& clock) {
  utsname system{};
  if (uname(&system) == 0) {
    LogMessage(level, "[ENV] Operating system: %s %s %s (%s)", system.sysname, system.release, system.version,
               system.machine);
  }
  LogMessage(level, "[ENV] Processors: %ld configured, %ld online", sysconf(_SC_NPROCESSORS_CONF),
             sysconf(_SC_NPROCESSORS_ONLN));
  struct sysinfo info {};
  if (sysinfo(&info) == 0) {
    // Memory sizes are counted in blocks of mem_unit bytes, with 0 taken as 1: 4194304 blocks of
    // 4096 bytes give 16384 MB.
    unsigned long long unit = info.mem_unit != 0 ? info.mem_unit : 1;
    LogMessage(level, "[ENV] Memory: %I64u MB total, %I64u MB free", info.totalram * unit / (1024 * 1024),
               info.freeram * unit / (1024 * 1024));
    long up = info.uptime;
    // An up time of 93784 seconds is logged as 1 days 02:03:04.
    LogMessage(level, "[ENV] Up time: %ld days %02ld:%02ld:%02ld", up / 86400, (up / 3600) % 24, (up / 60) % 60,
               up % 60);
  }
  const time_t now = static_cast<time_t>(clock.UnixSeconds());
  tm local{};
  localtime_r(&now, &local);
  LogMessage(level, "[ENV] Time zone: %s (UTC offset %ld s)", local.tm_zone != nullptr ? local.tm_zone : "",
             local.tm_gmtoff);
  char name[256] = "";
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  // A user id without an entry can also return 0, but leaves found null; the name then stays
  // empty.
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
    snprintf(name, sizeof(name), "%s", found->pw_name);
  }
  LogMessage(level, "[ENV] Process id: %d, user: %s (uid %u)", static_cast<int>(getpid()), name,
             static_cast<unsigned>(geteuid()));
}

}  // namespace vex
