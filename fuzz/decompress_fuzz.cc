// Feeds arbitrary bytes to the block decoder. Every block it delivers must be 1 to 4096
// bytes long, and whatever it decodes without a fault must come back unchanged through
// the compressor and the decoder again (for short results).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transcoder/block_compressor.h"

namespace {

constexpr std::size_t kRoundTripLimit = 256;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position = 0;
};

unsigned char ReadByte(void* context) {
  auto* in = static_cast<Input*>(context);
  return in->position < in->size ? in->data[in->position++] : 0;
}

int ReadChunk(unsigned char* buffer, int max, void* context) {
  auto* in = static_cast<Input*>(context);
  int n = 0;
  while (n < max && in->position < in->size) buffer[n++] = in->data[in->position++];
  return n;
}

bool AppendBlock(const unsigned char* data, int length, void* context) {
  if (length < 1 || length > vex::kCompressorBlockSize) std::abort();
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  out->insert(out->end(), data, data + length);
  return true;
}

bool AppendByte(unsigned char byte, void* context) {
  static_cast<std::vector<std::uint8_t>*>(context)->push_back(byte);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  std::vector<std::uint8_t> decoded;
  if (vex::DecompressStream(ReadByte, &in, AppendBlock, &decoded) != vex::kDecompressOk) return 0;
  // Compressing costs far more than decoding; a short result is enough to check that
  // the two agree, and keeps the fuzzer fast.
  if (decoded.size() > kRoundTripLimit) return 0;

  Input plain{decoded.data(), decoded.size()};
  std::vector<std::uint8_t> compressed;
  vex::CompressStream(ReadChunk, &plain, AppendByte, &compressed);
  Input again{compressed.data(), compressed.size()};
  std::vector<std::uint8_t> round_trip;
  if (vex::DecompressStream(ReadByte, &again, AppendBlock, &round_trip) != vex::kDecompressOk ||
      round_trip != decoded) {
    std::abort();
  }
  return 0;
}
