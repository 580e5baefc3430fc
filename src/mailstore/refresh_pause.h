// The cooperative pause of a running address refresh. Shutdown must stop a refresh in the
// middle of its run before it records the run as failed; there is no suspending another
// thread here, so the refresh checks a pause point before each batch it sends and parks
// there while a pause is asked for. Process-wide; any thread.
#pragma once

#include <chrono>

#include "common/clock.h"

namespace mailstore {

// Called by the refresh before each batch; blocks while a pause is asked for.
void AddressRefreshPausePoint();
// Asks a running refresh to park at its next pause point and waits (at most `limit`,
// negative: no limit) until it is parked or no refresh runs; false when the limit ran out.
bool PauseAddressRefresh(vex::Clock& clock, std::chrono::milliseconds limit);
bool IsAddressRefreshParked();
// Lets a parked refresh go on (the service never does: a paused refresh ends with the process).
void ResumeAddressRefresh();
// Wakes a pause that waits for the refresh to end (called when the running flag drops).
void WakeAddressRefreshPause();

}  // namespace mailstore
