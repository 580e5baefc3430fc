// LogRecord: one log line on its way from a log call to the writer's sinks.
//
// Built on the caller's thread, owned by the writer's queue once enqueued, consumed and
// freed by the writer thread.
#pragma once

#include <cstdint>
#include <string>

#include "logging/log_time.h"

namespace vex {

struct LogRecord {
  std::uint32_t event_id = 0;  // 0: the call had none
  std::uint32_t thread_id = 0;
  int level = 0;
  std::u16string source;   // empty for every call of this program
  std::u16string message;  // at most 1023 characters, trailing white space removed
  LocalTime time;
};

}  // namespace vex
