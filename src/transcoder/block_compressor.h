// The service's block compressor, which shrinks transcoded payloads before they are
// enciphered.
//
// CompressStream cuts its input into blocks of 4096 bytes and writes each one in the
// smallest of three forms: a short-window LZ form, a Burrows-Wheeler form (move-to-front,
// run coding and an 11-class prefix code), or the bytes as they are; an end byte follows
// the last block. DecompressStream accepts every form and hands each decoded block whole
// to its block-write callback, in stream order; a Burrows-Wheeler block may reach the
// callback only once the block after it has been read. The stream format is shared with
// the suite's other services and is fixed to the byte.
//
// Input and output pass through callbacks, so the compressor knows nothing of streams.
// Each call owns its work area (allocated once per call, wiped before it is freed, since
// it holds plain text); nothing is shared between calls, so any thread may call at any
// time.
#pragma once

namespace vex {

// Delivers up to `max` input bytes into `buffer` and returns how many; 0 or less ends
// the input. At most 4096 bytes are asked for at a time.
using CompressReadCallback = int (*)(unsigned char* buffer, int max, void* context);
// Appends one byte to the compressed stream. Its result is not consulted.
using CompressWriteCallback = bool (*)(unsigned char byte, void* context);

// Returns the next byte of the compressed stream; past its end it yields 0.
using DecompressReadCallback = unsigned char (*)(void* context);
// Receives one decoded block whole; false refuses it.
using DecompressWriteCallback = bool (*)(const unsigned char* data, int length, void* context);

enum CompressStatus : int {
  kCompressOk = 0,
  kCompressMissingCallback = 3,
};

enum DecompressStatus : int {
  kDecompressOk = 0,              // the end byte was reached
  kDecompressBadBlock = 2,        // unknown tag, stored block above 4096 bytes, block of length 0
  kDecompressMissingCallback = 3,
  kDecompressWriteRefused = 5,    // the block-write callback refused a block
  kDecompressBadData = 6,         // bad length, primary index, back-reference or symbol
};

inline constexpr int kCompressorBlockSize = 4096;

int CompressStream(CompressReadCallback read, void* read_context, CompressWriteCallback write,
                   void* write_context);

int DecompressStream(DecompressReadCallback read, void* read_context, DecompressWriteCallback write,
                     void* write_context);

}  // namespace vex
