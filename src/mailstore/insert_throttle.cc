/*
 * Spaces out batches of inserts by turning a requested rate into a pause and sleeping off what is
 * left of it before the next batch. The pause and the last tick are independent relaxed atomics;
 * no other data is published through them.
 */
#include "mailstore/insert_throttle.h"

#include <atomic>
#include <chrono>
#include <limits>

#include "common/clock.h"

namespace mailstore {
namespace {

std::atomic<std::int32_t> g_pause_ms{0};
std::atomic<std::uint32_t> g_last_tick{0};

}  // namespace

std::int32_t InsertPauseFor(std::int32_t objects, std::int32_t seconds) {
  if (objects < 1 || seconds < 1) return 0;
  // Widened before multiplying, as the product leaves 32 bits from 107375 seconds on. 100 objects
  // in 60 seconds give 60 * 20000 / 100 = 12000 ms.
  const std::int64_t pause = static_cast<std::int64_t>(seconds) * 20000 / objects;
  return pause > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                          : static_cast<std::int32_t>(pause);
}

void SetInsertPause(std::int32_t milliseconds) { g_pause_ms.store(milliseconds, std::memory_order_relaxed); }

std::int32_t InsertPause() { return g_pause_ms.load(std::memory_order_relaxed); }

std::uint32_t LastInsertBatchTick() { return g_last_tick.load(std::memory_order_relaxed); }

void ResetInsertThrottle() {
  g_pause_ms.store(0, std::memory_order_relaxed);
  g_last_tick.store(0, std::memory_order_relaxed);
}

void WaitForInsertSlot(vex::Clock& clock) {
  const std::int32_t pause = InsertPause();
  const std::uint32_t last = LastInsertBatchTick();
  if (pause > 0 && last != 0) {
    const std::int32_t since = vex::TickDiff(clock.Ticks(), last);
    // With a pause of 12000 and 5000 elapsed, 7000 remain.
    if (since >= 0 && since < pause) clock.Sleep(std::chrono::milliseconds(pause - since));
  }
  g_last_tick.store(clock.Ticks(), std::memory_order_relaxed);
}

}  // namespace mailstore
