/*
 * Converts text between narrow bytes and UTF-16 by one of three routes: the built-in table, the
 * UTF-8 helpers or iconv. ToWide and ToNarrow use the table when the mode asks for it; otherwise
 * Current supplies the code page, and any page but UTF-8 goes to iconv under the code set's own
 * name. Current prefers an override to the locale, which is read once, on the first call without
 * an override. Each conversion works on its own copy of that setting, so an override changed on
 * another thread cannot mix two code sets in one result.
 */
#include "common/code_page.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "common/ascii.h"
#include "common/secure_memory.h"
#include "common/utf.h"

namespace vex {
namespace {

constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

struct CodePageInfo {
  unsigned code_page = kCodePageUtf8;
  std::string code_set = "UTF-8";
};

// Makes spellings comparable: "utf-8" becomes "UTF8" and "ANSI_X3.4-1968" becomes "ANSIX3.41968",
// the dot staying. Only the comparisons in ReadLocale use the result; code_set keeps the spelling
// that iconv is given.
std::string Normalise(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    out += AsciiUpper(c);
  }
  return out;
}

CodePageInfo ReadLocale() {
  CodePageInfo info;
  // The environment's code set is read without changing the process locale, so that
  // number formatting elsewhere keeps the C locale.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  // The environment may name a locale that is not installed. If this second attempt fails too, the
  // UTF-8 defaults of CodePageInfo stand.
  if (loc == static_cast<locale_t>(0)) loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (loc != static_cast<locale_t>(0)) {
    const char* name = nl_langinfo_l(CODESET, loc);
    if (name != nullptr && *name != '\0') info.code_set = name;
    freelocale(loc);
  }
  const std::string n = Normalise(info.code_set);
  if (n == "UTF8") {
    info.code_page = kCodePageUtf8;
  } else if (n == "CP1252" || n == "WINDOWS1252" || n == "ISO88591" || n == "ISO885915" || n == "LATIN1") {
    // code_set keeps the real name, so system mode still converts ISO-8859-1 as such; the page
    // number 1252 only makes table mode the default.
    info.code_page = kCodePageWindows1252;
  } else if (n == "ANSIX3.41968" || n == "ASCII" || n == "USASCII") {
    // The C locale's ASCII is taken as UTF-8, the code set of every other part of a
    // current Linux system; otherwise any non-ASCII setting would fail to convert.
    info.code_page = kCodePageUtf8;
    info.code_set = "UTF-8";
  } else {
    info.code_page = 0;
  }
  return info;
}

std::mutex g_override_mutex;
bool g_overridden = false;
CodePageInfo g_override;

CodePageInfo Current() {
  {
    std::lock_guard lock(g_override_mutex);
    if (g_overridden) return g_override;
  }
  static const CodePageInfo info = ReadLocale();
  return info;
}

// iconv conversion that, like the system conversion with no flags, puts a replacement
// for each unit it cannot convert instead of failing.
template <typename Out>
bool IconvConvert(const char* to, const char* from, const char* in, size_t in_bytes, std::string_view replacement,
                  size_t in_unit, Out& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char buffer[1024];
  char* src = const_cast<char*>(in);
  size_t left = in_bytes;
  bool ok = true;
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof(buffer);
    size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (errno == EILSEQ || errno == EINVAL) {
      out.append(replacement.data(), replacement.size());
      // Skipping a whole input unit (1 byte for narrow text, 2 for UTF-16LE) keeps the source
      // aligned for the next round. A cut-off tail, reported as EINVAL, is replaced the same way,
      // and min keeps the skip inside the input.
      size_t skip = std::min(left, in_unit);
      src += skip;
      left -= skip;
      continue;
    }
    ok = false;
    break;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  iconv_close(cd);
  SecureZero(buffer, sizeof(buffer));
  return ok;
}

// Byte sink used with IconvConvert for UTF-16LE output.
struct WideSink {
  std::u16string* text;
  std::string pending;
  // Output arrives as bytes, so an odd last byte waits in pending for its partner: 3 bytes give
  // one character and leave 1 behind. The low byte comes first, so AC 20 becomes U+20AC.
  void append(const char* data, size_t size) {
    pending.append(data, size);
    size_t whole = pending.size() / 2 * 2;
    for (size_t i = 0; i < whole; i += 2) {
      text->push_back(static_cast<char16_t>(static_cast<unsigned char>(pending[i]) |
                                            (static_cast<unsigned char>(pending[i + 1]) << 8)));
    }
    SecureZero(pending.data(), whole);
    pending.erase(0, whole);
  }
};

}  // namespace

unsigned GetACP() { return Current().code_page; }

const std::string& SystemCodeSetName() {
  // Current returns a temporary, so the name is kept per thread; the next call on the same thread
  // overwrites the text behind the returned reference.
  thread_local std::string name;
  name = Current().code_set;
  return name;
}

CodePageMode DefaultNarrowMode() {
  return GetACP() == kCodePageWindows1252 ? CodePageMode::Table : CodePageMode::System;
}

char16_t Windows1252ToUnicode(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kWindows1252High[byte - 0x80];
  return byte;
}

char UnicodeToWindows1252(char16_t ch) {
  // Tested before the table, so U+0085 becomes byte 0x85 although that byte reads back as U+2026.
  // The euro sign U+20AC matches entry 0 and gives 0x80; U+FFFD stands in the table five times and
  // gives the first match, 0x81.
  if (ch < 256) return static_cast<char>(ch);
  for (int i = 0; i < 32; ++i) {
    if (kWindows1252High[i] == ch) return static_cast<char>(0x80 + i);
  }
  return '?';
}

std::optional<std::u16string> ToWide(std::string_view narrow, CodePageMode mode) {
  // Every result is reserved at its largest size up front, so no partly filled buffer
  // is ever freed unwiped by a reallocation.
  std::u16string out;
  out.reserve(narrow.size());
  if (mode == CodePageMode::Table) {
    for (unsigned char c : narrow) out.push_back(Windows1252ToUnicode(c));
    return out;
  }
  const CodePageInfo info = Current();
  if (info.code_page == kCodePageUtf8) {
    Utf8ToUtf16Replacing(narrow, out);
    return out;
  }
  WideSink sink{&out, {}};
  if (!IconvConvert("UTF-16LE", info.code_set.c_str(), narrow.data(), narrow.size(), "\xFD\xFF", 1, sink)) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> ToNarrow(std::u16string_view wide, CodePageMode mode) {
  std::string out;
  out.reserve(wide.size() * 4);
  if (mode == CodePageMode::Table) {
    for (char16_t c : wide) out.push_back(UnicodeToWindows1252(c));
    return out;
  }
  const CodePageInfo info = Current();
  if (info.code_page == kCodePageUtf8) {
    Utf16ToUtf8Replacing(wide, out);
    return out;
  }
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  for (char16_t c : wide) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  bool ok = IconvConvert(info.code_set.c_str(), "UTF-16LE", bytes.data(), bytes.size(), "?", 2, out);
  // Wiped before the result is checked, so a failed conversion clears it too.
  SecureZero(bytes.data(), bytes.size());
  if (!ok) return std::nullopt;
  return out;
}

void testing::OverrideACP(unsigned code_page, const char* code_set_name) {
  std::lock_guard lock(g_override_mutex);
  g_overridden = code_page != 0;
  g_override.code_page = code_page;
  g_override.code_set = code_set_name != nullptr ? code_set_name : "UTF-8";
}

testing::ScopedACPOverride::ScopedACPOverride(unsigned code_page, const char* code_set_name) {
  {
    std::lock_guard lock(g_override_mutex);
    had_override_ = g_overridden;
    previous_code_page_ = g_override.code_page;
    previous_code_set_ = g_override.code_set;
  }
  // Called after the block above has released the mutex, because OverrideACP locks it again and
  // std::mutex is not recursive.
  OverrideACP(code_page, code_set_name);
}

testing::ScopedACPOverride::~ScopedACPOverride() {
  if (had_override_) {
    OverrideACP(previous_code_page_, previous_code_set_.c_str());
  } else {
    OverrideACP(0, nullptr);
  }
}

}  // namespace vex
