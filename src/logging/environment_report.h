// The short report of the machine and process written after the thread list of every
// new log file: operating system and kernel, processors, memory, up time, time zone,
// process id and user. Goes through the log call; any thread. The time zone is the one in
// force at the wall time of `clock`.
#pragma once

#include "common/clock.h"

namespace vex {

void WriteEnvironmentReport(int level, Clock& clock);

}  // namespace vex
