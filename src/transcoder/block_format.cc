#include "transcoder/block_format.h"

#include <climits>

namespace vex::block_format {

// The printable ASCII characters and line feed, most frequent first, then every other
// byte value in ascending order.
const std::array<std::uint8_t, 256> kInitialMoveToFront = [] {
  constexpr std::uint8_t kFrequent[96] = {
      0x20, 0x65, 0x74, 0x6E, 0x6F, 0x61, 0x69, 0x72, 0x73, 0x6C, 0x64, 0x63, 0x70, 0x0A, 0x68, 0x75,
      0x6D, 0x67, 0x2C, 0x77, 0x66, 0x79, 0x2E, 0x76, 0x49, 0x62, 0x43, 0x4D, 0x53, 0x39, 0x6B, 0x41,
      0x50, 0x31, 0x44, 0x52, 0x54, 0x45, 0x57, 0x78, 0x28, 0x29, 0x37, 0x42, 0x35, 0x4E, 0x2D, 0x48,
      0x55, 0x22, 0x3A, 0x27, 0x30, 0x2F, 0x32, 0x33, 0x36, 0x46, 0x34, 0x4C, 0x4F, 0x38, 0x2B, 0x4A,
      0x4B, 0x5A, 0x40, 0x47, 0x7A, 0x3F, 0x56, 0x59, 0x6A, 0x71, 0x21, 0x23, 0x24, 0x25, 0x26, 0x2A,
      0x3B, 0x3C, 0x3D, 0x3E, 0x51, 0x58, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E,
  };
  std::array<std::uint8_t, 256> list{};
  std::array<bool, 256> listed{};
  int next = 0;
  for (std::uint8_t b : kFrequent) {
    list[next++] = b;
    listed[b] = true;
  }
  for (int b = 0; b < 256; ++b) {
    if (!listed[b]) list[next++] = static_cast<std::uint8_t>(b);
  }
  return list;
}();

const std::array<SymbolClass, kClassCount> kClasses = {{
    {0, 0}, {1, 0}, {2, 1}, {4, 1}, {6, 2}, {10, 2}, {14, 3}, {22, 3}, {30, 4}, {46, 5}, {78, 8},
}};

const std::array<std::uint8_t, kEndSymbol + 1> kClassOfSymbol = [] {
  std::array<std::uint8_t, kEndSymbol + 1> table{};
  for (int c = 0; c < kClassCount; ++c) {
    const int end = c + 1 < kClassCount ? kClasses[c + 1].first : kEndSymbol + 1;
    for (int s = kClasses[c].first; s < end; ++s) table[s] = static_cast<std::uint8_t>(c);
  }
  return table;
}();

void CodeTree::Build(const std::array<int, kClassCount>& weights) {
  // Each time the node without a parent of least weight takes one, of equally light
  // ones the highest-numbered. A node's key, weight << 5 | (31 - node), orders them so:
  // the smallest key goes first. The leaves wait sorted by key; the inner nodes made and
  // not yet taken are few, and are searched whole.
  std::array<int, kClassCount> leaves;
  for (int i = 0; i < kClassCount; ++i) {
    const int key = weights[i] << 5 | (31 - i);
    int j = i;
    for (; j > 0 && leaves[j - 1] > key; --j) leaves[j] = leaves[j - 1];
    leaves[j] = key;
  }
  std::array<int, kNodeCount - kClassCount> inner;
  int next_leaf = 0;
  int inner_count = 0;
  auto take_lightest = [&] {
    int best = next_leaf < kClassCount ? leaves[next_leaf] : INT_MAX;
    int at = -1;
    for (int j = 0; j < inner_count; ++j) {
      if (inner[j] < best) {
        best = inner[j];
        at = j;
      }
    }
    if (at < 0) {
      ++next_leaf;
    } else {
      inner[at] = inner[--inner_count];
    }
    return best;
  };
  for (int i = kClassCount; i < kNodeCount; ++i) {
    int weight = 0;
    for (int side = 0; side < 2; ++side) {
      const int key = take_lightest();
      child[i][side] = static_cast<std::uint8_t>(31 - (key & 31));
      weight += key >> 5;
    }
    inner[inner_count++] = weight << 5 | (31 - i);
  }
  // Inner nodes only point to lower-numbered nodes, so walking from the root downwards
  // reaches every parent before its children.
  std::array<std::uint16_t, kNodeCount> node_code{};
  std::array<std::uint8_t, kNodeCount> node_length{};
  for (int i = kRootNode; i >= kClassCount; --i) {
    for (int side = 0; side < 2; ++side) {
      const int c = child[i][side];
      node_code[c] = static_cast<std::uint16_t>((node_code[i] << 1) | side);
      node_length[c] = static_cast<std::uint8_t>(node_length[i] + 1);
    }
  }
  for (int c = 0; c < kClassCount; ++c) {
    code[c] = node_code[c];
    length[c] = node_length[c];
  }
}

}  // namespace vex::block_format
