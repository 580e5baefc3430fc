// The process's log writer for the RPC tests, running while the object lives, with a
// journal that keeps every entry it is sent (the level-2 lines among them) when the
// filter given keeps it. A view of the shared LogWriter (tests/test_support) in lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_support/log_writer.h"

namespace rpc_test {

struct Line {
  int priority;  // the journal's: 3 error, 4 warning (level 2), 6 information
  std::uint32_t event_id;
  std::string text;
};

class EventLog {
 public:
  explicit EventLog(std::function<bool(const Line&)> keep = nullptr)
      : writer_(Options(std::move(keep))) {}
  bool started() const { return writer_.started(); }
  // The lines the filter kept so far, once the writer has handled them.
  std::vector<Line> lines() {
    std::vector<Line> out;
    for (const auto& entry : writer_.entries()) out.push_back(LineOf(entry));
    return out;
  }

 private:
  static Line LineOf(const vex::EventLogEntry& entry) { return Line{entry.priority, entry.event_id, entry.message}; }
  static test_support::LogWriter::Options Options(std::function<bool(const Line&)> keep) {
    test_support::LogWriter::Options options;
    options.file_level = -1;  // the journal only
    if (keep) options.keep = [keep](const vex::EventLogEntry& entry) { return keep(LineOf(entry)); };
    return options;
  }

  test_support::LogWriter writer_;
};

}  // namespace rpc_test
