// The one log capture of the tests that need the real writer: LogWriter runs the
// process's log writer while the object lives, writing its debug file (at the level the
// test asks, 6 by default) into a temporary folder, with a CapturingJournal as the event
// log that keeps every entry it is sent (those the optional filter passes). Text and
// entries flush the writer first, so they hold everything logged before the call.
// (Support code below logging that logs through the hook alone: log_capture.h.)
//
// One LogWriter at a time (the writer is process-wide); tests on the test's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/debug_log_file.h"
#include "logging/debug_logger.h"
#include "logging/event_log_sink.h"
#include "logging/log_settings.h"
#include "test_support/temp_folder.h"

namespace test_support {

// How often `what` occurs in `text`.
inline std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// An event log that keeps what it is sent. Any thread.
class CapturingJournal : public vex::EventLogBackend {
 public:
  using Filter = std::function<bool(const vex::EventLogEntry&)>;
  explicit CapturingJournal(Filter keep = nullptr) : keep_(std::move(keep)) {}

  bool Register(const std::string&) override { return true; }
  void Deregister() override {}
  void Report(const vex::EventLogEntry& entry) override {
    if (keep_ && !keep_(entry)) return;
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<vex::EventLogEntry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  Filter keep_;
  std::mutex mutex_;
  std::vector<vex::EventLogEntry> entries_;
};

class LogWriter {
 public:
  struct Options {
    int file_level = 6;  // "DebugLogLevel"; the file is off when negative
    CapturingJournal::Filter keep;
  };

  LogWriter() : LogWriter(Options{}) {}
  explicit LogWriter(Options options) : folder_("quillet-log"), journal_(std::move(options.keep)) {
    const std::string key = vex::kMailStoreLoggingKey;
    const std::string parent = key.substr(0, key.rfind('\\'));
    store_.WriteString(parent, "LogRoot", folder_.path() + "/");
    store_.WriteDword(parent, "DailyLogFileFolder", 0);
    if (options.file_level >= 0) {
      store_.WriteDword(key, "DebugLogLevel", static_cast<std::uint32_t>(options.file_level));
    } else {
      store_.WriteDword(key, "DebugLogEnabled", 0);
    }
    vex::DebugLogOptions writer;
    writer.event_backend = &journal_;
    writer.machine_store = &machine_;
    started_ = vex::StartDebugLog("MAST", "Quillet Mail Store Service TEST", key, store_, "", nullptr, writer);
  }
  ~LogWriter() { vex::StopDebugLog(); }
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  bool started() const { return started_; }
  // Everything the file holds so far.
  std::string Text() {
    EXPECT_TRUE(vex::DebugLogger::Instance().Flush(60000));
    return TempFolder::ReadFile(folder_.File(vex::DebugLogFile::HostNameForFiles() + "_MAST_01_0001.txt"));
  }
  bool Contains(const std::string& text) { return Text().find(text) != std::string::npos; }
  std::size_t Count(const std::string& text) { return CountOf(Text(), text); }
  // The journal's entries so far.
  std::vector<vex::EventLogEntry> entries() {
    EXPECT_TRUE(vex::DebugLogger::Instance().Flush(60000));
    return journal_.entries();
  }

 private:
  TempFolder folder_;
  vex::MemoryLogSettingsStore store_;
  vex::MemoryLogSettingsStore machine_;
  CapturingJournal journal_;
  bool started_ = false;
};

}  // namespace test_support
