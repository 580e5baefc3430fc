#include "ce/cipher_stream.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <memory>

namespace ce {
namespace {

constexpr int kChunk = 4096;

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Wipes a buffer that held plain text or cipher text when the scope ends.
template <int N>
struct WipedBuffer {
  unsigned char bytes[N];
  ~WipedBuffer() { OPENSSL_cleanse(bytes, N); }
};

}  // namespace

int StreamCipher(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv, Direction direction,
                 CE_ReadCallback read, void* read_context, CE_WriteCallback write, void* write_context) noexcept {
  if (cipher == nullptr || key == nullptr || read == nullptr || write == nullptr) return CE_ERROR_ARGUMENT;
  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_CipherInit_ex(context.get(), cipher, nullptr, key, iv, direction == Direction::kEncode ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    return CE_ERROR_CRYPTO;
  }
  const int block = EVP_CIPHER_CTX_get_block_size(context.get());
  WipedBuffer<kChunk> in;
  WipedBuffer<kChunk + 32> out;
  int partial = 0;  // bytes of an unfinished block held inside the cipher context
  for (;;) {
    const int got = read(in.bytes, kChunk, read_context);
    if (got < 0) return CE_ERROR_READ;
    if (got == 0) break;
    const int n = std::min(got, kChunk);
    int produced = 0;
    if (EVP_CipherUpdate(context.get(), out.bytes, &produced, in.bytes, n) != 1) return CE_ERROR_CRYPTO;
    if (produced > 0 && !write(out.bytes, produced, write_context)) return CE_ERROR_WRITE;
    partial = (partial + n) % block;
  }
  if (direction == Direction::kEncode && partial > 0) {
    const unsigned char zeros[32] = {};
    int produced = 0;
    if (EVP_CipherUpdate(context.get(), out.bytes, &produced, zeros, block - partial) != 1) return CE_ERROR_CRYPTO;
    if (produced > 0 && !write(out.bytes, produced, write_context)) return CE_ERROR_WRITE;
  }
  // A decoded final partial block is dropped: the context is freed without finishing.
  return CE_OK;
}

}  // namespace ce
