// A plain, untuned implementation of the block compressor and its decoder, kept as the
// yardstick for the tuned ones: for every input both compressors must write the same
// bytes, and for every stream, good or damaged, both decoders must deliver the same
// blocks and end with the same status. Test-only; stateless, any thread.
#pragma once

#include "transcoder/block_compressor.h"

namespace vex::test {

int ReferenceCompressStream(CompressReadCallback read, void* read_context, CompressWriteCallback write,
                            void* write_context);

int ReferenceDecompressStream(DecompressReadCallback read, void* read_context, DecompressWriteCallback write,
                              void* write_context);

}  // namespace vex::test
