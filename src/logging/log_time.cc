#include "logging/log_time.h"

#include <time.h>

#include <atomic>

namespace vex {
namespace {

LogClockReading SystemClock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  LogClockReading r;
  r.local.year = parts.tm_year + 1900;
  r.local.month = parts.tm_mon + 1;
  r.local.day = parts.tm_mday;
  r.local.hour = parts.tm_hour;
  r.local.minute = parts.tm_min;
  r.local.second = parts.tm_sec;
  r.local.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  r.unix_seconds = ts.tv_sec;
  return r;
}

std::atomic<LogClock> g_clock{&SystemClock};

}  // namespace

LogClockReading LogClockNow() { return g_clock.load(std::memory_order_acquire)(); }

std::int64_t LocalMidnight(const LocalTime& t) {
  tm parts{};
  parts.tm_year = t.year - 1900;
  parts.tm_mon = t.month - 1;
  parts.tm_mday = t.day;
  parts.tm_isdst = -1;
  return static_cast<std::int64_t>(mktime(&parts));
}

namespace testing {
void SetLogClock(LogClock clock) { g_clock.store(clock != nullptr ? clock : &SystemClock, std::memory_order_release); }
}  // namespace testing

}  // namespace vex
