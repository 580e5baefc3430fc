// The tick counter: milliseconds of the monotonic clock as an unsigned 32-bit value, so
// it wraps about every 49.7 days. Ticks are compared by the sign of their 32-bit
// difference. Tests may replace the source to show the wrap.
#pragma once

#include <cstdint>

#include "common/clock.h"

namespace vex {

std::uint32_t GetTickCount();

namespace testing {
using TickSource = std::uint32_t (*)();
// nullptr restores the monotonic clock.
void SetTickSource(TickSource source);
}  // namespace testing

}  // namespace vex
