#include "common/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/clock.h"

#if defined(__SANITIZE_THREAD__)
#define QUILLET_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLET_TSAN 1
#endif
#endif

#ifdef QUILLET_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace vex {
namespace {

// The thread sanitizer does not see the order an eventfd gives, so a Set and the wait it
// ends are shown to it as a release and an acquire on the event.
inline void AnnounceRelease([[maybe_unused]] Event* event) {
#ifdef QUILLET_TSAN
  __tsan_release(event);
#endif
}
inline void AnnounceAcquire([[maybe_unused]] Event* event) {
#ifdef QUILLET_TSAN
  __tsan_acquire(event);
#endif
}

}  // namespace

bool Event::Create(bool manual_reset, bool initial_state) {
  Close();
  fd_ = eventfd(initial_state ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
  manual_ = manual_reset;
  return fd_ >= 0;
}

void Event::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool Event::Set() {
  if (fd_ < 0) return false;
  std::uint64_t one = 1;
  AnnounceRelease(this);
  ssize_t n = write(fd_, &one, sizeof(one));
  return n == sizeof(one) || (n < 0 && errno == EAGAIN);
}

bool Event::Reset() {
  if (fd_ < 0) return false;
  std::uint64_t value;
  ssize_t n = read(fd_, &value, sizeof(value));
  return n == sizeof(value) || (n < 0 && errno == EAGAIN);
}

bool Event::TryConsume() {
  std::uint64_t value;
  return read(fd_, &value, sizeof(value)) == sizeof(value);
}

bool Event::IsSet() { return Wait(0) == 1; }

int Event::Wait(std::int64_t timeout_ms) {
  Event* self = this;
  int r = WaitForEvents(1, &self, timeout_ms);
  return r == 1 ? 1 : r;
}

int WaitForEvents(int count, Event* const* events, std::int64_t timeout_ms, bool alertable) {
  (void)alertable;  // nothing is ever queued to a thread here, so no wait ends for it
  if (count <= 0 || count > kMaxWaitEvents || events == nullptr) return -1;
  pollfd fds[kMaxWaitEvents];
  for (int i = 0; i < count; ++i) {
    if (events[i] == nullptr || !events[i]->IsCreated()) return -1;
    fds[i] = pollfd{events[i]->fd(), POLLIN, 0};
  }
  // The time left is counted down by the system tick counter; one poll never outlasts
  // half its range, so each step is measured exactly.
  const bool infinite = timeout_ms < 0;
  std::int64_t left = timeout_ms;
  std::uint32_t last = SystemClock().Ticks();
  auto expired = [&] {
    const std::uint32_t now = SystemClock().Ticks();
    left -= static_cast<std::uint32_t>(now - last);
    last = now;
    return !infinite && left <= 0;
  };
  for (;;) {
    const int step = infinite ? -1 : static_cast<int>(std::clamp<std::int64_t>(left, 0, INT32_MAX));
    int r = poll(fds, static_cast<nfds_t>(count), step);
    if (r < 0) {
      if (errno == EINTR) {
        if (expired()) return 0;
        continue;
      }
      return -1;
    }
    if (r == 0) {
      if (expired()) return 0;
      continue;
    }
    for (int i = 0; i < count; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      // A manual-reset event stays signalled; an auto-reset one goes to the one waiter
      // whose read takes it, the others wait on.
      if (events[i]->manual_reset() || events[i]->TryConsume()) {
        AnnounceAcquire(events[i]);
        return i + 1;
      }
    }
    for (int i = 0; i < count; ++i) fds[i].revents = 0;
    if (expired()) return 0;
  }
}

}  // namespace vex
