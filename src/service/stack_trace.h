// Stack traces: capturing a thread's frames with libunwind (from a signal's register
// context, or from the caller's own position) and writing them with their module,
// symbol and source line (Symbolizer). Capturing allocates nothing and may run inside a
// signal handler; writing runs under TraceLock() on an ordinary thread or on the way out
// of a crashed process.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace service {

struct StackFrame {
  std::uintptr_t pc = 0;
  std::uintptr_t sp = 0;
  std::uintptr_t bp = 0;
  // x86-64 passes parameters in registers; these are the four stack words at the frame's
  // stack pointer, where spilled parameters and locals live.
  std::uintptr_t words[4] = {};
};

inline constexpr int kMaxThreadFrames = 99;
inline constexpr int kMaxExceptionFrames = 100;

// Frames from the interrupted position of a signal's context (`context` is the handler's
// ucontext). Answers the number captured (at most `max`); `more` tells whether the walk
// was cut at `max`.
int CaptureFrames(ucontext_t* context, StackFrame* frames, int max, bool* more);
// Frames of the calling thread from its caller on.
int CaptureOwnFrames(StackFrame* frames, int max, bool* more);

// "Stack Frame Context" with the stack window dumps, then each frame; "Quitting
// StackWalkDump after %d iterations" when `more`. `window`/`readable` hold an earlier copy
// of the stack window (null: read it now).
void WriteStackTrace(std::uintptr_t sp, std::uintptr_t bp, const StackFrame* frames, int count, bool more,
                     const std::uint8_t* window = nullptr, std::size_t readable = 0);
// One frame's lines ("PrintThreadCallStackFrame").
void PrintThreadCallStackFrame(const StackFrame& frame, bool return_address);

}  // namespace service
