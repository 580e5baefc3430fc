/*
 * Converts a clock's wall time to local calendar fields, and a local day back to epoch seconds,
 * through the C library's time zone.
 */
#include "logging/log_time.h"

#include <time.h>

namespace vex {

LogClockReading LogClockNow(Clock& clock) {
  using namespace std::chrono;
  const auto since_epoch = clock.Now().time_since_epoch();
  // Rounding down keeps the milliseconds in 0 to 999 before 1970 too: -1 ms gives second -1 and
  // 999 ms.
  const auto whole = floor<seconds>(since_epoch);
  const time_t t = static_cast<time_t>(whole.count());
  tm parts{};
  localtime_r(&t, &parts);
  LogClockReading r;
  r.local.year = parts.tm_year + 1900;
  r.local.month = parts.tm_mon + 1;
  r.local.day = parts.tm_mday;
  r.local.hour = parts.tm_hour;
  r.local.minute = parts.tm_min;
  r.local.second = parts.tm_sec;
  r.local.millisecond = static_cast<int>(floor<milliseconds>(since_epoch - whole).count());
  r.unix_seconds = whole.count();
  return r;
}

std::int64_t LocalMidnight(const LocalTime& t) {
  tm parts{};
  parts.tm_year = t.year - 1900;
  parts.tm_mon = t.month - 1;
  parts.tm_mday = t.day;
  // -1 lets mktime work out whether daylight saving time holds on that day.
  parts.tm_isdst = -1;
  return static_cast<std::int64_t>(mktime(&parts));
}

}  // namespace vex
