/*
 * Computes a 64-bit checksum one byte at a time from a table built at compile time.
 */
#include "common/crc64.h"

#include <array>

namespace vex {
namespace {

constexpr std::array<std::uint64_t, 256> MakeTable() {
  std::array<std::uint64_t, 256> table{};
  for (std::uint64_t i = 0; i < 256; ++i) {
    std::uint64_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xC96C5795D7870F42ULL : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr auto kTable = MakeTable();

}  // namespace

std::uint64_t Crc64(std::span<const std::uint8_t> bytes) {
  // Starting from all ones makes leading zero bytes count. Empty input gives 0, as the final
  // complement undoes the start value.
  std::uint64_t crc = ~0ULL;
  for (std::uint8_t b : bytes) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace vex
