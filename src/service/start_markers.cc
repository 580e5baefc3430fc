/*
 * Decides from the recorded markers whether the start time is stale, and derives the machine's
 * start time from the wall clock and /proc/uptime.
 */
#include "service/start_markers.h"

#include <cstdio>
#include <cstdlib>

namespace service {

bool ShouldRewriteSysStartTime(const StartMarkers& markers, std::int64_t machine_start) {
  if (machine_start == 0) return false;
  if (markers.server_is_running.value_or(0) != 0) {
    if (!markers.sys_start_time || *markers.sys_start_time < 1) return true;
    // The tolerance absorbs rounding and small clock adjustments: 1000 against 1010 is kept,
    // against 1011 rewritten.
    return std::llabs(static_cast<long long>(*markers.sys_start_time) - machine_start) > 10;
  }
  return !markers.sys_start_time.has_value();
}

std::int64_t MachineStartTime(vex::Clock& clock) {
  std::FILE* file = std::fopen("/proc/uptime", "re");
  if (file == nullptr) return 0;
  double uptime = 0;
  const bool read = std::fscanf(file, "%lf", &uptime) == 1;
  std::fclose(file);
  if (!read) return 0;
  return clock.UnixSeconds() - static_cast<std::int64_t>(uptime);
}

}  // namespace service
