/*
 * Converts between file bytes, transcoded 16-bit payload units and readable text. For sending,
 * TextOfFile yields UTF-16 that EncodeDocument turns into units; for a returned payload,
 * DecodeDocument yields UTF-8 that IndentXml can lay out, while HexLines shows the units
 * undecoded. The XML parser is given its own allocation functions, which clear each block before
 * freeing it.
 */
#include "payload.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>

#include "common/byte_stream.h"
#include "common/hex.h"
#include "common/secure_memory.h"
#include "common/utf.h"
#include "rpc/payload_units.h"
#include "transcoder/payload_transcoder.h"

namespace mailstore_cli {
namespace {

// The XML parser's memory holds plain text: every block carries its size in front, so
// that it is wiped before it is freed.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

// Returns a pointer just past the header. A header as long as the strictest alignment keeps that
// pointer aligned for any ordinary type.
void* AllocateWiped(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  return block + kBlockHeader;
}

// Takes only pointers from AllocateWiped: it steps back to the header for the size, and free needs
// that start address.
void FreeWiped(void* data) {
  if (data == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(data) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  vex::SecureZero(data, size);
  std::free(block);
}

// Collects the printed document.
class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(vex::SecretText* out) : out_(out) {}
  void write(const void* data, std::size_t size) override {
    out_->Append(std::string_view(static_cast<const char*>(data), size));
  }

 private:
  // Not owned; it must outlive the writer.
  vex::SecretText* out_;
};

}  // namespace

std::u16string TextOfFile(std::string_view bytes) {
  std::u16string text;
  // Goes through unsigned char because a signed char would never equal 0xFF and would spoil the
  // shifts below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    const bool little = byte(0) == 0xFF;
    text.reserve(bytes.size() / 2);
    // Starts after the mark and drops an odd last byte. The bytes FF FE 41 00 give one unit,
    // 0x0041.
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

// Returns units whatever the outcome, so the caller must look at *status before using them.
std::vector<char16_t> EncodeDocument(std::u16string_view text, int* status) {
  vex::ByteStream payload = vex::EncodeText(text, status);
  const std::span<const std::uint8_t> bytes(payload.Data(), payload.Size());
  std::vector<char16_t> units(vex::rpc::PayloadUnitCount(bytes.size()), u'\0');
  vex::rpc::CopyPayloadUnits(bytes, units);
  return units;
}

bool DecodeDocument(std::span<const char16_t> units, std::string* utf8, int* status) {
  std::u16string text = vex::DecodeText(units.data(), units.size(), status);
  if (*status != vex::kTranscodeOk) return false;
  // One UTF-16 unit needs at most three UTF-8 bytes, so an empty *utf8 does not have to grow and
  // leave plain text behind in freed memory.
  utf8->reserve(text.size() * 3);
  vex::Utf16ToUtf8Replacing(text, *utf8);
  vex::WipeString(text);
  return true;
}

bool IndentXml(std::string_view utf8, vex::SecretText* out) {
  // Must precede the document, so that blocks are allocated and freed by the matching pair.
  pugi::set_memory_management_functions(AllocateWiped, FreeWiped);
  pugi::xml_document document;
  // The default flags drop declarations, comments, doctypes and processing instructions; these
  // keep them in the output.
  constexpr unsigned kParse = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                              pugi::parse_doctype | pugi::parse_pi;
  if (!document.load_buffer(utf8.data(), utf8.size(), kParse, pugi::encoding_utf8)) return false;
  StringWriter writer(out);
  // The flag stops pugixml from adding a declaration; one that was parsed is still printed.
  document.save(writer, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return true;
}

std::string HexLines(std::span<const char16_t> units) {
  std::string out;
  std::size_t count = 0;
  for (char16_t unit : units) {
    // The unit 0x3C41 prints as "413c".
    for (unsigned value : {unit & 0xFFu, (unit >> 8) & 0xFFu}) {
      vex::AppendHexByte(static_cast<std::uint8_t>(value), out, vex::HexCase::kLower);
      if (++count % 32 == 0) out.push_back('\n');
    }
  }
  // Ends a partly filled last line; empty input gives an empty string.
  if (count % 32 != 0) out.push_back('\n');
  return out;
}

}  // namespace mailstore_cli
