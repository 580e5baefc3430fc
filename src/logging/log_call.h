// The log call: LogMessage, LogMessageW, LogEvent, LogEventW and their helpers.
//
// A call checks the level against the sink thresholds, validates the format and every
// argument (ValidateLogEntry), formats the line on the caller's thread (at most 1023
// characters) and hands it to the debug log writer's queue. Nothing happens while the
// writer is not running. Any thread may log at any time; the thresholds and the running
// flag are single words written by the writer thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/clock.h"
#include "common/text_format.h"
#include "logging/log_argument.h"
#include "logging/log_level.h"
#include "logging/log_validate.h"

namespace vex {

inline constexpr std::size_t kMaxLogLine = 1023;

// True when at least one sink's threshold lets the level through, or the level is 5.
bool IsLogLevelEnabled(int level);

// A log throttle slot: seconds since 1970 when the message last went out at full level.
using LogThrottleSlot = std::atomic<std::int64_t>;

// The level at which to log a message that may repeat often: `full_level` at most once
// per interval (0: the writer's "EventLogTimeThreshold") by the wall time of `clock` (the
// clock of the component that logs), `fallback_level` otherwise.
int ThrottledLogLevel(Clock& clock, LogThrottleSlot* slot, int full_level, int fallback_level,
                      int interval_seconds = 0);

namespace log_detail {

// Hands a finished line to the writer (dropped while it is not running or when the level
// is above every threshold and not 5).
void SubmitLine(int level, std::uint32_t event_id, std::u16string_view text);
bool IsWriterRunning();
// Formats narrow, converts to wide with the conversion code page and submits.
void SubmitNarrowLine(int level, std::uint32_t event_id, const char* text, std::size_t length);

template <class Ch, class... A>
bool Check(int level, std::uint32_t event_id, const Ch* format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return ValidateLogEntry(level, format, std::span<const LogArgument>(), event_id, nullptr);
  } else {
    const LogArgument described[] = {Describe(args)...};
    return ValidateLogEntry(level, format, std::span<const LogArgument>(described), event_id, nullptr);
  }
}

template <class... A>
void LogWide(int level, std::uint32_t event_id, const char16_t* format, const A&... args) {
  if (!IsLogLevelEnabled(level)) return;
  if (!Check(level, event_id, format, args...)) return;
  if (!IsWriterRunning()) return;
  char16_t line[kMaxLogLine + 1];
  std::size_t n = FormatTo(line, sizeof(line) / sizeof(line[0]), format, Pass(args)...);
  SubmitLine(level, event_id, std::u16string_view(line, std::min(n, kMaxLogLine)));
}

template <class... A>
void LogNarrow(int level, std::uint32_t event_id, const char* format, const A&... args) {
  if (!IsLogLevelEnabled(level)) return;
  if (!Check(level, event_id, format, args...)) return;
  if (!IsWriterRunning()) return;
  char line[4 * kMaxLogLine + 1];
  std::size_t n = FormatTo(line, sizeof(line), format, Pass(args)...);
  SubmitNarrowLine(level, event_id, line, std::min(n, sizeof(line) - 1));
}

}  // namespace log_detail

template <class... A>
void LogMessage(int level, const char* format, A... args) {
  log_detail::LogNarrow(level, 0, format, args...);
}

template <class... A>
void LogMessageW(int level, const char16_t* format, A... args) {
  log_detail::LogWide(level, 0, format, args...);
}

template <class... A>
void LogEvent(int level, std::uint32_t event_id, const char* format, A... args) {
  log_detail::LogNarrow(level, event_id, format, args...);
}

template <class... A>
void LogEventW(int level, std::uint32_t event_id, const char16_t* format, A... args) {
  log_detail::LogWide(level, event_id, format, args...);
}

// Validates as a level-3 entry, then formats at most size - 1 characters and
// zero-terminates. An invalid entry leaves an empty text.
template <class... A>
void FormatToBuffer(char16_t* buffer, std::size_t size, const char16_t* format, A... args) {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = 0;
  if (!log_detail::Check(kLogLevelInfo, 0, format, args...)) return;
  FormatTo(buffer, size, format, log_detail::Pass(args)...);
}

}  // namespace vex
