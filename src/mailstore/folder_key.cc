#include "mailstore/folder_key.h"

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/base64.h"

namespace mailstore {

void AppendFolderKey(const DataBlock* key, std::u16string& out) {
  if (key == nullptr || key->Size() == 0) return;
  out += vex::Base64EncodeWide(key->Bytes(), vex::kBase64NoLineBreaks | vex::kBase64NoFinalBreak);
}

namespace {

// Value of each ASCII character in the alphabet; kSkip for the blanks and line breaks
// that are passed over, kStop for everything else (the "=" padding included).
constexpr std::int8_t kSkip = -1;
constexpr std::int8_t kStop = -2;

constexpr std::array<std::int8_t, 128> MakeValues() {
  std::array<std::int8_t, 128> values{};
  values.fill(kStop);
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  for (char c : {' ', '\t', '\r', '\n'}) values[static_cast<unsigned char>(c)] = kSkip;
  return values;
}

constexpr std::array<std::int8_t, 128> kValues = MakeValues();

template <typename Char>
int Value(Char ch) {
  const auto c = static_cast<std::make_unsigned_t<Char>>(ch);
  return c < kValues.size() ? kValues[c] : kStop;
}

// Keys of a large folder tree are decoded by the thousand, hence a table and whole groups
// of four characters where it can, rather than the general decoder; the rules are the same.
template <typename Char>
std::unique_ptr<DataBlock> Decode(std::basic_string_view<Char> text) {
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t size = 0;
  std::uint32_t bits = 0;
  int count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (count == 0 && text.size() - i >= 4) {
      const int a = Value(text[i]), b = Value(text[i + 1]), c = Value(text[i + 2]), d = Value(text[i + 3]);
      if ((a | b | c | d) < 0) break;
      const auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
      bytes[size] = static_cast<std::uint8_t>(group >> 16);
      bytes[size + 1] = static_cast<std::uint8_t>(group >> 8);
      bytes[size + 2] = static_cast<std::uint8_t>(group);
      size += 3;
      i += 4;
    }
    if (i == text.size()) break;
    const int value = Value(text[i++]);
    if (value == kSkip) continue;
    if (value == kStop) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes[size++] = static_cast<std::uint8_t>(bits >> count);
    }
  }
  bytes.resize(size);
  return std::make_unique<DataBlock>(std::move(bytes));
}

}  // namespace

std::unique_ptr<DataBlock> DecodeFolderKey(std::u16string_view text) { return Decode(text); }

std::unique_ptr<DataBlock> DecodeFolderKey(std::string_view text) { return Decode(text); }

}  // namespace mailstore
