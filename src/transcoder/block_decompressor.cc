#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/secure_memory.h"
#include "transcoder/block_compressor.h"
#include "transcoder/block_format.h"
#include "transcoder/move_to_front.h"
#include "transcoder/work_area.h"

namespace vex {
namespace {

using namespace block_format;

// Reads the compressed stream through the byte-read callback, most significant bit
// first. Bytes are fetched only as needed: before a symbol of the prefix code the reader
// holds the longest symbol's 18 bits, at most two bytes beyond the ones the symbol
// uses, and those stay buffered for what follows, so block boundaries (always on a
// byte) are kept. The unread bits sit at the top of the buffer, below them zeros, so the
// next bits are one shift away.
class BitReader {
 public:
  BitReader(DecompressReadCallback read, void* context) : read_(read), context_(context) {}

  // `count` is 0 to 25.
  std::uint32_t Get(int count) {
    Refill(count);
    return GetBuffered(count);
  }

  // Makes at least `count` bits (at most 25) available; the unchecked calls below may
  // then take that many.
  void Refill(int count) {
    while (available_ < count) {
      buffer_ |= std::uint64_t{read_(context_)} << (56 - available_);
      available_ += 8;
    }
  }
  // `count` is 1 to 25.
  std::uint32_t PeekBuffered(int count) const { return static_cast<std::uint32_t>(buffer_ >> (64 - count)); }
  void Skip(int count) {
    buffer_ <<= count;
    available_ -= count;
  }
  std::uint32_t GetBuffered(int count) {
    const auto value = static_cast<std::uint32_t>((buffer_ >> 1) >> (63 - count));
    Skip(count);
    return value;
  }

  // Drops the zero bits that pad a block's bit stream to a byte boundary.
  void AlignToByte() { Skip(available_ % 8); }

  std::uint32_t Get16() { return Get(16); }

 private:
  DecompressReadCallback read_;
  void* context_;
  std::uint64_t buffer_ = 0;
  int available_ = 0;
};

// A Burrows-Wheeler block between its decoding and its inverse transform, and then its
// plain bytes.
struct BwtBlock {
  // A run is filled 16 bytes at a time, so it may write up to 15 bytes past the block.
  static constexpr int kSlack = 15;
  std::array<std::uint8_t, kBlockSize + kSlack> transformed;
  // The inverse transform as two permutations of the rows: `forward` leads from a row to
  // the row of the rotation one byte further on, `backward` one byte back. Each holds a
  // row as its offset in bytes into either array, twice its number, so that a step of
  // the inverse walk is a load with an unscaled index, a cycle shorter on common
  // processors.
  std::array<std::uint16_t, kBlockSize> forward;
  std::array<std::uint16_t, kBlockSize> backward;
  std::array<std::uint8_t, kBlockSize> plain;
  int length;
  int primary_index;
  int used = 0;  // the most of each array this call wrote

  void Used(int n) { used = std::max(used, n); }
  void Wipe() {
    const auto n = static_cast<std::size_t>(used);
    SecureZero(transformed.data(), std::min(n + std::size_t{kSlack}, transformed.size()));
    SecureZero(forward.data(), n * sizeof(forward[0]));
    SecureZero(backward.data(), n * sizeof(backward[0]));
    SecureZero(plain.data(), n);
  }
};

struct DecompressorWork {
  std::array<std::uint8_t, kBlockSize> block;  // of the LZ and stored forms
  // The inverse transform waits on one load per byte, so a block waits for the next one
  // and the two are transformed together.
  std::array<BwtBlock, 2> bwt;
  MoveToFrontList move_to_front;
  // Indexed by the next 10 bits of the stream. A whole symbol when its code and extra
  // bits fit: symbol << 6 | bits; otherwise kNeedsExtraBits | class << 6 | code length.
  // The bit count fills the low six bits, all that a shift of the bit buffer looks at.
  std::array<std::uint16_t, 1 << kMaxCodeLength> decode_table;
  // The class weights the table was built for; blocks of one stream often repeat them.
  std::array<int, kClassCount> table_weights;
  bool table_built = false;
  int block_used = 0;  // the most of `block` this call wrote

  void Used(int n) { block_used = std::max(block_used, n); }
  void Wipe() {
    SecureZero(block.data(), static_cast<std::size_t>(block_used));
    for (BwtBlock& b : bwt) b.Wipe();
    SecureZero(move_to_front.data(), move_to_front.size());
  }
};

constexpr std::uint16_t kNeedsExtraBits = 0x8000;
constexpr int kLongestSymbolBits = kMaxCodeLength + 8;

// The block's length, or the failure status (negative).
int DecodeStored(BitReader& in, DecompressorWork& work) {
  const int n = static_cast<int>(in.Get16());
  if (n > kBlockSize) return -kDecompressBadBlock;
  work.Used(n);
  for (int i = 0; i < n; ++i) work.block[i] = static_cast<std::uint8_t>(in.Get(8));
  return n;
}

int DecodeLz(BitReader& in, DecompressorWork& work) {
  const int n = static_cast<int>(in.Get16());
  if (n > kBlockSize) return -kDecompressBadData;
  work.Used(n);
  std::uint8_t* out = work.block.data();
  int produced = 0;
  while (produced < n) {
    if (in.Get(1) == 0) {
      out[produced++] = static_cast<std::uint8_t>(in.Get(8));
      continue;
    }
    const int distance = static_cast<int>(in.Get(kLzDistanceBits));
    const int length = static_cast<int>(in.Get(kLzLengthBits));
    // The encoder never writes distance 0 or length 0; accepting them would copy a byte
    // not yet produced or loop without progress.
    if (distance == 0 || distance > produced || length == 0 || length > n - produced) {
      return -kDecompressBadData;
    }
    for (int k = 0; k < length; ++k, ++produced) out[produced] = out[produced - distance];
  }
  in.AlignToByte();
  return n;
}

void BuildDecodeTable(const CodeTree& tree, DecompressorWork& work) {
  for (int c = 0; c < kClassCount; ++c) {
    const int length = tree.length[c];
    const int extra = kClasses[c].extra_bits;
    // A whole symbol is in the table only when it cannot be the end or out of range, so
    // only symbols with extra bits are checked for those.
    if (length + extra <= kMaxCodeLength && kClasses[c].first + (1 << extra) <= kEndSymbol) {
      const int spare = kMaxCodeLength - length - extra;
      for (int e = 0; e < (1 << extra); ++e) {
        const int first = ((tree.code[c] << extra) | e) << spare;
        const auto entry = static_cast<std::uint16_t>((kClasses[c].first + e) << 6 | (length + extra));
        std::fill_n(work.decode_table.begin() + first, 1 << spare, entry);
      }
    } else {
      const int spare = kMaxCodeLength - length;
      const auto entry = static_cast<std::uint16_t>(kNeedsExtraBits | c << 6 | length);
      std::fill_n(work.decode_table.begin() + (tree.code[c] << spare), 1 << spare, entry);
    }
  }
}

// The next symbol; only one read with extra bits can be kEndSymbol or beyond it, and
// `with_extra_bits` says whether it was one.
[[gnu::always_inline]] inline int DecodeSymbol(BitReader& in, const DecompressorWork& work, bool& with_extra_bits) {
  in.Refill(kLongestSymbolBits);
  const std::uint16_t entry = work.decode_table[in.PeekBuffered(kMaxCodeLength)];
  in.Skip(entry & 0x3F);
  with_extra_bits = (entry & kNeedsExtraBits) != 0;
  if (!with_extra_bits) return entry >> 6;
  const int c = (entry >> 6) & 0x0F;
  return kClasses[c].first + static_cast<int>(in.GetBuffered(kClasses[c].extra_bits));
}

// A row's offset in the link arrays (see BwtBlock).
constexpr unsigned RowOffset(int row) { return 2u * static_cast<unsigned>(row); }

// Stores the offsets of rows `first`, `first` + 1, ... `first` + 15 at `rows`.
void StoreSixteenRows(std::uint16_t* rows, int first) {
#if defined(__SSE2__)
  const __m128i low = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(RowOffset(first))),
                                    _mm_setr_epi16(0, 2, 4, 6, 8, 10, 12, 14));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rows), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + 8), _mm_add_epi16(low, _mm_set1_epi16(RowOffset(8))));
#else
  for (int m = 0; m < 16; ++m) rows[m] = static_cast<std::uint16_t>(RowOffset(first + m));
#endif
}

// Stores the offsets of rows `first`, `first` + 1, ... `first` + `length` - 1 at `rows`;
// `length` is at least 16, and the last sixteen overlap the ones before them rather than
// run past the end.
void StoreRowRamp(std::uint16_t* rows, int first, int length) {
#if defined(__SSE2__)
  const __m128i eight_rows = _mm_set1_epi16(RowOffset(8));
  __m128i low = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(RowOffset(first))),
                              _mm_setr_epi16(0, 2, 4, 6, 8, 10, 12, 14));
  for (int m = 0; m < length - 16; m += 16) {
    const __m128i high = _mm_add_epi16(low, eight_rows);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + m), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + m + 8), high);
    low = _mm_add_epi16(high, eight_rows);
  }
#else
  for (int m = 0; m < length - 16; m += 16) StoreSixteenRows(rows + m, first + m);
#endif
  StoreSixteenRows(rows + length - 16, first + length - 16);
}

// `count` copies of `byte` at `out`, 16 at a time: up to 15 more may follow them.
void FillRun(std::uint8_t* out, std::uint8_t byte, int count) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_set1_epi8(static_cast<char>(byte));
  for (int m = 0; m < count; m += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + m), bytes);
#else
  std::memset(out, byte, static_cast<std::size_t>(count));
#endif
}

// A stretch of one byte value in a transformed block, at least kMinimumSpan long.
struct Span {
  std::uint16_t start;
  std::uint16_t end;
};
constexpr int kMinimumSpan = 16;
// Spans do not overlap; one more entry ends the list.
using SpanList = std::array<Span, kBlockSize / kMinimumSpan + 1>;

// Rows of the inverse transform: a stable counting sort of the transformed bytes, whose
// counts the decoder kept. The spans the decoder found take their rows in one step
// each, so they do not wait on one counter for each byte; `spans` ends with one that
// starts at `n`. Out of line: the decoder's loop holds every register, and this one
// wants its own.
[[gnu::noinline]] void BuildRowLinks(BwtBlock& block, int n, std::array<int, 256>& next, const Span* spans) {
  // Each byte value's count becomes its first row: the sum of the counts before it.
#if defined(__SSE2__)
  __m128i carry = _mm_setzero_si128();
  for (int c = 0; c < 256; c += 4) {
    const __m128i count = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next.data() + c));
    __m128i sum = _mm_add_epi32(count, _mm_slli_si128(count, 4));
    sum = _mm_add_epi32(_mm_add_epi32(sum, _mm_slli_si128(sum, 8)), carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(next.data() + c), _mm_sub_epi32(sum, count));
    carry = _mm_shuffle_epi32(sum, 0xFF);
  }
#else
  for (int c = 0, sum = 0; c < 256; ++c) {
    const int count = next[c];
    next[c] = sum;
    sum += count;
  }
#endif
  const std::uint8_t* t = block.transformed.data();
  std::uint16_t* forward = block.forward.data();
  std::uint16_t* backward = block.backward.data();
  for (int i = 0;; ++spans) {
    // The row stores could alias the list as far as the compiler knows.
    const int span_start = spans->start;
    const int span_end = spans->end;
    for (; i < span_start; ++i) {
      const int k = next[t[i]]++;
      forward[k] = static_cast<std::uint16_t>(RowOffset(i));
      backward[i] = static_cast<std::uint16_t>(RowOffset(k));
    }
    if (i == n) break;
    const int length = span_end - i;
    const int k = next[t[i]];
    next[t[i]] = k + length;
    StoreRowRamp(forward + k, i, length);
    StoreRowRamp(backward + i, k, length);
    i += length;
  }
}

// Ranks, with runs: after the fourth equal rank in a row comes a count of further
// copies, and the symbol after the count starts a new run. Each rank goes through the
// move-to-front list at once, so the block's `transformed` receives the transformed
// bytes, `counts` how often each came, and `spans` the long stretches of one byte that
// counts of rank 0 gave, then one starting at the end. Returns their number, or -1 for a
// damaged block. The reader and the number are kept in locals that the byte stores
// cannot alias; every entry written is recorded for the wipe, whatever way the block
// ends.
int DecodeRanks(BitReader& reader, DecompressorWork& work, BwtBlock& block, std::array<int, 256>& counts,
                SpanList& spans) {
  std::uint8_t* transformed = block.transformed.data();
  BitReader in = reader;
  auto& list = work.move_to_front;
  list = kInitialMoveToFront;
  // The bytes at the front of the list since it got there are counted in `front_count`,
  // so that a row of rank 0 does not wait on a counter in memory; they are the last
  // `front_count` bytes of `transformed`.
  int front_count = 0;
  int n = 0;
  int span_count = 0;
  bool damaged = false;
  int run_rank = -1;
  int run_length = 0;
  for (;;) {
    bool checked;
    const int symbol = DecodeSymbol(in, work, checked);
    if (checked && symbol >= kEndSymbol) {
      damaged = symbol != kEndSymbol;
      break;
    }
    if (n == kBlockSize) {
      damaged = true;
      break;
    }
    std::uint8_t byte;
    if (symbol == 0) {
      byte = list[0];
      ++front_count;
    } else {
      counts[list[0]] += front_count;
      front_count = 1;
      byte = TakeRank(list, symbol);
    }
    transformed[n++] = byte;
    if (symbol == run_rank) {
      ++run_length;
    } else {
      run_rank = symbol;
      run_length = 1;
    }
    if (run_length == kRunMinimum) {
      bool checked_copies;
      const int copies = DecodeSymbol(in, work, checked_copies);
      if (checked_copies && copies >= kEndSymbol) {
        damaged = copies != kEndSymbol;
        break;
      }
      const int kept = std::min(copies, kBlockSize - n);
      if (symbol == 0) {
        FillRun(transformed + n, byte, kept);
        const int start = n - front_count;
        front_count += kept;
        n += kept;
        // A count that continues a run lengthens its span.
        if (span_count > 0 && spans[span_count - 1].start == start) {
          spans[span_count - 1].end = static_cast<std::uint16_t>(n);
        } else if (n - start >= kMinimumSpan) {
          spans[span_count++] = {static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(n)};
        }
      } else {
        counts[list[0]] += front_count;
        front_count = 0;
        for (int k = 0; k < kept; ++k) {
          const std::uint8_t next = TakeRank(list, symbol);
          transformed[n++] = next;
          ++counts[next];
        }
      }
      run_rank = -1;
      run_length = 0;
    }
  }
  counts[list[0]] += front_count;
  spans[span_count] = {static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(n)};
  block.Used(n);
  in.AlignToByte();
  reader = in;
  return damaged ? -1 : n;
}

// Decodes a block up to its row links into `block`; returns its length, or the failure
// status (negative).
int DecodeBwt(BitReader& in, DecompressorWork& work, BwtBlock& block) {
  const int primary_index = static_cast<int>(in.Get16());
  std::array<int, kClassCount> weights{};
  weights[0] = kClassZeroWeight;
  for (int j = 0; j < 5; ++j) {
    const std::uint32_t b = in.Get(8);
    weights[2 * j + 1] = static_cast<int>(b & 0x0F);
    weights[2 * j + 2] = static_cast<int>(b >> 4);
  }
  if (!work.table_built || weights != work.table_weights) {
    CodeTree tree;
    tree.Build(weights);
    BuildDecodeTable(tree, work);
    work.table_weights = weights;
    work.table_built = true;
  }

  std::array<int, 256> counts{};
  SpanList spans;
  const int n = DecodeRanks(in, work, block, counts, spans);
  if (n < 0 || primary_index >= n) return -kDecompressBadData;
  BuildRowLinks(block, n, counts, spans.data());
  block.length = n;
  block.primary_index = primary_index;
  return n;
}

// The two walks through one block's rows that give its plain bytes. The primary row is
// the rotation that starts one byte into the block: its byte is the block's first. The
// row one step back from it holds the block's last byte. One walk goes forward from the
// first byte, the other backward from the last, and they meet in the middle. Each step
// waits on the load before it, so independent walks run side by side.
class RowWalk {
  // The link at `offset` bytes into `links`, read so that the address stays unscaled.
  static unsigned Link(const std::uint16_t* links, unsigned offset) {
    std::uint16_t entry;
    std::memcpy(&entry, reinterpret_cast<const unsigned char*>(links) + offset, sizeof entry);
    return entry;
  }
  static unsigned RowAt(unsigned offset) { return offset >> 1; }

 public:
  explicit RowWalk(BwtBlock& block)
      : transformed_(block.transformed.data()),
        forward_(block.forward.data()),
        backward_(block.backward.data()),
        out_(block.plain.data()),
        n_(block.length),
        primary_index_(block.primary_index),
        front_row_(RowOffset(primary_index_)),
        back_row_(backward_[primary_index_]),
        last_back_row_(back_row_),
        j_(n_ - 1) {}

  int StepsLeft() const { return n_ / 2 - k_; }
  void Walk() {
    for (int steps = StepsLeft() - 1; steps > 0; --steps) Step();
    if (StepsLeft() == 1) LastStep();
  }

  // Each but the last step; the last one keeps the row the backward walk left.
  [[gnu::always_inline]] void Step() {
    out_[k_++] = transformed_[RowAt(front_row_)];
    out_[j_--] = transformed_[RowAt(back_row_)];
    front_row_ = Link(forward_, front_row_);
    back_row_ = Link(backward_, back_row_);
  }
  void LastStep() {
    last_back_row_ = back_row_;
    Step();
  }

  // After the last step.
  void Finish() {
    if (k_ == j_) out_[k_] = transformed_[RowAt(front_row_)];
    // In a damaged block the rows need not form one cycle through all n of them. The
    // forward walk alone defines the output, and the backward walk matches it only when
    // the cycle through the primary row divides n: then the last row the backward walk
    // used is the one the forward walk reaches there. Otherwise walk forward all the way.
    if (n_ > 1 && last_back_row_ != ((n_ & 1) != 0 ? Link(forward_, front_row_) : front_row_)) {
      unsigned row = RowOffset(primary_index_);
      for (int i = 0; i < n_; ++i) {
        out_[i] = transformed_[RowAt(row)];
        row = Link(forward_, row);
      }
    }
  }

 private:
  const std::uint8_t* transformed_;
  const std::uint16_t* forward_;
  const std::uint16_t* backward_;
  std::uint8_t* out_;
  int n_;
  int primary_index_;
  // Offsets into the link arrays.
  unsigned front_row_;
  unsigned back_row_;
  unsigned last_back_row_;
  int k_ = 0;
  int j_;
};

void InverseTransform(BwtBlock& block) {
  RowWalk walk(block);
  walk.Walk();
  walk.Finish();
}

void InverseTransform(BwtBlock& first, BwtBlock& second) {
  RowWalk a(first);
  RowWalk b(second);
  for (int steps = std::min(a.StepsLeft(), b.StepsLeft()) - 1; steps > 0; --steps) {
    a.Step();
    b.Step();
  }
  a.Walk();
  b.Walk();
  a.Finish();
  b.Finish();
}

}  // namespace

int DecompressStream(DecompressReadCallback read, void* read_context, DecompressWriteCallback write,
                     void* write_context) {
  if (read == nullptr || write == nullptr) return kDecompressMissingCallback;
  WorkArea<DecompressorWork> work;
  BitReader in(read, read_context);
  // A Burrows-Wheeler block decoded and not yet delivered; it goes out before anything
  // that follows it, so the blocks and any failure come in stream order.
  BwtBlock* waiting = nullptr;
  auto deliver_waiting = [&] {
    if (waiting == nullptr) return true;
    BwtBlock& block = *std::exchange(waiting, nullptr);
    InverseTransform(block);
    return write(block.plain.data(), block.length, write_context);
  };
  for (;;) {
    const std::uint32_t tag = in.Get(8);
    if (tag == kTagBwt) {
      BwtBlock& block = waiting == &work->bwt[0] ? work->bwt[1] : work->bwt[0];
      if (const int length = DecodeBwt(in, *work, block); length < 0) {
        return deliver_waiting() ? -length : kDecompressWriteRefused;
      }
      if (waiting == nullptr) {
        waiting = &block;
        continue;
      }
      BwtBlock& first = *std::exchange(waiting, nullptr);
      InverseTransform(first, block);
      if (!write(first.plain.data(), first.length, write_context) ||
          !write(block.plain.data(), block.length, write_context)) {
        return kDecompressWriteRefused;
      }
      continue;
    }
    if (!deliver_waiting()) return kDecompressWriteRefused;
    int length;
    switch (tag >> 4) {
      case kTagEnd >> 4:
        return kDecompressOk;
      case kTagLz >> 4:
        length = DecodeLz(in, *work);
        break;
      case kTagStored >> 4:
        if ((tag & 0x0F) != (kTagStored & 0x0F)) return kDecompressBadBlock;
        length = DecodeStored(in, *work);
        break;
      default:
        return kDecompressBadBlock;
    }
    if (length < 0) return -length;
    if (length == 0) return kDecompressBadBlock;
    if (!write(work->block.data(), length, write_context)) return kDecompressWriteRefused;
  }
}

}  // namespace vex
