// The tuned compressor and decoder against the reference codec: the same compressed bytes
// for every kind of input and size, and the same blocks and status for every stream,
// whole or damaged.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "transcoder/block_format.h"
#include "transcoder/compressor_test_util.h"
#include "transcoder/reference_codec.h"

namespace vex::test {
namespace {

// EXPECT is used because ASSERT can only return from a void function; a failing status is recorded
// and the comparison in the caller goes on.
Bytes ReferenceCompress(const Bytes& input) {
  ReadSource source{&input};
  Bytes out;
  EXPECT_EQ(ReferenceCompressStream(ReadChunk, &source, AppendByte, &out), kCompressOk);
  return out;
}

// Uses the same callbacks as Decompress, so the two results can be compared field by field. The
// refusal setting keeps its default and no block is refused.
Decoded ReferenceDecompress(const Bytes& stream) {
  ReadSource source{&stream};
  Decoded decoded;
  decoded.status = ReferenceDecompressStream(ReadByte, &source, AppendBlock, &decoded);
  decoded.bytes_read = source.position;
  return decoded;
}

// The last period may be cut: 4096 bytes of period 17 are 240 whole periods and 16 bytes more. The
// period must not be 0.
Bytes Periodic(std::size_t n, std::size_t period, std::uint32_t seed, int alphabet = 256) {
  const Bytes pattern = RandomBytes(period, seed, alphabet);
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = pattern[i % period];
  return out;
}

Bytes EnglishText(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"the", "mail", "store", "folder", "of", "a", "user", "is", "read",
                                       "and", "written", "to", "inbox", "server", "message", "with", "in"};
  std::mt19937 random(seed);
  std::string text;
  // The text overshoots by up to a word and its separator and is cut to n afterwards, so the last
  // word may be incomplete.
  while (text.size() < n) {
    text += kWords[random() % 17];
    text += random() % 11 == 0 ? ".\n" : " ";
  }
  return Bytes(text.begin(), text.begin() + static_cast<long>(n));
}

Bytes Binary(std::size_t n, std::uint32_t seed) {
  // Little-endian counters and slowly varying samples, as in a table of records.
  std::mt19937 random(seed);
  Bytes out;
  for (std::uint32_t i = 0; out.size() < n; ++i) {
    // The sample stays between 700 and 1307, so it fits 16 bits and its high byte changes rarely.
    const auto sample = static_cast<std::uint16_t>(1000 + 300 * std::sin(i / 20.0) + random() % 8);
    for (std::uint8_t b : {std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(0), std::uint8_t(0),
                           std::uint8_t(sample), std::uint8_t(sample >> 8)}) {
      out.push_back(b);
    }
  }
  // A record has 6 bytes, so unless n is a multiple of 6 the last one is cut.
  out.resize(n);
  return out;
}

Bytes Runs(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < n) {
    // One run in four is long, from 0 to 699 bytes, and the others have 1 to 6. A length of 0 adds
    // nothing and the loop draws again; neighbouring runs may pick the same byte and merge.
    const std::size_t run = random() % 4 == 0 ? random() % 700 : 1 + random() % 6;
    out.insert(out.end(), std::min(run, n - out.size()), static_cast<std::uint8_t>(random() % 5));
  }
  return out;
}

// Repeats without a period: the worst case of many rotation sorts.
Bytes Fibonacci(std::size_t n) {
  std::string a = "a", b = "ab";
  while (b.size() < n) {
    // The words grow as "ab", "aba", "abaab". Each one begins with the one before, so the result
    // for a smaller n is a prefix of that for a larger one.
    std::string next = b + a;
    a = std::move(b);
    b = std::move(next);
  }
  return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

Bytes WithMutations(Bytes block, std::uint32_t seed) {
  std::mt19937 random(seed);
  if (!block.empty()) {
    // The XOR value is never 0, so each hit changes its byte, though two hits on one position can
    // cancel out. An empty block is skipped because the position is taken modulo the size.
    for (int k = 0; k < 3; ++k) block[random() % block.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
  }
  return block;
}

// One UTF-16LE unit of the text replaced.
Bytes WithUnit(Bytes text, std::uint16_t unit, std::uint32_t seed) {
  if (text.size() >= 2) {
    // The offset is always even, so a whole unit is replaced: 9 bytes with seed 9 hold 4 units, 9
    // % 4 is 1, and bytes 2 and 3 change.
    const std::size_t at = 2 * (seed % (text.size() / 2));
    text[at] = static_cast<std::uint8_t>(unit);
    text[at + 1] = static_cast<std::uint8_t>(unit >> 8);
  }
  return text;
}

// Every entry has exactly n bytes. With n below the period, a periodic input is simply random
// bytes.
std::vector<std::pair<std::string, Bytes>> Inputs(std::size_t n, std::uint32_t seed) {
  return {
      {"random", RandomBytes(n, seed)},
      {"two letters", RandomBytes(n, seed, 2, 'a')},
      {"four letters", RandomBytes(n, seed, 4, 'a')},
      {"text", EnglishText(n, seed)},
      {"folder document", FolderDocumentUtf16(n, seed)},
      {"folder document with a NUL", WithUnit(FolderDocumentUtf16(n, seed), 0x0000, seed)},
      {"folder document with a Greek letter", WithUnit(FolderDocumentUtf16(n, seed), 0x03A9, seed)},
      {"binary", Binary(n, seed)},
      {"runs", Runs(n, seed)},
      {"zeros", Bytes(n, 0)},
      {"period 2", Periodic(n, 2, seed)},
      {"period 3", Periodic(n, 3, seed)},
      {"period 3 of two letters", Periodic(n, 3, seed, 2)},
      {"period 17", Periodic(n, 17, seed)},
      {"period 116", Periodic(n, 116, seed, 40)},
      {"period 1000", Periodic(n, 1000, seed)},
      {"period 2 mutated", WithMutations(Periodic(n, 2, seed), seed)},
      {"period 19 mutated", WithMutations(Periodic(n, 19, seed, 3), seed)},
      {"fibonacci", Fibonacci(n)},
  };
}

// The round trip after the comparison catches the case where both compressors agree on bytes that
// do not decode. A failed ASSERT leaves only this function, so the remaining kinds are skipped but
// the caller's loop goes on to the next size.
void ExpectSameCompression(std::size_t n, std::uint32_t seed) {
  for (const auto& [name, input] : Inputs(n, seed)) {
    const Bytes expected = ReferenceCompress(input);
    const Bytes got = Compress(input);
    ASSERT_EQ(got, expected) << name << ", " << n << " bytes";
    const Decoded decoded = Decompress(got);
    ASSERT_EQ(decoded.status, kDecompressOk) << name << ", " << n << " bytes";
    ASSERT_EQ(decoded.bytes, input) << name << ", " << n << " bytes";
  }
}

TEST(CompressorAgainstReference, EveryShortSize) {
  for (std::size_t n = 0; n <= 300; ++n) ExpectSameCompression(n, static_cast<std::uint32_t>(n));
}

TEST(CompressorAgainstReference, BlockEdgesAndLongInputs) {
  // The sizes lie on and beside multiples of the 4096-byte block; 12289 is three full blocks and a
  // single byte.
  for (std::size_t n : {511u, 1000u, 2047u, 2048u, 3001u, 4095u, 4096u, 4097u, 6000u, 8191u, 8192u, 8193u,
                        12289u, 40000u, 65536u, 70000u}) {
    ExpectSameCompression(n, static_cast<std::uint32_t>(n) * 7);
  }
}

TEST(CompressorAgainstReference, RandomSizes) {
  std::mt19937 random(2024);
  for (int i = 0; i < 24; ++i) {
    const std::size_t n = random() % 70001;
    ExpectSameCompression(n, static_cast<std::uint32_t>(i));
  }
}

TEST(CompressorAgainstReference, BlocksOfIdenticalRotations) {
  // A block of k whole periods has k identical copies of each rotation; the primary
  // index still has to match.
  for (std::size_t period : {17u, 20u, 33u, 64u, 100u, 116u, 1000u, 1365u, 2048u}) {
    // 4096 / period is the largest number of copies that fits a block: 240 for period 17. For 1365
    // and 2048 it repeats 3 and 2.
    for (std::size_t copies : {std::size_t{2}, std::size_t{3}, 4096 / period}) {
      for (int alphabet : {256, 3}) {
        const std::size_t n = period * copies;
        // Beyond 4096 bytes the input would no longer be one block of whole periods; this drops 3
        // copies of 2048.
        if (n > 4096) continue;
        const Bytes block = Periodic(n, period, static_cast<std::uint32_t>(period + copies), alphabet);
        const Bytes expected = ReferenceCompress(block);
        ASSERT_EQ(Compress(block), expected) << "period " << period << " x " << copies;
        ASSERT_EQ(Decompress(expected).bytes, block);
      }
    }
  }
}

// Blocks are compared as well as the status, because a damaged stream must also deliver the same
// output before it fails. The number of bytes read is left out of the comparison.
void ExpectSameDecoding(const Bytes& stream, const std::string& what) {
  const Decoded expected = ReferenceDecompress(stream);
  const Decoded got = Decompress(stream);
  ASSERT_EQ(got.status, expected.status) << what;
  ASSERT_EQ(got.block_sizes, expected.block_sizes) << what;
  ASSERT_EQ(got.bytes, expected.bytes) << what;
}

TEST(DecompressorAgainstReference, DamagedStreams) {
  std::mt19937 random(99);
  for (std::size_t n : {5u, 300u, 4096u, 9000u}) {
    for (const auto& [name, input] : Inputs(n, static_cast<std::uint32_t>(n))) {
      const Bytes stream = ReferenceCompress(input);
      ExpectSameDecoding(stream, name);
      for (int k = 0; k < 40; ++k) {
        Bytes damaged = stream;
        // The stream is never empty here, since even a minimal one has its end byte, so the modulo
        // is valid.
        const std::size_t at = random() % damaged.size();
        switch (k % 4) {
          case 0: damaged[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
          case 1: damaged[at] = static_cast<std::uint8_t>(random()); break;
          // The cut can fall at 0 and leave an empty stream; what is missing reads as zeros.
          case 2: damaged.resize(at); break;
          default:
            for (std::size_t i = at; i < damaged.size() && i < at + 16; ++i) damaged[i] = static_cast<std::uint8_t>(random());
        }
        ExpectSameDecoding(damaged, name + ", damaged at " + std::to_string(at));
      }
    }
  }
}

TEST(DecompressorAgainstReference, RandomStreamsAfterEachTag) {
  // Arbitrary bits after a valid tag and header reach deep into each decoder.
  std::mt19937 random(5);
  for (int k = 0; k < 3000; ++k) {
    Bytes stream;
    // The length after 0x20 runs from 0 to 4351, so it also goes above the limit of 4096. The
    // value after 0xCA is 0 to 4095 in the first case and only 0 to 7 in the last, where it is
    // more likely to lie inside a short block.
    switch (k % 3) {
      case 0: stream = {0xCA, static_cast<std::uint8_t>(random() % 16), static_cast<std::uint8_t>(random())}; break;
      case 1: stream = {0x20, static_cast<std::uint8_t>(random() % 17), static_cast<std::uint8_t>(random())}; break;
      default: stream = {0xCA, 0, static_cast<std::uint8_t>(random() % 8)};
    }
    // An alphabet of 2 gives bytes 0 and 1, thus long stretches of zero bits. As k % 2 and k % 3
    // vary independently, each header is tried with both kinds of tail.
    const Bytes tail = RandomBytes(random() % 3000, static_cast<std::uint32_t>(k), k % 2 ? 256 : 2);
    stream.insert(stream.end(), tail.begin(), tail.end());
    ExpectSameDecoding(stream, "random stream " + std::to_string(k));
  }
}

// A BWT block of arbitrary ranks with the given class weights: its rows mostly form
// several cycles, and the walk from the primary row goes round its own cycle again.
Bytes ArbitraryBwtBlock(int primary_index, const std::vector<int>& symbols,
                        const std::array<int, 11>& weights) {
  using namespace block_format;
  CodeTree tree;
  tree.Build(weights);
  Bytes out = {kTagBwt, static_cast<std::uint8_t>(primary_index >> 8),
               static_cast<std::uint8_t>(primary_index)};
  for (int j = 0; j < 5; ++j) {
    out.push_back(static_cast<std::uint8_t>(weights[2 * j + 1] | weights[2 * j + 2] << 4));
  }
  TestBitWriter bits(out);
  // The end symbol is not added here, so the caller has to put it last in the list.
  for (int symbol : symbols) {
    int c = kClassCount - 1;
    while (kClasses[c].first > symbol) --c;
    bits.Put(tree.code[c], tree.length[c]);
    bits.Put(static_cast<std::uint32_t>(symbol - kClasses[c].first), kClasses[c].extra_bits);
  }
  bits.Flush();
  return out;
}

TEST(DecompressorAgainstReference, BwtBlocksOfSeveralRowCycles) {
  std::mt19937 random(17);
  for (int k = 0; k < 400; ++k) {
    // Sizes around the start-row spacing of the walk and up to a whole block; ranks from
    // a small or a wide range, so that runs and counts come too.
    const int n = k % 5 == 0 ? 1 + static_cast<int>(random() % 200) : 1 + static_cast<int>(random() % 4096);
    // With only 3 ranks, four equal ones in a row are frequent, and the symbol after them is read
    // as a count.
    const int ranks = k % 3 == 0 ? 3 : (k % 3 == 1 ? 20 : 256);
    std::vector<int> symbols;
    for (int i = 0; i < n; ++i) symbols.push_back(static_cast<int>(random() % ranks));
    symbols.push_back(block_format::kEndSymbol);
    std::array<int, 11> weights{};
    weights[0] = block_format::kClassZeroWeight;
    for (int c = 1; c < 11; ++c) weights[c] = static_cast<int>(random() % 16);
    // The index is below the number of symbols, not of entries: 0 0 0 0 0 is five symbols but four
    // entries. It can therefore be out of range, and then both decoders have to fail alike.
    const int primary_index = static_cast<int>(random() % static_cast<unsigned>(n));
    const Bytes block = ArbitraryBwtBlock(primary_index, symbols, weights);
    // A second block follows, which decodes only if the first ended on the right bit.
    const std::array<int, 11> even = {32, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    // The second block has 2 + 4 + 7 + 1 = 14 entries, the 7 being the count after four zero
    // ranks.
    const Bytes next = ArbitraryBwtBlock(0, {1, 2, 0, 0, 0, 0, 7, 5, block_format::kEndSymbol}, even);
    Bytes stream = block;
    stream.insert(stream.end(), next.begin(), next.end());
    stream.push_back(block_format::kTagEnd);
    ExpectSameDecoding(stream, "block " + std::to_string(k) + " of " + std::to_string(n) + " ranks");
  }
}

}  // namespace
}  // namespace vex::test
