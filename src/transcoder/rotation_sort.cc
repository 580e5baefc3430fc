#include "transcoder/rotation_sort.h"

#include <algorithm>
#include <utility>

namespace vex {

int RotationSorter::Sort(std::span<const std::uint8_t> block, std::span<std::uint16_t> order) {
  const int n = static_cast<int>(block.size());
  const std::uint8_t* b = block.data();
  if (n == 1) {
    order[0] = 0;
    return 0;
  }
  std::uint16_t* p = order.data();
  std::uint16_t* q = other_order_.data();
  std::uint16_t* rank = rank_.data();
  std::uint16_t* next_slot = next_slot_.data();
  std::uint8_t* head = head_.data();
  std::uint8_t* new_head = new_head_.data();
  std::uint8_t* single = single_.data();

  // Counting sorts on the second byte, then (stably) on the first: the rotations ordered
  // by their first two bytes, positions ascending within a group.
  std::array<int, 257> count{};
  for (int i = 0; i < n; ++i) ++count[b[i] + 1];
  for (int c = 0; c < 256; ++c) count[c + 1] += count[c];
  std::array<int, 256> slot;
  std::copy_n(count.begin(), 256, slot.begin());
  for (int i = 1; i <= n; ++i) q[slot[b[i == n ? 0 : i]]++] = static_cast<std::uint16_t>(i - 1);
  std::copy_n(count.begin(), 256, slot.begin());
  for (int i = 0; i < n; ++i) p[slot[b[q[i]]]++] = q[i];

  int unsorted = 0;
  {
    int group = 0;
    int previous_key = -1;
    for (int i = 0; i < n; ++i) {
      const int s = p[i];
      const int key = (b[s] << 8) | b[s + 1 == n ? 0 : s + 1];
      head[i] = key != previous_key;
      if (head[i]) group = i;
      previous_key = key;
      rank[s] = static_cast<std::uint16_t>(group);
    }
    head[n] = 1;
    for (int i = 0; i < n; ++i) {
      const bool alone = head[i] && head[i + 1];
      single[p[i]] = alone;
      q[i] = p[i];
      unsorted += !alone;
    }
  }

  // Round h: the rotations are grouped by their first h bytes, and rank[s] is the first
  // row of s's group. Walking the order and stepping back h bytes lists the rotations by
  // the group of their second half; dealing them out to the rows of their own group
  // sorts each group by 2h bytes. Rotations alone in their group keep their row in both
  // order buffers and are passed over.
  for (int h = 2; h < n && unsorted > 0; h <<= 1) {
    for (int i = 0; i < n; ++i) next_slot[i] = static_cast<std::uint16_t>(i);
    for (int i = 0; i < n; ++i) {
      int s = p[i] - h;
      if (s < 0) s += n;
      if (!single[s]) q[next_slot[rank[s]]++] = static_cast<std::uint16_t>(s);
    }
    std::swap(p, q);

    // New group heads, from the second halves' groups before any rank changes.
    for (int i = 0; i < n; ++i) {
      if (head[i]) {
        new_head[i] = 1;
        continue;
      }
      int a = p[i] + h;
      int c = p[i - 1] + h;
      if (a >= n) a -= n;
      if (c >= n) c -= n;
      new_head[i] = rank[a] != rank[c];
    }
    new_head[n] = 1;
    int group = 0;
    for (int i = 0; i < n; ++i) {
      const int s = p[i];
      if (single[s]) continue;
      if (new_head[i]) group = i;
      rank[s] = static_cast<std::uint16_t>(group);
      if (new_head[i] && new_head[i + 1]) {
        single[s] = 1;
        q[i] = static_cast<std::uint16_t>(s);
        --unsorted;
      }
    }
    std::swap(head, new_head);
  }
  if (p != order.data()) std::copy_n(p, n, order.data());
  return single[1] ? rank[1] : PrimaryAmongTwins(n);
}

int RotationSorter::PrimaryAmongTwins(int n) {
  // The twins of rotation 1 share its group; they are ranked by (s + 2^K - 1) mod n.
  int power = 1;
  while (power < n) power <<= 1;
  const int shift = (power - 1) % n;
  const int key = (1 + shift) % n;
  int before = 0;
  for (int s = 0; s < n; ++s) {
    if (rank_[s] == rank_[1] && (s + shift) % n < key) ++before;
  }
  return rank_[1] + before;
}

}  // namespace vex
