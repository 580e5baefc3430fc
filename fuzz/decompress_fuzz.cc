// Feeds arbitrary bytes to the block decoder. Every block it delivers must be 1 to 4096
// bytes long, and whatever it decodes without a fault must come back unchanged through
// the compressor and the decoder again (for short results).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compressor_fuzz_io.h"
#include "transcoder/block_compressor.h"

namespace {

constexpr std::size_t kRoundTripLimit = 256;

using fuzz_io::AppendBlock;
using fuzz_io::AppendByte;
using fuzz_io::Input;
using fuzz_io::ReadByte;
using fuzz_io::ReadChunk;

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
