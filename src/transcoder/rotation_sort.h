// Sorts the cyclic rotations of a block of up to 4096 bytes, for the Burrows-Wheeler
// form of the block compressor.
//
// A counting sort on the first two bytes, then prefix doubling that only revisits the
// groups of rotations not yet told apart: O(n log n) whatever the block holds, so a block
// that repeats a pattern costs no more than a few times an ordinary one, and text, whose
// rotations mostly part within a few dozen bytes, drops out of the work early. The caller
// owns the scratch area; one sorter per thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vex {

class RotationSorter {
 public:
  static constexpr int kMaxSize = 4096;

  // Fills `order[0..n)` with the start positions of the rotations of `block` in
  // ascending order (each rotation compared as n unsigned bytes), 1 <= n <= kMaxSize,
  // and returns the primary index: the row of the rotation that starts at position 1
  // (0 when n is 1).
  //
  // Identical rotations (a block made of a repeated pattern) may come in any order, but
  // the primary index is written into the stream, so the row of rotation 1 among its
  // twins is fixed: twins s are ranked by (s + 2^K - 1) mod n, with 2^K the least power
  // of two not below n, as the service has always written them.
  int Sort(std::span<const std::uint8_t> block, std::span<std::uint16_t> order);

 private:
  int PrimaryAmongTwins(int n);

  std::array<std::uint16_t, kMaxSize> other_order_{};
  std::array<std::uint16_t, kMaxSize> rank_{};       // by position: first row of its group
  std::array<std::uint16_t, kMaxSize> next_slot_{};  // by row: next free row of the group
  std::array<std::uint8_t, kMaxSize + 1> head_{};    // by row: the row starts a group
  std::array<std::uint8_t, kMaxSize + 1> new_head_{};
  std::array<std::uint8_t, kMaxSize> single_{};      // by position: alone in its group
};

}  // namespace vex
