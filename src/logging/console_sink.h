// The console sink: one line per record on standard output (or the stream given).
// Used by the writer thread only.
#pragma once

#include <cstdio>

#include "logging/log_record.h"

namespace vex {

class ConsoleSink {
 public:
  explicit ConsoleSink(std::FILE* out = stdout) : out_(out) {}
  void set_stream(std::FILE* out) { out_ = out; }
  // WriteToConsole.
  void Write(const LogRecord& record, bool enabled, int threshold);

 private:
  std::FILE* out_;
};

}  // namespace vex
