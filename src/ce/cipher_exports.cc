// The triple DES and AES exports.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "ce/cipher_stream.h"
#include "ce/crypto_engine.h"
#include "ce/engine_state.h"

namespace ce {
namespace {

// Checks the arguments of the triple DES and AES calls, picks the matching EVP cipher and hands
// the work to StreamCipher. Each export fixes the mode and direction, calls Tdes or Aes, and
// passes the result through Finish so that a failure becomes the thread's last error. The
// self-test status is looked at before the arguments, so a refusing engine answers
// CE_ERROR_SELFTEST even to a bad call. Output is written chunk by chunk, so an error code can
// follow output already delivered.
constexpr int kDesKeySize = 8;
constexpr int kAesBlockSize = 16;

// Joins the three keys into the one 24-byte key that EVP's three-key cipher takes. Null callbacks
// are not checked here; StreamCipher answers CE_ERROR_ARGUMENT for them.
int Tdes(bool cbc, const unsigned char* key1, const unsigned char* key2, const unsigned char* key3,
         const unsigned char* iv, Direction direction, CE_ReadCallback read, void* read_context,
         CE_WriteCallback write, void* write_context) {
  if (Refusing()) return CE_ERROR_SELFTEST;
  if (key1 == nullptr || key2 == nullptr || key3 == nullptr || (cbc && iv == nullptr)) return CE_ERROR_ARGUMENT;
  unsigned char key[3 * kDesKeySize];
  // Order matters: key1 fills bytes 0-7, key2 bytes 8-15 and key3 bytes 16-23. Each pointer must
  // give at least 8 readable bytes, since no length comes with it.
  std::memcpy(key, key1, kDesKeySize);
  std::memcpy(key + kDesKeySize, key2, kDesKeySize);
  std::memcpy(key + 2 * kDesKeySize, key3, kDesKeySize);
  // The result is kept rather than returned at once, so that the joined key is wiped on failure as
  // well as on success.
  const int result = StreamCipher(cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb(), key, iv, direction, read,
                                  read_context, write, write_context);
  OPENSSL_cleanse(key, sizeof key);
  return result;
}

// The length is in bytes, not bits: 32 selects AES-256, while 256 falls to the default and yields
// null, which Aes turns into CE_ERROR_ARGUMENT.
const EVP_CIPHER* AesCipher(bool cbc, int key_length) {
  switch (key_length) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default: return nullptr;
  }
}

int Aes(bool cbc, const unsigned char* key, int key_length, int iv_length, const unsigned char* iv,
        Direction direction, CE_ReadCallback read, void* read_context, CE_WriteCallback write, void* write_context) {
  if (Refusing()) return CE_ERROR_SELFTEST;
  const EVP_CIPHER* cipher = AesCipher(cbc, key_length);
  // The IV is checked for CBC only, where EVP reads a full 16-byte block from it; the ECB exports
  // pass length 0 and null.
  if (cipher == nullptr || key == nullptr || (cbc && (iv == nullptr || iv_length != kAesBlockSize))) {
    return CE_ERROR_ARGUMENT;
  }
  return StreamCipher(cipher, key, cbc ? iv : nullptr, direction, read, read_context, write, write_context);
}

}  // namespace
}  // namespace ce

extern "C" {

// With 20 input bytes the last block holds 4, so 4 zero bytes are added and 24 bytes come out. The
// true length is not recorded in the output.
int TDES_ECB_Encode(const unsigned char* key1, const unsigned char* key2, const unsigned char* key3,
                    CE_ReadCallback read, void* read_context, CE_WriteCallback write, void* write_context) {
  return ce::Finish(ce::Tdes(false, key1, key2, key3, nullptr, ce::Direction::kEncode, read, read_context, write,
                             write_context));
}

// Padding zeros come back as data, so a caller that needs the exact length must keep it
// separately.
int TDES_ECB_Decode(const unsigned char* key1, const unsigned char* key2, const unsigned char* key3,
                    CE_ReadCallback read, void* read_context, CE_WriteCallback write, void* write_context) {
  return ce::Finish(ce::Tdes(false, key1, key2, key3, nullptr, ce::Direction::kDecode, read, read_context, write,
                             write_context));
}

int TDES_CBC_Encode(const unsigned char* key1, const unsigned char* key2, const unsigned char* key3,
                    const unsigned char* iv, CE_ReadCallback read, void* read_context, CE_WriteCallback write,
                    void* write_context) {
  return ce::Finish(
      ce::Tdes(true, key1, key2, key3, iv, ce::Direction::kEncode, read, read_context, write, write_context));
}

int TDES_CBC_Decode(const unsigned char* key1, const unsigned char* key2, const unsigned char* key3,
                    const unsigned char* iv, CE_ReadCallback read, void* read_context, CE_WriteCallback write,
                    void* write_context) {
  return ce::Finish(
      ce::Tdes(true, key1, key2, key3, iv, ce::Direction::kDecode, read, read_context, write, write_context));
}

int AES_ECB_Encode(const unsigned char* key, int key_length, CE_ReadCallback read, void* read_context,
                   CE_WriteCallback write, void* write_context) {
  return ce::Finish(
      ce::Aes(false, key, key_length, 0, nullptr, ce::Direction::kEncode, read, read_context, write, write_context));
}

int AES_ECB_Decode(const unsigned char* key, int key_length, CE_ReadCallback read, void* read_context,
                   CE_WriteCallback write, void* write_context) {
  return ce::Finish(
      ce::Aes(false, key, key_length, 0, nullptr, ce::Direction::kDecode, read, read_context, write, write_context));
}

// The IV length precedes the IV pointer in the parameter list, the reverse of the key and its
// length.
int AES_CBC_Encode(const unsigned char* key, int key_length, int iv_length, const unsigned char* iv,
                   CE_ReadCallback read, void* read_context, CE_WriteCallback write, void* write_context) {
  return ce::Finish(ce::Aes(true, key, key_length, iv_length, iv, ce::Direction::kEncode, read, read_context, write,
                            write_context));
}

int AES_CBC_Decode(const unsigned char* key, int key_length, int iv_length, const unsigned char* iv,
                   CE_ReadCallback read, void* read_context, CE_WriteCallback write, void* write_context) {
  return ce::Finish(ce::Aes(true, key, key_length, iv_length, iv, ce::Direction::kDecode, read, read_context, write,
                            write_context));
}

}  // extern "C"
