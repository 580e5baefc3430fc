// Conversion between seconds since 1970 and file times (100-nanosecond intervals since
// 1601), as the service's stored formats use them.
#pragma once

#include <cstdint>

namespace vex {

inline constexpr std::int64_t kFileTimeEpochOffsetSeconds = 11644473600LL;

constexpr std::uint64_t TimeToFileTime(std::int64_t seconds) {
  return static_cast<std::uint64_t>(seconds + kFileTimeEpochOffsetSeconds) * 10000000ULL;
}

constexpr std::int64_t FileTimeToTime(std::uint64_t file_time) {
  return (static_cast<std::int64_t>(file_time) - kFileTimeEpochOffsetSeconds * 10000000LL) / 10000000LL;
}

}  // namespace vex
