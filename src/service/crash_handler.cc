/*
 * Turns a fatal signal or an escaped C++ exception into a logged report and an immediate exit.
 * Constructing a DefaultHandler saves the previous handlers, installs FatalSignal and Terminate,
 * and sets hooks that prepare new threads and put the handlers back after a CE load. Both crash
 * paths run in the same order: EnterReport claims the crash and starts a time limit, the report
 * lines are written, FlushLog drains the log, and _exit skips the exit handlers. g_head leads the
 * reinstalling code to the live object.
 */
#include "service/crash_handler.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "common/crypto_engine.h"
#include "common/thread.h"
#include "logging/debug_logger.h"
#include "service/exception_code.h"
#include "service/report_line.h"
#include "service/stack_trace.h"
#include "service/symbolizer.h"
#include "service/thread_stack.h"

namespace service {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);
// Large enough for the symbol engine, which runs on it while the report is written.
constexpr std::size_t kAltStackBytes = 256 * 1024;
// A report that hangs (a lock held by the crashed thread) still ends the process.
constexpr unsigned kReportSeconds = 60;

std::atomic<DefaultHandler*> g_head{nullptr};
// Indexed like kFatalSignals. The constructor fills it before Install replaces the handlers, and
// the destructor restores from it.
struct sigaction g_previous[kSignalCount];
std::terminate_handler g_previous_terminate = nullptr;
// Set by the first crash and never cleared. The signal and terminate paths share it, so a fault
// inside Terminate's report also counts as a second crash.
std::atomic<bool> g_crashing{false};

// Handles SIGALRM. _exit is async-signal-safe, so it works even while the reporting thread is
// stuck on a lock.
void EndNow(int) { ::_exit(kCrashExitStatus); }

// Stops the log writer so that its queue is written out, unless the writer is the
// thread that crashed (it cannot drain itself).
void FlushLog() {
  vex::DebugLogger& writer = vex::DebugLogger::Instance();
  if (writer.thread_id() != vex::CurrentThreadId()) vex::StopDebugLog();
}

// A second crash while reporting ends the process at once.
bool EnterReport() {
  // The exchange tests and sets in one step, so of two threads that crash together only one goes
  // on to report. The exit of the other ends that report too.
  if (g_crashing.exchange(true)) ::_exit(kCrashExitStatus);
  struct sigaction alarm_action {};
  alarm_action.sa_handler = EndNow;
  // Installed before the alarm is armed: by default SIGALRM would end the process with a signal
  // status instead of 254.
  sigaction(SIGALRM, &alarm_action, nullptr);
  ::alarm(kReportSeconds);
  return true;
}

// Must not return: after a synchronous fault, returning would run the faulting instruction again.
void FatalSignal(int signal_number, siginfo_t* info, void* raw_context) {
  EnterReport();
  auto* context = static_cast<ucontext_t*>(raw_context);
  ReportLine(vex::kLogLevelError, "DefaultHandler - exception caught thread Id=0x%X", vex::CurrentThreadId());
  ReportLine(vex::kLogLevelError, "DefaultHandler - Killing program");
  WriteExceptionReport(*info, *context);
  FlushLog();
  ::_exit(kCrashExitStatus);
}

// Runs as an ordinary call on the terminating thread, not in a signal handler, so there is no
// saved context and the thread captures its own frames.
void Terminate() {
  EnterReport();
  ReportLine(vex::kLogLevelError, "DefaultHandler - unhandled exception on thread Id=0x%X",
             vex::CurrentThreadId());
  if (std::exception_ptr current = std::current_exception()) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    int status = -1;
    // The demangled name is allocated with malloc, hence the std::free below. status starts at -1
    // so that a skipped call counts as a failure; the mangled name, or "unknown" without a type,
    // is then printed.
    char* name = type != nullptr ? abi::__cxa_demangle(type->name(), nullptr, nullptr, &status) : nullptr;
    const char* type_name = status == 0 && name != nullptr ? name : (type != nullptr ? type->name() : "unknown");
    try {
      // An exception_ptr gives no direct access to its object, so rethrowing is the way to reach
      // what(). The catch-all keeps exceptions of other types from leaving the terminate handler.
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      ReportLine(vex::kLogLevelError, "Unhandled exception of type '%s': %s", type_name, e.what());
    } catch (...) {
      ReportLine(vex::kLogLevelError, "Unhandled exception of type '%s'", type_name);
    }
    std::free(name);
  } else {
    ReportLine(vex::kLogLevelError, "Terminate called without an active exception");
  }
  ReportLine(vex::kLogLevelError, "DefaultHandler - Killing program");
  ReportLine(vex::kLogLevelInfo, "------------------Begin Stack Trace------------------");
  StackFrame frames[kMaxExceptionFrames];
  bool more = false;
  const int count = CaptureOwnFrames(frames, kMaxExceptionFrames, &more);
  // The first frame supplies the stack and frame pointers, so an empty capture must skip the trace
  // and leaves just the Begin and End lines.
  if (count > 0) WriteStackTrace(frames[0].sp, frames[0].bp, frames, count, more);
  ReportLine(vex::kLogLevelInfo, "------------------End Stack Trace------------------");
  FlushLog();
  ::_exit(kCrashExitStatus);
}

// Runs again on every reinstall, so it leaves g_previous alone; saving there a second time would
// record these handlers as the previous ones.
void Install() {
  PrepareThreadSignalStack();
  for (int signal_number : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = FatalSignal;
    // SA_ONSTACK makes a stack overflow reportable, since the handler would otherwise need room on
    // the exhausted stack. SA_SIGINFO supplies the fault details and the register context.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
  std::set_terminate(Terminate);
}

void ReinstallHead() {
  if (DefaultHandler* head = DefaultHandler::Head()) head->Reinstall();
}

}  // namespace

// The old handlers must be read before Install replaces them. g_head is published last, so the
// load hook does nothing until the set-up is complete.
DefaultHandler::DefaultHandler() {
  for (int i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], nullptr, &g_previous[i]);
  g_previous_terminate = std::get_terminate();
  Install();
  InstallThreadStackDumper();
  vex::Thread::SetStartHook(PrepareThreadSignalStack);
  CE::SetAfterLoadHook(ReinstallHead);
  g_head.store(this);
}

// g_head and the hooks are cleared before the old handlers return; otherwise a library load in
// between could install these handlers again.
DefaultHandler::~DefaultHandler() {
  g_head.store(nullptr);
  CE::SetAfterLoadHook(nullptr);
  vex::Thread::SetStartHook(nullptr);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &g_previous[i], nullptr);
  std::set_terminate(g_previous_terminate);
}

void DefaultHandler::Reinstall() { Install(); }

DefaultHandler* DefaultHandler::Head() { return g_head.load(); }

void* LoadLibraryAndReinstall(const char* name) {
  // RTLD_NOW resolves undefined functions during the load, so a missing one gives a null handle
  // here instead of a failure at its first call.
  void* handle = ::dlopen(name, RTLD_NOW);
  if (handle != nullptr) ReinstallHead();
  return handle;
}

void PrepareThreadSignalStack() {
  stack_t current{};
  // A thread that already has an alternate stack keeps it, which lets Install call this repeatedly
  // without allocating again.
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_sp != nullptr) return;
  // Each thread's stack stays for the rest of the process: a thread may crash at any time.
  void* memory = std::malloc(kAltStackBytes);
  // The thread then goes on without an alternate stack, and the handlers run on its normal one.
  if (memory == nullptr) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackBytes;
  // Once registered, the block is in use by the kernel and must not be freed; only a failed
  // registration gives it back.
  if (sigaltstack(&stack, nullptr) != 0) std::free(memory);
}

void WriteExceptionReport(const siginfo_t& info, ucontext_t& context) {
  const greg_t* r = context.uc_mcontext.gregs;
  const auto reg = [r](int i) { return static_cast<unsigned long>(r[i]); };
  const auto fault = reinterpret_cast<std::uintptr_t>(info.si_addr);
  const ExceptionCode code = ExceptionForSignal(info.si_signo, info.si_code, fault, reg(REG_RSP));
  const char* name = code.name != nullptr ? code.name : strsignal(info.si_signo);
  ReportLine(vex::kLogLevelInfo, "Exception code: %08X %s", code.code, name);
  // The fault address of a memory fault is the address touched; of others, the instruction.
  const bool memory_fault = info.si_signo == SIGSEGV || info.si_signo == SIGBUS;
  ReportLine(vex::kLogLevelInfo, "Fault address:  %016lX",
             memory_fault ? static_cast<unsigned long>(fault) : reg(REG_RIP));
  ReportLine(vex::kLogLevelInfo, "Registers:\tRAX=%016lX RBX=%016lX RCX=%016lX RDX=%016lX", reg(REG_RAX),
             reg(REG_RBX), reg(REG_RCX), reg(REG_RDX));
  ReportLine(vex::kLogLevelInfo, "\t\tRSI=%016lX RDI=%016lX  RBP=%016lX  RSP=%016lX RIP=%016lX FLG=%08lX",
             reg(REG_RSI), reg(REG_RDI), reg(REG_RBP), reg(REG_RSP), reg(REG_RIP), reg(REG_EFL));
  ReportLine(vex::kLogLevelInfo, "\t\tR8=%016lX R9=%016lX R10=%016lX R11=%016lX", reg(REG_R8), reg(REG_R9),
             reg(REG_R10), reg(REG_R11));
  ReportLine(vex::kLogLevelInfo, "\t\tR12=%016lX R13=%016lX R14=%016lX R15=%016lX", reg(REG_R12),
             reg(REG_R13), reg(REG_R14), reg(REG_R15));
  // Four 16-bit selectors share this word, CS lowest: 0x002B000000000033 prints CS=0033 GS=0000
  // FS=0000 SS=002B.
  const auto segments = static_cast<unsigned long>(r[REG_CSGSFS]);
  ReportLine(vex::kLogLevelInfo, "\t\tCS=%04lX GS=%04lX FS=%04lX SS=%04lX", segments & 0xFFFF,
             (segments >> 16) & 0xFFFF, (segments >> 32) & 0xFFFF, (segments >> 48) & 0xFFFF);
  ReportLine(vex::kLogLevelInfo, "------------------Begin Stack Trace------------------");
  // Being static, the array is shared by all callers. For FatalSignal that works because
  // EnterReport lets only one crash through.
  static StackFrame frames[kMaxExceptionFrames];  // the alternate stack is not the place for 5 KB more
  bool more = false;
  const int count = CaptureFrames(&context, frames, kMaxExceptionFrames, &more);
  WriteStackTrace(reg(REG_RSP), reg(REG_RBP), frames, count, more);
  ReportLine(vex::kLogLevelInfo, "------------------End Stack Trace------------------");
}

}  // namespace service
