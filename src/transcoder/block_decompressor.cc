#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "transcoder/block_compressor.h"
#include "transcoder/block_format.h"
#include "transcoder/work_area.h"

namespace vex {
namespace {

using namespace block_format;

// Reads the compressed stream through the byte-read callback, most significant bit
// first. Bytes are fetched only as needed: at most two bytes ahead of the bits in use
// while a prefix code is decoded, and those stay buffered for what follows, so block
// boundaries (always on a byte) are kept.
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
  std::array<std::uint32_t, kBlockSize> links;  // next row << 8 | transformed byte
  std::array<std::uint8_t, 256> move_to_front;
  // Indexed by the next 10 bits of the stream: class | code length << 8.
  std::array<std::uint16_t, 1 << kMaxCodeLength> decode_table;
};

// The block's length, or the failure status (negative).
int DecodeStored(BitReader& in, DecompressorWork& work) {
  const int n = static_cast<int>(in.Get16());
  if (n > kBlockSize) return -kDecompressBadBlock;
  for (int i = 0; i < n; ++i) work.block[i] = static_cast<std::uint8_t>(in.Get(8));
  return n;
}

int DecodeLz(BitReader& in, DecompressorWork& work) {
  const int n = static_cast<int>(in.Get16());
  if (n > kBlockSize) return -kDecompressBadData;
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

[[gnu::always_inline]] inline int DecodeSymbol(BitReader& in, const DecompressorWork& work) {
  const std::uint16_t entry = work.decode_table[in.Peek(kMaxCodeLength)];
  const int c = entry & 0xFF;
  in.Skip(entry >> 8);
  const int extra = kClasses[c].extra_bits;
  return kClasses[c].first + (extra > 0 ? static_cast<int>(in.Get(extra)) : 0);
}

[[gnu::always_inline]] inline std::uint8_t MoveToFront(std::array<std::uint8_t, 256>& list, int rank) {
  const std::uint8_t byte = list[rank];
  if (rank < 16) {
    for (int j = rank; j > 0; --j) list[j] = list[j - 1];
  } else {
    std::memmove(list.data() + 1, list.data(), static_cast<std::size_t>(rank));
  }
  list[0] = byte;
  return byte;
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
  for (int c = 0; c < kClassCount; ++c) {
    const int spare = kMaxCodeLength - tree.length[c];
    const int first = tree.code[c] << spare;
    const auto entry = static_cast<std::uint16_t>(c | (tree.length[c] << 8));
    std::fill_n(work.decode_table.begin() + first, 1 << spare, entry);
  }

  // Ranks, with runs: after the fourth equal rank in a row comes a count of further
  // copies, and the symbol after the count starts a new run. Each rank goes through the
  // move-to-front list at once, so `transformed` receives the transformed bytes.
  auto& list = work.move_to_front;
  list = kInitialMoveToFront;
  std::uint8_t* transformed = work.transformed.data();
  std::array<int, 256> start{};
  int n = 0;
  int run_rank = -1;
  int run_length = 0;
  for (;;) {
    const int symbol = DecodeSymbol(in, work);
    if (symbol == kEndSymbol) break;
    if (symbol > kEndSymbol || n == kBlockSize) return -kDecompressBadData;
    const std::uint8_t byte = MoveToFront(list, symbol);
    transformed[n++] = byte;
    ++start[byte];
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
        start[byte] += kept;
        n += kept;
      } else {
        for (int k = 0; k < kept; ++k) {
          const std::uint8_t next = MoveToFront(list, symbol);
          transformed[n++] = next;
          ++start[next];
        }
      }
      run_rank = -1;
      run_length = 0;
    }
  }
  in.AlignToByte();
  if (primary_index >= n) return -kDecompressBadData;

  // A stable counting sort of the transformed bytes.
  for (int b = 0, sum = 0; b < 256; ++b) {
    const int count = start[b];
    start[b] = sum;
    sum += count;
  }
  // links[k] names the row of the k-th byte in sorted order; each entry also carries
  // the transformed byte of its own row, so the walk below makes one load per byte.
  for (int i = 0; i < n; ++i) work.links[start[transformed[i]]++] = static_cast<std::uint32_t>(i) << 8;
  for (int i = 0; i < n; ++i) work.links[i] |= transformed[i];
  std::uint32_t row = static_cast<std::uint32_t>(primary_index);
  for (int k = 0; k < n; ++k) {
    const std::uint32_t link = work.links[row];
    work.block[k] = static_cast<std::uint8_t>(link);
    row = link >> 8;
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
