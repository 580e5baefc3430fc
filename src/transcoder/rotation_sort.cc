#include "transcoder/rotation_sort.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "common/secure_memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vex {
namespace {

// Groups of this size or less are sorted by insertion.
constexpr int kInsertionSortSize = 16;
// Rotations keyed, over all rounds, before the word sort gives way to doubling: text
// needs a few per rotation, a repeated pattern hundreds.
constexpr int kWordSortBudgetPerByte = 4;
// Bytes a key may read past a rotation's last byte.
constexpr int kWordReach = 16;

#if defined(__SSE2__)
// The bytes at odd offsets of the 16 from `p`, the first one most significant: from the
// zero high byte of a unit of narrow UTF-16LE text, the next eight characters.
std::uint64_t OddBytes(const std::uint8_t* p) {
  const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i low = _mm_srli_epi16(units, 8);
  std::uint64_t word;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&word), _mm_packus_epi16(low, low));
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}
#endif

std::uint64_t BigEndianWord(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof(word));
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

}  // namespace

int RotationSorter::Sort(std::span<const std::uint8_t> block, std::span<std::uint16_t> order) {
  const int n = static_cast<int>(block.size());
  if (n == 1) {
    order[0] = 0;
    return 0;
  }
  // Any rotation's first n bytes, and the word that reaches past them, can be read
  // straight from the copy.
  for (int i = 0; i < 2 * n + kWordReach; i += n) {
    std::memcpy(twice_.data() + i, block.data(), static_cast<std::size_t>(std::min(n, 2 * n + kWordReach - i)));
  }
  if (std::memcmp(twice_.data(), twice_.data() + 1, static_cast<std::size_t>(n - 1)) == 0) {
    // One byte value throughout: every rotation is the same.
    for (int i = 0; i < n; ++i) order[i] = static_cast<std::uint16_t>(i);
  } else if (!SortInduced(n, order.data())) {
    SortByDoubling(n, order.data());
  }
  return PrimaryIndex(n, order.data());
}

void RotationSorter::Wipe(int n) {
  if (n <= 0) return;
  const auto size = static_cast<std::size_t>(std::min(n, kMaxSize));
  SecureZero(twice_.data(), std::min(2 * size + kWordReach, twice_.size()));
  SecureZero(entries_.data(), size * sizeof(Entry));
  SecureZero(pending_.data(), size * sizeof(pending_[0]));
  SecureZero(depths_.data(), size * sizeof(depths_[0]));
  SecureZero(ascending_.data(), size);
  SecureZero(other_order_.data(), size * sizeof(other_order_[0]));
  SecureZero(rank_.data(), size * sizeof(rank_[0]));
  SecureZero(next_slot_.data(), size * sizeof(next_slot_[0]));
  SecureZero(head_.data(), size + 1);
  SecureZero(new_head_.data(), size + 1);
}

void RotationSorter::SortByFirstTwoBytes(int n, std::uint16_t* order) {
  // Counting sorts on the second byte, then (stably) on the first.
  const std::uint8_t* b = twice_.data();
  std::uint16_t* q = other_order_.data();
  std::array<int, 257> count{};
  for (int i = 0; i < n; ++i) ++count[b[i] + 1];
  for (int c = 0; c < 256; ++c) count[c + 1] += count[c];
  std::array<int, 256> slot;
  std::copy_n(count.begin(), 256, slot.begin());
  for (int i = 1; i <= n; ++i) q[slot[b[i]]++] = static_cast<std::uint16_t>(i - 1);
  std::copy_n(count.begin(), 256, slot.begin());
  for (int i = 0; i < n; ++i) order[slot[b[q[i]]]++] = q[i];
}

// A rotation is "ascending" when the rotation one byte further on is greater, and
// "descending" when it is smaller (no two neighbours are equal unless all bytes are).
// Among the rotations that start with a byte c, the descending ones come first. Only the
// ascending ones are sorted on their content; a walk down the sorted order then places
// each descending rotation, because the rotation one byte before a placed one, if
// descending, is the next of its first byte's bucket.
bool RotationSorter::SortInduced(int n, std::uint16_t* order) {
  const std::uint8_t* b = twice_.data();
  std::uint8_t* ascending = ascending_.data();
  int known = 0;
  while (b[known] == b[known + 1]) ++known;
  ascending[known] = b[known] < b[known + 1];
  for (int k = 1, i = known; k < n; ++k) {
    const int next = i;
    i = i == 0 ? n - 1 : i - 1;
    ascending[i] = b[i] == b[i + 1] ? ascending[next] : b[i] < b[i + 1];
  }

  std::array<int, 257> bucket{};
  std::array<int, 256> descending{};
  for (int i = 0; i < n; ++i) {
    ++bucket[b[i] + 1];
    descending[b[i]] += !ascending[i];
  }
  for (int c = 0; c < 256; ++c) bucket[c + 1] += bucket[c];

  // The ascending rotations by their first two bytes, at the back of their buckets:
  // counting sorts on the second byte, then (stably) on the first.
  std::uint16_t* q = other_order_.data();
  std::array<int, 257> count{};
  int ascending_count = 0;
  for (int i = 0; i < n; ++i) {
    if (ascending[i]) ++count[b[i + 1] + 1];
  }
  for (int c = 0; c < 256; ++c) count[c + 1] += count[c];
  for (int i = 0; i < n; ++i) {
    if (ascending[i]) q[count[b[i + 1]]++] = static_cast<std::uint16_t>(i);
  }
  ascending_count = count[255];
  std::array<int, 256> slot;
  for (int c = 0; c < 256; ++c) slot[c] = bucket[c] + descending[c];
  for (int k = 0; k < ascending_count; ++k) order[slot[b[q[k]]]++] = q[k];

  int pending_count = 0;
  for (int c = 0; c < 256; ++c) {
    for (int start = bucket[c] + descending[c]; start < bucket[c + 1];) {
      const std::uint8_t second = b[order[start] + 1];
      int end = start + 1;
      while (end < bucket[c + 1] && b[order[end] + 1] == second) ++end;
      if (end - start > 1) {
        depths_[pending_count] = 2;
        pending_[pending_count++] = static_cast<std::uint32_t>(start) | static_cast<std::uint32_t>(end) << 16;
      }
      start = end;
    }
  }
  if (!SortGroupsByWords(n, order, pending_count)) return false;

  std::array<int, 256> front;
  std::copy_n(bucket.begin(), 256, front.begin());
  for (int row = 0; row < n; ++row) {
    const int j = order[row];
    const int i = j == 0 ? n - 1 : j - 1;
    if (!ascending[i]) order[front[b[i]]++] = static_cast<std::uint16_t>(i);
  }
  return true;
}

bool RotationSorter::SortGroupsByWords(int n, std::uint16_t* order, int pending_count) {
  const std::uint8_t* b = twice_.data();
  Entry* entries = entries_.data();
  std::uint32_t* pending = pending_.data();
  std::uint16_t* depths = depths_.data();

  // A block of UTF-16LE text whose every unit is a character from 1 to 255 has zeros
  // at its odd positions and nothing else there; every ascending rotation then starts
  // at a zero (a character is greater than the zero after it), and the zeros at every
  // other byte of the key need no comparing: one key covers 16 bytes of the rotation.
  bool narrow_text = false;
#if defined(__SSE2__)
  if (n % 2 == 0) {
    narrow_text = true;
    for (int i = 0; i < n && narrow_text; i += 2) narrow_text = b[i] != 0 && b[i + 1] == 0;
  }
#endif
  const int step = narrow_text ? 16 : 8;
  auto key_at = [&](int position) {
#if defined(__SSE2__)
    if (narrow_text) return OddBytes(b + position);
#endif
    return BigEndianWord(b + position);
  };
  long budget = static_cast<long>(kWordSortBudgetPerByte) * n;
  while (pending_count > 0) {
    --pending_count;
    const int start = static_cast<int>(pending[pending_count] & 0xFFFF);
    const int end = static_cast<int>(pending[pending_count] >> 16);
    const int depth = depths[pending_count];
    budget -= end - start;
    if (budget < 0) return false;

    bool all_equal = true;
    const std::uint64_t first_key = key_at(order[start] + depth);
    for (int i = start; i < end; ++i) {
      entries[i] = {key_at(order[i] + depth), order[i]};
      all_equal &= entries[i].key == first_key;
    }
    if (all_equal) {
      // A long repeat (or a repeated pattern): the group stays whole one word deeper.
      if (depth + step < n) {
        depths[pending_count] = static_cast<std::uint16_t>(depth + step);
        ++pending_count;
      }
      continue;
    }
    if (end - start <= kInsertionSortSize) {
      for (int i = start + 1; i < end; ++i) {
        const Entry e = entries[i];
        int j = i;
        for (; j > start && entries[j - 1].key > e.key; --j) entries[j] = entries[j - 1];
        entries[j] = e;
      }
    } else {
      std::sort(entries + start, entries + end, [](const Entry& x, const Entry& y) { return x.key < y.key; });
    }
    // Runs of equal words go one word deeper, unless the whole rotation has been
    // compared: those are identical.
    for (int i = start; i < end;) {
      int j = i + 1;
      order[i] = static_cast<std::uint16_t>(entries[i].position);
      while (j < end && entries[j].key == entries[i].key) {
        order[j] = static_cast<std::uint16_t>(entries[j].position);
        ++j;
      }
      if (j - i > 1 && depth + step < n) {
        depths[pending_count] = static_cast<std::uint16_t>(depth + step);
        pending[pending_count++] = static_cast<std::uint32_t>(i) | static_cast<std::uint32_t>(j) << 16;
      }
      i = j;
    }
  }
  return true;
}

void RotationSorter::SortByDoubling(int n, std::uint16_t* order) {
  const std::uint8_t* b = twice_.data();
  std::uint16_t* p = order;
  std::uint16_t* q = other_order_.data();
  std::uint16_t* rank = rank_.data();
  std::uint16_t* next_slot = next_slot_.data();
  std::uint8_t* head = head_.data();
  std::uint8_t* new_head = new_head_.data();

  SortByFirstTwoBytes(n, p);
  int groups = 0;
  {
    int group = 0;
    int previous_key = -1;
    for (int i = 0; i < n; ++i) {
      const int s = p[i];
      const int key = (b[s] << 8) | b[s + 1];
      head[i] = key != previous_key;
      group = head[i] ? i : group;
      groups += head[i];
      previous_key = key;
      rank[s] = static_cast<std::uint16_t>(group);
    }
  }
  // Round h: the rotations are grouped by their first h bytes, and rank[s] is the first
  // row of s's group. Walking the order and stepping back h bytes lists the rotations by
  // the group of their second half; dealing them out to the rows of their own group
  // sorts each group by 2h bytes.
  for (int h = 2; h < n && groups < n; h <<= 1) {
    for (int i = 0; i < n; ++i) next_slot[i] = static_cast<std::uint16_t>(i);
    for (int i = 0; i < n; ++i) {
      int s = p[i] - h;
      s += (s >> 31) & n;
      q[next_slot[rank[s]]++] = static_cast<std::uint16_t>(s);
    }
    std::swap(p, q);
    // New group heads, from the second halves' groups before any rank changes.
    new_head[0] = 1;
    for (int i = 1; i < n; ++i) {
      int a = p[i] + h - n;
      int c = p[i - 1] + h - n;
      a += (a >> 31) & n;
      c += (c >> 31) & n;
      new_head[i] = head[i] | (rank[a] != rank[c]);
    }
    groups = 0;
    int group = 0;
    for (int i = 0; i < n; ++i) {
      group = new_head[i] ? i : group;
      groups += new_head[i];
      rank[p[i]] = static_cast<std::uint16_t>(group);
    }
    std::swap(head, new_head);
  }
  if (p != order) std::copy_n(p, n, order);
}

int RotationSorter::PrimaryIndex(int n, const std::uint16_t* order) const {
  const std::uint8_t* b = twice_.data();
  // The shortest period that divides the block; n when it repeats nothing.
  std::array<int, 128> divisors;
  int divisor_count = 0;
  for (int d = 1; d * d <= n; ++d) {
    if (n % d != 0) continue;
    divisors[divisor_count++] = d;
    if (d * d != n) divisors[divisor_count++] = n / d;
  }
  std::sort(divisors.begin(), divisors.begin() + divisor_count);
  int period = n;
  for (int i = 0; i < divisor_count - 1; ++i) {
    if (std::memcmp(b, b + divisors[i], static_cast<std::size_t>(n - divisors[i])) == 0) {
      period = divisors[i];
      break;
    }
  }
  if (period == n) {
    int row = 0;
    while (order[row] != 1) ++row;
    return row;
  }
  // The twins of rotation 1 start at 1, 1 + period, ...; they hold consecutive rows,
  // ranked by (s + 2^K - 1) mod n.
  int first_row = 0;
  while (order[first_row] % period != 1 % period) ++first_row;
  int power = 1;
  while (power < n) power <<= 1;
  const int shift = (power - 1) % n;
  const int key = (1 + shift) % n;
  int before = 0;
  for (int s = 1 % period; s < n; s += period) before += (s + shift) % n < key;
  return first_row + before;
}

}  // namespace vex
