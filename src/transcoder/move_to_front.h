// The move-to-front list of the block compressor's Burrows-Wheeler form: 256 byte values,
// the most recently used first. The coder turns bytes into their positions and the
// decoder positions into bytes; either moves the byte to the front. Plain functions over
// a caller-owned list; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vex::block_format {

using MoveToFrontList = std::array<std::uint8_t, 256>;

namespace detail {

// For each rank below 16, the lanes of the list's first 16 entries that a move from that
// rank shifts: lanes 0 to rank.
struct alignas(16) Lanes : std::array<std::uint8_t, 16> {};
inline constexpr std::array<Lanes, 16> kMovedLanes = [] {
  std::array<Lanes, 16> lanes{};
  for (int rank = 0; rank < 16; ++rank) {
    for (int lane = 0; lane <= rank; ++lane) lanes[rank][lane] = 0xFF;
  }
  return lanes;
}();

// Moves list[rank] to the front, shifting the entries before it back by one.
[[gnu::always_inline]] inline void MoveToFront(MoveToFrontList& list, int rank, std::uint8_t byte) {
#if defined(__SSE2__)
  if (rank < 16) {
    // One 16-byte register: entries up to `rank` come from one place further forward.
    // Lane 0 is always among the moved ones, so the byte joins the entries that stay,
    // off the path from the old list to the new one.
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list.data()));
    const __m128i moved = _mm_load_si128(reinterpret_cast<const __m128i*>(kMovedLanes[rank].data()));
    const __m128i kept = _mm_or_si128(_mm_andnot_si128(moved, old), _mm_cvtsi32_si128(byte));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(list.data()),
                     _mm_or_si128(_mm_and_si128(moved, _mm_slli_si128(old, 1)), kept));
    return;
  }
#endif
  std::memmove(list.data() + 1, list.data(), static_cast<std::size_t>(rank));
  list[0] = byte;
}

}  // namespace detail

// The byte at `rank`, moved to the front.
[[gnu::always_inline]] inline std::uint8_t TakeRank(MoveToFrontList& list, int rank) {
  const std::uint8_t byte = list[rank];
#if defined(__SSE2__)
  if (rank >= 16) {
    // 16 entries at a time from the top down, each read before anything overwrites it.
    // The first 16 are read first; they go one place back, and then the new first 16
    // are written in one store, which the next step's read of them can take whole.
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list.data()));
    for (int m = rank - 16; m > 0; m -= 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(list.data() + m + 1),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(list.data() + m)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(list.data() + 1), head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(list.data()),
                     _mm_or_si128(_mm_slli_si128(head, 1), _mm_cvtsi32_si128(byte)));
    return byte;
  }
#endif
  detail::MoveToFront(list, rank, byte);
  return byte;
}

// The position of `byte`, which is moved to the front.
[[gnu::always_inline]] inline int TakeByte(MoveToFrontList& list, std::uint8_t byte) {
  int rank = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
  for (;; rank += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list.data() + rank));
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted));
    if (found != 0) {
      rank += __builtin_ctz(static_cast<unsigned>(found));
      break;
    }
  }
#else
  while (list[rank] != byte) ++rank;
#endif
  detail::MoveToFront(list, rank, byte);
  return rank;
}

}  // namespace vex::block_format
