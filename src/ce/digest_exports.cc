// The one-shot digest and HMAC exports.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "ce/crypto_engine.h"
#include "ce/engine_state.h"

namespace ce {
namespace {

// Computes a digest or HMAC over one buffer in a single call and maps the library's outcome to a
// CE_ERROR code. Each export picks the EVP hash, calls Digest or Hmac, and passes the result
// through Finish, which records a failure for the calling thread. Both helpers test the engine
// status first, then the arguments. The output size is neither passed in nor checked, so the
// caller's buffer must fit the chosen hash, for example 20 bytes for SHA-1 or 64 for SHA-512.
int Digest(const EVP_MD* md, const unsigned char* data, int length, unsigned char* digest) {
  if (Refusing()) return CE_ERROR_SELFTEST;
  // Null data is accepted with length 0, which gives the digest of the empty message. Negative
  // lengths must stop here, because the cast to size_t below would turn -1 into a huge count.
  if (length < 0 || (data == nullptr && length > 0) || digest == nullptr) return CE_ERROR_ARGUMENT;
  static const unsigned char kEmpty = 0;
  return EVP_Digest(data != nullptr ? data : &kEmpty, static_cast<size_t>(length), digest, nullptr, md, nullptr) == 1
             ? CE_OK
             : CE_ERROR_CRYPTO;
}

// Key and data follow the same rule: null is allowed only with length 0. A null digest must be
// refused, since HMAC would then put its result in a static array of its own.
int Hmac(const EVP_MD* md, const unsigned char* key, int key_length, const unsigned char* data, int length,
         unsigned char* digest) {
  if (Refusing()) return CE_ERROR_SELFTEST;
  if (key_length < 0 || (key == nullptr && key_length > 0) || length < 0 || (data == nullptr && length > 0) ||
      digest == nullptr) {
    return CE_ERROR_ARGUMENT;
  }
  // Gives HMAC a valid address for an empty key or message; the byte itself is not read, as the
  // length is 0.
  static const unsigned char kEmpty = 0;
  // HMAC reports success by a non-null pointer, unlike EVP_Digest, which returns 1.
  return HMAC(md, key != nullptr ? key : &kEmpty, key_length, data != nullptr ? data : &kEmpty,
              static_cast<size_t>(length), digest, nullptr) != nullptr
             ? CE_OK
             : CE_ERROR_CRYPTO;
}

}  // namespace
}  // namespace ce

extern "C" {

int SHA1_DigestMessage(const unsigned char* data, int length, unsigned char* digest) {
  return ce::Finish(ce::Digest(EVP_sha1(), data, length, digest));
}
int SHA224_DigestMessage(const unsigned char* data, int length, unsigned char* digest) {
  return ce::Finish(ce::Digest(EVP_sha224(), data, length, digest));
}
int SHA256_DigestMessage(const unsigned char* data, int length, unsigned char* digest) {
  return ce::Finish(ce::Digest(EVP_sha256(), data, length, digest));
}
int SHA384_DigestMessage(const unsigned char* data, int length, unsigned char* digest) {
  return ce::Finish(ce::Digest(EVP_sha384(), data, length, digest));
}
int SHA512_DigestMessage(const unsigned char* data, int length, unsigned char* digest) {
  return ce::Finish(ce::Digest(EVP_sha512(), data, length, digest));
}

int HMAC_SHA1_DigestMessage(const unsigned char* key, int key_length, const unsigned char* data, int length,
                            unsigned char* digest) {
  return ce::Finish(ce::Hmac(EVP_sha1(), key, key_length, data, length, digest));
}
int HMAC_SHA224_DigestMessage(const unsigned char* key, int key_length, const unsigned char* data, int length,
                              unsigned char* digest) {
  return ce::Finish(ce::Hmac(EVP_sha224(), key, key_length, data, length, digest));
}
int HMAC_SHA256_DigestMessage(const unsigned char* key, int key_length, const unsigned char* data, int length,
                              unsigned char* digest) {
  return ce::Finish(ce::Hmac(EVP_sha256(), key, key_length, data, length, digest));
}
int HMAC_SHA384_DigestMessage(const unsigned char* key, int key_length, const unsigned char* data, int length,
                              unsigned char* digest) {
  return ce::Finish(ce::Hmac(EVP_sha384(), key, key_length, data, length, digest));
}
int HMAC_SHA512_DigestMessage(const unsigned char* key, int key_length, const unsigned char* data, int length,
                              unsigned char* digest) {
  return ce::Finish(ce::Hmac(EVP_sha512(), key, key_length, data, length, digest));
}

}  // extern "C"
