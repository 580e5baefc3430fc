// Shared pieces of the logging tests: a temporary folder, a journal that keeps what it
// is sent, a clock that can be moved by whole days and a tick counter tests set.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "logging/event_log_sink.h"
#include "logging/log_time.h"

namespace vex::test {

struct JournalEntry {
  std::string source;
  int priority;
  std::uint32_t event_id;
  std::string message;
};

class CapturingJournal : public EventLogBackend {
 public:
  bool Register(const std::string&) override { return true; }
  void Deregister() override {}
  void Report(const std::string& source, int priority, std::uint32_t event_id, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({source, priority, event_id, message});
  }
  std::vector<JournalEntry> entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<JournalEntry> entries_;
};

inline std::atomic<std::int64_t> g_clock_shift_seconds{0};

inline LogClockReading ShiftedClock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t when = ts.tv_sec + static_cast<time_t>(g_clock_shift_seconds.load());
  tm parts{};
  localtime_r(&when, &parts);
  LogClockReading r;
  r.local = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
             static_cast<int>(ts.tv_nsec / 1000000)};
  r.unix_seconds = when;
  return r;
}

inline std::atomic<std::uint32_t> g_tick{1000};
inline std::uint32_t TestTick() { return g_tick.load(); }

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/quillet-log-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++count;
  return count;
}

}  // namespace vex::test
