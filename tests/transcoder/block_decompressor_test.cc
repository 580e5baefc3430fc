// The decoder on hand-made streams: every status, the run and copy rules, and its
// bounds on hostile input.
#include "transcoder/block_compressor.h"

#include <gtest/gtest.h>

#include "transcoder/block_format.h"
#include "transcoder/compressor_test_util.h"

namespace vex::test {
namespace {

using namespace block_format;

// Class 0 keeps its fixed weight because the block header does not carry it: BwtBlock writes the
// weights of classes 1 to 10 only, which here gives five bytes 0x88.
std::array<int, kClassCount> EvenWeights() {
  std::array<int, kClassCount> weights{};
  weights.fill(8);
  weights[0] = kClassZeroWeight;
  return weights;
}

// A BWT block of the given symbols (the end symbol is appended), by default with all
// class weights 8.
Bytes BwtBlock(int primary_index, const std::vector<int>& symbols,
               const std::array<int, kClassCount>& weights = EvenWeights()) {
  CodeTree tree;
  tree.Build(weights);
  Bytes out = {kTagBwt, static_cast<std::uint8_t>(primary_index >> 8), static_cast<std::uint8_t>(primary_index)};
  // Two weights share a byte, the odd class in the low nibble: 8 for class 1 and 15 for class 2
  // give 0xF8. A weight outside 0 to 15 would spill into its neighbour.
  for (int j = 0; j < 5; ++j) out.push_back(static_cast<std::uint8_t>(weights[2 * j + 1] | weights[2 * j + 2] << 4));
  TestBitWriter bits(out);
  auto put = [&](int symbol) {
    // Searching down from the last class stops at the largest first symbol not above this one,
    // which relies on kClasses being in ascending order.
    int c = kClassCount - 1;
    while (kClasses[c].first > symbol) --c;
    bits.Put(tree.code[c], tree.length[c]);
    // The extra bits hold the distance from the class's first symbol. The symbol is not checked,
    // so tests can write values such as 300 that the decoder has to reject.
    bits.Put(static_cast<std::uint32_t>(symbol - kClasses[c].first), kClasses[c].extra_bits);
  };
  for (int s : symbols) put(s);
  put(kEndSymbol);
  // The last partial byte has to reach the vector before the return value is formed; the writer's
  // destructor runs only after that. It also leaves the block byte-aligned, so that Concat can put
  // another one behind it.
  bits.Flush();
  return out;
}

// A literal of 0 or more selects a literal and the other fields are ignored. So {'a'} is a
// literal, and {-1, 2, 7} copies 7 bytes from 2 back.
struct LzItem {
  int literal = -1;  // or a copy:
  int distance = 0;
  int length = 0;
};

// The declared length n is written as given and not derived from the items, so a test can make the
// two disagree.
Bytes LzBlock(int n, const std::vector<LzItem>& items) {
  Bytes out = {kTagLz, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  TestBitWriter bits(out);
  for (const LzItem& item : items) {
    if (item.literal >= 0) {
      bits.Put(0, 1), bits.Put(static_cast<std::uint32_t>(item.literal), 8);
    } else {
      // Distance and length are stored without an offset, in 5 and 4 bits, so 0 can be written for
      // either and the largest values are 31 and 15. A copy takes 10 bits, a literal 9.
      bits.Put(1, 1), bits.Put(static_cast<std::uint32_t>(item.distance), 5), bits.Put(static_cast<std::uint32_t>(item.length), 4);
    }
  }
  bits.Flush();
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kEnd = {kTagEnd};

TEST(DecompressStream, OverlappingCopiesRepeatTheBytesBeingProduced) {
  // Two literals give "ab". The copy of 7 from distance 2 reads bytes it has itself just written
  // and brings the output to 9 bytes, and the copy of 2 from distance 1 repeats the last 'a': 11
  // in all.
  const Decoded d = Decompress(Concat({LzBlock(11, {{'a'}, {'b'}, {-1, 2, 7}, {-1, 1, 2}}), kEnd}));
  EXPECT_EQ(d.status, kDecompressOk);
  EXPECT_EQ(d.bytes, (Bytes{'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b', 'a', 'a', 'a'}));
}

TEST(DecompressStream, RunsExpandAfterTheFourthEqualRank) {
  // Rank 5 is 'a' in the initial list, then four ranks 0 and the count 3: eight 'a's.
  // Rows are all the same byte, so any primary index gives the same block.
  const Decoded d = Decompress(Concat({BwtBlock(0, {5, 0, 0, 0, 0, 3}), kEnd}));
  EXPECT_EQ(d.status, kDecompressOk);
  EXPECT_EQ(d.bytes, Bytes(8, 'a'));
  // After the count, the same rank starts a new run: 4 + 254 + 4 + 0 + 1.
  std::vector<int> symbols = {0, 0, 0, 0, 254, 0, 0, 0, 0, 0, 0};
  // Rank 0 of the initial list is the space, so a block that never uses another rank is all
  // spaces.
  const Decoded long_run = Decompress(Concat({BwtBlock(3, symbols), kEnd}));
  EXPECT_EQ(long_run.status, kDecompressOk);
  EXPECT_EQ(long_run.bytes, Bytes(263, ' '));
}

TEST(DecompressStream, BlocksBeforeAFaultStayDelivered) {
  // The first block is complete before the unknown tag 0x30 is read, so its two bytes are already
  // with the callback when the status turns bad.
  const Decoded d = Decompress(Concat({Bytes{kTagStored, 0, 2, 'h', 'i'}, Bytes{0x30}}));
  EXPECT_EQ(d.status, kDecompressBadBlock);
  EXPECT_EQ(d.bytes, (Bytes{'h', 'i'}));
}

TEST(DecompressStream, BlocksComeOutInStreamOrderAroundAFault) {
  // Eight 'a's, and a block of three rows whose walk gives "abc" from primary row 0.
  const Bytes eight_a = BwtBlock(0, {5, 0, 0, 0, 0, 3});
  const Bytes abc = BwtBlock(1, {11, 6, 25});
  // Rank 1 is valid and only the second symbol is bad, yet the cases below expect no output from
  // this block: a block is delivered whole or not at all.
  const Bytes bad_symbol = BwtBlock(0, {1, 300});
  const Bytes stored = {kTagStored, 0, 2, 'h', 'i'};
  struct Case {
    const char* what;
    Bytes stream;
    // Counted from 0; -1 accepts every block.
    int refuse_from_block;
    int status;
    std::vector<int> block_sizes;
  };
  const Case cases[] = {
      {"three in a row", Concat({eight_a, abc, eight_a, kEnd}), -1, kDecompressOk, {8, 3, 8}},
      {"between other forms", Concat({stored, eight_a, stored, abc, abc, stored, kEnd}), -1, kDecompressOk,
       {2, 8, 2, 3, 3, 2}},
      {"damaged after one", Concat({eight_a, bad_symbol, kEnd}), -1, kDecompressBadData, {8}},
      {"damaged after two", Concat({eight_a, abc, bad_symbol, kEnd}), -1, kDecompressBadData, {8, 3}},
      {"bad tag after one", Concat({abc, Bytes{0x30}}), -1, kDecompressBadBlock, {3}},
      {"cut after one", Concat({abc, Bytes{kTagBwt, 0}}), -1, kDecompressBadData, {3}},
      {"first refused", Concat({eight_a, abc, kEnd}), 0, kDecompressWriteRefused, {}},
      {"second refused", Concat({eight_a, abc, eight_a, kEnd}), 1, kDecompressWriteRefused, {8}},
      {"refused before a fault", Concat({eight_a, bad_symbol, kEnd}), 0, kDecompressWriteRefused, {}},
  };
  for (const Case& c : cases) {
    // In "refused before a fault" the refusal of block 0 has to win over the damage in block 1, so
    // the status follows stream order even if the decoder has looked further ahead.
    const Decoded d = Decompress(c.stream, c.refuse_from_block);
    EXPECT_EQ(d.status, c.status) << c.what;
    EXPECT_EQ(d.block_sizes, c.block_sizes) << c.what;
  }
  // Sizes alone would not show two blocks of equal length swapped or filled with the wrong bytes,
  // so the text itself is compared here.
  const Decoded mixed = Decompress(Concat({abc, stored, eight_a, abc, kEnd}));
  EXPECT_EQ(std::string(mixed.bytes.begin(), mixed.bytes.end()), "abchiaaaaaaaaabc");
}

TEST(DecompressStream, IgnoresWhatFollowsTheEndByte) {
  const Bytes document = FolderDocumentUtf16(9000, 8);
  const Bytes stream = Compress(document);
  Bytes padded = stream;
  // The filler is nonzero to differ from the zeros that ReadByte returns past the end. Eight bytes
  // are more than the permitted look-ahead of two, so reading on would break the limit below.
  padded.insert(padded.end(), 8, 0xEE);
  const Decoded d = Decompress(padded);
  EXPECT_EQ(d.status, kDecompressOk);
  EXPECT_EQ(d.bytes, document);
  // The prefix decoder looks at most two bytes ahead.
  EXPECT_LE(d.bytes_read, stream.size() + 2);
}

TEST(DecompressStream, StatusesOfBadStreams) {
  const Bytes valid_bwt = Compress(RandomBytes(3000, 4, 6, 'a'));
  // The edits below patch the primary index at bytes 1 and 2, which is only meaningful in a BWT
  // block.
  ASSERT_EQ(valid_bwt.at(0), kTagBwt);
  Bytes bad_primary = valid_bwt;
  bad_primary[1] = 0x0B, bad_primary[2] = 0xB8;  // 3000: one past the last row
  std::vector<int> too_many(4097, 1);  // no runs: alternate two ranks
  for (std::size_t i = 0; i < too_many.size(); i += 2) too_many[i] = 2;
  // Two ranks, then 16 runs of 258 zero ranks: the last count is cut at 4096 entries.
  std::vector<int> cut_run = {1, 2};
  // Each round gives 4 + 254 = 258 entries. After 15 rounds there are 2 + 3870 = 3872, the last
  // four zeros make 3876, and only 220 of the final 254 still fit.
  for (int i = 0; i < 16; ++i) cut_run.insert(cut_run.end(), {0, 0, 0, 0, 254});
  std::vector<int> over_cut = cut_run;
  // The block is already full at 4096 entries, so one more rank must fail although the cut count
  // before it was accepted.
  over_cut.push_back(3);
  std::vector<int> full(4096, 1);
  for (std::size_t i = 0; i < full.size(); i += 2) full[i] = 2;
  // The last class (long ranks, the end and the symbols beyond it) given a short code.
  std::array<int, kClassCount> last_class_short{};
  last_class_short[0] = kClassZeroWeight;
  last_class_short[1] = 1;
  // 15 is the largest weight a header nibble can hold.
  last_class_short[kClassCount - 1] = 15;

  struct Case {
    const char* what;
    Bytes stream;
    int status;
  };
  // In the case with tag 0x27, the bytes 0x00 0x80 hold a 0 flag and the literal 00000001, which
  // is the one byte declared; the seven bits left are padding.
  const Case cases[] = {
      {"end byte", {0x10}, kDecompressOk},
      {"end tag with a low nibble", {0x1F}, kDecompressOk},
      {"empty input", {}, kDecompressBadBlock},
      {"unknown tag", {0x30}, kDecompressBadBlock},
      {"unknown 0xC tag", {0xC5, 0, 1, 'x', 0x10}, kDecompressBadBlock},
      {"stored above 4096", {0xC0, 0x10, 0x01}, kDecompressBadBlock},
      {"stored of length 0", {0xC0, 0, 0, 0x10}, kDecompressBadBlock},
      {"stored 4096", Concat({Bytes{0xC0, 0x10, 0x00}, Bytes(4096, 'x'), kEnd}), kDecompressOk},
      {"stored cut short", {0xC0, 0, 5, 'a', 'b'}, kDecompressBadBlock},
      {"LZ above 4096", {0x20, 0x10, 0x01}, kDecompressBadData},
      {"LZ of length 0", {0x20, 0, 0, 0x10}, kDecompressBadBlock},
      {"LZ distance past the start", Concat({LzBlock(5, {{'a'}, {-1, 2, 4}}), kEnd}), kDecompressBadData},
      {"LZ distance 0", Concat({LzBlock(5, {{'a'}, {-1, 0, 4}}), kEnd}), kDecompressBadData},
      {"LZ length 0", Concat({LzBlock(5, {{'a'}, {-1, 1, 0}}), kEnd}), kDecompressBadData},
      {"LZ copy past the length", Concat({LzBlock(5, {{'a'}, {-1, 1, 5}}), kEnd}), kDecompressBadData},
      {"LZ with another tag low nibble", Concat({Bytes{0x27, 0, 1}, Bytes{0x00, 0x80}, kEnd}), kDecompressOk},
      {"BWT primary index not below the length", Concat({bad_primary, kEnd}), kDecompressBadData},
      {"BWT of no entries", Concat({BwtBlock(0, {}), kEnd}), kDecompressBadData},
      {"BWT of 4096 entries", Concat({BwtBlock(0, full), kEnd}), kDecompressOk},
      {"BWT of 4097 entries", Concat({BwtBlock(0, too_many), kEnd}), kDecompressBadData},
      {"BWT symbol above 256", Concat({BwtBlock(0, {1, 300}), kEnd}), kDecompressBadData},
      {"BWT count above 256", Concat({BwtBlock(0, {1, 1, 1, 1, 257}), kEnd}), kDecompressBadData},
      {"BWT with a short code for the end", Concat({BwtBlock(0, {1, 100, 0}, last_class_short), kEnd}),
       kDecompressOk},
      {"BWT symbol above 256 with a short code", Concat({BwtBlock(0, {1, 333}, last_class_short), kEnd}),
       kDecompressBadData},
      {"BWT count above 256 with a short code", Concat({BwtBlock(0, {1, 1, 1, 1, 300}, last_class_short), kEnd}),
       kDecompressBadData},
      {"BWT count past 4096 is cut", Concat({BwtBlock(0, cut_run), kEnd}), kDecompressOk},
      {"BWT rank after a cut count", Concat({BwtBlock(0, over_cut), kEnd}), kDecompressBadData},
  };
  for (const Case& c : cases) {
    const Decoded d = Decompress(c.stream);
    EXPECT_EQ(d.status, c.status) << c.what;
    // This holds for failing streams too: whatever was delivered before the fault came in blocks
    // of valid size.
    for (int size : d.block_sizes) EXPECT_TRUE(size >= 1 && size <= 4096) << c.what;
  }
  // Past its end the input reads as zeros, so a cut stream never ends well.
  for (std::size_t keep = 0; keep < valid_bwt.size(); keep += 7) {
    EXPECT_NE(Decompress(Bytes(valid_bwt.begin(), valid_bwt.begin() + keep)).status, kDecompressOk) << keep;
  }
}

TEST(DecompressStream, RefusedBlocksFailWithFive) {
  const Bytes forms[] = {
      Compress(RandomBytes(100, 1)),             // stored
      Compress(Bytes(500, 'z')),                 // LZ
      Compress(FolderDocumentUtf16(2000, 1)),    // BWT
  };
  // These checks make sure that each input really takes the form it stands for, so that the
  // refusal is tried on all three decoding paths.
  EXPECT_EQ(forms[0][0], kTagStored);
  EXPECT_EQ(forms[1][0], kTagLz);
  EXPECT_EQ(forms[2][0], kTagBwt);
  for (const Bytes& stream : forms) {
    EXPECT_EQ(Decompress(stream, 0).status, kDecompressWriteRefused) << int{stream[0]};
  }
}

TEST(DecompressStream, MissingCallback) {
  Decoded d;
  EXPECT_EQ(DecompressStream(nullptr, nullptr, AppendBlock, &d), kDecompressMissingCallback);
  // The context is null as well, and ReadByte would dereference it, so the missing writer has to
  // be noticed before the first read.
  EXPECT_EQ(DecompressStream(ReadByte, nullptr, nullptr, nullptr), kDecompressMissingCallback);
}

}  // namespace
}  // namespace vex::test
