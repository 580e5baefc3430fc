/*
 * Checks a printf-style format against the described arguments before anything is formatted, so
 * that a wrong type or a bad pointer yields a report line instead of a crash. Walk parses the
 * format, Classify names what each conversion expects, and CheckArgument compares that with the
 * argument, probing the memory behind texts and %n pointers. The probes read known ranges directly
 * and ask the kernel to copy the rest, which reports a bad address as an error rather than a
 * signal. On failure Validate walks again to build the description and submits it at level 5.
 */
#include "logging/log_validate.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/code_page.h"
#include "common/text_format.h"
#include "logging/log_call.h"

namespace vex {
namespace {

constexpr std::size_t kProbeChunk = 256;
// A text without a terminator this far is taken as it is; the formatter reads on until
// its terminator like any printf.
constexpr std::size_t kProbeLimitBytes = 1 << 20;

// Starts at 1 and drops to 0 for the rest of the process once the system call proves missing or
// forbidden. Relaxed order is enough, since a thread that sees the old value just tries the call
// once more.
std::atomic<int> g_vm_readv_works{1};

// The process id, read once and again in a forked child.
std::atomic<pid_t> g_pid{0};
pid_t OwnPid() {
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    // The static initializer registers the handler once. It clears the id in a forked child; with
    // the parent's id kept, the child would probe the parent's memory instead of its own.
    static const int registered = pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); });
    (void)registered;
    pid = getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// Memory that is readable for as long as the process runs: the loaded segments of the
// program image itself (its read-only data holds the formats and literal texts).
struct Range {
  std::uintptr_t begin, end;
};
// Holds at most 16 segments; an address in a further one is still handled, only through the slower
// kernel probe.
struct ImageRanges {
  Range ranges[16];
  int count = 0;
};

const ImageRanges& ProgramImage() {
  // Built on first use and constant afterwards, so threads read it without a lock.
  static const ImageRanges image = [] {
    ImageRanges r;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
          auto* out = static_cast<ImageRanges*>(data);
          for (int i = 0; i < info->dlpi_phnum && out->count < 16; ++i) {
            const auto& ph = info->dlpi_phdr[i];
            // Only loaded segments with read permission count; other program headers may describe
            // no mapped memory of their own.
            if (ph.p_type != PT_LOAD || (ph.p_flags & PF_R) == 0) continue;
            std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
            // p_filesz leaves out the zero-filled tail of a data segment. Addresses there are not
            // taken as known and go through the probe.
            out->ranges[out->count++] = {begin, begin + ph.p_filesz};
          }
          return 1;  // the program is the first object; libraries may be unloaded
        },
        &r);
    return r;
  }();
  return image;
}

// The end of a range known readable that holds `p`, or 0.
std::uintptr_t KnownReadableEnd(std::uintptr_t p) {
  const ImageRanges& image = ProgramImage();
  for (int i = 0; i < image.count; ++i) {
    if (p >= image.ranges[i].begin && p < image.ranges[i].end) return image.ranges[i].end;
  }
  // The calling thread's stack above the current frame.
  thread_local std::uintptr_t stack_end = [] {
    pthread_attr_t attr;
    // Stays 0 when the stack bounds cannot be read; the range test below then fails and stack
    // addresses are probed as well.
    std::uintptr_t end = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &base, &size) == 0) end = reinterpret_cast<std::uintptr_t>(base) + size;
      pthread_attr_destroy(&attr);
    }
    return end;
  }();
  auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // Addresses below the current frame are left to the probe, because the unused part of the stack
  // need not be mapped.
  if (p >= frame && p < stack_end) return stack_end;
  return 0;
}

// Copies up to `size` bytes from `p`; answers the number of bytes copied before the
// first unreadable one.
std::size_t CopyReadable(const void* p, void* out, std::size_t size) {
  if (size == 0) return 0;
  if (g_vm_readv_works.load(std::memory_order_relaxed)) {
    iovec local{out, size};
    iovec remote{const_cast<void*>(p), size};
    ssize_t n = process_vm_readv(OwnPid(), &local, 1, &remote, 1, 0);
    // A short count is a normal answer: it tells the caller how far the memory could be read.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EFAULT) return 0;
    // Other errors count as unreadable memory but keep the system call in use. ENOSYS and EPERM
    // say nothing about the address, so they lead on to the pipe.
    if (errno != ENOSYS && errno != EPERM) return 0;
    g_vm_readv_works.store(0, std::memory_order_relaxed);
  }
  // Without process_vm_readv: the kernel copies through a pipe and answers EFAULT for
  // memory the process cannot read.
  thread_local int fds[2] = {-1, -1};
  // Each thread opens its own pipe on first use, so bytes of two threads cannot mix. O_NONBLOCK
  // keeps a full or empty pipe from hanging a log call. If no pipe can be opened, the memory
  // counts as unreadable.
  if (fds[0] < 0 && pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    // Stops at the page end, so an unreadable next page does not spoil the bytes before it: an
    // address 4000 bytes into its page gives a first step of at most 96.
    std::size_t step = std::min<std::size_t>(size - done, 4096 - (reinterpret_cast<std::uintptr_t>(p) + done) % 4096);
    ssize_t w = write(fds[1], static_cast<const char*>(p) + done, step);
    if (w <= 0) break;
    // Reading the bytes back fills the output and also empties the pipe for the next step.
    ssize_t r = read(fds[0], static_cast<char*>(out) + done, static_cast<std::size_t>(w));
    if (r != w) break;
    done += static_cast<std::size_t>(w);
  }
  return done;
}

}  // namespace

// A null pointer fails even for size 0, while any other pointer passes with size 0, since there is
// nothing to probe.
bool IsReadableMemory(const void* p, std::size_t size) {
  if (p == nullptr) return false;
  auto at = reinterpret_cast<std::uintptr_t>(p);
  // Comparing with end - at avoids the overflow that at + size could have. A block that runs past
  // the known range is probed from its start.
  if (std::uintptr_t end = KnownReadableEnd(at); end != 0 && size <= end - at) return true;
  unsigned char buffer[16];
  std::size_t done = 0;
  while (done < size) {
    std::size_t step = std::min(size - done, sizeof(buffer));
    if (CopyReadable(static_cast<const unsigned char*>(p) + done, buffer, step) != step) return false;
    done += step;
  }
  return true;
}

// Finds the terminator of a text without risking a fault. The length is in units, not bytes, and
// is written only when the answer is true.
bool IsReadableText(const void* p, std::size_t unit_size, std::size_t* length) {
  if (p == nullptr) return false;
  alignas(8) unsigned char buffer[kProbeChunk];
  auto base = reinterpret_cast<std::uintptr_t>(p);
  std::size_t offset = 0;
  if (std::uintptr_t end = KnownReadableEnd(base); end != 0) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    std::size_t known = end - base;
    // Literals and stack texts are usually settled here without a system call. If the range ends
    // before a terminator, the probe below goes on from the same offset.
    for (; offset + unit_size <= known; offset += unit_size) {
      // A two-byte unit ends the text only when both bytes are zero; the bytes 41 00 of a
      // little-endian wide "A" do not. Comparing single bytes also puts no alignment demand on the
      // text.
      bool zero = unit_size == 1 ? bytes[offset] == 0 : (bytes[offset] == 0 && bytes[offset + 1] == 0);
      if (zero) {
        if (length != nullptr) *length = offset / unit_size;
        return true;
      }
    }
    offset -= offset % unit_size;
  }
  while (offset < kProbeLimitBytes) {
    // Never ask across a page end in one step, so a text that ends just before an
    // unreadable page is still found.
    std::size_t to_page_end = 4096 - (base + offset) % 4096;
    std::size_t want = std::min(kProbeChunk, to_page_end);
    want -= want % unit_size;
    // With one byte left in the page and two-byte units, rounding gives 0. The unit is then asked
    // for whole across the page end, otherwise the loop would not advance.
    if (want == 0) want = unit_size;
    std::size_t got = CopyReadable(reinterpret_cast<const void*>(base + offset), buffer, want);
    got -= got % unit_size;
    for (std::size_t i = 0; i < got; i += unit_size) {
      bool zero = unit_size == 1 ? buffer[i] == 0 : (buffer[i] == 0 && buffer[i + 1] == 0);
      if (zero) {
        // For two-byte units, offset 256 and i 10 give a length of 133.
        if (length != nullptr) *length = (offset + i) / unit_size;
        return true;
      }
    }
    // The copy stopped before a terminator was found, so reading the text to its end would hit
    // unreadable memory.
    if (got < want) return false;
    offset += got;
  }
  // Reached at the probe limit: 1048576 narrow or 524288 wide characters are reported.
  if (length != nullptr) *length = offset / unit_size;
  return true;
}

namespace {

enum class Expect { kChar, kWideChar, kInteger, kFloating, kIntPointer, kPointer, kNarrowText, kWideText };

// What one conversion demands of its argument; type_name is the text that a report line shows for
// it.
struct Conversion {
  Expect expect;
  const char* type_name;
  int size;  // bytes the argument is read in
};

template <class Ch>
std::u16string Widen(const Ch* text, std::size_t length) {
  if constexpr (sizeof(Ch) == 2) {
    return std::u16string(text, length);
  } else {
    // Tries the default code page first and the table second; if both fail the text is left empty,
    // so a report can still be built.
    auto wide = ToWide(std::string_view(text, length), DefaultNarrowMode());
    if (!wide) wide = ToWide(std::string_view(text, length), CodePageMode::Table);
    return wide ? *wide : std::u16string();
  }
}

void AppendAscii(std::u16string& out, const char* text) {
  while (*text != '\0') out.push_back(static_cast<unsigned char>(*text++));
}

void AppendFormatted(std::u16string& out, const char16_t* format, ...) {
  // Holds 255 characters and the terminator, enough for the numbers and pointers formatted here.
  // Longer texts are appended directly by the callers.
  char16_t buffer[256];
  va_list args;
  va_start(args, format);
  std::size_t n = FormatV(buffer, 256, format, args);
  va_end(args);
  out.append(buffer, std::min<std::size_t>(n, 255));
}

// The conversion after the size prefix, or false for a character the walk does not know.
template <class Ch>
bool Classify(Ch c, char prefix, bool wide_format, bool lf, Conversion& out) {
  switch (c) {
    case 'c':
    case 'C': {
      bool wide;
      // A size prefix decides alone. Without one, the lower-case letter takes the format's own
      // width and the upper-case letter the other: %c is wide in a wide format, %C is narrow there
      // and wide in a narrow one.
      if (prefix == 'h') wide = false;
      else if (prefix == 'l') wide = true;
      else wide = (c == 'c') == wide_format;
      out = wide ? Conversion{Expect::kWideChar, "wchar_t", 2} : Conversion{Expect::kChar, "char", 2};
      return true;
    }
    case 'd':
    case 'i':
      if (prefix == 'h') out = {Expect::kInteger, "short int", 2};
      else if (prefix == 'l') out = {Expect::kInteger, "long int", 4};
      else if (prefix == 'I') out = {Expect::kInteger, "__int64", 8};
      else out = {Expect::kInteger, "int", 4};
      return true;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      if (prefix == 'h') out = {Expect::kInteger, "unsigned short int", 2};
      else if (prefix == 'l') out = {Expect::kInteger, "long unsigned int", 4};
      else if (prefix == 'I') out = {Expect::kInteger, "unsigned __int64", 8};
      else out = {Expect::kInteger, "unsigned int", 4};
      return true;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      out = lf ? Conversion{Expect::kFloating, "long double", 8} : Conversion{Expect::kFloating, "double", 8};
      return true;
    case 'n':
      out = {Expect::kIntPointer, "int*", 4};
      return true;
    case 'p':
      out = {Expect::kPointer, "void*", 8};
      return true;
    case 's':
    case 'S': {
      bool wide;
      if (prefix == 'h') wide = false;
      else if (prefix == 'l') wide = true;
      else wide = (c == 's') == wide_format;
      out = wide ? Conversion{Expect::kWideText, "wchar_t*", 8} : Conversion{Expect::kNarrowText, "char*", 8};
      return true;
    }
    default:
      // An unknown letter rejects the whole format: without its size, the place of the arguments
      // after it would be unknown.
      return false;
  }
}

bool IsIntegerLike(const LogArgument& a) {
  // Pointers and texts may be printed as numbers, since only their value is used; a floating
  // argument is refused.
  return a.kind == LogArgKind::kSigned || a.kind == LogArgKind::kUnsigned || a.kind == LogArgKind::kPointer ||
         a.kind == LogArgKind::kNarrowText || a.kind == LogArgKind::kWideText || a.kind == LogArgKind::kNull;
}

bool IsPointerLike(const LogArgument& a) {
  // Integers are left out, because the conversions that use this test read memory at the
  // argument's address.
  return a.kind == LogArgKind::kPointer || a.kind == LogArgKind::kNarrowText || a.kind == LogArgKind::kWideText ||
         a.kind == LogArgKind::kNull;
}

// Checks one argument against its conversion; appends its description when asked.
bool CheckArgument(int position, const Conversion& conv, const LogArgument* arg, std::u16string* describe) {
  if (describe != nullptr) {
    // Builds a head such as "arg[1](int)=", to which the value or an error word is added.
    AppendFormatted(*describe, u"arg[%d](", position);
    AppendAscii(*describe, conv.type_name);
    describe->append(u")=");
  }
  // The format has more conversions than the call has arguments.
  if (arg == nullptr) {
    if (describe != nullptr) describe->append(u"MISSING ");
    return false;
  }
  bool ok = true;
  switch (conv.expect) {
    case Expect::kChar:
    case Expect::kWideChar:
    case Expect::kInteger:
      ok = IsIntegerLike(*arg);
      if (ok && describe != nullptr) {
        if (conv.expect == Expect::kChar) {
          describe->push_back(static_cast<char16_t>(static_cast<unsigned char>(arg->u)));
        } else if (conv.expect == Expect::kWideChar) {
          describe->push_back(static_cast<char16_t>(arg->u));
        } else if (arg->kind == LogArgKind::kSigned) {
          AppendFormatted(*describe, u"%I64d", static_cast<long long>(arg->s));
        } else {
          AppendFormatted(*describe, u"%I64u", static_cast<unsigned long long>(arg->u));
        }
      }
      break;
    case Expect::kFloating:
      ok = arg->kind == LogArgKind::kFloating;
      if (ok && describe != nullptr) AppendFormatted(*describe, u"%g", arg->d);
      break;
    case Expect::kPointer:
      ok = IsIntegerLike(*arg);
      if (ok && describe != nullptr) AppendFormatted(*describe, u"%p", arg->p);
      break;
    case Expect::kIntPointer:
      ok = IsPointerLike(*arg);
      // Null fails here, unlike for %s, because IsReadableMemory refuses it.
      if (ok && !IsReadableMemory(arg->p, sizeof(int))) {
        if (describe != nullptr) AppendFormatted(*describe, u"BAD_PTR(%p) ", arg->p);
        return false;
      }
      if (ok && describe != nullptr) AppendFormatted(*describe, u"%p", arg->p);
      break;
    case Expect::kNarrowText:
    case Expect::kWideText: {
      // Text of the other width is a wrong type: read with the expected width it could
      // run past its own end.
      ok = IsPointerLike(*arg) &&
           !(conv.expect == Expect::kWideText && arg->kind == LogArgKind::kNarrowText) &&
           !(conv.expect == Expect::kNarrowText && arg->kind == LogArgKind::kWideText);
      if (!ok) break;
      // A null text is valid and shown as "null"; only a non-null pointer is probed.
      if (arg->p == nullptr) {
        if (describe != nullptr) describe->append(u"null");
        break;
      }
      std::size_t unit = conv.expect == Expect::kWideText ? 2 : 1;
      std::size_t length = 0;
      if (!IsReadableText(arg->p, unit, &length)) {
        if (describe != nullptr) AppendFormatted(*describe, u"BAD_PTR(%p) ", arg->p);
        return false;
      }
      if (describe != nullptr) {
        // Limits what one text adds to the description; the finished report line is cut to 1023
        // characters anyway.
        length = std::min<std::size_t>(length, 1024);
        if (unit == 2) describe->append(Widen(static_cast<const char16_t*>(arg->p), length));
        else describe->append(Widen(static_cast<const char*>(arg->p), length));
      }
      break;
    }
  }
  // Reached by kind mismatches alone, as bad pointers have returned above. An integer given for %s
  // in a wide format reads "arg[1](wchar_t*)=BAD_TYPE ".
  if (!ok) {
    if (describe != nullptr) describe->append(u"BAD_TYPE ");
    return false;
  }
  if (describe != nullptr) describe->push_back(u' ');
  return true;
}

// Walks the format; answers whether the entry is valid and how many arguments were
// examined, and collects the argument descriptions when `describe` is given.
// With `conversions_only` the arguments are not looked at: only the format's own form.
template <class Ch>
bool Walk(const Ch* format, std::span<const LogArgument> args, std::u16string* describe, int* examined,
          bool conversions_only = false) {
  *examined = 0;
  std::size_t length = 0;
  // A null or unreadable format fails with no argument examined.
  if (!IsReadableText(format, sizeof(Ch), &length)) return false;
  const bool wide_format = sizeof(Ch) == 2;
  std::size_t next = 0;
  auto take = [&](const Conversion& conv) {
    if (conversions_only) return true;
    // Past the last argument this passes null, which CheckArgument reports as missing. Surplus
    // arguments are never looked at, so "%d" with three arguments is valid.
    const LogArgument* arg = next < args.size() ? &args[next] : nullptr;
    ++next;
    // Counts the missing argument too: "%d %d" with one argument gives 2.
    ++*examined;
    return CheckArgument(static_cast<int>(next), conv, arg, describe);
  };
  for (std::size_t i = 0; i < length; ++i) {
    if (format[i] != '%') continue;
    ++i;
    while (i < length && (format[i] == ' ' || format[i] == '#' || format[i] == '+' || format[i] == '-')) ++i;
    while (i < length && ((format[i] >= '0' && format[i] <= '9') || format[i] == '.' || format[i] == '*')) {
      // Each star takes an int of its own before the value, so "%*d" uses two arguments. Skipping
      // it would check every later argument against the wrong conversion.
      if (format[i] == '*' && !take(Conversion{Expect::kInteger, "int", 4})) return false;
      ++i;
    }
    char prefix = 0;
    if (i < length && (format[i] == 'h' || format[i] == 'l')) {
      prefix = static_cast<char>(format[i]);
      ++i;
    } else if (i + 2 < length && format[i] == 'I' && format[i + 1] == '6' && format[i + 2] == '4') {
      prefix = 'I';
      i += 3;
    }
    if (i >= length) return false;  // a lone '%' or a prefix at the end
    Ch c = format[i];
    // "%%" prints a percent sign and takes no argument.
    if (c == '%') continue;
    Conversion conv{};
    // Only "%lf" gets the long double name; an l before e or g does not change the type.
    if (!Classify(c, prefix, wide_format, prefix == 'l' && c == 'f', conv)) return false;
    if (!take(conv)) return false;
  }
  return true;
}

template <class Ch>
std::u16string InvalidLine(int level, const Ch* format, std::span<const LogArgument> args, std::uint32_t event_id,
                           const char16_t* source, bool* valid) {
  // The first walk builds no text, so a valid entry costs no string work. The second repeats it
  // with a description and stops at the same argument, which is therefore the last one shown.
  int examined = 0;
  *valid = Walk(format, args, nullptr, &examined);
  if (*valid) return {};
  std::u16string described;
  Walk(format, args, &described, &examined);
  std::u16string format_text = u"<null>";
  std::size_t length = 0;
  // The format itself may be what failed, so it is probed again before it is copied; "<null>" also
  // stands for an unreadable one.
  if (format != nullptr && IsReadableText(format, sizeof(Ch), &length)) format_text = Widen(format, length);
  std::u16string source_text = u"<null>";
  if (source != nullptr && IsReadableText(source, 2, &length)) source_text.assign(source, length);
  // Empty when the walk failed before any argument, for example at an unknown first conversion.
  if (described.empty()) described = u"<null>";
  char16_t line[1024];
  // Event id 0xEFFF2710 shows as "EventId:10000(0xEFFF2710)": the low 16 bits in decimal, then the
  // whole id.
  std::size_t n = FormatTo(line, 1024,
                           u"Invalid log entry - Level:%d, EventId:%d(0x%08X), Format:%s, User:%s, ArgCount:%d, Args:%s",
                           level, static_cast<int>(event_id & 0xFFFFu), event_id, format_text.c_str(),
                           source_text.c_str(), examined, described.c_str());
  return std::u16string(line, std::min<std::size_t>(n, 1023));
}

template <class Ch>
bool Validate(int level, const Ch* format, std::span<const LogArgument> args, std::uint32_t event_id,
              const char16_t* source) {
  int examined = 0;
  // The usual way out: a valid entry leaves after one walk and without an allocation.
  if (Walk(format, args, nullptr, &examined)) return true;
  bool valid = false;
  std::u16string line = InvalidLine(level, format, args, event_id, source, &valid);
  // Level 5 gets the report past every threshold, whatever the level of the rejected entry.
  // Submitting directly matters: LogMessageW would validate its own format and come back here.
  log_detail::SubmitLine(kLogLevelAlways, 0, line);
  return false;
}

}  // namespace

// Checks only the format's form, so an empty argument list does no harm: "%d" passes and "%y" or a
// lone "%" fails.
bool IsAcceptedLogFormat(const char* format) {
  int examined = 0;
  return Walk(format, {}, nullptr, &examined, true);
}

bool IsAcceptedLogFormat(const char16_t* format) {
  int examined = 0;
  return Walk(format, {}, nullptr, &examined, true);
}

// False means that a report line was submitted in place of the entry; LogNarrow then returns
// without formatting.
bool ValidateLogEntry(int level, const char* format, std::span<const LogArgument> args, std::uint32_t event_id,
                      const char16_t* source) {
  return Validate(level, format, args, event_id, source);
}

bool ValidateLogEntry(int level, const char16_t* format, std::span<const LogArgument> args,
                      std::uint32_t event_id, const char16_t* source) {
  return Validate(level, format, args, event_id, source);
}

// Returns the report without submitting it, or an empty text when the entry is valid.
std::u16string InvalidLogEntryLine(int level, const char* format, std::span<const LogArgument> args,
                                   std::uint32_t event_id, const char16_t* source) {
  bool valid = false;
  return InvalidLine(level, format, args, event_id, source, &valid);
}

std::u16string InvalidLogEntryLine(int level, const char16_t* format, std::span<const LogArgument> args,
                                   std::uint32_t event_id, const char16_t* source) {
  bool valid = false;
  return InvalidLine(level, format, args, event_id, source, &valid);
}

}  // namespace vex
