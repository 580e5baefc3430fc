// The call stack of another thread of the process: the requester signals the thread, the
// thread's handler copies its registers, its stack window and its frames into a shared
// capture while the requester waits (at most 15 seconds, by the requester's clock), and
// the requester writes them to the log after the thread has gone on — so a thread that
// holds the log writer's lock cannot block its own dump. One dump at a time (TraceLock).
#pragma once

#include <chrono>

#include "common/clock.h"
#include "common/thread.h"

namespace service {

inline constexpr std::chrono::seconds kThreadCaptureLimit{15};

// Writes `thread`'s call stack; false (with the reason logged at kLogLevelError) when the thread
// is not running, does not answer in time or yields no frames.
bool WriteThreadCallStack(vex::Thread& thread, vex::Clock& clock = vex::SystemClock());

// Installs the capture signal's handler and makes WriteThreadCallStack the stack dumper
// of Thread::DumpCallStack.
void InstallThreadStackDumper();

}  // namespace service
