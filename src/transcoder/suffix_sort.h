// Sorts the suffixes of a string of small integers by induced sorting, in time linear in
// its length whatever it holds: the rotation sort of the block compressor runs on it.
// The string ends with a 0 found nowhere else. The scratch area belongs to the sorter;
// one sorter per thread.
#pragma once

#include <array>
#include <cstdint>

namespace vex {

class SuffixSorter {
 public:
  static constexpr int kMaxLength = 4097;  // a block and the closing 0

  // Fills sa[0..n) with the start positions of the suffixes of s[0..n) in ascending
  // order. 1 <= n <= kMaxLength, s[n - 1] == 0 and no other entry is 0, every entry is
  // below `alphabet` (at most 257). sa must not overlap s.
  void Sort(const int* s, int n, int alphabet, int* sa);

  // The same in two steps, for a caller that sorts the LMS suffixes (an S suffix, one
  // smaller than the suffix a position further on, right after an L suffix, one that
  // is not) its own way: FindLms lists them in text order and returns their count;
  // InduceFromLms, given them in ascending order, places every other suffix. Both take
  // the same s and n, with no sorting in between.
  int FindLms(const int* s, int n, std::uint16_t* lms);
  void InduceFromLms(const int* s, int n, int alphabet, const std::uint16_t* sorted_lms, int lms_count, int* sa);

  // Wipes what sorting strings of up to n entries left behind. The scratch area starts
  // out uncleared: every entry is written before it is read.
  void Wipe(int n);

 private:
  void SortLevel(const int* s, int* sa, int n, int alphabet, std::uint8_t* types, int* buckets);

  // Each level of the recursion takes its types and buckets after the level above's:
  // the levels' lengths at least halve, and a level's alphabet is at most its length.
  std::array<std::uint8_t, 2 * kMaxLength> types_;
  std::array<int, 2 * 257 + 2 * kMaxLength> buckets_;  // per level: counts, then the working bucket edges
};

}  // namespace vex
