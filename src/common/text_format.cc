/*
 * Formats printf-style text into a narrow or a UTF-16 buffer with one set of templates. The public
 * functions lead to FormatImpl, which copies plain runs, has ParseSpec read each conversion and
 * hands the result to a writer that takes the matching argument. All output passes through a Sink,
 * which stores what fits and counts everything, so the answer is the full length even when the
 * text is cut. Arguments are taken strictly in format order, so each conversion must consume
 * exactly what the caller passed.
 */
#include "common/text_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "common/code_page.h"
#include "common/secure_memory.h"

namespace vex {
namespace {

// Bounded output. count_ goes on past limit_, so it measures the whole result while out_ receives
// only the first limit_ characters.
template <typename CharT>
class Sink {
 public:
  // One place is held back for the terminator: capacity 6 stores at most 5 characters, and
  // capacity 1 only the terminating zero. A null buffer or a capacity of 0 turns the sink into a
  // pure counter.
  Sink(CharT* out, std::size_t capacity)
      : out_(capacity == 0 ? nullptr : out), limit_(capacity == 0 || out == nullptr ? 0 : capacity - 1) {}

  void Put(CharT c) {
    if (count_ < limit_) out_[count_] = c;
    ++count_;
  }
  void Put(const CharT* text, std::size_t n) {
    if (count_ < limit_) {
      // With limit_ 5 and count_ 3, a text of 4 has room for 2: two characters are copied and
      // count_ becomes 7, which blocks later writes.
      std::size_t room = limit_ - count_;
      std::memcpy(out_ + count_, text, (n < room ? n : room) * sizeof(CharT));
    }
    count_ += n;
  }
  void Fill(CharT c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) Put(c);
  }
  // Narrow ASCII text (numbers) into the sink.
  void PutAscii(const char* text, std::size_t n) {
    if constexpr (std::is_same_v<CharT, char>) {
      Put(text, n);
    } else {
      // Going through unsigned char keeps a negative char from being sign-extended into a large
      // code unit.
      for (std::size_t i = 0; i < n; ++i) Put(static_cast<CharT>(static_cast<unsigned char>(text[i])));
    }
  }
  std::size_t Finish() {
    // The zero goes after the last stored character, or at limit_ when the text was cut. The
    // answer leaves the terminator out.
    if (out_ != nullptr) out_[count_ < limit_ ? count_ : limit_] = CharT(0);
    return count_;
  }

 private:
  CharT* out_;
  std::size_t limit_;
  std::size_t count_ = 0;
};

// One parsed conversion. A width of 0 asks for no padding; a precision of -1 means none was given,
// which differs from 0.
struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
  enum class Size { kNone, kChar, kShort, kLong, kLongLong, kLongDouble, kSize, kMax, kPtrDiff, kWide } size =
      Size::kNone;
};

template <typename CharT>
void Pad(Sink<CharT>& sink, std::size_t length, const Spec& spec, CharT pad) {
  // Width is a minimum: text as long or longer gets no padding and is never cut. The sign is
  // tested first because the cast would turn a negative width into a huge one.
  if (spec.width > 0 && static_cast<std::size_t>(spec.width) > length) {
    sink.Fill(pad, static_cast<std::size_t>(spec.width) - length);
  }
}

template <typename CharT, typename TextT>
void PutText(Sink<CharT>& sink, const TextT* text, std::size_t length, const Spec& spec) {
  if (!spec.left) Pad(sink, length, spec, CharT(' '));
  if constexpr (std::is_same_v<CharT, TextT>) {
    sink.Put(text, length);
  } else {
    // A plain cast for each character, with no code page involved; text that needs conversion is
    // converted in FormatString first.
    for (std::size_t i = 0; i < length; ++i) sink.Put(static_cast<CharT>(text[i]));
  }
  if (spec.left) Pad(sink, length, spec, CharT(' '));
}

template <typename T>
std::size_t Length(const T* text, int precision) {
  // The bound is tested before the character is read, so with a precision of 4 an array of four
  // characters needs no terminator.
  std::size_t n = 0;
  while ((precision < 0 || n < static_cast<std::size_t>(precision)) && text[n] != T(0)) ++n;
  return n;
}

// Writes text of either width into a sink of the given width.
template <typename CharT, typename ArgT>
void FormatString(Sink<CharT>& sink, const ArgT* text, const Spec& spec) {
  if (text == nullptr) {
    static const char kNull[] = "(null)";
    std::size_t n = (spec.precision >= 0 && spec.precision < 6) ? static_cast<std::size_t>(spec.precision) : 6;
    if constexpr (std::is_same_v<CharT, char>) {
      PutText(sink, kNull, n, spec);
    } else {
      char16_t wide[6];
      for (int i = 0; i < 6; ++i) wide[i] = static_cast<char16_t>(kNull[i]);
      PutText(sink, wide, n, spec);
    }
    return;
  }
  if constexpr (std::is_same_v<CharT, ArgT>) {
    // Same width on both sides: the argument is copied directly, and the precision limits how far
    // it is read.
    PutText(sink, text, Length(text, spec.precision), spec);
  } else if constexpr (std::is_same_v<CharT, char>) {
    // The argument is converted whole, up to its zero, so here it must be terminated even when a
    // precision is given. The precision then limits the converted characters, not those of the
    // argument.
    auto narrow = ToNarrow(std::u16string_view(text, Length(text, -1)), DefaultNarrowMode());
    // Text that cannot be converted counts as empty, and the field still gets its padding.
    std::string value = narrow ? std::move(*narrow) : std::string();
    std::size_t n = value.size();
    if (spec.precision >= 0 && n > static_cast<std::size_t>(spec.precision)) n = spec.precision;
    PutText(sink, value.data(), n, spec);
    // The argument may be a secret, so the converted copy is wiped once it has been written.
    SecureZero(value.data(), value.size());
  } else {
    auto wide = ToWide(std::string_view(text, Length(text, -1)), DefaultNarrowMode());
    std::u16string value = wide ? std::move(*wide) : std::u16string();
    std::size_t n = value.size();
    if (spec.precision >= 0 && n > static_cast<std::size_t>(spec.precision)) n = spec.precision;
    PutText(sink, value.data(), n, spec);
    SecureZero(value.data(), value.size() * sizeof(char16_t));
  }
}

template <typename CharT>
void FormatChar(Sink<CharT>& sink, unsigned value, bool wide_arg, const Spec& spec) {
  CharT c;
  if constexpr (std::is_same_v<CharT, char>) {
    if (wide_arg) {
      // A single unit may become several narrow bytes, or none when it has no narrow form, so the
      // result is written as text with its own length.
      char16_t w = static_cast<char16_t>(value);
      auto narrow = ToNarrow(std::u16string_view(&w, 1), DefaultNarrowMode());
      std::string text = narrow ? *narrow : std::string();
      PutText(sink, text.data(), text.size(), spec);
      return;
    }
    c = static_cast<char>(value);
  } else {
    if (!wide_arg) {
      char n = static_cast<char>(value);
      auto wide = ToWide(std::string_view(&n, 1), DefaultNarrowMode());
      std::u16string text = wide ? *wide : std::u16string();
      PutText(sink, text.data(), text.size(), spec);
      return;
    }
    c = static_cast<CharT>(value);
  }
  // The length is given as 1 rather than measured, so a zero character is written and counted too.
  PutText(sink, &c, 1, spec);
}

template <typename CharT>
void FormatInteger(Sink<CharT>& sink, std::uint64_t magnitude, bool negative, int base, bool upper,
                   bool is_signed, const Spec& spec) {
  // Digits are collected from the lowest up and written in reverse below. Base 8 needs the most,
  // 22 for 64 bits, so the array is ample.
  char digits[72];
  int n = 0;
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Zero with an explicit precision of 0 prints no digits at all, as in C; a sign or padding may
  // still appear.
  if (!(magnitude == 0 && spec.precision == 0)) {
    do {
      digits[n++] = alphabet[magnitude % static_cast<unsigned>(base)];
      magnitude /= static_cast<unsigned>(base);
    } while (magnitude != 0);
  }
  const bool value_zero = n == 0 || (n == 1 && digits[0] == '0');
  char prefix[3];
  int prefix_len = 0;
  if (is_signed) {
    if (negative) {
      prefix[prefix_len++] = '-';
    } else if (spec.plus) {
      prefix[prefix_len++] = '+';
    } else if (spec.space) {
      prefix[prefix_len++] = ' ';
    }
  }
  // The precision is a minimum number of digits: "%.5d" of 42 has n = 2 and gets 3 zeros, giving
  // "00042".
  int precision_zeros = spec.precision > n ? spec.precision - n : 0;
  if (spec.alt) {
    if (base == 16 && !value_zero) {
      prefix[prefix_len++] = '0';
      prefix[prefix_len++] = upper ? 'X' : 'x';
    } else if (base == 8 && precision_zeros == 0 && (n == 0 || digits[n - 1] != '0')) {
      precision_zeros = 1;
    }
  }
  std::size_t body = static_cast<std::size_t>(prefix_len + precision_zeros + n);
  // A '-' flag or a precision overrides the '0' flag, and the field is then filled with spaces.
  const bool zero_pad = spec.zero && !spec.left && spec.precision < 0;
  if (!spec.left && !zero_pad) Pad(sink, body, spec, CharT(' '));
  // Spaces go before the sign or "0x", zeros after it: "%06d" of -42 has a body of 3, so "-" is
  // followed by three zeros and "42", giving "-00042".
  sink.PutAscii(prefix, static_cast<std::size_t>(prefix_len));
  if (zero_pad) Pad(sink, body, spec, CharT('0'));
  sink.Fill(CharT('0'), static_cast<std::size_t>(precision_zeros));
  for (int i = n - 1; i >= 0; --i) sink.Put(static_cast<CharT>(digits[i]));
  if (spec.left) Pad(sink, body, spec, CharT(' '));
}

// Floating point and pointers go through the C library, in the C locale's form.
template <typename CharT>
void FormatWithLibc(Sink<CharT>& sink, const char* spec_text, bool long_double, long double ld, double d,
                    const void* p, bool pointer) {
  // The first try uses the stack. snprintf answers the full length even when it cuts, so a longer
  // result can be sized exactly and formatted a second time.
  char small[128];
  int n;
  if (pointer) {
    n = std::snprintf(small, sizeof(small), spec_text, p);
  } else if (long_double) {
    n = std::snprintf(small, sizeof(small), spec_text, ld);
  } else {
    n = std::snprintf(small, sizeof(small), spec_text, d);
  }
  // A failure of the C library adds nothing to the output; formatting goes on with the next part.
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof(small)) {
    sink.PutAscii(small, static_cast<std::size_t>(n));
    return;
  }
  // The extra character is for snprintf's terminator: "%f" of 1e300 has 301 digits, a point and 6
  // decimals, so n is 308 and the buffer 309.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  if (pointer) {
    std::snprintf(big.data(), big.size(), spec_text, p);
  } else if (long_double) {
    std::snprintf(big.data(), big.size(), spec_text, ld);
  } else {
    std::snprintf(big.data(), big.size(), spec_text, d);
  }
  sink.PutAscii(big.data(), static_cast<std::size_t>(n));
}

// The parser: flags, width, precision and size prefix of one conversion, from just after
// its '%'; `p` ends on the conversion character. A '*' takes its int argument.
template <typename CharT>
Spec ParseSpec(const CharT*& p, va_list* args) {
  Spec spec;
  // Flags may come in any order and repeat. A '0' is a flag only here; after the first other digit
  // it belongs to the width.
  for (;; ++p) {
    if (*p == CharT('-')) {
      spec.left = true;
    } else if (*p == CharT('+')) {
      spec.plus = true;
    } else if (*p == CharT(' ')) {
      spec.space = true;
    } else if (*p == CharT('#')) {
      spec.alt = true;
    } else if (*p == CharT('0')) {
      spec.zero = true;
    } else {
      break;
    }
  }
  if (*p == CharT('*')) {
    spec.width = va_arg(*args, int);
    // A negative width argument means '-' with its magnitude. INT32_MIN has no positive
    // counterpart in an int, so it becomes 0.
    if (spec.width < 0) {
      spec.left = true;
      spec.width = spec.width == INT32_MIN ? 0 : -spec.width;
    }
    ++p;
  } else {
    while (*p >= CharT('0') && *p <= CharT('9')) {
      // Digits beyond the bound are skipped but still consumed. The value stays at 999999 or
      // below, so the multiplication cannot overflow an int.
      if (spec.width < 100000) spec.width = spec.width * 10 + (*p - CharT('0'));
      ++p;
    }
  }
  if (*p == CharT('.')) {
    ++p;
    // A '.' with no digits after it means a precision of 0, not a missing one.
    spec.precision = 0;
    if (*p == CharT('*')) {
      spec.precision = va_arg(*args, int);
      // A negative precision argument counts as none given.
      if (spec.precision < 0) spec.precision = -1;
      ++p;
    } else {
      while (*p >= CharT('0') && *p <= CharT('9')) {
        if (spec.precision < 100000) spec.precision = spec.precision * 10 + (*p - CharT('0'));
        ++p;
      }
    }
  }
  using Size = Spec::Size;
  switch (*p) {
    case CharT('h'):
      ++p;
      spec.size = Size::kShort;
      if (*p == CharT('h')) {
        ++p;
        spec.size = Size::kChar;
      }
      break;
    case CharT('l'):
      ++p;
      spec.size = Size::kLong;
      if (*p == CharT('l')) {
        ++p;
        spec.size = Size::kLongLong;
      }
      break;
    case CharT('w'):
      ++p;
      spec.size = Size::kWide;
      break;
    case CharT('L'):
      ++p;
      spec.size = Size::kLongDouble;
      break;
    case CharT('j'):
      ++p;
      spec.size = Size::kMax;
      break;
    case CharT('z'):
      ++p;
      spec.size = Size::kSize;
      break;
    case CharT('t'):
      ++p;
      spec.size = Size::kPtrDiff;
      break;
    case CharT('I'):
      // The comparisons stop at the first mismatch, so a format that ends right after 'I' is not
      // read past its terminator.
      if (p[1] == CharT('6') && p[2] == CharT('4')) {
        p += 3;
        spec.size = Size::kLongLong;
      } else if (p[1] == CharT('3') && p[2] == CharT('2')) {
        // I32 leaves size at kNone, so the argument is read as a plain int or unsigned.
        p += 3;
      } else {
        ++p;
        // A bare 'I' is handled like 'z': an argument as wide as size_t.
        spec.size = Size::kSize;
      }
      break;
    default:
      break;
  }
  return spec;
}

// The writers, one per conversion; each takes its argument.

template <typename CharT>
void WriteSigned(Sink<CharT>& sink, const Spec& spec, va_list* args) {
  using Size = Spec::Size;
  std::int64_t v;
  switch (spec.size) {
    case Size::kChar:
      // Small integers arrive promoted to int, so they are read as int and then narrowed: "%hhd"
      // of 300 prints 44.
      v = static_cast<signed char>(va_arg(*args, int));
      break;
    case Size::kShort:
      v = static_cast<short>(va_arg(*args, int));
      break;
    case Size::kLong:
      v = va_arg(*args, long);
      break;
    case Size::kLongLong:
      v = va_arg(*args, long long);
      break;
    case Size::kSize:
    case Size::kPtrDiff:
      v = va_arg(*args, std::ptrdiff_t);
      break;
    case Size::kMax:
      v = va_arg(*args, std::intmax_t);
      break;
    // Prefixes with no meaning for integers, such as 'w' and 'L', also end here and read an int.
    default:
      v = va_arg(*args, int);
      break;
  }
  // Negating in unsigned arithmetic is defined for the lowest value too: INT64_MIN gives 2 to the
  // power of 63, where -v would overflow.
  std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  FormatInteger(sink, magnitude, v < 0, 10, false, true, spec);
}

// %u, %o, %x and %X.
template <typename CharT>
void WriteUnsigned(Sink<CharT>& sink, const Spec& spec, CharT conv, va_list* args) {
  using Size = Spec::Size;
  std::uint64_t v;
  switch (spec.size) {
    case Size::kChar:
      // Narrowing drops the higher bits of the promoted argument: "%hhu" of -1 prints 255.
      v = static_cast<unsigned char>(va_arg(*args, unsigned));
      break;
    case Size::kShort:
      v = static_cast<unsigned short>(va_arg(*args, unsigned));
      break;
    case Size::kLong:
      v = va_arg(*args, unsigned long);
      break;
    case Size::kLongLong:
      v = va_arg(*args, unsigned long long);
      break;
    case Size::kSize:
    case Size::kPtrDiff:
      v = va_arg(*args, std::size_t);
      break;
    case Size::kMax:
      v = va_arg(*args, std::uintmax_t);
      break;
    default:
      v = va_arg(*args, unsigned);
      break;
  }
  int base = conv == CharT('u') ? 10 : conv == CharT('o') ? 8 : 16;
  FormatInteger(sink, v, false, base, conv == CharT('X'), false, spec);
}

// Whether %c/%C or %s/%S takes a wide argument: the format's own width for the small
// letter, the other for the capital, unless a size prefix says.
template <typename CharT>
bool TakesWide(const Spec& spec, bool small_letter) {
  constexpr bool kWideFormat = std::is_same_v<CharT, char16_t>;
  if (spec.size == Spec::Size::kShort) return false;
  if (spec.size == Spec::Size::kLong || spec.size == Spec::Size::kWide) return true;
  // In a narrow format "%S" compares false with false and takes wide text, and "%s" takes narrow;
  // in a wide format the two swap.
  return small_letter == kWideFormat;
}

template <typename CharT>
void WriteCharacter(Sink<CharT>& sink, const Spec& spec, CharT conv, va_list* args) {
  // Narrow and wide characters are both promoted to int when passed, so one va_arg type serves
  // both, and the flag tells how to read the value.
  FormatChar(sink, static_cast<unsigned>(va_arg(*args, int)), TakesWide<CharT>(spec, conv == CharT('c')),
             spec);
}

template <typename CharT>
void WriteText(Sink<CharT>& sink, const Spec& spec, CharT conv, va_list* args) {
  if (TakesWide<CharT>(spec, conv == CharT('s'))) {
    // The pointer type chosen here decides in FormatString whether the text is copied or
    // converted.
    FormatString(sink, va_arg(*args, const char16_t*), spec);
  } else {
    FormatString(sink, va_arg(*args, const char*), spec);
  }
}

// Floating point and %p, through the C library with the same flags, width and precision.
template <typename CharT>
void WriteThroughLibc(Sink<CharT>& sink, const Spec& spec, CharT conv, va_list* args) {
  // Room for the longest case: '%', five flags, two ten-digit numbers with a point between, 'L',
  // the letter and the zero make 30 characters.
  char text[64];
  int t = 0;
  text[t++] = '%';
  if (spec.left) text[t++] = '-';
  if (spec.plus) text[t++] = '+';
  if (spec.space) text[t++] = ' ';
  if (spec.alt) text[t++] = '#';
  if (spec.zero) text[t++] = '0';
  t += std::snprintf(text + t, sizeof(text) - static_cast<std::size_t>(t), "%d", spec.width);
  if (spec.precision >= 0) {
    t += std::snprintf(text + t, sizeof(text) - static_cast<std::size_t>(t), ".%d", spec.precision);
  }
  const bool long_double = spec.size == Spec::Size::kLongDouble;
  // Only 'L' is passed on, since it changes the argument's type; "%lf" and "%f" both take a
  // double.
  if (long_double) text[t++] = 'L';
  text[t++] = static_cast<char>(conv);
  text[t] = '\0';
  // Just one argument is taken, with the type the conversion calls for; the unused parameters get
  // zero or null.
  if (conv == CharT('p')) {
    FormatWithLibc(sink, text, false, 0, 0, va_arg(*args, const void*), true);
  } else if (long_double) {
    FormatWithLibc(sink, text, true, va_arg(*args, long double), 0, nullptr, false);
  } else {
    FormatWithLibc(sink, text, false, 0, va_arg(*args, double), nullptr, false);
  }
}

template <typename CharT>
std::size_t FormatImpl(CharT* out, std::size_t capacity, const CharT* format, va_list caller_args) {
  Sink<CharT> sink(out, capacity);
  // A null format gives an empty string and the answer 0.
  if (format == nullptr) return sink.Finish();
  va_list args;
  // The work is done on a copy, so the caller's list is not advanced. A local va_list also gives
  // &args the right type where va_list is an array type, which as a parameter would have become a
  // pointer.
  va_copy(args, caller_args);
  const CharT* p = format;
  while (*p != CharT(0)) {
    if (*p != CharT('%')) {
      // Plain text up to the next '%' or the end goes out as one block.
      const CharT* start = p;
      while (*p != CharT(0) && *p != CharT('%')) ++p;
      sink.Put(start, static_cast<std::size_t>(p - start));
      continue;
    }
    // Remembered so that an unfinished or unknown conversion can be copied from its '%' on.
    const CharT* spec_start = p;
    ++p;
    const Spec spec = ParseSpec(p, &args);
    const CharT conv = *p;
    if (conv == CharT(0)) {
      // A lone '%' at the end is copied as it stands.
      sink.Put(spec_start, static_cast<std::size_t>(p - spec_start));
      break;
    }
    ++p;
    switch (conv) {
      // Flags and width are ignored here: "%5%" writes a single '%'.
      case CharT('%'):
        sink.Put(CharT('%'));
        break;
      case CharT('d'):
      case CharT('i'):
        WriteSigned(sink, spec, &args);
        break;
      case CharT('u'):
      case CharT('o'):
      case CharT('x'):
      case CharT('X'):
        WriteUnsigned(sink, spec, conv, &args);
        break;
      case CharT('c'):
      case CharT('C'):
        WriteCharacter(sink, spec, conv, &args);
        break;
      case CharT('s'):
      case CharT('S'):
        WriteText(sink, spec, conv, &args);
        break;
      case CharT('e'):
      case CharT('E'):
      case CharT('f'):
      case CharT('F'):
      case CharT('g'):
      case CharT('G'):
      case CharT('a'):
      case CharT('A'):
      case CharT('p'):
        WriteThroughLibc(sink, spec, conv, &args);
        break;
      // The pointer is taken so that later arguments stay in step, but nothing is stored through
      // it and nothing is printed.
      case CharT('n'):
        (void)va_arg(args, void*);
        break;
      // No argument is taken beyond those a '*' used, so "%y" prints "%y" and the next conversion
      // gets the next argument.
      default:
        // An unknown conversion is copied as it stands.
        sink.Put(spec_start, static_cast<std::size_t>(p - spec_start));
        break;
    }
  }
  va_end(args);
  return sink.Finish();
}

}  // namespace

// The caller may use args again after this call, since FormatImpl walks its own copy.
std::size_t FormatV(char* out, std::size_t capacity, const char* format, va_list args) {
  return FormatImpl(out, capacity, format, args);
}

std::size_t FormatV(char16_t* out, std::size_t capacity, const char16_t* format, va_list args) {
  return FormatImpl(out, capacity, format, args);
}

// With a capacity above 0, an answer of capacity or more means the text was cut: "%d" of 12345
// into 4 characters stores "123" and answers 5.
std::size_t FormatTo(char* out, std::size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::size_t n = FormatV(out, capacity, format, args);
  va_end(args);
  return n;
}

// The format is wide here, so an unprefixed "%s" expects a char16_t string and "%S" a char string.
std::size_t FormatTo(char16_t* out, std::size_t capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::size_t n = FormatV(out, capacity, format, args);
  va_end(args);
  return n;
}

}  // namespace vex
