// ValidateLogEntry: the check a log call makes before anything is formatted.
//
// The format is walked conversion by conversion (flags, width and precision, the size
// prefixes h, l and I64, then the conversion); every argument is checked against its
// conversion and every text or %n pointer is probed for readability without touching
// the memory directly. A bad entry is reported once as an "Invalid log entry" line at
// level 5 and the entry itself is not logged. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "logging/log_argument.h"

namespace vex {

// True when the entry may be formatted. `source` may be null.
bool ValidateLogEntry(int level, const char* format, std::span<const LogArgument> args, std::uint32_t event_id,
                      const char16_t* source);
bool ValidateLogEntry(int level, const char16_t* format, std::span<const LogArgument> args,
                      std::uint32_t event_id, const char16_t* source);

// True when the validator accepts the format's own form (every conversion known, none
// cut off), whatever the arguments. The test of the tree's format literals uses it.
bool IsAcceptedLogFormat(const char* format);
bool IsAcceptedLogFormat(const char16_t* format);

// The "Invalid log entry" line for an entry, or empty when the entry is valid.
std::u16string InvalidLogEntryLine(int level, const char* format, std::span<const LogArgument> args,
                                   std::uint32_t event_id, const char16_t* source);
std::u16string InvalidLogEntryLine(int level, const char16_t* format, std::span<const LogArgument> args,
                                   std::uint32_t event_id, const char16_t* source);

// Readability probes that never fault: true when `size` bytes at `p` can be read, or
// when a text of units of `unit_size` bytes at `p` ends within readable memory (its
// length in units is stored in `length`).
bool IsReadableMemory(const void* p, std::size_t size);
bool IsReadableText(const void* p, std::size_t unit_size, std::size_t* length);

}  // namespace vex
