// CRC-64 with the CRC-64/XZ parameters (reflected polynomial 0xC96C5795D7870F42, initial
// value all ones, final complement), table driven. Stateless, thread-safe.
#pragma once

#include <cstdint>
#include <span>

namespace vex {

std::uint64_t Crc64(std::span<const std::uint8_t> bytes);

}  // namespace vex
