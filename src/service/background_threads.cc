/*
 * Runs two loops that each sleep in a clock wait until there is work or a stop: one refreshes the
 * address table on request, the other watches the age of the supervisor's last wake time.
 */
#include "service/background_threads.h"

#include "common/timer.h"
#include "logging/log_call.h"
#include "logging/message_text.h"
#include "mailstore/mail_store.h"
#include "mailstore/mail_store_factory.h"

namespace service {

MsAddressesRefresh::MsAddressesRefresh(vex::Clock& clock, std::function<void()> refresh)
    : vex::Thread("MsAddressesRefresh", clock), refresh_(std::move(refresh)) {}

void MsAddressesRefresh::ThreadProc() {
  vex::Event* events[] = {&stop_event(), &refresh_event_};
  for (;;) {
    const int r = clock().Wait(2, events, kThreadStep);
    // The stop event is tested again so that a stop set together with a request wins before
    // another refresh starts.
    if (r == 1 || stop_event().Wait(0) == 1) return;
    if (r != 2) continue;
    // Reset comes before the work; done afterwards, it would wipe out a request made during the
    // refresh.
    refresh_event_.Reset();
    if (refresh_) {
      refresh_();
      continue;
    }
    // An empty handle (an unknown mail store type) has been logged by the factory.
    mailstore::MailStoreHandle store = mailstore::CreateMailStore();
    if (store) store->RefreshAddressLookupEntries();
  }
}

TimerHealth::TimerHealth(vex::Clock& clock, const std::atomic<std::int64_t>& last_wake, std::string key_path)
    : vex::Thread("TimerHealth", clock), last_wake_(last_wake), key_path_(std::move(key_path)) {}

void TimerHealth::ThreadProc() {
  while (clock().Wait(stop_event(), kHealthInterval) == 0) {
    const std::int64_t idle = clock().UnixSeconds() - last_wake_.load();
    // An age of exactly 1800 seconds still passes, 1801 is reported, and again at each check while
    // it lasts.
    if (idle <= std::chrono::duration_cast<std::chrono::seconds>(kHealthInterval).count()) continue;
    const std::u16string text = vex::LoadMessageTextW(kEventTimerThreadBlocked);
    vex::LogEventW(vex::kLogLevelError, kEventTimerThreadBlocked, u"%s", text.c_str());
    if (vex::TimerThread* timers = vex::TimerThread::Get()) timers->DumpCallStack(key_path_, 0, 0, 0);
  }
}

}  // namespace service
