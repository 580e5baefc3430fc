// The printf-style formatter of the service, over narrow (char) and wide (char16_t) text.
//
// Conversions, flags, width and precision are those of printf. `%s` takes text of the
// format's own width and `%S` text of the other width (so in a wide format `%s` is a
// char16_t string and `%S` a char string); `%hs`/`%hc` always take narrow text and
// `%ls`/`%lc`/`%ws`/`%wc` always wide text; `%c` and `%C` follow `%s` and `%S`. Size
// prefixes: h, hh, l, ll, L, j, z, t, I, I32 and I64 (a 64-bit argument). Text of the
// other width is converted in the default narrow mode. A null text prints "(null)".
// `%n` consumes its argument and stores nothing.
//
// The output is cut to `capacity - 1` units and always zero-terminated (when capacity is
// at least 1); the result is the number of units the whole text has, as vsnprintf
// answers. Stateless and thread-safe.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace vex {

std::size_t FormatV(char* out, std::size_t capacity, const char* format, va_list args);
std::size_t FormatV(char16_t* out, std::size_t capacity, const char16_t* format, va_list args);

std::size_t FormatTo(char* out, std::size_t capacity, const char* format, ...);
std::size_t FormatTo(char16_t* out, std::size_t capacity, const char16_t* format, ...);

}  // namespace vex
