// Sorts the cyclic rotations of a block of up to 4096 bytes, for the Burrows-Wheeler
// form of the block compressor.
//
// Most blocks: only the rotations that are smaller than the rotation one byte further
// on are sorted on their content, grouped by their first two bytes, then each group on
// the next eight bytes at a time, read from the block written out twice; a walk down
// that order then puts every other rotation in its place. UTF-16 text of the first 256
// code points is sorted on its characters alone, as the suffixes of the least rotation
// of its repeating unit: the LMS suffixes on their characters the same way, the others
// induced from them. Text parts within a few dozen bytes, so both are quick. A block
// whose rotations agree for long stretches stops either way after a fixed amount of
// work and is sorted by induced suffix sorting all through, whose time does not depend
// on what the block holds. The order of identical rotations is arbitrary. The caller
// owns the scratch area; one sorter per thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "transcoder/suffix_sort.h"

namespace vex {

class RotationSorter {
 public:
  static constexpr int kMaxSize = 4096;

  // Fills `order[0..n)` with the start positions of the rotations of `block` in
  // ascending order (each rotation compared as n unsigned bytes), 1 <= n <= kMaxSize,
  // and returns the primary index: the row of the rotation that starts at position 1
  // (0 when n is 1).
  //
  // Identical rotations (a block made of whole repeats of a pattern) may come in any
  // order, but the primary index is written into the stream, so the row of rotation 1
  // among its twins is fixed: twins s are ranked by (s + 2^K - 1) mod n, 2^K being the
  // least power of two not below n, as the service has always written them.
  int Sort(std::span<const std::uint8_t> block, std::span<std::uint16_t> order);

  // Wipes what sorting left behind. The scratch area starts out uncleared: every entry
  // is written before it is read.
  void Wipe();

 private:
  struct Entry {
    std::uint64_t key;
    std::uint32_t position;
  };

  bool IsNarrowText(int n) const;
  void SortBySuffixes(int n, std::uint16_t* order, bool narrow_text);
  bool SortInduced(int n, std::uint16_t* order);
  bool SortLmsByWords(int unit);
  bool SortGroupsByWords(const std::uint8_t* bytes, int n, std::uint16_t* order, int pending_count, long budget);
  int PrimaryIndex(int n, const std::uint16_t* order) const;

  std::array<std::uint8_t, 2 * kMaxSize + 16> twice_;  // the block twice, then 16 more bytes
  std::array<Entry, kMaxSize> entries_;
  std::array<std::uint32_t, kMaxSize> pending_;          // groups still to sort: start | end << 16
  std::array<std::uint16_t, kMaxSize> depths_;           // bytes the pending group agrees on
  std::array<std::uint8_t, kMaxSize> ascending_;         // by position
  std::array<std::uint16_t, kMaxSize> other_order_;
  SuffixSorter suffixes_;
  int largest_ = 0;  // the longest block sorted
  bool used_words_ = false;
  bool used_suffixes_ = false;
  std::array<std::uint8_t, 2 * kMaxSize + 8> sequence_;  // what is sorted, twice, and 8 bytes more
  std::array<int, kMaxSize + 1> text_;                  // its least rotation, then a 0
  std::array<int, kMaxSize + 1> suffix_order_;
  std::array<std::uint8_t, 2 * kMaxSize + 32> lyndon_;   // the same as bytes, then zeros
  std::array<std::uint16_t, kMaxSize + 1> lms_;
};

}  // namespace vex
