#include "transcoder/reference_codec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "transcoder/block_format.h"
#include "transcoder/work_area.h"

namespace vex::test {
namespace {

using namespace block_format;

// Prefix doubling with counting sorts over the whole block in every round.
class RotationSorter {
 public:
  void Sort(std::span<const std::uint8_t> block, std::span<std::uint16_t> order);

 private:
  std::array<std::uint16_t, kBlockSize> rank_{};
  std::array<std::uint16_t, kBlockSize> next_rank_{};
  std::array<std::uint16_t, kBlockSize> shifted_{};
  std::array<std::uint16_t, kBlockSize + 1> bucket_{};
};

void RotationSorter::Sort(std::span<const std::uint8_t> block, std::span<std::uint16_t> order) {
  const int n = static_cast<int>(block.size());
  std::uint16_t* p = order.data();
  std::uint16_t* rank = rank_.data();
  std::uint16_t* next_rank = next_rank_.data();
  std::uint16_t* shifted = shifted_.data();
  std::uint16_t* bucket = bucket_.data();

  // Round 0: counting sort on the first byte.
  std::array<int, 257> start{};
  for (int i = 0; i < n; ++i) ++start[block[i] + 1];
  for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
  for (int i = 0; i < n; ++i) p[start[block[i]]++] = static_cast<std::uint16_t>(i);
  int classes = 1;
  rank[p[0]] = 0;
  for (int i = 1; i < n; ++i) {
    if (block[p[i]] != block[p[i - 1]]) ++classes;
    rank[p[i]] = static_cast<std::uint16_t>(classes - 1);
  }

  // Round k: the rotations are sorted by their first h bytes; sort them by 2h bytes,
  // keyed by (rank of the first half, rank of the second half). Ordering by the second
  // half is the current order shifted back by h; a stable counting sort on the first
  // half's rank finishes the round.
  for (int h = 1; h < n && classes < n; h <<= 1) {
    for (int i = 0; i < n; ++i) {
      const int s = p[i] - h;
      shifted[i] = static_cast<std::uint16_t>(s < 0 ? s + n : s);
    }
    std::fill(bucket, bucket + classes + 1, 0);
    for (int i = 0; i < n; ++i) ++bucket[rank[shifted[i]] + 1];
    for (int c = 0; c < classes; ++c) bucket[c + 1] = static_cast<std::uint16_t>(bucket[c + 1] + bucket[c]);
    for (int i = 0; i < n; ++i) p[bucket[rank[shifted[i]]]++] = shifted[i];

    classes = 1;
    next_rank[p[0]] = 0;
    for (int i = 1; i < n; ++i) {
      const int a = p[i];
      const int b = p[i - 1];
      const int a2 = a + h < n ? a + h : a + h - n;
      const int b2 = b + h < n ? b + h : b + h - n;
      if (rank[a] != rank[b] || rank[a2] != rank[b2]) ++classes;
      next_rank[a] = static_cast<std::uint16_t>(classes - 1);
    }
    std::swap(rank, next_rank);
  }
}

// Collects the bits of one block, most significant bit first, into the block's output
// buffer. Flush pads the pending bits with zeros to the next byte boundary.
class CompressBitWriter {
 public:
  explicit CompressBitWriter(std::uint8_t* out) : out_(out) {}

  void Put(std::uint32_t value, int count) {
    accumulator_ = (accumulator_ << count) | (value & ((1u << count) - 1));
    pending_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      out_[size_++] = static_cast<std::uint8_t>(accumulator_ >> pending_);
    }
  }

  void Flush() {
    if (pending_ > 0) {
      out_[size_++] = static_cast<std::uint8_t>(accumulator_ << (8 - pending_));
      pending_ = 0;
    }
  }

  // Bytes emitted so far, not counting pending bits.
  int size() const { return size_; }

 private:
  std::uint8_t* out_;
  int size_ = 0;
  std::uint32_t accumulator_ = 0;
  int pending_ = 0;
};

struct CompressorWork {
  std::array<std::uint8_t, kBlockSize> block;
  std::array<std::uint16_t, kBlockSize> order;
  std::array<std::uint8_t, kBlockSize> ranks;
  std::array<std::uint16_t, kBlockSize + kBlockSize / kRunMinimum + 1> symbols;
  // An LZ trial stops once it passes half the block; a BWT block is only written when
  // its estimate does not exceed the block, so twice the block is ample for either.
  std::array<std::uint8_t, 2 * kBlockSize + 64> out;
  std::array<std::uint8_t, 256> move_to_front;
  RotationSorter sorter;
};

// The LZ form of the block's bit stream into `out`; its size, or -1 when the output
// passed half the block.
int LzTrial(std::span<const std::uint8_t> block, std::uint8_t* out) {
  const int n = static_cast<int>(block.size());
  const std::uint8_t* b = block.data();
  CompressBitWriter writer(out);
  int p = 0;
  while (p < n) {
    if (writer.size() > n / 2) return -1;
    const int lookahead = std::min(kLzWindow, n - p);
    const int window = std::min(kLzWindow, p);
    int best_length = 0;
    int best_distance = 0;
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
        best_distance = d;
      }
    }
    if (best_length >= 2) {
      writer.Put(1, 1);
      writer.Put(static_cast<std::uint32_t>(best_distance), kLzDistanceBits);
      writer.Put(static_cast<std::uint32_t>(best_length), kLzLengthBits);
      p += best_length;
    } else {
      writer.Put(0, 1);
      writer.Put(b[p], 8);
      ++p;
    }
  }
  writer.Flush();
  return writer.size();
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
  work.sorter.Sort(block, std::span(work.order.data(), static_cast<std::size_t>(n)));

  const int primary_start = 1 % n;
  auto& list = work.move_to_front;
  list = kInitialMoveToFront;
  for (int row = 0; row < n; ++row) {
    const int start = work.order[row];
    if (start == primary_start) plan.primary_index = row;
    const std::uint8_t byte = work.block[start == 0 ? n - 1 : start - 1];
    int rank = 0;
    while (list[rank] != byte) ++rank;
    std::memmove(list.data() + 1, list.data(), static_cast<std::size_t>(rank));
    list[0] = byte;
    work.ranks[row] = static_cast<std::uint8_t>(rank);
  }

  std::array<int, kRankCount> counts{};
  int count = 0;
  for (int i = 0; i < n;) {
    const std::uint8_t rank = work.ranks[i];
    int run = 1;
    while (i + run < n && run < kRunMaximum && work.ranks[i + run] == rank) ++run;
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
  CompressBitWriter writer(out + size);
  auto put_symbol = [&](int symbol) {
    const int c = kClassOfSymbol[symbol];
    writer.Put(plan.tree.code[c], plan.tree.length[c]);
    if (kClasses[c].extra_bits > 0) {
      writer.Put(static_cast<std::uint32_t>(symbol - kClasses[c].first), kClasses[c].extra_bits);
    }
  };
  for (int i = 0; i < plan.symbol_count; ++i) put_symbol(work.symbols[i]);
  put_symbol(kEndSymbol);
  writer.Flush();
  return size + writer.size();
}

void EmitBytes(const std::uint8_t* data, int size, CompressWriteCallback write, void* context) {
  for (int i = 0; i < size; ++i) write(data[i], context);
}

void CompressBlock(CompressorWork& work, int n, CompressWriteCallback write, void* context) {
  const std::uint8_t header[3] = {0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  const int lz_size = LzTrial(std::span(work.block.data(), static_cast<std::size_t>(n)), work.out.data());
  if (lz_size >= 0 && lz_size < 2 * n / 5) {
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

int ReferenceCompressStream(CompressReadCallback read, void* read_context, CompressWriteCallback write,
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
    if (n > 0) CompressBlock(*work, n, write, write_context);
  }
  write(kTagEnd, write_context);
  return kCompressOk;
}

namespace {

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

int ReferenceDecompressStream(DecompressReadCallback read, void* read_context, DecompressWriteCallback write,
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

}  // namespace vex::test
