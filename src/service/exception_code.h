// ExceptionCode: the name a crash report gives a fatal signal — the code and name of the
// exception it stands for (access violation for SIGSEGV, and so on). Pure functions; any
// thread, also inside a signal handler (no allocation).
#pragma once

#include <csignal>
#include <cstdint>

namespace service {

struct ExceptionCode {
  std::uint32_t code = 0;
  const char* name = "";
};

// The exception of a fatal signal with its si_code; `fault` is the faulting address and
// `stack_pointer` the thread's stack pointer at the fault (a fault within a page of it
// is a stack overflow).
ExceptionCode ExceptionForSignal(int signal_number, int signal_code, std::uintptr_t fault,
                                 std::uintptr_t stack_pointer);
// The name of a code of the table; null for another code.
const char* ExceptionName(std::uint32_t code);

}  // namespace service
