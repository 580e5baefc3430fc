#include "payload.h"

#include "common/byte_stream.h"
#include "common/hex.h"
#include "common/secure_memory.h"
#include "common/utf.h"
#include "transcoder/payload_transcoder.h"

namespace mailstore_cli {

std::u16string TextOfFile(std::string_view bytes) {
  std::u16string text;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    const bool little = byte(0) == 0xFF;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(little ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1)));
    }
    return text;
  }
  if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) bytes.remove_prefix(3);
  text.reserve(bytes.size());
  vex::Utf8ToUtf16Replacing(bytes, text);
  return text;
}

std::vector<char16_t> EncodeDocument(std::u16string_view text, int* status) {
  vex::ByteStream payload = vex::EncodeText(text, status);
  const std::size_t size = static_cast<std::size_t>(payload.Size());
  std::vector<char16_t> units((size + 1) / 2, u'\0');
  const unsigned char* data = payload.Data();
  for (std::size_t i = 0; i < size; ++i) {
    units[i / 2] = static_cast<char16_t>(units[i / 2] | (data[i] << (i % 2 == 0 ? 0 : 8)));
  }
  return units;
}

bool DecodeDocument(std::span<const char16_t> units, std::string* utf8, int* status) {
  std::u16string text = vex::DecodeText(units.data(), units.size(), status);
  if (*status != vex::kTranscodeOk) return false;
  utf8->reserve(text.size() * 3);
  vex::Utf16ToUtf8Replacing(text, *utf8);
  Wipe(text);
  return true;
}

std::string HexLines(std::span<const char16_t> units) {
  std::string out;
  std::size_t count = 0;
  for (char16_t unit : units) {
    for (unsigned value : {unit & 0xFFu, (unit >> 8) & 0xFFu}) {
      vex::AppendHexByte(static_cast<std::uint8_t>(value), out, vex::HexCase::kLower);
      if (++count % 32 == 0) out.push_back('\n');
    }
  }
  if (count % 32 != 0) out.push_back('\n');
  return out;
}

void Wipe(std::string& text) {
  text.resize(text.capacity());
  vex::SecureZero(text.data(), text.size());
  text.clear();
}

void Wipe(std::u16string& text) {
  text.resize(text.capacity());
  vex::SecureZero(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

}  // namespace mailstore_cli
