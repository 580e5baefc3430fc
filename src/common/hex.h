// Hexadecimal text of bytes: two digits a byte, high half first, and back. Decoding takes
// digits of either case. Header-only (platform/registry uses it without linking to
// common); stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vex {

enum class HexCase { kUpper, kLower };

// The value of one digit, or -1 when the character is none.
template <class CharT>
constexpr int HexDigitValue(CharT c) {
  if (c >= CharT('0') && c <= CharT('9')) return static_cast<int>(c - CharT('0'));
  if (c >= CharT('a') && c <= CharT('f')) return static_cast<int>(c - CharT('a')) + 10;
  if (c >= CharT('A') && c <= CharT('F')) return static_cast<int>(c - CharT('A')) + 10;
  return -1;
}

// Appends the two digits of one byte to a std::string or std::u16string.
template <class String>
void AppendHexByte(std::uint8_t byte, String& out, HexCase letters = HexCase::kUpper) {
  const char* digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  using CharT = typename String::value_type;
  out.push_back(static_cast<CharT>(digits[byte >> 4]));
  out.push_back(static_cast<CharT>(digits[byte & 0xF]));
}

template <class String>
void AppendHex(std::span<const std::uint8_t> bytes, String& out, HexCase letters = HexCase::kUpper) {
  out.reserve(out.size() + 2 * bytes.size());
  for (std::uint8_t byte : bytes) AppendHexByte(byte, out, letters);
}

inline std::string HexEncode(std::span<const std::uint8_t> bytes, HexCase letters = HexCase::kUpper) {
  std::string out;
  AppendHex(bytes, out, letters);
  return out;
}

// Pairs of digits into `out` (cleared first); false when the count of digits is odd or a
// character is no digit.
inline bool HexDecode(std::string_view digits, std::vector<std::uint8_t>& out) {
  out.clear();
  if (digits.size() % 2 != 0) return false;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = HexDigitValue(digits[i]), low = HexDigitValue(digits[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return true;
}

}  // namespace vex
