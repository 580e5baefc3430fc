// The short report of the machine and process written after the thread list of every
// new log file: operating system and kernel, processors, memory, up time, time zone,
// process id and user. Goes through the log call; any thread.
#pragma once

namespace vex {

void WriteEnvironmentReport(int level);

}  // namespace vex
