/*
 * Translates a signal number and its si_code into an exception code, and finds the name by a
 * linear search of a constant table. Of joins the two steps, so most cases only choose a code. The
 * names are string literals: they need no freeing and stay valid for the whole run.
 */
#include "service/exception_code.h"

#include <cstring>

namespace service {
namespace {

struct Named {
  std::uint32_t code;
  const char* name;
};

// A code without a row here gets a null name from Of, so a code added to the switch below needs a
// row as well.
constexpr Named kNames[] = {
    {0x80000001, "GUARD_PAGE"},
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC0000008, "INVALID_HANDLE"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
};

// An abort has no exception of its own: it is the fatal application exit.
constexpr std::uint32_t kFatalAppExit = 0x40000015;
constexpr std::uintptr_t kPage = 4096;

ExceptionCode Of(std::uint32_t code) { return {code, ExceptionName(code)}; }

}  // namespace

const char* ExceptionName(std::uint32_t code) {
  for (const Named& n : kNames) {
    if (n.code == code) return n.name;
  }
  return nullptr;
}

ExceptionCode ExceptionForSignal(int signal_number, int signal_code, std::uintptr_t fault,
                                 std::uintptr_t stack_pointer) {
  switch (signal_number) {
    case SIGSEGV: {
      // Adding the page on either side avoids a subtraction that could wrap below zero. With a
      // stack pointer of 0x7000, faults from 0x6000 to 0x7FFF count as stack overflow, while
      // 0x5FFF and 0x8000 are access violations.
      const bool near_stack = fault + kPage >= stack_pointer && fault < stack_pointer + kPage;
      return Of(near_stack ? 0xC00000FD : 0xC0000005);
    }
    case SIGBUS:
      return Of(signal_code == BUS_ADRALN ? 0x80000002 : 0xC0000006);
    case SIGFPE:
      switch (signal_code) {
        case FPE_INTDIV: return Of(0xC0000094);
        case FPE_INTOVF: return Of(0xC0000095);
        case FPE_FLTDIV: return Of(0xC000008E);
        case FPE_FLTOVF: return Of(0xC0000091);
        case FPE_FLTUND: return Of(0xC0000093);
        case FPE_FLTRES: return Of(0xC000008F);
        case FPE_FLTSUB: return Of(0xC000008C);
        // Also takes si_codes not listed above, such as that of a SIGFPE sent by kill.
        default: return Of(0xC0000090);
      }
    case SIGILL:
      return Of(signal_code == ILL_PRVOPC || signal_code == ILL_PRVREG ? 0xC0000096 : 0xC000001D);
    case SIGTRAP:
      return Of(signal_code == TRAP_TRACE ? 0x80000004 : 0x80000003);
    case SIGABRT:
      // Named directly, because kFatalAppExit has no row in kNames.
      return {kFatalAppExit, "ABORT"};
    default:
      return {0xC0000025, ExceptionName(0xC0000025)};
  }
}

}  // namespace service
