/*
 * Has the target thread capture its own stack in a signal handler and leaves all writing to the
 * requester. One shared Capture carries the data, and its atomic state says who may touch it: the
 * requester arms it, the handler claims and fills it, and kDone hands it back.
 * InstallThreadStackDumper must run before the first request, because the default action of an
 * unhandled real-time signal ends the process.
 */
#include "service/thread_stack.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "common/event.h"
#include "service/memory_dump.h"
#include "service/report_line.h"
#include "service/stack_trace.h"
#include "service/symbolizer.h"

namespace service {
namespace {

// Requested → captured by the target's handler; a requester that gives up cancels a
// request the handler has not taken yet, so a late handler never writes into the next one.
enum State : int { kIdle = 0, kRequested = 1, kCapturing = 2, kDone = 3 };

struct Capture {
  std::atomic<int> state{kIdle};
  vex::Event done{false, false};
  std::uintptr_t sp = 0;
  std::uintptr_t bp = 0;
  std::uint8_t window[4096];
  std::size_t readable = 0;
  StackFrame frames[kMaxThreadFrames];
  int count = 0;
  bool more = false;
};

Capture& TheCapture() {
  static Capture* capture = new Capture();  // the handler may run at any time until the process ends
  return *capture;
}

// A function, because glibc determines SIGRTMIN at run time.
int CaptureSignal() { return SIGRTMIN + 7; }

void OnCaptureSignal(int, siginfo_t*, void* raw_context) {
  Capture& c = TheCapture();
  int expected = kRequested;
  // Fails for a cancelled request or a stray signal, and the capture is then left untouched.
  if (!c.state.compare_exchange_strong(expected, kCapturing)) return;
  // The handler may interrupt code that is about to read errno, so it is restored at the end.
  const int saved_errno = errno;
  auto* context = static_cast<ucontext_t*>(raw_context);
  c.sp = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
  c.bp = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RBP]);
  const StackWindow w = StackWindowFor(c.sp, c.bp);
  c.readable = ReadMemory(w.stack.address, c.window, w.stack.length);
  c.count = CaptureFrames(context, c.frames, kMaxThreadFrames, &c.more);
  // Stored after the data and before Set, so a requester that sees kDone also sees complete
  // fields.
  c.state.store(kDone);
  c.done.Set();
  errno = saved_errno;
}

bool DumperEntry(vex::Thread& thread) { return WriteThreadCallStack(thread); }

}  // namespace

void InstallThreadStackDumper() {
  // Creates the capture now, so the handler never runs its allocation.
  TheCapture();
  struct sigaction action {};
  action.sa_sigaction = OnCaptureSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(CaptureSignal(), &action, nullptr);
  vex::Thread::SetStackDumper(DumperEntry);
}

bool WriteThreadCallStack(vex::Thread& thread, vex::Clock& clock) {
  std::lock_guard lock(TraceLock());
  const auto handle = static_cast<unsigned long long>(thread.native_handle());
  if (!thread.IsRunning()) {
    ReportLine(vex::kLogLevelError, "Failed to signal thread Handle=0x%llX, Error=the thread is not running",
               handle);
    return false;
  }
  Capture& c = TheCapture();
  // Clears a Set left over from an earlier dump, which could end the wait below early.
  c.done.Reset();
  c.state.store(kRequested);
  if (int rc = pthread_kill(thread.native_handle(), CaptureSignal()); rc != 0) {
    c.state.store(kIdle);
    ReportLine(vex::kLogLevelError, "Failed to signal thread Handle=0x%llX, Error=%s (%d)", handle,
               std::strerror(rc), rc);
    return false;
  }
  // The result is ignored on purpose: the state decides whether the handler took the request.
  clock.Wait(c.done, kThreadCaptureLimit);
  int expected = kRequested;
  if (c.state.compare_exchange_strong(expected, kIdle)) {
    ReportLine(vex::kLogLevelError, "Failed to get thread context for signalled thread Handle=0x%llX",
               handle);
    return false;
  }
  // Taken by the handler: it finishes on its own.
  while (c.state.load() != kDone) clock.Wait(c.done, std::chrono::milliseconds(100));
  // The handler proceeds from kRequested only, so a stray signal cannot overwrite the fields read
  // below.
  c.state.store(kIdle);
  if (c.count == 0) {
    ReportLine(vex::kLogLevelError, "Failed to extract call stack frames for thread Handle=0x%llX", handle);
    return false;
  }
  if (Symbolizer::Get() == nullptr) {
    ReportLine(vex::kLogLevelInfo, "Error initializing the symbol engine");
    return false;
  }
  // The thread has moved on by now, so the handler's copy of the stack window is passed instead of
  // reading it live.
  WriteStackTrace(c.sp, c.bp, c.frames, c.count, c.more, c.window, c.readable);
  return true;
}

}  // namespace service
