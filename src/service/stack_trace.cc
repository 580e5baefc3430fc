/*
 * Walks a stack with libunwind into an array the caller supplies and later turns that array into
 * report lines. Both capture functions only set up a cursor and share one walk loop, which stores
 * addresses and raw stack words. Module, symbol and line are looked up at print time, so capturing
 * needs no symbol engine. Writing a trace refreshes the engine's module list once, before the
 * first frame is printed.
 */
#include "service/stack_trace.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <cstring>
#include <string>

#include "service/memory_dump.h"
#include "service/report_line.h"
#include "service/symbolizer.h"

namespace service {
namespace {

constexpr char kFrameName[] = "PrintThreadCallStackFrame";

// The result points into `path`, so it is valid only while that string lives unchanged. Without a
// slash the whole path is the name.
const char* BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// The frame the cursor stands on is stored first, so callers position it beforehand. A step result
// of 0 (outermost frame) or below (error) ends the walk and keeps what was captured.
int Walk(unw_cursor_t& cursor, StackFrame* frames, int max, bool* more) {
  int count = 0;
  *more = false;
  for (;;) {
    unw_word_t ip = 0, sp = 0, bp = 0;
    unw_get_reg(&cursor, UNW_REG_IP, &ip);
    unw_get_reg(&cursor, UNW_REG_SP, &sp);
    unw_get_reg(&cursor, UNW_X86_64_RBP, &bp);
    if (ip == 0) break;
    // Tested only once a further frame is known to exist, so a stack of exactly `max` frames
    // leaves `more` false.
    if (count == max) {
      *more = true;
      break;
    }
    StackFrame& f = frames[count++];
    f.pc = ip;
    f.sp = sp;
    f.bp = bp;
    // Words that ReadMemory does not fill stay 0.
    std::memset(f.words, 0, sizeof(f.words));
    ReadMemory(sp, f.words, sizeof(f.words));
    if (unw_step(&cursor) <= 0) break;
  }
  return count;
}

}  // namespace

int CaptureFrames(ucontext_t* context, StackFrame* frames, int max, bool* more) {
  unw_cursor_t cursor;
  if (unw_init_local2(&cursor, reinterpret_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) != 0) {
    *more = false;
    return 0;
  }
  return Walk(cursor, frames, max, more);
}

int CaptureOwnFrames(StackFrame* frames, int max, bool* more) {
  unw_context_t context;
  unw_cursor_t cursor;
  // The cursor starts in this function; the single step moves it to the caller, which becomes
  // frames[0].
  if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0 || unw_step(&cursor) <= 0) {
    *more = false;
    return 0;
  }
  return Walk(cursor, frames, max, more);
}

void PrintThreadCallStackFrame(const StackFrame& frame, bool return_address) {
  Symbolizer* engine = Symbolizer::Get();
  CodeLocation where;
  // Without an engine `where` keeps its defaults, so only the address line and the "No module"
  // line are written.
  if (engine != nullptr) where = engine->Describe(frame.pc, return_address);
  ReportLine(
      vex::kLogLevelInfo,
      "PC Address: %016lX, Relative Address: %016lX, RSP=%016lX RBP=%016lX, Parameters (1-4):(0x%016lX "
      "0x%016lX 0x%016lX 0x%016lX)",
      frame.pc, where.module_known ? frame.pc - where.module_base : 0UL, frame.sp, frame.bp, frame.words[0],
      frame.words[1], frame.words[2], frame.words[3]);
  if (!where.module_known) {
    ReportLine(vex::kLogLevelInfo, "[%s] No module holds the address %016lX", kFrameName, frame.pc);
    return;
  }
  ReportLine(vex::kLogLevelInfo, "%s - Module Name: %s", kFrameName, BaseName(where.module_path));
  if (!where.symbol.empty())
    ReportLine(vex::kLogLevelInfo, "%s - Symbol Information: %s", kFrameName, where.symbol.c_str());
  if (!where.source_file.empty()) {
    ReportLine(vex::kLogLevelInfo, "%s - Source File: %s, line %04d", kFrameName, BaseName(where.source_file),
               where.line);
  }
}

void WriteStackTrace(std::uintptr_t sp, std::uintptr_t bp, const StackFrame* frames, int count, bool more,
                     const std::uint8_t* window, std::size_t readable) {
  // The mutex is recursive because WriteThreadCallStack already holds it when it calls this.
  std::lock_guard lock(TraceLock());
  ReportLine(vex::kLogLevelInfo, "Stack Frame Context: RSP=%016lX  RBP=%016lX", sp, bp);
  const StackWindow w = StackWindowFor(sp, bp);
  WriteMemoryDump(vex::kLogLevelInfo, w.stack.address, w.stack.length, window, readable);
  if (w.frame.length > 0) WriteMemoryDump(vex::kLogLevelInfo, w.frame.address, w.frame.length);
  if (Symbolizer* engine = Symbolizer::Get()) engine->Refresh();
  for (int i = 0; i < count; ++i) PrintThreadCallStackFrame(frames[i], i > 0);
  if (more) ReportLine(vex::kLogLevelInfo, "Quitting StackWalkDump after %d iterations", count);
}

}  // namespace service
