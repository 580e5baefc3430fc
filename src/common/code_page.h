// Conversion between narrow text and the service's wide text (UTF-16, char16_t).
//
// Two modes exist. System mode converts through the code set of the process locale
// (the "system ANSI code page"; iconv). Table mode is the Windows-1252 mapping the
// program does itself: bytes 0x80-0x9F map through the Windows-1252 table (the five
// undefined bytes to U+FFFD), every other byte to the code point of the same value; in
// the other direction characters below 256 map to the same byte, the 32 table characters
// back to their bytes, anything else to '?'.
//
// Stateless apart from the code page, which is read once per process. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vex {

enum class CodePageMode { System, Table };

inline constexpr unsigned kCodePageWindows1252 = 1252;
inline constexpr unsigned kCodePageUtf8 = 65001;

// The code page of the process locale (setlocale(LC_ALL, "") then nl_langinfo(CODESET)):
// 65001 for UTF-8, 1252 for CP1252 and ISO-8859-1 style code sets, 20127 for ASCII,
// 0 for any other code set.
unsigned GetACP();

// The name of the locale's code set as iconv knows it ("UTF-8" when the locale gives none).
const std::string& SystemCodeSetName();

// Table mode when GetACP() is 1252, system mode otherwise: the default of operations
// that take or give narrow text.
CodePageMode DefaultNarrowMode();

// Narrow to wide. A failed system conversion (ill-formed input) gives no text.
std::optional<std::u16string> ToWide(std::string_view narrow, CodePageMode mode);

// Wide to narrow. A failed system conversion (unmappable character, unpaired surrogate)
// gives no text. Table mode never fails.
std::optional<std::string> ToNarrow(std::u16string_view wide, CodePageMode mode);

// One Windows-1252 conversion step each way, for callers that convert in place.
char16_t Windows1252ToUnicode(unsigned char byte);
char UnicodeToWindows1252(char16_t ch);

namespace testing {
// Replaces the code page the process reports (0 restores the locale's), so both modes
// can be exercised on one machine. Tests hold a ScopedACPOverride instead.
void OverrideACP(unsigned code_page, const char* code_set_name);

// Overrides the code page while it lives and puts back whatever was there before, so a
// test that fails half-way leaves no override behind.
class ScopedACPOverride {
 public:
  ScopedACPOverride(unsigned code_page, const char* code_set_name);
  ~ScopedACPOverride();
  ScopedACPOverride(const ScopedACPOverride&) = delete;
  ScopedACPOverride& operator=(const ScopedACPOverride&) = delete;

 private:
  bool had_override_ = false;
  unsigned previous_code_page_ = 0;
  std::string previous_code_set_;
};
}  // namespace testing

}  // namespace vex
