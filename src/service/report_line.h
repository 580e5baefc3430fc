// ReportLine: how crash reports and stack dumps are written — each line through the log
// call (when the log writer runs) and, at once, to standard error, so that a report
// reaches the console and the journal even when the log writer is down or stuck. Any
// thread; formats into a buffer on the stack.
#pragma once

#include "common/log_level.h"

namespace service {

// `level` is one of the named levels of common/log_level.h; printf format (narrow); the
// line is cut at 1023 characters.
void ReportLine(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace service
