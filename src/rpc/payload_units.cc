/*
 * Packs bytes in pairs into 16-bit units the caller has already sized; nothing is allocated here.
 */
#include "rpc/payload_units.h"

namespace vex::rpc {

void CopyPayloadUnits(std::span<const std::uint8_t> bytes, std::span<char16_t> units) {
  const std::size_t whole = bytes.size() / 2;
  for (std::size_t i = 0; i < whole; ++i) {
    // Bytes 41 00 42 give 0x0041 here, then 0x0042 from the odd last byte.
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  if (bytes.size() % 2 != 0) units[whole] = static_cast<char16_t>(bytes.back());
}

}  // namespace vex::rpc
