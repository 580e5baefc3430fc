#include "transcoder/block_compressor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/secure_memory.h"
#include "transcoder/block_format.h"
#include "transcoder/move_to_front.h"
#include "transcoder/rotation_sort.h"
#include "transcoder/work_area.h"

namespace vex {
namespace {

using namespace block_format;

// Collects the bits of one block, most significant bit first, into the block's output
// buffer, four bytes at a time. Flush pads the pending bits with zeros to the next byte
// boundary.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}

  // `count` is at most 24.
  void Put(std::uint32_t value, int count) {
    accumulator_ = (accumulator_ << count) | (value & ((1u << count) - 1));
    pending_ += count;
    if (pending_ >= 32) {
      pending_ -= 32;
      const auto word = static_cast<std::uint32_t>(accumulator_ >> pending_);
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                     static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
      std::memcpy(out_ + size_, bytes, 4);
      size_ += 4;
    }
  }

  void Flush() {
    while (pending_ >= 8) {
      pending_ -= 8;
      out_[size_++] = static_cast<std::uint8_t>(accumulator_ >> pending_);
    }
    if (pending_ > 0) {
      out_[size_++] = static_cast<std::uint8_t>(accumulator_ << (8 - pending_));
      pending_ = 0;
    }
  }

  // Whole bytes written so far, pending or not.
  int size() const { return size_ + pending_ / 8; }
  int bits() const { return 8 * size_ + pending_; }

 private:
  std::uint8_t* out_;
  int size_ = 0;
  std::uint64_t accumulator_ = 0;
  int pending_ = 0;
};

struct CompressorWork {
  // The LZ trial compares 16 bytes at a time and may read past the block's end.
  std::array<std::uint8_t, kBlockSize + 16> block;
  std::array<std::uint16_t, kBlockSize> order;
  std::array<std::uint8_t, kBlockSize + 16> ranks;  // runs are measured 16 ranks at a time
  std::array<std::uint16_t, kBlockSize + kBlockSize / kRunMinimum + 1> symbols;
  // An LZ trial stops once it passes half the block; a BWT block is only written when
  // its estimate does not exceed the block, so twice the block is ample for either.
  std::array<std::uint8_t, 2 * kBlockSize + 64> out;
  std::array<std::uint8_t, 256> move_to_front;
  RotationSorter sorter;
  int largest_block = 0;  // the most of each array a block of this call used

  void Wipe() {
    const auto n = static_cast<std::size_t>(largest_block);
    SecureZero(block.data(), std::min(n + 16, block.size()));
    SecureZero(order.data(), n * sizeof(order[0]));
    SecureZero(ranks.data(), n);
    SecureZero(symbols.data(), std::min(n + n / kRunMinimum + 1, symbols.size()) * sizeof(symbols[0]));
    SecureZero(out.data(), out.size());
    SecureZero(move_to_front.data(), move_to_front.size());
    sorter.Wipe();
  }
};

// The longest match for position p as the format defines it (length 0 or 1: none),
// comparing byte by byte; `distance` receives the nearest distance of that length.
int LongestMatch(const std::uint8_t* b, int p, int window, int lookahead, int& distance) {
  int best_length = 0;
  for (int d = 1; d <= window; ++d) {
    const std::uint8_t* from = b + p - d;
    if (from[0] != b[p]) continue;
    int length = 1;
    // Only offsets up to lookahead - 1 are compared, so a match is at most one byte
    // shorter than the lookahead and the block's last byte is always a literal.
    if (lookahead >= 2 && from[1] == b[p + 1]) {
      int k = 2;
      while (k <= lookahead - 1 && from[k] == b[p + k]) ++k;
      length = k <= lookahead - 1 ? k : lookahead - 1;
    }
    if (length > best_length) {
      best_length = length;
      distance = d;
    }
  }
  return best_length;
}

#if defined(__SSE2__)
// The same with all 16 distances of a full window at once. Only matches of two bytes
// or more are written as matches, so candidates are the distances whose first two
// bytes agree; their lengths come from one 16-byte comparison each.
int LongestMatchFullWindow(const std::uint8_t* b, int p, int lookahead, int& distance) {
  if (lookahead < 3) return 0;  // a match could be one byte long at most
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p - 16));
  const __m128i before_next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p - 15));
  // Bit k stands for distance 16 - k.
  unsigned candidates = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_and_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8(static_cast<char>(b[p]))),
                    _mm_cmpeq_epi8(before_next, _mm_set1_epi8(static_cast<char>(b[p + 1]))))));
  if (candidates == 0) return 0;
  const __m128i ahead = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
  int best_length = 0;
  // Nearest distance first (highest bit), so that a longer match alone replaces it.
  while (candidates != 0) {
    const int k = 31 - __builtin_clz(candidates);
    candidates &= ~(1u << k);
    const int d = 16 - k;
    const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p - d));
    const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(from, ahead))) | 0x10000u;
    const int length = std::min(__builtin_ctz(differ), lookahead - 1);
    if (length > best_length) {
      best_length = length;
      distance = d;
    }
  }
  return best_length;
}
#endif

// The LZ form of the block's bit stream into `out` when it comes out shorter than
// `limit` bytes; its size, or -1. The trial stops as soon as the rest of the block
// cannot bring it under the limit: a match codes at most 15 bytes in 10 bits, so the
// bytes still to come need at least two bits for every three.
int LzTrial(std::span<const std::uint8_t> block, int limit, std::uint8_t* out) {
  const int n = static_cast<int>(block.size());
  const std::uint8_t* b = block.data();
  BitWriter writer(out);
  const int most_bits = 8 * (limit - 1);  // a stream of limit - 1 bytes at most
  int p = 0;
  while (p < n) {
    if (writer.bits() + 2 * (n - p) / 3 > most_bits) return -1;
    const int lookahead = std::min(kLzWindow, n - p);
    int distance = 0;
#if defined(__SSE2__)
    const int length = p >= kLzWindow ? LongestMatchFullWindow(b, p, lookahead, distance)
                                      : LongestMatch(b, p, p, lookahead, distance);
#else
    const int length = LongestMatch(b, p, std::min(kLzWindow, p), lookahead, distance);
#endif
    if (length >= 2) {
      writer.Put((1u << (kLzDistanceBits + kLzLengthBits)) | (static_cast<std::uint32_t>(distance) << kLzLengthBits) |
                     static_cast<std::uint32_t>(length),
                 1 + kLzDistanceBits + kLzLengthBits);
      p += length;
    } else {
      writer.Put(b[p], 9);
      ++p;
    }
  }
  writer.Flush();
  return writer.size() < limit ? writer.size() : -1;
}

// How many of the first `most` ranks at `ranks` equal the first (at least 1). The 16
// bytes after the last rank may be read.
int RunLength(const std::uint8_t* ranks, int most) {
  int run = 1;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(ranks[0]));
  while (run < most) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ranks + run));
    const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, wanted)));
    if (equal != 0xFFFF) {
      run += __builtin_ctz(~equal);
      break;
    }
    run += 16;
  }
  return std::min(run, most);
#else
  while (run < most && ranks[run] == ranks[0]) ++run;
  return run;
#endif
}

struct BwtPlan {
  int primary_index = 0;
  int symbol_count = 0;
  std::array<int, kClassCount> weights{};
  CodeTree tree;
  int estimate = 0;  // bytes
};

// Transform, move-to-front, run coding and the code of the block; the symbols land in
// work.symbols.
BwtPlan AnalyseBwt(CompressorWork& work, int n) {
  BwtPlan plan;
  const std::span<const std::uint8_t> block(work.block.data(), static_cast<std::size_t>(n));
  plan.primary_index = work.sorter.Sort(block, std::span(work.order.data(), static_cast<std::size_t>(n)));

  auto& list = work.move_to_front;
  list = kInitialMoveToFront;
  for (int row = 0; row < n; ++row) {
    const int start = work.order[row];
    const std::uint8_t byte = work.block[start == 0 ? n - 1 : start - 1];
    // A byte equal to the one before keeps the list as it is: rank 0.
    work.ranks[row] = byte == list[0] ? 0 : static_cast<std::uint8_t>(TakeByte(list, byte));
  }

  std::array<int, kRankCount> counts{};
  int count = 0;
  std::memset(work.ranks.data() + n, 0, 16);
  for (int i = 0; i < n;) {
    const std::uint8_t rank = work.ranks[i];
    const int run = RunLength(work.ranks.data() + i, std::min(n - i, kRunMaximum));
    if (run >= kRunMinimum) {
      for (int k = 0; k < kRunMinimum; ++k) work.symbols[count++] = rank;
      work.symbols[count++] = static_cast<std::uint16_t>(run - kRunMinimum);
      counts[rank] += kRunMinimum;
      ++counts[run - kRunMinimum];
    } else {
      for (int k = 0; k < run; ++k) work.symbols[count++] = rank;
      counts[rank] += run;
    }
    i += run;
  }
  plan.symbol_count = count;

  if (counts[0] == 0) counts[0] = 1;
  const int count0 = counts[0];
  plan.weights[0] = kClassZeroWeight;
  for (int c = 1; c < kClassCount; ++c) {
    const int end = c + 1 < kClassCount ? kClasses[c + 1].first : kRankCount;
    int sum = 0;
    for (int s = kClasses[c].first; s < end; ++s) sum += counts[s];
    plan.weights[c] = std::min(kWeightCap, (count0 / 2 + kClassZeroWeight * sum) / count0);
  }
  plan.tree.Build(plan.weights);

  long bits = 0;
  for (int s = 0; s < kRankCount; ++s) {
    const int c = kClassOfSymbol[s];
    bits += static_cast<long>(counts[s]) * (plan.tree.length[c] + kClasses[c].extra_bits);
  }
  plan.estimate = static_cast<int>(bits / 8) + 10;
  return plan;
}

int WriteBwt(const CompressorWork& work, const BwtPlan& plan, std::uint8_t* out) {
  int size = 0;
  out[size++] = kTagBwt;
  out[size++] = static_cast<std::uint8_t>(plan.primary_index >> 8);
  out[size++] = static_cast<std::uint8_t>(plan.primary_index);
  for (int j = 0; j < 5; ++j) {
    out[size++] = static_cast<std::uint8_t>(plan.weights[2 * j + 1] | (plan.weights[2 * j + 2] << 4));
  }
  // Each symbol's class code and extra bits as one field of at most 18 bits.
  std::array<std::uint32_t, kEndSymbol + 1> field;
  std::array<std::uint8_t, kEndSymbol + 1> field_bits;
  for (int symbol = 0; symbol <= kEndSymbol; ++symbol) {
    const int c = kClassOfSymbol[symbol];
    const int extra = kClasses[c].extra_bits;
    field[symbol] = (static_cast<std::uint32_t>(plan.tree.code[c]) << extra) |
                    static_cast<std::uint32_t>(symbol - kClasses[c].first);
    field_bits[symbol] = static_cast<std::uint8_t>(plan.tree.length[c] + extra);
  }
  BitWriter writer(out + size);
  for (int i = 0; i < plan.symbol_count; ++i) writer.Put(field[work.symbols[i]], field_bits[work.symbols[i]]);
  writer.Put(field[kEndSymbol], field_bits[kEndSymbol]);
  writer.Flush();
  return size + writer.size();
}

void EmitBytes(const std::uint8_t* data, int size, CompressWriteCallback write, void* context) {
  for (int i = 0; i < size; ++i) write(data[i], context);
}

void CompressBlock(CompressorWork& work, int n, CompressWriteCallback write, void* context) {
  const std::uint8_t header[3] = {0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  // Written as LZ when that comes out shorter than two fifths of the block.
  const int lz_size = LzTrial(std::span(work.block.data(), static_cast<std::size_t>(n)), 2 * n / 5, work.out.data());
  if (lz_size >= 0) {
    write(kTagLz, context);
    EmitBytes(header + 1, 2, write, context);
    EmitBytes(work.out.data(), lz_size, write, context);
    return;
  }
  const BwtPlan plan = AnalyseBwt(work, n);
  if (n < plan.estimate) {
    write(kTagStored, context);
    EmitBytes(header + 1, 2, write, context);
    EmitBytes(work.block.data(), n, write, context);
    return;
  }
  const int size = WriteBwt(work, plan, work.out.data());
  EmitBytes(work.out.data(), size, write, context);
}

}  // namespace

int CompressStream(CompressReadCallback read, void* read_context, CompressWriteCallback write,
                   void* write_context) {
  if (read == nullptr || write == nullptr) return kCompressMissingCallback;
  WorkArea<CompressorWork> work;
  bool input_ended = false;
  while (!input_ended) {
    // A short read does not cut a block short: only the end of the input does.
    int n = 0;
    while (n < kBlockSize) {
      const int got = read(work->block.data() + n, kBlockSize - n, read_context);
      if (got <= 0) {
        input_ended = true;
        break;
      }
      n += std::min(got, kBlockSize - n);
    }
    if (n > 0) {
      // The LZ trial's 16-byte comparisons may look past the block; what they see there
      // never counts, but it is defined.
      std::memset(work->block.data() + n, 0, 16);
      work->largest_block = std::max(work->largest_block, n);
      CompressBlock(*work, n, write, write_context);
    }
  }
  write(kTagEnd, write_context);
  return kCompressOk;
}

}  // namespace vex
