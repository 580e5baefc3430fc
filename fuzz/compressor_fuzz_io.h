// Callbacks that feed a byte buffer to the block compressor or its decoder and collect
// what they produce, for the compressor's fuzz targets. Test-only; any thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transcoder/block_compressor.h"

namespace fuzz_io {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position = 0;
};

// Byte-read callback: 0 past the end, as the decoder expects of a stream.
inline unsigned char ReadByte(void* context) {
  auto* in = static_cast<Input*>(context);
  return in->position < in->size ? in->data[in->position++] : 0;
}

inline int ReadChunk(unsigned char* buffer, int max, void* context) {
  auto* in = static_cast<Input*>(context);
  int n = 0;
  while (n < max && in->position < in->size) buffer[n++] = in->data[in->position++];
  return n;
}

// Block-write callback; every block is 1 to 4096 bytes long.
inline bool AppendBlock(const unsigned char* data, int length, void* context) {
  if (length < 1 || length > vex::kCompressorBlockSize) std::abort();
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  out->insert(out->end(), data, data + length);
  return true;
}

inline bool AppendByte(unsigned char byte, void* context) {
  static_cast<std::vector<std::uint8_t>*>(context)->push_back(byte);
  return true;
}

}  // namespace fuzz_io
