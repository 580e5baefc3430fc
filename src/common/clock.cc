/*
 * Reads the system clocks and passes sleeps and event waits on to the system, behind one shared
 * SystemClockImpl.
 */
#include "common/clock.h"

#include <ctime>
#include <thread>

#include "common/event.h"

namespace vex {

std::uint32_t SystemClockImpl::Ticks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeping only the low 32 bits makes the count wrap: 4294967296 ms reads as 0 and 4294967301 ms
  // as 5.
  return static_cast<std::uint32_t>(ms);
}

Clock::WallTime SystemClockImpl::Now() { return std::chrono::system_clock::now(); }

void SystemClockImpl::Sleep(std::chrono::milliseconds duration) {
  if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

int SystemClockImpl::Wait(int count, Event* const* events, std::chrono::milliseconds limit) {
  return WaitForEvents(count, events, limit.count() < 0 ? Event::kInfinite : limit.count());
}

Clock& SystemClock() {
  static SystemClockImpl clock;
  return clock;
}

}  // namespace vex
