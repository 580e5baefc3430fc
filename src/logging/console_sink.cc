/*
 * Formats a log record as one line, narrows it to the system code page and writes it to the stream
 * at once.
 */
#include "logging/console_sink.h"

#include <algorithm>
#include <string>

#include "common/code_page.h"
#include "common/text_format.h"
#include "common/utf.h"
#include "logging/log_level.h"

namespace vex {

void ConsoleSink::Write(const LogRecord& r, bool enabled, int threshold) {
  if (!enabled || out_ == nullptr || !PassesThreshold(r.level, threshold)) return;
  char16_t line[1200];
  std::size_t n = FormatTo(line, 1200, u"[%05lu] (%02d:%02d:%02d.%03d):{0x%04X} %s\n",
                           static_cast<unsigned long>(EventNumber(r.event_id, r.level)), r.time.hour, r.time.minute,
                           r.time.second, r.time.millisecond, r.thread_id, r.message.c_str());
  // The clamp keeps the view inside the 1200-unit buffer, less its terminator: a reported length
  // of 1500 gives 1199 units.
  std::u16string_view text(line, std::min<std::size_t>(n, 1199));
  auto narrow = ToNarrow(text, CodePageMode::System);
  // When narrowing fails, the line goes out as UTF-8 rather than not at all.
  if (!narrow) {
    narrow.emplace();
    Utf16ToUtf8Replacing(text, *narrow);
  }
  std::fwrite(narrow->data(), 1, narrow->size(), out_);
  std::fflush(out_);
}

}  // namespace vex
