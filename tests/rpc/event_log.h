// The process's log writer for the RPC tests, running while the object lives, with a
// journal that keeps every entry it is sent (the level-2 lines among them) when the
// filter given keeps it.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "logging/debug_logger.h"
#include "logging/log_settings.h"

namespace rpc_test {

struct Line {
  int priority;  // the journal's: 3 error, 4 warning (level 2), 6 information
  std::uint32_t event_id;
  std::string text;
};

class EventLog : public vex::EventLogBackend {
 public:
  explicit EventLog(std::function<bool(const Line&)> keep = nullptr) : keep_(std::move(keep)) {
    char pattern[] = "/tmp/kelv-log-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    store_.WriteString("Software\\Tovarin\\Quillet Enterprise Server\\Logging Info", "LogRoot", folder_);
    store_.WriteDword(vex::kMailStoreLoggingKey, "DebugLogEnabled", 0);
    vex::DebugLogOptions options;
    options.event_backend = this;
    options.machine_store = &machine_;
    started_ = vex::StartDebugLog("MAST", "Quillet Mail Store Service TEST", vex::kMailStoreLoggingKey, store_, "",
                                  nullptr, options);
  }
  ~EventLog() override {
    vex::StopDebugLog();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  bool started() const { return started_; }
  // The lines the filter kept so far, once the writer has handled them.
  std::vector<Line> lines() {
    EXPECT_TRUE(vex::DebugLogger::Instance().Flush(60000));
    std::lock_guard lock(mutex_);
    return lines_;
  }

  bool Register(const std::string&) override { return true; }
  void Deregister() override {}
  void Report(const vex::EventLogEntry& entry) override {
    Line line{entry.priority, entry.event_id, entry.message};
    if (keep_ && !keep_(line)) return;
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }

 private:
  std::function<bool(const Line&)> keep_;
  std::string folder_;
  vex::MemoryLogSettingsStore store_;
  vex::MemoryLogSettingsStore machine_;
  bool started_ = false;
  std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace rpc_test
