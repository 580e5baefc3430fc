// Feeds arbitrary blocks to the compressor. Its output must be byte for byte what the
// plain reference compressor writes, and must decode to the input again. The first byte
// picks how the rest is shaped, so that the rotation sort's harder cases come up often:
// as it is, as UTF-16 text of the first 256 code points, or repeated (with one byte
// changed) to fill a whole block.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compressor_fuzz_io.h"
#include "transcoder/block_compressor.h"
#include "transcoder/reference_codec.h"

namespace {

constexpr std::size_t kLargestInput = 3 * vex::kCompressorBlockSize;

using fuzz_io::AppendBlock;
using fuzz_io::AppendByte;
using fuzz_io::Input;
using fuzz_io::ReadByte;
using fuzz_io::ReadChunk;

std::vector<std::uint8_t> Shape(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const std::uint8_t shape = data[0] % 4;
  std::vector<std::uint8_t> body(data + 1, data + size);
  std::vector<std::uint8_t> shaped;
  switch (shape) {
    case 1:  // narrow UTF-16LE: every character 1-255
      for (std::uint8_t b : body) {
        shaped.push_back(b == 0 ? 1 : b);
        shaped.push_back(0);
      }
      break;
    case 2:  // a pattern repeated over a block and a bit, one byte changed
    case 3:  // the same as narrow UTF-16 text
      if (body.empty()) return {};
      while (shaped.size() < vex::kCompressorBlockSize + body.size()) {
        for (std::uint8_t b : body) {
          if (shape == 3) {
            shaped.push_back(b == 0 ? 1 : b);
            shaped.push_back(0);
          } else {
            shaped.push_back(b);
          }
        }
      }
      shaped[(body[0] * 131u) % shaped.size()] ^= shape == 3 ? 0 : 1;
      break;
    default:
      shaped = std::move(body);
  }
  if (shaped.size() > kLargestInput) shaped.resize(kLargestInput);
  return shaped;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> plain = Shape(data, size);

  Input in{plain.data(), plain.size()};
  std::vector<std::uint8_t> compressed;
  vex::CompressStream(ReadChunk, &in, AppendByte, &compressed);
  Input reference_in{plain.data(), plain.size()};
  std::vector<std::uint8_t> reference;
  vex::test::ReferenceCompressStream(ReadChunk, &reference_in, AppendByte, &reference);
  if (compressed != reference) std::abort();

  Input again{compressed.data(), compressed.size()};
  std::vector<std::uint8_t> round_trip;
  if (vex::DecompressStream(ReadByte, &again, AppendBlock, &round_trip) != vex::kDecompressOk ||
      round_trip != plain) {
    std::abort();
  }
  return 0;
}
