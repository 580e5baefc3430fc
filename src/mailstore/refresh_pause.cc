#include "mailstore/refresh_pause.h"

#include <atomic>

#include "common/event.h"
#include "mailstore/mail_store.h"

namespace mailstore {
namespace {

std::atomic<bool> g_pause_requested{false};
std::atomic<bool> g_parked{false};

// Set while the answer of a pause wait is true (parked, or no refresh running).
vex::Event& PauseWake() {
  static vex::Event* event = new vex::Event(true, false);  // used by threads until the process ends
  return *event;
}
vex::Event& ResumeEvent() {
  static vex::Event* event = new vex::Event(true, false);
  return *event;
}

}  // namespace

void AddressRefreshPausePoint() {
  if (!g_pause_requested.load()) return;
  g_parked.store(true);
  PauseWake().Set();
  ResumeEvent().Wait(vex::Event::kInfinite);
  g_parked.store(false);
}

bool PauseAddressRefresh(vex::Clock& clock, std::chrono::milliseconds limit) {
  ResumeEvent().Reset();
  g_pause_requested.store(true);
  if (!IsAddressRefreshRunning()) PauseWake().Set();
  return clock.WaitUntil(PauseWake(), limit, [] { return g_parked.load() || !IsAddressRefreshRunning(); });
}

bool IsAddressRefreshParked() { return g_parked.load(); }

void ResumeAddressRefresh() {
  g_pause_requested.store(false);
  PauseWake().Reset();
  ResumeEvent().Set();
}

void WakeAddressRefreshPause() {
  if (g_pause_requested.load()) PauseWake().Set();
}

}  // namespace mailstore
