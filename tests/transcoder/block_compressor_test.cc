// The compressed forms the encoder chooses, byte for byte where the format fixes them,
// and round trips through the decoder.
#include "transcoder/block_compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "transcoder/block_format.h"
#include "transcoder/move_to_front.h"
#include "transcoder/compressor_test_util.h"

namespace vex::test {
namespace {

// The symbols of the first BWT block of a stream, read bit by bit down the code tree.
std::vector<int> BwtSymbols(const Bytes& stream) {
  using namespace block_format;
  EXPECT_EQ(stream.at(0), kTagBwt);
  std::array<int, kClassCount> weights{};
  weights[0] = kClassZeroWeight;
  for (int j = 0; j < 5; ++j) {
    weights[2 * j + 1] = stream.at(3 + j) & 0x0F;
    weights[2 * j + 2] = stream.at(3 + j) >> 4;
  }
  CodeTree tree;
  tree.Build(weights);
  std::size_t bit = 8 * 8;
  auto next_bit = [&] {
    const int b = (stream.at(bit / 8) >> (7 - bit % 8)) & 1;
    ++bit;
    return b;
  };
  std::vector<int> symbols;
  for (;;) {
    int node = kRootNode;
    while (node >= kClassCount) node = tree.child[node][next_bit()];
    int extra = 0;
    for (int i = 0; i < kClasses[node].extra_bits; ++i) extra = (extra << 1) | next_bit();
    const int symbol = kClasses[node].first + extra;
    if (symbol == kEndSymbol) return symbols;
    symbols.push_back(symbol);
  }
}

// Every rank moves its byte to the front and shifts the ones before it back, whether
// the move fits in the first 16 entries or spans many of them.
TEST(BlockFormat, MoveToFrontAtEveryRank) {
  using namespace block_format;
  for (int rank = 0; rank < 256; ++rank) {
    MoveToFrontList list = kInitialMoveToFront;
    std::vector<std::uint8_t> expected(list.begin(), list.end());
    std::rotate(expected.begin(), expected.begin() + rank, expected.begin() + rank + 1);
    EXPECT_EQ(TakeRank(list, rank), kInitialMoveToFront[rank]) << rank;
    EXPECT_EQ(std::vector<std::uint8_t>(list.begin(), list.end()), expected) << rank;
    list = kInitialMoveToFront;
    EXPECT_EQ(TakeByte(list, kInitialMoveToFront[rank]), rank);
    EXPECT_EQ(std::vector<std::uint8_t>(list.begin(), list.end()), expected) << rank;
  }
}

TEST(BlockFormat, InitialMoveToFrontListIsPrintableAsciiAndLineFeedFirst) {
  const auto& list = block_format::kInitialMoveToFront;
  std::array<bool, 256> seen{};
  for (int i = 0; i < 256; ++i) {
    EXPECT_FALSE(seen[list[i]]) << "byte listed twice: " << int{list[i]};
    seen[list[i]] = true;
    const bool frequent = list[i] == 0x0A || (list[i] >= 0x20 && list[i] <= 0x7E);
    EXPECT_EQ(frequent, i < 96) << i;
  }
  EXPECT_EQ((std::vector<int>(list.begin(), list.begin() + 4)), (std::vector<int>{0x20, 0x65, 0x74, 0x6E}));
  EXPECT_EQ((std::vector<int>(list.begin() + 92, list.begin() + 100)),
            (std::vector<int>{0x7B, 0x7C, 0x7D, 0x7E, 0x00, 0x01, 0x02, 0x03}));
  EXPECT_EQ(list[255], 0xFF);
}

// The code tree merges, each time, the two lightest nodes without a parent; of equally
// light ones it takes the highest-numbered. Against that rule applied by a plain scan.
TEST(BlockFormat, CodeTreeMergesTheLightestAndOfEqualOnesTheHighestNumbered) {
  using namespace block_format;
  auto by_scan = [](const std::array<int, kClassCount>& weights) {
    std::array<std::array<std::uint8_t, 2>, kNodeCount> child{};
    std::array<int, kNodeCount> weight{};
    std::array<bool, kNodeCount> has_parent{};
    std::copy(weights.begin(), weights.end(), weight.begin());
    for (int i = kClassCount; i < kNodeCount; ++i) {
      for (int side = 0; side < 2; ++side) {
        int best = -1;
        for (int j = 0; j < i; ++j) {
          if (!has_parent[j] && (best < 0 || weight[j] <= weight[best])) best = j;
        }
        has_parent[best] = true;
        child[i][side] = static_cast<std::uint8_t>(best);
      }
      weight[i] = weight[child[i][0]] + weight[child[i][1]];
    }
    return child;
  };
  std::mt19937 random(17);
  std::vector<std::array<int, kClassCount>> cases = {
      {32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {32, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15},
      {32, 1, 1, 2, 2, 4, 4, 8, 8, 15, 15},
  };
  for (int n = 0; n < 20000; ++n) {
    std::array<int, kClassCount> weights{kClassZeroWeight};
    // Few distinct values make ties, which is where the order matters.
    const int spread = n % 2 == 0 ? 16 : 3;
    for (int c = 1; c < kClassCount; ++c) weights[c] = static_cast<int>(random() % spread) * (n % 4 == 3 ? 5 : 1);
    cases.push_back(weights);
  }
  for (const auto& weights : cases) {
    CodeTree tree;
    tree.Build(weights);
    ASSERT_EQ(tree.child, by_scan(weights)) << ::testing::PrintToString(weights);
  }
}

TEST(CompressStream, EmptyInputIsTheEndByteAlone) {
  EXPECT_EQ(Compress({}), Bytes{0x10});
}

TEST(CompressStream, BlocksUnderTenBytesAreStored) {
  EXPECT_EQ(Compress({0, 0, 1, 2, 0, 0}), (Bytes{0xC0, 0x00, 0x06, 0, 0, 1, 2, 0, 0, 0x10}));
  for (int n = 1; n < 10; ++n) {
    for (const Bytes& block : {Bytes(static_cast<std::size_t>(n), 'a'), RandomBytes(n, n, 3, 'x')}) {
      Bytes expected = {0xC0, 0, static_cast<std::uint8_t>(n)};
      expected.insert(expected.end(), block.begin(), block.end());
      expected.push_back(0x10);
      EXPECT_EQ(Compress(block), expected) << "n=" << n;
    }
  }
}

TEST(CompressStream, EqualBytesAreLzWithMatchesOfFifteen) {
  // One literal, matches of distance 1 and length 15 while the lookahead is full, then a
  // match one byte short of the lookahead and the last byte as a literal.
  Bytes expected = {0x20, 0x10, 0x00};
  {
    TestBitWriter bits(expected);
    bits.Put(0, 1);
    bits.Put('q', 8);
    for (int i = 0; i < 272; ++i) bits.Put((1 << 9) | (1 << 4) | 15, 10);
    bits.Put((1 << 9) | (1 << 4) | 14, 10);
    bits.Put(0, 1);
    bits.Put('q', 8);
  }
  expected.push_back(0x10);
  EXPECT_EQ(Compress(Bytes(4096, 'q')), expected);
}

TEST(CompressStream, LzChoosesTheLongestNearestMatch) {
  // Repeats at the window's edge (distance 16) and short overlapping ones (distance 3),
  // against a plainly written re-encoding: longest match, nearest among equals, at
  // most one byte less than the lookahead.
  const std::string text = "abcdefghijklmnopabcdefghijklmnopabcdefghijklmnopabcdefghijklmnop"
                           "xyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyz";
  const Bytes input(text.begin(), text.end());
  const Bytes out = Compress(input);
  ASSERT_EQ(out.at(0), 0x20);
  Bytes expected = {0x20, 0, static_cast<std::uint8_t>(input.size())};
  {
    TestBitWriter bits(expected);
    const int n = static_cast<int>(input.size());
    for (int p = 0; p < n;) {
      const int lookahead = std::min(16, n - p);
      int best = 0, best_d = 0;
      for (int d = 1; d <= std::min(16, p); ++d) {
        int k = 0;
        while (k < lookahead && input[p - d + k] == input[p + k]) ++k;
        const int len = k >= 2 ? std::min(k, lookahead - 1) : k;
        if (len > best) {
          best = len;
          best_d = d;
        }
      }
      if (best >= 2) {
        bits.Put(1, 1), bits.Put(best_d, 5), bits.Put(best, 4);
        p += best;
      } else {
        bits.Put(0, 1), bits.Put(input[p], 8);
        ++p;
      }
    }
  }
  expected.push_back(0x10);
  EXPECT_EQ(out, expected);
}

TEST(CompressStream, InputIsCutIntoBlocksOf4096) {
  Bytes input = RandomBytes(4097, 7);
  const Bytes out = Compress(input);
  // Random bytes are stored: 4096 bytes, then the 4097th alone.
  ASSERT_EQ(out.size(), 3 + 4096 + 3 + 1 + 1u);
  EXPECT_EQ((Bytes{out[0], out[1], out[2]}), (Bytes{0xC0, 0x10, 0x00}));
  EXPECT_EQ((Bytes(out.begin() + 4099, out.end())), (Bytes{0xC0, 0x00, 0x01, input[4096], 0x10}));
  const Decoded decoded = Decompress(out);
  EXPECT_EQ(decoded.status, kDecompressOk);
  EXPECT_EQ(decoded.block_sizes, (std::vector<int>{4096, 1}));
  EXPECT_EQ(decoded.bytes, input);
}

TEST(CompressStream, ShortReadsDoNotCutBlocks) {
  const Bytes input = FolderDocumentUtf16(10000, 3);
  EXPECT_EQ(Compress(input, 1), Compress(input));
  EXPECT_EQ(Compress(input, 1000), Compress(input));
}

// A block whose transform starts with a run of `run` equal bytes: the only 'a's of the
// block form one run (the rest are letters b-z), so the rotations starting in the run
// are the first rows, longest first, and row r > 0 is preceded by an 'a'.
Bytes BlockWithRun(int run) {
  Bytes block(static_cast<std::size_t>(run), 'a');
  const Bytes rest = RandomBytes(3000, 11, 24, 'b');
  block.push_back('z');
  block.insert(block.end(), rest.begin(), rest.end());
  return block;
}

TEST(CompressStream, RunsOfRanksAreCutAt258) {
  struct Case {
    int run;  // equal bytes in the block
    std::vector<int> after_first_a;  // symbols after the first 'a' of the transform
  };
  // The transform holds `run - 1` 'a's after the first: ranks 0.
  const Case cases[] = {
      {5, {0, 0, 0}},               // three zero ranks: no count
      {6, {0, 0, 0, 0, 0}},         // exactly four: count 0
      {261, {0, 0, 0, 0, 254, 0}},  // 259: four, count 254, one more rank
      {264, {0, 0, 0, 0, 254, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Bytes block = BlockWithRun(c.run);
    const Bytes out = Compress(block);
    ASSERT_EQ(out.at(0), block_format::kTagBwt) << c.run;
    const std::vector<int> symbols = BwtSymbols(out);
    // Symbol 0 is the rank of the byte before the run, symbol 1 the first 'a'.
    ASSERT_GT(symbols.size(), c.after_first_a.size() + 3);
    EXPECT_NE(symbols[1], 0);
    const std::vector<int> got(symbols.begin() + 2, symbols.begin() + 2 + c.after_first_a.size());
    EXPECT_EQ(got, c.after_first_a) << "run " << c.run;
    EXPECT_NE(symbols[2 + c.after_first_a.size()], 0) << "run " << c.run;
    EXPECT_EQ(Decompress(out).bytes, block);
  }
}

TEST(CompressStream, RepeatedPatternsRoundTripWhateverTheOrderOfIdenticalRotations) {
  // Patterns longer than the LZ window go to the BWT form, where every rotation has
  // many identical twins; short ones go to the LZ form.
  for (int period : {1, 2, 3, 7, 17, 37, 64, 1000}) {
    for (int n : {4096, 4095, 3000}) {
      const Bytes pattern = RandomBytes(static_cast<std::size_t>(period), period * 31, 256);
      Bytes block(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) block[i] = pattern[i % period];
      const Bytes out = Compress(block);
      if (period > 16 && period < n / 2) {
        EXPECT_EQ(out.at(0), block_format::kTagBwt) << period;
      }
      const Decoded decoded = Decompress(out);
      EXPECT_EQ(decoded.status, kDecompressOk);
      EXPECT_EQ(decoded.bytes, block) << "period " << period << " n " << n;
    }
  }
}

TEST(CompressStream, RoundTripsOfManySizes) {
  std::uint32_t seed = 1;
  for (std::size_t n : {1u, 2u, 9u, 10u, 11u, 100u, 1000u, 4095u, 4096u, 4097u, 5000u, 8191u, 8192u,
                        8193u, 12289u, 40000u}) {
    const Bytes inputs[] = {
        RandomBytes(n, ++seed),             // stored
        RandomBytes(n, ++seed, 4, 'a'),     // BWT
        RandomBytes(n, ++seed, 2, 0),       // BWT or LZ
        FolderDocumentUtf16(n, ++seed),     // BWT
    };
    for (const Bytes& input : inputs) {
      const Decoded decoded = Decompress(Compress(input));
      EXPECT_EQ(decoded.status, kDecompressOk) << n;
      EXPECT_EQ(decoded.bytes, input) << n;
    }
  }
}

TEST(CompressStream, FolderDocumentsShrink) {
  const Bytes document = FolderDocumentUtf16(64 * 1024, 5);
  const Bytes out = Compress(document);
  EXPECT_LT(out.size(), document.size() / 4);
  EXPECT_EQ(out.at(0), block_format::kTagBwt);
  EXPECT_EQ(Decompress(out).bytes, document);
}

TEST(CompressStream, MissingCallback) {
  Bytes out;
  EXPECT_EQ(CompressStream(nullptr, nullptr, AppendByte, &out), kCompressMissingCallback);
  EXPECT_EQ(CompressStream(ReadChunk, nullptr, nullptr, nullptr), kCompressMissingCallback);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vex::test
