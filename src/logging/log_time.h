// The local time of a log record and the clock the logging subsystem reads it from.
//
// LocalTime is a plain value. The clock is process-wide and replaceable so tests can
// move through days and intervals without waiting; replacing it is not thread-safe and
// is done while no writer runs.
#pragma once

#include <cstdint>

namespace vex {

struct LocalTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

struct LogClockReading {
  LocalTime local;
  std::int64_t unix_seconds = 0;  // seconds since 1970 (UTC)
};

using LogClock = LogClockReading (*)();

LogClockReading LogClockNow();
inline LocalTime LocalTimeNow() { return LogClockNow().local; }

// The start of the local day of `t` as seconds since 1970.
std::int64_t LocalMidnight(const LocalTime& t);

namespace testing {
// nullptr restores the system clock.
void SetLogClock(LogClock clock);
}  // namespace testing

}  // namespace vex
