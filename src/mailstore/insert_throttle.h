// The process-wide throttle of address inserts: the pause in milliseconds between two
// batches (0: none) and the tick count at which the last batch was sent (0: none yet).
// The session start sets the pause and the session end clears both; the batches of any
// thread read and write them without a lock (single words).
#pragma once

#include <cstdint>

namespace vex {
class Clock;
}

namespace mailstore {

// The pause for `objects` inserts per `seconds` seconds in batches of 20:
// seconds × 20000 / objects (at most the largest 32-bit value); 0 when either is below 1.
std::int32_t InsertPauseFor(std::int32_t objects, std::int32_t seconds);

void SetInsertPause(std::int32_t milliseconds);
std::int32_t InsertPause();
std::uint32_t LastInsertBatchTick();
// Clears the pause and the last batch's tick.
void ResetInsertThrottle();

// Sleeps on `clock` until the pause since the last batch has passed, then records the
// clock's tick count as the new batch's.
void WaitForInsertSlot(vex::Clock& clock);

}  // namespace mailstore
