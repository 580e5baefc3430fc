// Streams bytes through one EVP cipher: input pulled through a read callback in chunks,
// output pushed through a write callback. Encoding pads a final partial block with zero
// bytes; decoding drops it. Chunk buffers live on the stack and are wiped, as is the
// cipher context; nothing keeps a copy of the input. Any thread; no shared state.
#pragma once

#include <openssl/evp.h>

#include "ce/crypto_engine.h"

namespace ce {

enum class Direction { kDecode = 0, kEncode = 1 };

// `iv` may be null for ECB. Returns a CE_ERROR code or CE_OK.
int StreamCipher(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv, Direction direction,
                 CE_ReadCallback read, void* read_context, CE_WriteCallback write, void* write_context) noexcept;

}  // namespace ce
