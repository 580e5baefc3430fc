// The path by which support code below the logging subsystem writes log lines.
//
// Threads, timers and the crypto engine binding live below the log call in the build,
// so they format their own lines and hand them to a hook that the logging subsystem
// installs when it starts. Without a hook the lines are dropped. Thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/log_level.h"

namespace vex {

// Receives a finished line with its level and event id (0 = the level's default event).
using LogHook = void (*)(int level, std::uint32_t event_id, std::u16string_view text);

void SetLogHook(LogHook hook) noexcept;
LogHook GetLogHook() noexcept;

// Formats with the service's formatter (wide format) and hands the line to the hook.
void CommonLog(int level, const char16_t* format, ...);
void CommonLogEvent(int level, std::uint32_t event_id, const char16_t* format, ...);

}  // namespace vex
