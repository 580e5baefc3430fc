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
// The same for the LMS suffixes of text: a text needs about half a keyed suffix per
// character; past one it repeats long stretches, which the induced sort handles better.
constexpr int kLmsWordBudgetPerCharacter = 1;
// Bytes a key may read past a rotation's last byte.
constexpr int kWordReach = 16;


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
  largest_ = std::max(largest_, n);
  // Any rotation's first n bytes, and the word that reaches past them, can be read
  // straight from the copy.
  for (int i = 0; i < 2 * n + kWordReach; i += n) {
    std::memcpy(twice_.data() + i, block.data(), static_cast<std::size_t>(std::min(n, 2 * n + kWordReach - i)));
  }
  if (std::memcmp(twice_.data(), twice_.data() + 1, static_cast<std::size_t>(n - 1)) == 0) {
    // One byte value throughout: every rotation is the same.
    for (int i = 0; i < n; ++i) order[i] = static_cast<std::uint16_t>(i);
  } else if (const bool narrow_text = IsNarrowText(n); narrow_text || !SortInduced(n, order.data())) {
    SortBySuffixes(n, order.data(), narrow_text);
  }
  return PrimaryIndex(n, order.data());
}

namespace {

// The shortest period of s[0..n) that divides n (n when it repeats nothing).
int DividingPeriod(const std::uint8_t* s, int n) {
  std::array<int, 128> divisors;  // numbers up to 4096 have at most 13
  int count = 0;
  for (int d = 1; d * d <= n; ++d) {
    if (n % d != 0) continue;
    divisors[count++] = d;
    if (d * d != n) divisors[count++] = n / d;
  }
  std::sort(divisors.begin(), divisors.begin() + count);
  for (int i = 0; i < count - 1; ++i) {
    if (std::memcmp(s, s + divisors[i], static_cast<std::size_t>(n - divisors[i])) == 0) return divisors[i];
  }
  return n;
}

// The start of the least rotation of s[0..n), a string that repeats nothing, read from
// s written out twice and 8 more bytes. Two candidates are compared 8 bytes at a time:
// text agrees with itself for long stretches.
int LeastRotationByPairs(const std::uint8_t* twice, int n) {
  int i = 0, j = 1, k = 0;
  while (i < n && j < n) {
    std::uint64_t a, b;
    std::memcpy(&a, twice + i + k, sizeof(a));
    std::memcpy(&b, twice + j + k, sizeof(b));
    if (a == b) {
      // Two different rotations of a string that repeats nothing differ within n bytes.
      k += 8;
      continue;
    }
    if constexpr (std::endian::native == std::endian::little) {
      k += std::countr_zero(a ^ b) / 8;
    } else {
      k += std::countl_zero(a ^ b) / 8;
    }
    if (twice[i + k] > twice[j + k]) {
      i += k + 1;
    } else {
      j += k + 1;
    }
    if (i == j) ++j;
    k = 0;
  }
  return std::min(i, j);
}

// Whether the rotation at a is smaller than the one at b, comparing 8 bytes at a time;
// `words` counts the comparisons.
bool RotationLess(const std::uint8_t* twice, int a, int b, long& words) {
  for (int k = 0;; k += 8) {
    ++words;
    const std::uint64_t x = BigEndianWord(twice + a + k);
    const std::uint64_t y = BigEndianWord(twice + b + k);
    if (x != y) return x < y;
  }
}

// The same, usually much quicker: the least rotation starts with the smallest byte and
// is not preceded by it, and text has few such places, so they are compared one against
// the best so far. Many such places that agree for long stretches would make this slow:
// past a fixed number of comparisons the pairwise search above takes over.
int LeastRotation(const std::uint8_t* twice, int n) {
  const std::uint8_t smallest = *std::min_element(twice, twice + n);
  long words = 0;
  int best = -1;
  for (int i = 0; i < n; ++i) {
    if (twice[i] != smallest || twice[i + n - 1] == smallest) continue;
    if (best < 0 || RotationLess(twice, i, best, words)) best = i;
    if (words > n / 4) return LeastRotationByPairs(twice, n);
  }
  return best < 0 ? 0 : best;
}

}  // namespace

// A string that is strictly smaller than each of its other rotations orders its
// rotations as it orders its suffixes, so the rotations are sorted as the suffixes of
// the least rotation of the block's shortest repeating unit, and each rotation of the
// unit stands for its twins in the block.
//
// UTF-16LE text of the first 256 code points (a zero at every odd position and nowhere
// else) is sorted on its characters alone: the rotations that start at a zero come
// first, ordered as the rotations of the characters one further on, then those that
// start at a character, ordered as the characters' rotations.
bool RotationSorter::IsNarrowText(int n) const {
  const std::uint8_t* b = twice_.data();
  if (n % 2 != 0) return false;
  int i = 0;
#if defined(__SSE2__)
  // Zeros at the odd positions of each 16 bytes and nowhere else.
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())) != 0xAAAA) return false;
  }
#endif
  for (; i < n; i += 2) {
    if (b[i] == 0 || b[i + 1] != 0) return false;
  }
  return true;
}

void RotationSorter::SortBySuffixes(int n, std::uint16_t* order, bool narrow_text) {
  used_suffixes_ = true;
  const std::uint8_t* b = twice_.data();
  const int length = narrow_text ? n / 2 : n;
  std::uint8_t* sequence = sequence_.data();
  if (narrow_text) {
    int i = 0;
#if defined(__SSE2__)
    // Each unit is its character: packing 16 units gives 16 characters.
    for (; i + 16 <= length; i += 16) {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * i));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * i + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sequence + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < length; ++i) sequence[i] = b[2 * i];
  } else {
    std::memcpy(sequence, b, static_cast<std::size_t>(n));
  }
  std::memcpy(sequence + length, sequence, static_cast<std::size_t>(length));
  for (int i = 0; i < 8; ++i) sequence[2 * length + i] = sequence[i % length];

  const int unit = DividingPeriod(sequence, length);
  const int least = LeastRotation(sequence, unit);
  int* text = text_.data();
  for (int i = 0; i < unit; ++i) text[i] = sequence[least + i] + 1;
  text[unit] = 0;
  int* suffixes = suffix_order_.data();
  if (!narrow_text || !SortLmsByWords(unit)) suffixes_.Sort(text, unit + 1, 257, suffixes);

  // suffixes[0] is the closing 0; the others are the unit's rotations in order.
  int row = 0;
  if (narrow_text) {
    for (int k = 1; k <= unit; ++k) {
      int x = suffixes[k] + least;
      x -= x >= unit ? unit : 0;
      for (; x < length; x += unit) order[row++] = static_cast<std::uint16_t>(x == 0 ? n - 1 : 2 * x - 1);
    }
  }
  for (int k = 1; k <= unit; ++k) {
    int x = suffixes[k] + least;
    x -= x >= unit ? unit : 0;
    for (; x < length; x += unit) order[row++] = static_cast<std::uint16_t>(narrow_text ? 2 * x : x);
  }
}

// Text parts within a few dozen characters, so the LMS suffixes (about a third of them)
// are sorted on their characters directly, grouped by the first two, then eight at a
// time, and the others induced from them; a text that repeats long stretches gives way
// to the full induced sort after a fixed amount of work. The characters are never 0, so
// the zeros after the last one end every suffix as the closing 0 does.
bool RotationSorter::SortLmsByWords(int unit) {
  used_words_ = true;
  const int length = unit + 1;
  const int* text = text_.data();
  std::uint8_t* bytes = lyndon_.data();
  for (int i = 0; i < unit; ++i) bytes[i] = static_cast<std::uint8_t>(text[i] - 1);
  std::memset(bytes + unit, 0, static_cast<std::size_t>(unit) + kWordReach + 1);

  std::uint16_t* lms = lms_.data();
  const int count = suffixes_.FindLms(text, length, lms);
  // Counting sorts on the second character, then (stably) on the first.
  std::uint16_t* q = other_order_.data();
  std::array<int, 257> slots{};
  for (int k = 0; k < count; ++k) ++slots[bytes[lms[k] + 1] + 1];
  for (int c = 0; c < 256; ++c) slots[c + 1] += slots[c];
  for (int k = 0; k < count; ++k) q[slots[bytes[lms[k] + 1]]++] = lms[k];
  slots.fill(0);
  for (int k = 0; k < count; ++k) ++slots[bytes[q[k]] + 1];
  for (int c = 0; c < 256; ++c) slots[c + 1] += slots[c];
  for (int k = 0; k < count; ++k) lms[slots[bytes[q[k]]]++] = q[k];

  int pending_count = 0;
  for (int start = 0; start < count;) {
    const int first = bytes[lms[start]];
    const int second = bytes[lms[start] + 1];
    int end = start + 1;
    while (end < count && bytes[lms[end]] == first && bytes[lms[end] + 1] == second) ++end;
    if (end - start > 1) {
      depths_[pending_count] = 2;
      pending_[pending_count++] = static_cast<std::uint32_t>(start) | static_cast<std::uint32_t>(end) << 16;
    }
    start = end;
  }
  if (!SortGroupsByWords(bytes, length, lms, pending_count, static_cast<long>(kLmsWordBudgetPerCharacter) * length)) {
    return false;
  }
  suffixes_.InduceFromLms(text, length, 257, lms, count, suffix_order_.data());
  return true;
}

void RotationSorter::Wipe() {
  const auto size = static_cast<std::size_t>(largest_);
  if (size == 0) return;
  SecureZero(twice_.data(), std::min(2 * size + kWordReach, twice_.size()));
  if (used_words_) {
    SecureZero(lyndon_.data(), std::min(2 * size + kWordReach + 2, lyndon_.size()));
    SecureZero(lms_.data(), (size + 1) * sizeof(lms_[0]));
    SecureZero(entries_.data(), size * sizeof(Entry));
    SecureZero(pending_.data(), size * sizeof(pending_[0]));
    SecureZero(depths_.data(), size * sizeof(depths_[0]));
    SecureZero(ascending_.data(), size);
    SecureZero(other_order_.data(), size * sizeof(other_order_[0]));
  }
  if (used_suffixes_) {
    SecureZero(sequence_.data(), 2 * size + 8);
    SecureZero(text_.data(), (size + 1) * sizeof(int));
    SecureZero(suffix_order_.data(), (size + 1) * sizeof(int));
    suffixes_.Wipe(static_cast<int>(size) + 1);
  }
}

// A rotation is "ascending" when the rotation one byte further on is greater, and
// "descending" when it is smaller (no two neighbours are equal unless all bytes are).
// Among the rotations that start with a byte c, the descending ones come first. Only the
// ascending ones are sorted on their content; a walk down the sorted order then places
// each descending rotation, because the rotation one byte before a placed one, if
// descending, is the next of its first byte's bucket.
bool RotationSorter::SortInduced(int n, std::uint16_t* order) {
  used_words_ = true;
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
  if (!SortGroupsByWords(b, n, order, pending_count, static_cast<long>(kWordSortBudgetPerByte) * n)) return false;

  std::array<int, 256> front;
  std::copy_n(bucket.begin(), 256, front.begin());
  for (int row = 0; row < n; ++row) {
    const int j = order[row];
    const int i = j == 0 ? n - 1 : j - 1;
    if (!ascending[i]) order[front[b[i]]++] = static_cast<std::uint16_t>(i);
  }
  return true;
}

bool RotationSorter::SortGroupsByWords(const std::uint8_t* b, int n, std::uint16_t* order, int pending_count,
                                       long budget) {
  Entry* entries = entries_.data();
  std::uint32_t* pending = pending_.data();
  std::uint16_t* depths = depths_.data();

  constexpr int step = 8;
  auto key_at = [b](int position) { return BigEndianWord(b + position); };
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

int RotationSorter::PrimaryIndex(int n, const std::uint16_t* order) const {
  const std::uint8_t* b = twice_.data();
  const int period = DividingPeriod(b, n);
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
