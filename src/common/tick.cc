/*
 * Supplies the 32-bit tick count from an installed source or, without one, CLOCK_MONOTONIC.
 */
#include "common/tick.h"

#include <atomic>
#include <ctime>

namespace vex {
namespace {
std::atomic<testing::TickSource> g_source{nullptr};
}

std::uint32_t GetTickCount() {
  if (auto source = g_source.load(std::memory_order_acquire)) return source();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  // The cut to 32 bits makes the wrap: 4294967 s and 296 ms give 0.
  return static_cast<std::uint32_t>(ms);
}

void testing::SetTickSource(TickSource source) { g_source.store(source, std::memory_order_release); }

}  // namespace vex
