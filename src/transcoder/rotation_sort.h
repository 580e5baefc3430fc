// Sorts the cyclic rotations of a block of up to 4096 bytes, for the Burrows-Wheeler
// form of the block compressor.
//
// Prefix doubling with counting sorts: O(n log n) whatever the block holds, so a block
// that repeats a short pattern costs no more than a few times an ordinary one. The order
// of identical rotations is unspecified (the transform does not depend on it). The
// caller owns the scratch area; one sorter per thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vex {

class RotationSorter {
 public:
  static constexpr int kMaxSize = 4096;

  // Fills `order[0..n)` with the start positions of the rotations of `block` in
  // ascending order (each rotation compared as n unsigned bytes). 1 <= n <= kMaxSize.
  void Sort(std::span<const std::uint8_t> block, std::span<std::uint16_t> order);

 private:
  std::array<std::uint16_t, kMaxSize> rank_{};
  std::array<std::uint16_t, kMaxSize> next_rank_{};
  std::array<std::uint16_t, kMaxSize> shifted_{};
  std::array<std::uint16_t, kMaxSize + 1> bucket_{};
};

}  // namespace vex
