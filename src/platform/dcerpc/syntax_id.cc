/*
 * Converts UUIDs between text and fields, and recognises or supplies the fixed syntax identifiers.
 * The two transfer syntaxes are parsed from text on first use and then shared as constants.
 */
#include "platform/dcerpc/syntax_id.h"

#include <cstdio>
#include <cstdlib>

#include "common/hex.h"

namespace vex::rpc {

std::optional<Uuid> Uuid::Parse(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    int hi = HexDigitValue(text[i]);
    int lo = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    if (hi < 0 || lo < 0 || n >= bytes.size()) return std::nullopt;
    bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  // A dash in any other place leaves fewer than 32 digits, so such text fails on an odd digit
  // above or ends here with n below 16.
  if (n != 16) return std::nullopt;
  Uuid u;
  // Text order is most significant byte first, so "8a885d04" gives 0x8a885d04 on any host.
  u.time_low = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
  u.time_mid = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  u.time_hi = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) u.tail[i] = bytes[8 + i];
  return u;
}

std::string Uuid::ToString() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", time_low, time_mid, time_hi,
                tail[0], tail[1], tail[2], tail[3], tail[4], tail[5], tail[6], tail[7]);
  return buf;
}

Uuid UuidConstant(std::string_view text) {
  auto u = Uuid::Parse(text);
  // A malformed constant is a programming error and ends the process.
  if (!u) std::abort();
  return *u;
}

const SyntaxId& NdrTransferSyntax() {
  static const SyntaxId id{UuidConstant("8a885d04-1ceb-11c9-9fe8-08002b104860"), 2, 0};
  return id;
}

const SyntaxId& Ndr64TransferSyntax() {
  static const SyntaxId id{UuidConstant("71710533-beba-4937-8319-b5dbef9ccc36"), 1, 0};
  return id;
}

bool IsFeatureNegotiationSyntax(const SyntaxId& syntax, std::uint8_t* features) {
  // Only the three leading fields decide the match; the caller gets the first tail byte and may
  // pass null.
  if (syntax.uuid.time_low != 0x6cb71c2c || syntax.uuid.time_mid != 0x9812 || syntax.uuid.time_hi != 0x4540) {
    return false;
  }
  if (features != nullptr) *features = syntax.uuid.tail[0];
  return true;
}

}  // namespace vex::rpc
