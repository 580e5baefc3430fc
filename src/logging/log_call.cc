/*
 * Filters log lines by level and hands finished text to the one DebugLogger instance. Narrow text
 * is widened first, so the logger receives UTF-16. The throttle keeps its state in the caller's
 * slot and takes no lock.
 */
#include "logging/log_call.h"

#include <algorithm>

#include "common/code_page.h"
#include "logging/debug_logger.h"

namespace vex {

bool IsLogLevelEnabled(int level) {
  return level == kLogLevelAlways || level <= DebugLogger::Instance().overall_threshold();
}

int ThrottledLogLevel(Clock& clock, LogThrottleSlot* slot, int full_level, int fallback_level, int interval_seconds) {
  if (slot == nullptr) return full_level;
  std::int64_t interval =
      interval_seconds > 0 ? interval_seconds : DebugLogger::Instance().event_log_time_threshold();
  std::int64_t now = clock.UnixSeconds();
  std::int64_t last = slot->load(std::memory_order_acquire);
  // With an interval of 60 and a last time of 1000, second 1060 still gives the fallback level and
  // 1061 the full one.
  if (now - last <= interval) return fallback_level;
  // Threads that read the same last time race here; the exchange succeeds for one of them and the
  // others fall back.
  return slot->compare_exchange_strong(last, now, std::memory_order_acq_rel) ? full_level : fallback_level;
}

namespace log_detail {

bool IsWriterRunning() { return DebugLogger::Instance().IsWriterRunning(); }

void SubmitLine(int level, std::uint32_t event_id, std::u16string_view text) {
  DebugLogger::Instance().Submit(level, event_id, text, {});
}

void SubmitNarrowLine(int level, std::uint32_t event_id, const char* text, std::size_t length) {
  std::string_view narrow(text, length);
  if (std::all_of(narrow.begin(), narrow.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // ASCII reads the same in every code set.
    char16_t wide[kMaxLogLine];
    std::size_t n = std::min(length, kMaxLogLine);
    for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<char16_t>(narrow[i]);
    SubmitLine(level, event_id, std::u16string_view(wide, n));
    return;
  }
  auto wide = ToWide(narrow, DefaultNarrowMode());
  // A line cut inside a multi-byte character cannot be converted whole; keep its bytes.
  if (!wide) wide = ToWide(narrow, CodePageMode::Table);
  if (!wide) return;
  // LogNarrow passes up to 4092 bytes, so the converted text can still exceed the line limit.
  if (wide->size() > kMaxLogLine) wide->resize(kMaxLogLine);
  SubmitLine(level, event_id, *wide);
}

}  // namespace log_detail
}  // namespace vex
