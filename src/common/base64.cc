/*
 * Converts bytes to Base64 text and back, for narrow and UTF-16 strings through shared templates.
 * Encoding breaks the text into lines with CR LF as the flags direct; decoding skips whitespace
 * and stops at the first other character outside the alphabet, '=' included.
 */
#include "common/base64.h"

namespace vex {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Gives 60 characters a line. It must stay a multiple of 3, or '=' padding would appear inside the
// text.
constexpr std::size_t kLineBytes = 45;

int Value(char32_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a') + 26;
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0') + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

template <typename Text>
void Encode(std::span<const std::uint8_t> bytes, unsigned flags, Text& out) {
  const std::size_t lines = (bytes.size() + kLineBytes - 1) / kLineBytes;
  // Room for the text with every line break: 46 bytes need 64 characters plus two breaks, 68 in
  // all.
  out.reserve((bytes.size() + 2) / 3 * 4 + lines * 2);
  for (std::size_t line = 0; line < lines; ++line) {
    const std::size_t begin = line * kLineBytes;
    const std::size_t end = begin + kLineBytes < bytes.size() ? begin + kLineBytes : bytes.size();
    for (std::size_t i = begin; i < end; i += 3) {
      const std::size_t n = end - i < 3 ? end - i : 3;
      // The bytes 4D 61 form 4D6100, split into 19, 22 and 4, and come out as "TWE=".
      std::uint32_t group = std::uint32_t(bytes[i]) << 16;
      if (n > 1) group |= std::uint32_t(bytes[i + 1]) << 8;
      if (n > 2) group |= bytes[i + 2];
      out.push_back(kAlphabet[(group >> 18) & 63]);
      out.push_back(kAlphabet[(group >> 12) & 63]);
      out.push_back(n > 1 ? kAlphabet[(group >> 6) & 63] : '=');
      out.push_back(n > 2 ? kAlphabet[group & 63] : '=');
    }
    const bool last = line + 1 == lines;
    // The flags are independent: kBase64NoLineBreaks alone still leaves a break at the end. Empty
    // input has no lines, so it gets none.
    const bool newline = last ? (flags & kBase64NoFinalBreak) == 0 : (flags & kBase64NoLineBreaks) == 0;
    if (newline) {
      out.push_back('\r');
      out.push_back('\n');
    }
  }
}

template <typename Char>
bool Decode(std::basic_string_view<Char> text, std::vector<std::uint8_t>& out) {
  std::uint32_t bits = 0;
  int count = 0;
  for (Char ch : text) {
    const auto c = static_cast<char32_t>(ch);
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    const int v = Value(c);
    if (v < 0) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    // Appends to out without clearing it. "TWE=" supplies 18 bits: two bytes are stored and the 2
    // spare bits dropped.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return true;
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes, unsigned flags) {
  std::string out;
  Encode(bytes, flags, out);
  return out;
}

std::u16string Base64EncodeWide(std::span<const std::uint8_t> bytes, unsigned flags) {
  std::u16string out;
  Encode(bytes, flags, out);
  return out;
}

bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& out) { return Decode(text, out); }

bool Base64Decode(std::u16string_view text, std::vector<std::uint8_t>& out) { return Decode(text, out); }

}  // namespace vex
