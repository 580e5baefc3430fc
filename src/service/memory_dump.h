// Memory dumps of crash reports and stack dumps: readable-memory probing, the stack
// window around a thread's stack and frame pointers, and the dump lines themselves.
// Reading goes through process_vm_readv on the own process, so an unmapped or protected
// address is an error answer, never a second fault. Any thread, also a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/log_level.h"

namespace service {

// Copies up to `length` bytes from `address` into `out`; answers how many leading bytes
// were readable.
std::size_t ReadMemory(std::uintptr_t address, void* out, std::size_t length);

struct MemoryRange {
  std::uintptr_t address = 0;
  std::size_t length = 0;
};

// The stack window of a thread: with both pointers rounded down to 16 bytes, from the
// stack pointer for (frame - stack + 512) bytes, at least 1024 and at most 4096; and 512
// bytes from the frame pointer when it lies outside that window (length 0 otherwise).
struct StackWindow {
  MemoryRange stack;
  MemoryRange frame;
};
StackWindow StackWindowFor(std::uintptr_t stack_pointer, std::uintptr_t frame_pointer);

// Writes "Memory dump %016lX, length %d" (length rounded down to 16 bytes) and one line per
// 16 bytes: address, sixteen hex bytes, and the bytes as characters between asterisks
// (non-printable as "."). Bytes that cannot be read stay "??" and the dump ends with the
// line that holds the first of them. `bytes`, when given, holds a copy taken earlier of
// the range (`readable` bytes of it valid) instead of reading the memory now.
void WriteMemoryDump(int level, std::uintptr_t address, std::size_t length, const std::uint8_t* bytes = nullptr,
                     std::size_t readable = 0);

// One dump line into `line` (at least 96 bytes): `count` of the 16 bytes at `data` known.
void FormatDumpLine(char* line, std::uintptr_t address, const std::uint8_t* data, std::size_t count);

}  // namespace service
