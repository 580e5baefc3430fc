// The times of the redirection settings: the mailbox keeps them as file times (100-ns
// intervals since 1601-01-01 UTC), the documents carry them as signed 64-bit seconds
// since 1970-01-01 UTC. Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/clock.h"
#include "common/file_time.h"
#include "platform/mapi/mapi_types.h"

namespace exchange {

inline std::uint64_t FileTimeValue(const mapi::FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline mapi::FILETIME MakeFileTime(std::uint64_t value) {
  return {static_cast<std::uint32_t>(value & 0xFFFFFFFFu), static_cast<std::uint32_t>(value >> 32)};
}

// (file time - 116444736000000000) / 10000000, truncated toward zero.
inline std::int64_t FileTimeToSeconds(const mapi::FILETIME& time) { return vex::FileTimeToTime(FileTimeValue(time)); }

// (seconds + 11644473600) * 10000000.
inline mapi::FILETIME SecondsToFileTime(std::int64_t seconds) { return MakeFileTime(vex::TimeToFileTime(seconds)); }

// A wall time to the 100-ns interval.
inline mapi::FILETIME WallTimeToFileTime(vex::Clock::WallTime time) {
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
                         time.time_since_epoch())
                         .count();
  return MakeFileTime(static_cast<std::uint64_t>(ticks + vex::kFileTimeEpochOffsetSeconds * 10000000LL));
}

}  // namespace exchange
