// Tables and the code tree shared by the block compressor's encoder and decoder: block
// tags, the initial move-to-front list, the 11 symbol classes and the 21-node prefix code
// built from the class weights. Private to the transcoder; constant data and plain
// values, safe on any thread.
#pragma once

#include <array>
#include <cstdint>

namespace vex::block_format {

inline constexpr std::uint8_t kTagEnd = 0x10;
inline constexpr std::uint8_t kTagLz = 0x20;
inline constexpr std::uint8_t kTagStored = 0xC0;
inline constexpr std::uint8_t kTagBwt = 0xCA;

inline constexpr int kBlockSize = 4096;
inline constexpr int kClassCount = 11;
inline constexpr int kNodeCount = 21;
inline constexpr int kRootNode = kNodeCount - 1;
inline constexpr int kEndSymbol = 256;
inline constexpr int kRankCount = 256;
inline constexpr int kRunMinimum = 4;      // equal ranks before a count symbol
inline constexpr int kRunMaximum = 258;    // longest run one count symbol covers
inline constexpr int kClassZeroWeight = 32;
inline constexpr int kWeightCap = 15;
inline constexpr int kMaxCodeLength = kClassCount - 1;

// LZ form: distances 1-16 in 5 bits, lengths 2-15 in 4 bits.
inline constexpr int kLzWindow = 16;
inline constexpr int kLzDistanceBits = 5;
inline constexpr int kLzLengthBits = 4;

extern const std::array<std::uint8_t, 256> kInitialMoveToFront;

struct SymbolClass {
  std::uint16_t first;
  std::uint8_t extra_bits;
};
// first(11) is 257: class 10 covers symbols 78 to 256.
extern const std::array<SymbolClass, kClassCount> kClasses;

// The class of each symbol 0-256.
extern const std::array<std::uint8_t, kEndSymbol + 1> kClassOfSymbol;

// The prefix code of the classes. Leaves 0-10 are the classes, inner nodes 11-20, root 20.
struct CodeTree {
  std::array<std::array<std::uint8_t, 2>, kNodeCount> child{};
  std::array<std::uint16_t, kClassCount> code{};    // path from the root, root step first
  std::array<std::uint8_t, kClassCount> length{};   // 1 to 10 bits

  // `weights[0]` is class 0's weight (always 32 in the stream); the others 0-15.
  void Build(const std::array<int, kClassCount>& weights);
};

}  // namespace vex::block_format
