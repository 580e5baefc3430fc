// LogArgument: what the log call knows about one argument of a printf-style log call.
//
// The variadic log calls turn each argument into a LogArgument (its real type and raw
// value) for the validator, and into the form handed to the formatter: every integer is
// widened to 64 bits with its own signedness, so that a conversion of any integer size
// reads the value that was passed. Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vex {

enum class LogArgKind : std::uint8_t {
  kSigned,     // any signed integer type, size in `size`
  kUnsigned,   // any unsigned integer type (bool, char16_t included)
  kFloating,   // float, double, long double (passed as double)
  kNarrowText, // char*, const char*
  kWideText,   // char16_t*, const char16_t*
  kPointer,    // any other object pointer
  kNull,       // nullptr
};

struct LogArgument {
  LogArgKind kind = LogArgKind::kNull;
  std::uint8_t size = 0;
  union {
    std::int64_t s;
    std::uint64_t u;
    double d;
    const void* p;
  };
  LogArgument() : s(0) {}
};

namespace log_detail {

template <class T>
inline constexpr bool kIsWideChar = std::is_same_v<std::remove_cv_t<T>, char16_t>;
template <class T>
inline constexpr bool kIsNarrowChar = std::is_same_v<std::remove_cv_t<T>, char>;

template <class T>
LogArgument Describe(T value) {
  LogArgument a;
  if constexpr (std::is_enum_v<T>) {
    return Describe(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    a.kind = LogArgKind::kNull;
    a.size = sizeof(void*);
    a.p = nullptr;
  } else if constexpr (std::is_pointer_v<T>) {
    using Pointee = std::remove_pointer_t<T>;
    static_assert(!std::is_same_v<std::remove_cv_t<Pointee>, wchar_t>,
                  "wide text in this program is char16_t");
    a.size = sizeof(void*);
    a.p = reinterpret_cast<const void*>(value);
    if constexpr (kIsNarrowChar<Pointee>) {
      a.kind = value == nullptr ? LogArgKind::kNull : LogArgKind::kNarrowText;
    } else if constexpr (kIsWideChar<Pointee>) {
      a.kind = value == nullptr ? LogArgKind::kNull : LogArgKind::kWideText;
    } else {
      a.kind = LogArgKind::kPointer;
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    a.kind = LogArgKind::kFloating;
    a.size = sizeof(double);
    a.d = static_cast<double>(value);
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(!std::is_same_v<T, wchar_t>, "wide text in this program is char16_t");
    a.size = sizeof(T);
    if constexpr (std::is_signed_v<T>) {
      a.kind = LogArgKind::kSigned;
      a.s = static_cast<std::int64_t>(value);
    } else {
      a.kind = LogArgKind::kUnsigned;
      a.u = static_cast<std::uint64_t>(value);
    }
  } else {
    static_assert(sizeof(T) == 0, "log call arguments are numbers, pointers or C strings (use c_str())");
  }
  return a;
}

// The value handed to the formatter's variable argument list.
template <class T>
auto Pass(T value) {
  if constexpr (std::is_enum_v<T>) {
    return Pass(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return static_cast<const void*>(nullptr);
  } else if constexpr (std::is_pointer_v<T>) {
    return value;
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(value);
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<long long>(value);
  } else {
    return static_cast<unsigned long long>(value);
  }
}

}  // namespace log_detail
}  // namespace vex
