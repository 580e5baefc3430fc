#include "transcoder/rotation_sort.h"

#include <algorithm>
#include <utility>

namespace vex {

void RotationSorter::Sort(std::span<const std::uint8_t> block, std::span<std::uint16_t> order) {
  const int n = static_cast<int>(block.size());
  std::uint16_t* p = order.data();
  std::uint16_t* rank = rank_.data();
  std::uint16_t* next_rank = next_rank_.data();
  std::uint16_t* shifted = shifted_.data();
  std::uint16_t* bucket = bucket_.data();

  // Round 0: counting sort on the first byte.
  std::array<int, 257> start{};
  for (int i = 0; i < n; ++i) ++start[block[i] + 1];
  for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
  for (int i = 0; i < n; ++i) p[start[block[i]]++] = static_cast<std::uint16_t>(i);
  int classes = 1;
  rank[p[0]] = 0;
  for (int i = 1; i < n; ++i) {
    if (block[p[i]] != block[p[i - 1]]) ++classes;
    rank[p[i]] = static_cast<std::uint16_t>(classes - 1);
  }

  // Round k: the rotations are sorted by their first h bytes; sort them by 2h bytes,
  // keyed by (rank of the first half, rank of the second half). Ordering by the second
  // half is the current order shifted back by h; a stable counting sort on the first
  // half's rank finishes the round.
  for (int h = 1; h < n && classes < n; h <<= 1) {
    for (int i = 0; i < n; ++i) {
      const int s = p[i] - h;
      shifted[i] = static_cast<std::uint16_t>(s < 0 ? s + n : s);
    }
    std::fill(bucket, bucket + classes + 1, 0);
    for (int i = 0; i < n; ++i) ++bucket[rank[shifted[i]] + 1];
    for (int c = 0; c < classes; ++c) bucket[c + 1] = static_cast<std::uint16_t>(bucket[c + 1] + bucket[c]);
    for (int i = 0; i < n; ++i) p[bucket[rank[shifted[i]]]++] = shifted[i];

    classes = 1;
    next_rank[p[0]] = 0;
    for (int i = 1; i < n; ++i) {
      const int a = p[i];
      const int b = p[i - 1];
      const int a2 = a + h < n ? a + h : a + h - n;
      const int b2 = b + h < n ? b + h : b + h - n;
      if (rank[a] != rank[b] || rank[a2] != rank[b2]) ++classes;
      next_rank[a] = static_cast<std::uint16_t>(classes - 1);
    }
    std::swap(rank, next_rank);
  }
}

}  // namespace vex
