// The markers the service leaves in its registry key for the suite's other components:
// "ServerIsRunning" (1 while it runs) and "SysStartTime" (the machine's start time in
// seconds since 1970, rewritten when it changed), and how the machine start time is
// found. Pure functions apart from MachineStartTime, which reads /proc/uptime.
#pragma once

#include <cstdint>
#include <optional>

#include "common/clock.h"

namespace service {

struct StartMarkers {
  std::optional<std::uint32_t> server_is_running;
  std::optional<std::uint32_t> sys_start_time;
};

// Whether "SysStartTime" is to be written with `machine_start` (0: unknown). After a run
// that did not stop cleanly (ServerIsRunning non-zero) the value is rewritten when it is
// missing, below 1 or more than 10 seconds away from the machine start time; otherwise only
// when it is missing.
bool ShouldRewriteSysStartTime(const StartMarkers& markers, std::int64_t machine_start);

// The clock's wall time minus the system's up time, in seconds since 1970; 0 when the up
// time cannot be read.
std::int64_t MachineStartTime(vex::Clock& clock);

}  // namespace service
