/*
 * Sends each call straight on to the system clock, the sleeping thread or the semaphore.
 */
#include "database/pool_clock.h"

#include <ctime>
#include <thread>

#include "common/tick.h"
#include "database/pool_semaphore.h"

namespace database {

std::uint32_t SystemPoolClock::Ticks() { return vex::GetTickCount(); }

std::int64_t SystemPoolClock::Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

void SystemPoolClock::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

bool SystemPoolClock::Acquire(PoolSemaphore& semaphore, std::chrono::milliseconds limit) {
  return semaphore.TryAcquireFor(limit);
}

PoolClock& DefaultPoolClock() {
  // A function-local static is built once, on the first call, even when several threads make that
  // call together.
  static SystemPoolClock clock;
  return clock;
}

}  // namespace database
