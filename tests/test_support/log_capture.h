// Collects the lines that support code hands to the log hook while it lives, and puts
// back the hook that was there before when it goes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/log_hook.h"

namespace test_support {

class LogCapture {
 public:
  LogCapture() {
    std::lock_guard lock(Mutex());
    Lines().clear();
    previous_ = vex::GetLogHook();
    vex::SetLogHook(&LogCapture::Hook);
  }
  ~LogCapture() { vex::SetLogHook(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool Contains(std::u16string_view text) const {
    std::lock_guard lock(Mutex());
    for (const auto& line : Lines()) {
      if (line.find(text) != std::u16string::npos) return true;
    }
    return false;
  }
  std::vector<std::u16string> Snapshot() const {
    std::lock_guard lock(Mutex());
    return Lines();
  }

 private:
  static void Hook(int, std::uint32_t, std::u16string_view text) {
    std::lock_guard lock(Mutex());
    Lines().emplace_back(text);
  }
  // Never destroyed: a thread a test abandoned may still log while the process exits.
  static std::mutex& Mutex() {
    static auto* m = new std::mutex();
    return *m;
  }
  static std::vector<std::u16string>& Lines() {
    static auto* lines = new std::vector<std::u16string>();
    return *lines;
  }

  vex::LogHook previous_ = nullptr;
};

}  // namespace test_support
