// The local time of a log record, read from a Clock's wall time in the process's time
// zone (localtime_r). LocalTime is a plain value; the functions are pure and thread-safe.
#pragma once

#include <cstdint>

#include "common/clock.h"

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

// The wall time of `clock` now, as local time and as seconds since 1970.
LogClockReading LogClockNow(Clock& clock);

// The start of the local day of `t` as seconds since 1970.
std::int64_t LocalMidnight(const LocalTime& t);

}  // namespace vex
