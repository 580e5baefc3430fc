/*
 * Keeps one process-wide hook pointer and formats lines for it. Both variadic calls hand their
 * arguments to a single helper, which loads the hook before formatting, so a call without a hook
 * costs one atomic load.
 */
#include "common/log_hook.h"

#include <atomic>
#include <cstdarg>

#include "common/secure_memory.h"
#include "common/text_format.h"

namespace vex {
namespace {

std::atomic<LogHook> g_hook{nullptr};

void Emit(int level, std::uint32_t event_id, const char16_t* format, va_list args) {
  LogHook hook = g_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return;
  char16_t line[1024];
  std::size_t n = FormatV(line, 1024, format, args);
  // A count of 1023 or more is cut to 1023, so the view stays inside the buffer.
  hook(level, event_id, std::u16string_view(line, n < 1023 ? n : 1023));
  // The hook's view points into this buffer, so it must copy what it keeps.
  SecureZero(line, sizeof(line));
}

}  // namespace

void SetLogHook(LogHook hook) noexcept { g_hook.store(hook, std::memory_order_release); }

LogHook GetLogHook() noexcept { return g_hook.load(std::memory_order_acquire); }

void CommonLog(int level, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(level, 0, format, args);
  va_end(args);
}

void CommonLogEvent(int level, std::uint32_t event_id, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(level, event_id, format, args);
  va_end(args);
}

}  // namespace vex
