#include "transcoder/suffix_sort.h"

#include <algorithm>

#include "common/secure_memory.h"

namespace vex {

void SuffixSorter::Sort(const int* s, int n, int alphabet, int* sa) {
  SortLevel(s, sa, n, alphabet, types_.data(), buckets_.data());
}

void SuffixSorter::Wipe(int n) {
  if (n <= 0) return;
  const auto size = static_cast<std::size_t>(std::min(n, kMaxLength));
  SecureZero(types_.data(), std::min(2 * size, types_.size()));
  SecureZero(buckets_.data(), std::min(2 * 257 + 2 * size, buckets_.size()) * sizeof(int));
}

// One level of induced sorting. A suffix is of type S when it is smaller than the one a
// position further on, else of type L; an S suffix right after an L suffix is "leftmost
// S" (LMS). Sorting the LMS suffixes is enough: one pass up the buckets places every L
// suffix after them, one pass down places every S suffix. The LMS suffixes are sorted
// by first sorting the substrings between them the same way, then, when two substrings
// are equal, the string of their names one level down.
void SuffixSorter::SortLevel(const int* s, int* sa, int n, int alphabet, std::uint8_t* t, int* counts) {
  if (n == 1) {
    sa[0] = 0;
    return;
  }
  int* bucket = counts + alphabet;
  t[n - 1] = 1;
  t[n - 2] = 0;  // the closing 0 is smaller than anything before it
  for (int i = n - 3; i >= 0; --i) t[i] = s[i] < s[i + 1] || (s[i] == s[i + 1] && t[i + 1]);
  auto is_lms = [t](int i) { return i > 0 && t[i] && !t[i - 1]; };

  std::fill_n(counts, alphabet, 0);
  for (int i = 0; i < n; ++i) ++counts[s[i]];
  auto bucket_starts = [&] {
    for (int c = 0, sum = 0; c < alphabet; ++c) {
      bucket[c] = sum;
      sum += counts[c];
    }
  };
  auto bucket_ends = [&] {
    for (int c = 0, sum = 0; c < alphabet; ++c) {
      sum += counts[c];
      bucket[c] = sum;
    }
  };
  auto induce = [&] {
    bucket_starts();
    for (int i = 0; i < n; ++i) {
      const int j = sa[i] - 1;
      if (j >= 0 && !t[j]) sa[bucket[s[j]]++] = j;
    }
    bucket_ends();
    for (int i = n - 1; i >= 0; --i) {
      const int j = sa[i] - 1;
      if (j >= 0 && t[j]) sa[--bucket[s[j]]] = j;
    }
  };


  // The LMS suffixes at the ends of their buckets, in any order; inducing sorts the
  // substrings that start there.
  bucket_ends();
  std::fill_n(sa, n, -1);
  for (int i = 1; i < n; ++i) {
    if (is_lms(i)) sa[--bucket[s[i]]] = i;
  }
  induce();

  int lms_count = 0;
  for (int i = 0; i < n; ++i) {
    if (is_lms(sa[i])) sa[lms_count++] = sa[i];
  }
  // Names of the sorted LMS substrings, equal substrings sharing a name, kept by
  // position (no two LMS positions are neighbours, so position / 2 is unique).
  std::fill(sa + lms_count, sa + n, -1);
  int names = 0;
  int previous = -1;
  for (int i = 0; i < lms_count; ++i) {
    const int position = sa[i];
    bool differs = previous < 0;
    for (int d = 0; !differs; ++d) {
      if (s[position + d] != s[previous + d] || t[position + d] != t[previous + d]) {
        differs = true;
      } else if (d > 0 && (is_lms(position + d) || is_lms(previous + d))) {
        break;
      }
    }
    if (differs) {
      ++names;
      previous = position;
    }
    sa[lms_count + position / 2] = names - 1;
  }
  for (int i = n - 1, j = n - 1; i >= lms_count; --i) {
    if (sa[i] >= 0) sa[j--] = sa[i];
  }

  // The LMS suffixes in order: directly when every name is unique, else one level down.
  int* reduced = sa + n - lms_count;
  if (names < lms_count) {
    SortLevel(reduced, sa, lms_count, names, t + n, bucket + alphabet);
  } else {
    for (int i = 0; i < lms_count; ++i) sa[reduced[i]] = i;
  }
  for (int i = 1, j = 0; i < n; ++i) {
    if (is_lms(i)) reduced[j++] = i;
  }
  for (int i = 0; i < lms_count; ++i) sa[i] = reduced[sa[i]];
  std::fill(sa + lms_count, sa + n, -1);
  bucket_ends();
  for (int i = lms_count - 1; i >= 0; --i) {
    const int j = sa[i];
    sa[i] = -1;
    sa[--bucket[s[j]]] = j;
  }
  induce();
}

}  // namespace vex
