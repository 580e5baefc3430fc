// The supervisor's two helper threads.
//
// MsAddressesRefresh runs one address-table refresh each time its refresh event is set:
// a fresh mail store object (CreateMailStore) and its RefreshAddressLookupEntries. A
// request that arrives while a refresh runs is kept by the event and served right after.
// TimerHealth checks every 30 minutes that the supervisor still wakes up and, when it has
// not for 30 minutes, reports the timer thread as blocked and writes that thread's stack.
// Both are owned by the supervisor (SCS) and started and stopped from its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/event.h"
#include "common/thread.h"

namespace service {

inline constexpr std::chrono::milliseconds kThreadStep{100};

class MsAddressesRefresh : public vex::Thread {
 public:
  // `refresh` runs one refresh (empty: the mail store's RefreshAddressLookupEntries).
  explicit MsAddressesRefresh(vex::Clock& clock = vex::SystemClock(), std::function<void()> refresh = {});
  vex::Event& refresh_event() { return refresh_event_; }

 protected:
  void ThreadProc() override;

 private:
  std::function<void()> refresh_;
  vex::Event refresh_event_{true, false};
};

inline constexpr std::chrono::minutes kHealthInterval{30};
inline constexpr std::uint32_t kEventTimerThreadBlocked = 0xEFFF27B5;

class TimerHealth : public vex::Thread {
 public:
  // `last_wake` is the supervisor's last wake time (seconds since 1970); `key_path` the
  // service's registry key, whose dump settings decide whether the stack is written.
  TimerHealth(vex::Clock& clock, const std::atomic<std::int64_t>& last_wake, std::string key_path);

 protected:
  void ThreadProc() override;

 private:
  const std::atomic<std::int64_t>& last_wake_;
  std::string key_path_;
};

}  // namespace service
