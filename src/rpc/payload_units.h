// The 16-bit units that carry a payload's bytes across the RPC interface: low byte first,
// and for an odd number of bytes a last unit padded with a zero byte, so that every byte
// reaches the other side (the decoder ignores the pad). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vex::rpc {

// ⌈bytes ÷ 2⌉.
constexpr std::size_t PayloadUnitCount(std::size_t bytes) { return bytes / 2 + bytes % 2; }

// Writes the bytes into the first PayloadUnitCount(bytes.size()) units of `units`, which
// must hold that many.
void CopyPayloadUnits(std::span<const std::uint8_t> bytes, std::span<char16_t> units);

}  // namespace vex::rpc
