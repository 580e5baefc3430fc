// Crash handling of the process: what happens when something goes wrong that the code did
// not expect.
//
// A fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on any thread runs the
// default handler on that thread's alternate signal stack: it logs who crashed, writes
// the exception report (exception code and name, fault address, registers, the stack
// window and the frames with module, symbol and source line), stops the log writer so
// its queue reaches the file, and ends the process at once with exit status 254 (-2). An
// exception that escapes to the C++ run time is reported the same way (its type, its
// text and the stack of the thread that threw it). The handlers are installed once at
// start-up, before other threads run; every Thread gets its alternate stack as it starts.
#pragma once

#include <csignal>
#include <cstdint>
#include <ucontext.h>

namespace service {

inline constexpr int kCrashExitStatus = 254;

class DefaultHandler {
 public:
  // Installs the handlers for the process (the previous ones are kept to restore).
  DefaultHandler();
  ~DefaultHandler();
  DefaultHandler(const DefaultHandler&) = delete;
  DefaultHandler& operator=(const DefaultHandler&) = delete;
  // Puts this object's handlers back (a loaded library may have replaced them).
  void Reinstall();
  static DefaultHandler* Head();
};

// Loads a shared library and, when it loaded, re-installs the head handler's handlers.
void* LoadLibraryAndReinstall(const char* name);

// Gives the calling thread an alternate signal stack (kept until the process ends).
void PrepareThreadSignalStack();

// The report of a fatal signal: each line at kLogLevelInfo.
void WriteExceptionReport(const siginfo_t& info, ucontext_t& context);

}  // namespace service
