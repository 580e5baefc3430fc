// UTF-8 <-> UTF-16 conversion by the Unicode reference rules, and the stream converters
// the log writer uses for UTF-8 and UTF-16LE files.
//
// Lenient conversion lets unpaired surrogates pass from UTF-16 to UTF-8 as three-byte
// sequences and turns a decoded value above U+10FFFF (or an encoded surrogate read from
// UTF-8) into U+FFFD; strict conversion stops with an error at each of them. The well-
// formedness test of UTF-8 input follows Unicode's table, except that a lead byte ED is
// not restricted: an encoded surrogate passes it and is then handled as a surrogate.
//
// All functions are stateless and thread-safe; converter objects hold no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vex {

enum class UtfResult { kOk, kSourceExhausted, kTargetExhausted, kSourceIllegal };
enum class UtfMode { kLenient, kStrict };

// Converts as much as fits; on return `src` and `dst` point past what was consumed and
// produced. A sequence cut short by the end of the input leaves `src` at its start and
// answers kSourceExhausted; an ill-formed one leaves `src` at its start and answers
// kSourceIllegal.
UtfResult ConvertUtf8ToUtf16(const unsigned char*& src, const unsigned char* src_end, char16_t*& dst,
                             char16_t* dst_end, UtfMode mode);
UtfResult ConvertUtf16ToUtf8(const char16_t*& src, const char16_t* src_end, unsigned char*& dst,
                             unsigned char* dst_end, UtfMode mode);

// Whole-text conversions that never fail: each ill-formed sequence or unpaired surrogate
// becomes U+FFFD, as the system conversion does without flags. `out` is appended to.
void Utf8ToUtf16Replacing(std::string_view in, std::u16string& out);
void Utf16ToUtf8Replacing(std::u16string_view in, std::string& out);
// The same, answering the converted text.
std::u16string ToUtf16(std::string_view in);
std::string ToUtf8(std::u16string_view in);

// True when `text` holds no unpaired surrogate.
bool IsWellFormedUtf16(std::u16string_view text);

// Results of the stream converters, as a standard conversion facet reports them.
enum class CodeCvtResult { kOk, kPartial, kError, kNoConv };

// UTF-8 file encoding: maximum length 4, lenient rules.
class UTF8StreamCodeCvtFacet {
 public:
  virtual ~UTF8StreamCodeCvtFacet() = default;
  virtual bool always_noconv() const noexcept { return false; }
  virtual int max_length() const noexcept { return 4; }
  virtual int encoding() const noexcept { return 0; }
  // Bytes to units.
  virtual CodeCvtResult in(const char* from, const char* from_end, const char*& from_next, char16_t* to,
                           char16_t* to_end, char16_t*& to_next) const;
  // Units to bytes.
  virtual CodeCvtResult out(const char16_t* from, const char16_t* from_end, const char16_t*& from_next,
                            char* to, char* to_end, char*& to_next) const;
  virtual CodeCvtResult unshift(char* to, char*, char*& to_next) const {
    to_next = to;
    return CodeCvtResult::kNoConv;
  }
  // Converts at most `max` units of [from, from_end) into scratch space and answers how
  // many units that produced (the count is in units, not bytes).
  virtual int length(const char* from, const char* from_end, std::size_t max) const;
};

// Fixed two-byte encodings: maximum length 2, encoding 2.
class UTF16StreamCodeCvtFacetBase {
 public:
  virtual ~UTF16StreamCodeCvtFacetBase() = default;
  virtual bool always_noconv() const noexcept { return false; }
  virtual int max_length() const noexcept { return 2; }
  virtual int encoding() const noexcept { return 2; }
  virtual CodeCvtResult in(const char* from, const char* from_end, const char*& from_next, char16_t* to,
                           char16_t* to_end, char16_t*& to_next) const = 0;
  virtual CodeCvtResult out(const char16_t* from, const char16_t* from_end, const char16_t*& from_next,
                            char* to, char* to_end, char*& to_next) const = 0;
  virtual CodeCvtResult unshift(char* to, char*, char*& to_next) const {
    to_next = to;
    return CodeCvtResult::kNoConv;
  }
  // The smaller of `max` and half the byte count (in units).
  virtual int length(const char* from, const char* from_end, std::size_t max) const;
};

// UTF-16LE: two bytes per unit, low byte first.
class UTF16LEStreamCodeCvtFacet : public UTF16StreamCodeCvtFacetBase {
 public:
  CodeCvtResult in(const char* from, const char* from_end, const char*& from_next, char16_t* to,
                   char16_t* to_end, char16_t*& to_next) const override;
  CodeCvtResult out(const char16_t* from, const char16_t* from_end, const char16_t*& from_next, char* to,
                    char* to_end, char*& to_next) const override;
};

}  // namespace vex
