#include "transcoder/suffix_sort.h"

#include <algorithm>

#include "common/secure_memory.h"

namespace vex {
namespace {

// A suffix is of type S when it is smaller than the one a position further on, else of
// type L; an S suffix right after an L suffix is "leftmost S" (LMS).
void ClassifySuffixes(const int* s, int n, std::uint8_t* t) {
  t[n - 1] = 1;
  t[n - 2] = 0;  // the closing 0 is smaller than anything before it
  for (int i = n - 3; i >= 0; --i) t[i] = s[i] < s[i + 1] || (s[i] == s[i + 1] && t[i + 1]);
}

bool IsLms(const std::uint8_t* t, int i) { return i > 0 && t[i] && !t[i - 1]; }

// Bucket edges of the characters from their counts.
void BucketStarts(const int* counts, int alphabet, int* bucket) {
  for (int c = 0, sum = 0; c < alphabet; ++c) {
    bucket[c] = sum;
    sum += counts[c];
  }
}

void BucketEnds(const int* counts, int alphabet, int* bucket) {
  for (int c = 0, sum = 0; c < alphabet; ++c) {
    sum += counts[c];
    bucket[c] = sum;
  }
}

// With the LMS suffixes (or the LMS substrings) in order at the ends of their buckets,
// one pass up the buckets places every L suffix after them and one pass down every S
// suffix.
void Induce(const int* s, int n, int alphabet, const std::uint8_t* t, const int* counts, int* bucket, int* sa) {
  BucketStarts(counts, alphabet, bucket);
  for (int i = 0; i < n; ++i) {
    const int j = sa[i] - 1;
    if (j >= 0 && !t[j]) sa[bucket[s[j]]++] = j;
  }
  BucketEnds(counts, alphabet, bucket);
  for (int i = n - 1; i >= 0; --i) {
    const int j = sa[i] - 1;
    if (j >= 0 && t[j]) sa[--bucket[s[j]]] = j;
  }
}

}  // namespace

void SuffixSorter::Sort(const int* s, int n, int alphabet, int* sa) {
  SortLevel(s, sa, n, alphabet, types_.data(), buckets_.data());
}

int SuffixSorter::FindLms(const int* s, int n, std::uint16_t* lms) {
  std::uint8_t* t = types_.data();
  if (n == 1) return 0;
  ClassifySuffixes(s, n, t);
  int count = 0;
  for (int i = 1; i < n; ++i) {
    if (IsLms(t, i)) lms[count++] = static_cast<std::uint16_t>(i);
  }
  return count;
}

void SuffixSorter::InduceFromLms(const int* s, int n, int alphabet, const std::uint16_t* sorted_lms, int lms_count,
                                 int* sa) {
  if (n == 1) {
    sa[0] = 0;
    return;
  }
  const std::uint8_t* t = types_.data();
  int* counts = buckets_.data();
  int* bucket = counts + alphabet;
  std::fill_n(counts, alphabet, 0);
  for (int i = 0; i < n; ++i) ++counts[s[i]];
  BucketEnds(counts, alphabet, bucket);
  std::fill_n(sa, n, -1);
  for (int i = lms_count - 1; i >= 0; --i) {
    const int j = sorted_lms[i];
    sa[--bucket[s[j]]] = j;
  }
  Induce(s, n, alphabet, t, counts, bucket, sa);
}

void SuffixSorter::Wipe(int n) {
  if (n <= 0) return;
  const auto size = static_cast<std::size_t>(std::min(n, kMaxLength));
  SecureZero(types_.data(), std::min(2 * size, types_.size()));
  SecureZero(buckets_.data(), std::min(2 * 257 + 2 * size, buckets_.size()) * sizeof(int));
}

// One level of induced sorting. Sorting the LMS suffixes is enough to place the others
// (Induce). They are sorted by first sorting the substrings between them the same way,
// then, when two substrings are equal, the string of their names one level down.
void SuffixSorter::SortLevel(const int* s, int* sa, int n, int alphabet, std::uint8_t* t, int* counts) {
  if (n == 1) {
    sa[0] = 0;
    return;
  }
  int* bucket = counts + alphabet;
  ClassifySuffixes(s, n, t);
  std::fill_n(counts, alphabet, 0);
  for (int i = 0; i < n; ++i) ++counts[s[i]];

  // The LMS suffixes at the ends of their buckets, in any order; inducing sorts the
  // substrings that start there.
  BucketEnds(counts, alphabet, bucket);
  std::fill_n(sa, n, -1);
  for (int i = 1; i < n; ++i) {
    if (IsLms(t, i)) sa[--bucket[s[i]]] = i;
  }
  Induce(s, n, alphabet, t, counts, bucket, sa);

  int lms_count = 0;
  for (int i = 0; i < n; ++i) {
    if (IsLms(t, sa[i])) sa[lms_count++] = sa[i];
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
      } else if (d > 0 && (IsLms(t, position + d) || IsLms(t, previous + d))) {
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
    if (IsLms(t, i)) reduced[j++] = i;
  }
  for (int i = 0; i < lms_count; ++i) sa[i] = reduced[sa[i]];
  std::fill(sa + lms_count, sa + n, -1);
  BucketEnds(counts, alphabet, bucket);
  for (int i = lms_count - 1; i >= 0; --i) {
    const int j = sa[i];
    sa[i] = -1;
    sa[--bucket[s[j]]] = j;
  }
  Induce(s, n, alphabet, t, counts, bucket, sa);
}

}  // namespace vex
