// Event: a manual- or auto-reset event, and WaitForEvents over several of them.
//
// Each event is an eventfd: Set makes it readable, an auto-reset event is consumed by
// the one waiter whose read succeeds, a manual-reset event stays readable until Reset.
// Any thread may Set, Reset or wait on an event; Create and Close belong to its owner.
#pragma once

#include <cstdint>

namespace vex {

class Event {
 public:
  static constexpr std::int64_t kInfinite = -1;

  Event() = default;
  Event(bool manual_reset, bool initial_state) { Create(manual_reset, initial_state); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { Close(); }

  bool Create(bool manual_reset, bool initial_state);
  void Close();
  bool IsCreated() const { return fd_ >= 0; }
  bool Set();
  bool Reset();
  // A zero-time wait: true when signalled (consumes an auto-reset event).
  bool IsSet();
  // 1 when signalled, 0 on timeout, -1 on failure. Timeout in ms, -1 infinite.
  int Wait(std::int64_t timeout_ms);

  int fd() const { return fd_; }
  bool manual_reset() const { return manual_; }
  // Takes the signal of an auto-reset event; true when this caller got it.
  bool TryConsume();

 private:
  int fd_ = -1;
  bool manual_ = false;
};

inline constexpr int kMaxWaitEvents = 100;

// Waits for any of `count` (at most 100) events. 0 on timeout, i + 1 when event i is
// signalled (the lowest such index), -1 on failure (bad arguments included).
int WaitForEvents(int count, Event* const* events, std::int64_t timeout_ms, bool alertable = false);

}  // namespace vex
