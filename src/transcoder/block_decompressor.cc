#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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
// byte) are kept.
class BitReader {
 public:
  BitReader(DecompressReadCallback read, void* context) : read_(read), context_(context) {}

  std::uint32_t Get(int count) {
    Ensure(count);
    available_ -= count;
    return static_cast<std::uint32_t>(buffer_ >> available_) & ((1u << count) - 1);
  }

  std::uint32_t Peek(int count) {
    Ensure(count);
    return static_cast<std::uint32_t>(buffer_ >> (available_ - count)) & ((1u << count) - 1);
  }

  void Skip(int count) { available_ -= count; }

  // Makes at least `count` bits (at most 25) available; the unchecked calls below may
  // then take that many.
  void Refill(int count) { Ensure(count); }
  std::uint32_t PeekBuffered(int count) const {
    return static_cast<std::uint32_t>(buffer_ >> (available_ - count)) & ((1u << count) - 1);
  }
  std::uint32_t GetBuffered(int count) {
    available_ -= count;
    return static_cast<std::uint32_t>(buffer_ >> available_) & ((1u << count) - 1);
  }

  // Drops the zero bits that pad a block's bit stream to a byte boundary.
  void AlignToByte() { available_ -= available_ % 8; }

  std::uint32_t Get16() { return Get(16); }

 private:
  void Ensure(int count) {
    while (available_ < count) {
      buffer_ = (buffer_ << 8) | read_(context_);
      available_ += 8;
    }
  }

  DecompressReadCallback read_;
  void* context_;
  std::uint64_t buffer_ = 0;
  int available_ = 0;
};

struct DecompressorWork {
  std::array<std::uint8_t, kBlockSize> block;
  std::array<std::uint8_t, kBlockSize> transformed;
  // The inverse transform as two permutations of the rows: `forward` leads from a row to
  // the row of the rotation one byte further on, `backward` one byte back.
  std::array<std::uint16_t, kBlockSize> forward;
  std::array<std::uint16_t, kBlockSize> backward;
  MoveToFrontList move_to_front;
  // Indexed by the next 10 bits of the stream. A whole symbol when its code and extra
  // bits fit: symbol | bits << 9; otherwise kNeedsExtraBits | class | code length << 9.
  std::array<std::uint16_t, 1 << kMaxCodeLength> decode_table;
  int largest_block = 0;  // the most of each block array this call wrote

  void Used(int n) { largest_block = std::max(largest_block, n); }
  void Wipe() {
    const auto n = static_cast<std::size_t>(largest_block);
    SecureZero(block.data(), n);
    SecureZero(transformed.data(), n);
    SecureZero(forward.data(), n * sizeof(forward[0]));
    SecureZero(backward.data(), n * sizeof(backward[0]));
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
    if (length + extra <= kMaxCodeLength) {
      const int spare = kMaxCodeLength - length - extra;
      for (int e = 0; e < (1 << extra); ++e) {
        const int first = ((tree.code[c] << extra) | e) << spare;
        const auto entry = static_cast<std::uint16_t>((kClasses[c].first + e) | ((length + extra) << 9));
        std::fill_n(work.decode_table.begin() + first, 1 << spare, entry);
      }
    } else {
      const int spare = kMaxCodeLength - length;
      const auto entry = static_cast<std::uint16_t>(kNeedsExtraBits | c | (length << 9));
      std::fill_n(work.decode_table.begin() + (tree.code[c] << spare), 1 << spare, entry);
    }
  }
}

[[gnu::always_inline]] inline int DecodeSymbol(BitReader& in, const DecompressorWork& work) {
  in.Refill(kLongestSymbolBits);
  const std::uint16_t entry = work.decode_table[in.PeekBuffered(kMaxCodeLength)];
  in.Skip((entry >> 9) & 0x1F);
  if ((entry & kNeedsExtraBits) == 0) return entry & 0x1FF;
  const int c = entry & 0x0F;
  return kClasses[c].first + static_cast<int>(in.GetBuffered(kClasses[c].extra_bits));
}

// Whether the 16 bytes at `p` are all equal.
bool SixteenEqual(const std::uint8_t* p) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(p[0])))) == 0xFFFF;
#else
  return std::memcmp(p, p + 1, 15) == 0;
#endif
}

// Rows of the inverse transform: a stable counting sort of the transformed bytes, whose
// counts the decoder kept. Most of a transformed block is runs of one byte value; 16
// equal bytes in a row take their rows in one step, so they do not wait on one counter.
void BuildRowLinks(DecompressorWork& work, int n, std::array<int, 256>& next) {
  for (int c = 0, sum = 0; c < 256; ++c) {
    const int count = next[c];
    next[c] = sum;
    sum += count;
  }
  const std::uint8_t* t = work.transformed.data();
  std::uint16_t* forward = work.forward.data();
  std::uint16_t* backward = work.backward.data();
  for (int i = 0; i < n;) {
    const std::uint8_t c = t[i];
    if (i + 16 <= n && SixteenEqual(t + i)) {
      const int k = next[c];
      next[c] += 16;
      for (int m = 0; m < 16; ++m) {
        forward[k + m] = static_cast<std::uint16_t>(i + m);
        backward[i + m] = static_cast<std::uint16_t>(k + m);
      }
      i += 16;
      continue;
    }
    const int k = next[c]++;
    forward[k] = static_cast<std::uint16_t>(i);
    backward[i] = static_cast<std::uint16_t>(k);
    ++i;
  }
}

int DecodeBwt(BitReader& in, DecompressorWork& work) {
  const int primary_index = static_cast<int>(in.Get16());
  std::array<int, kClassCount> weights{};
  weights[0] = kClassZeroWeight;
  for (int j = 0; j < 5; ++j) {
    const std::uint32_t b = in.Get(8);
    weights[2 * j + 1] = static_cast<int>(b & 0x0F);
    weights[2 * j + 2] = static_cast<int>(b >> 4);
  }
  CodeTree tree;
  tree.Build(weights);
  BuildDecodeTable(tree, work);

  // Ranks, with runs: after the fourth equal rank in a row comes a count of further
  // copies, and the symbol after the count starts a new run. Each rank goes through the
  // move-to-front list at once, so `transformed` receives the transformed bytes.
  auto& list = work.move_to_front;
  list = kInitialMoveToFront;
  std::uint8_t* transformed = work.transformed.data();
  std::array<int, 256> counts{};
  int n = 0;
  // Whatever way the block ends, the entries it wrote are wiped with the area.
  struct RecordUse {
    DecompressorWork& work;
    const int& n;
    ~RecordUse() { work.Used(n); }
  } record_use{work, n};
  int run_rank = -1;
  int run_length = 0;
  for (;;) {
    const int symbol = DecodeSymbol(in, work);
    if (symbol == kEndSymbol) break;
    if (symbol > kEndSymbol || n == kBlockSize) return -kDecompressBadData;
    const std::uint8_t byte = symbol == 0 ? list[0] : TakeRank(list, symbol);
    transformed[n++] = byte;
    ++counts[byte];
    if (symbol == run_rank) {
      ++run_length;
    } else {
      run_rank = symbol;
      run_length = 1;
    }
    if (run_length == kRunMinimum) {
      const int copies = DecodeSymbol(in, work);
      if (copies == kEndSymbol) break;
      if (copies > kEndSymbol) return -kDecompressBadData;
      const int kept = std::min(copies, kBlockSize - n);
      if (symbol == 0) {
        std::memset(transformed + n, byte, static_cast<std::size_t>(kept));
        counts[byte] += kept;
        n += kept;
      } else {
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
  in.AlignToByte();
  if (primary_index >= n) return -kDecompressBadData;

  // The primary row is the rotation that starts one byte into the block: its byte is
  // the block's first. The row one step back from it holds the block's last byte. Two
  // walks, forward from the first byte and backward from the last, meet in the middle;
  // each step waits on the load before it, so two independent walks take half the time.
  BuildRowLinks(work, n, counts);
  const std::uint16_t* forward = work.forward.data();
  const std::uint16_t* backward = work.backward.data();
  std::uint8_t* out = work.block.data();
  const int half = n / 2;
  int front_row = primary_index;
  int back_row = backward[primary_index];
  int last_back_row = back_row;
  int k = 0;
  int j = n - 1;
  for (; k < half; ++k, --j) {
    out[k] = transformed[front_row];
    out[j] = transformed[back_row];
    last_back_row = back_row;
    front_row = forward[front_row];
    back_row = backward[back_row];
  }
  if (k == j) out[k] = transformed[front_row];
  // In a damaged block the rows need not form one cycle through all n of them. The
  // forward walk alone defines the output, and the backward walk matches it only when
  // the cycle through the primary row divides n: then the last row the backward walk
  // used is the one the forward walk reaches there. Otherwise walk forward all the way.
  if (half > 0 && last_back_row != ((n & 1) != 0 ? forward[front_row] : front_row)) {
    int row = primary_index;
    for (int i = 0; i < n; ++i) {
      out[i] = transformed[row];
      row = forward[row];
    }
  }
  return n;
}

}  // namespace

int DecompressStream(DecompressReadCallback read, void* read_context, DecompressWriteCallback write,
                     void* write_context) {
  if (read == nullptr || write == nullptr) return kDecompressMissingCallback;
  WorkArea<DecompressorWork> work;
  BitReader in(read, read_context);
  for (;;) {
    const std::uint32_t tag = in.Get(8);
    int length;
    switch (tag >> 4) {
      case kTagEnd >> 4:
        return kDecompressOk;
      case kTagLz >> 4:
        length = DecodeLz(in, *work);
        break;
      case kTagStored >> 4:
        if ((tag & 0x0F) == (kTagStored & 0x0F)) {
          length = DecodeStored(in, *work);
        } else if ((tag & 0x0F) == (kTagBwt & 0x0F)) {
          length = DecodeBwt(in, *work);
        } else {
          return kDecompressBadBlock;
        }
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
