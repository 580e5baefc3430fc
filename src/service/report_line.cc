/*
 * Formats one line, logs it, then writes it to standard error with write, which bypasses the stdio
 * buffers.
 */
#include "service/report_line.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "logging/log_call.h"

namespace service {

void ReportLine(int level, const char* format, ...) {
  char line[vex::kMaxLogLine + 2];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, vex::kMaxLogLine + 1, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the untruncated length, so it is capped to what the buffer holds.
  std::size_t length = static_cast<std::size_t>(n) > vex::kMaxLogLine ? vex::kMaxLogLine : static_cast<std::size_t>(n);
  vex::LogMessage(level, "%s", static_cast<const char*>(line));
  // Overwrites the terminator, so the log call must come first.
  line[length] = '\n';
  const char* p = line;
  std::size_t left = length + 1;
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

}  // namespace service
