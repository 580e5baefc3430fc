// Text helpers of the hive store: strict conversion between UTF-8 and UTF-16, and the
// comparison of key and value names without regard to case.
//
// Names compare by the simple upper-case mapping of their code points (ASCII, Latin-1,
// Latin Extended-A, Greek, Cyrillic and the full-width Latin letters), the way the
// Windows registry compares them; other characters compare as they are. The spelling
// of a name is never changed. Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// Ill-formed input (bad UTF-8, encoded surrogates, unpaired surrogates) gives no text.
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);
std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16);

// Little-endian UTF-16 bytes to UTF-16 units; an odd trailing byte is dropped.
std::u16string Utf16LeBytesToUnits(std::span<const uint8_t> bytes);
// UTF-16 units to little-endian bytes, with a terminating zero unit when asked for.
std::vector<uint8_t> UnitsToUtf16LeBytes(std::u16string_view units, bool terminate);

// Offset of the first byte that does not begin a well-formed UTF-8 sequence, or npos.
std::size_t FindInvalidUtf8(std::string_view text);

// The upper-case form of one code point used for name comparison.
char32_t FoldCodePoint(char32_t c);

// <0, 0, >0 like strcmp, comparing the folded code points of two UTF-8 names.
int CompareNames(std::string_view a, std::string_view b);
inline bool NamesEqual(std::string_view a, std::string_view b) { return CompareNames(a, b) == 0; }

// Strict weak order for maps and sets of names; lookups take any string_view.
struct NameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return CompareNames(a, b) < 0; }
};

// Number of UTF-16 units a UTF-8 text needs (the text must be well formed).
std::size_t Utf16Length(std::string_view utf8);

}  // namespace platform::registry
