// Known-answer self-tests at load time, the status byte, and the status exports.
//
// For tests, the environment variable QUILLET_CE_FAIL_SELFTEST names self-tests to
// fail on purpose, separated by commas: aes, tdes, sha1, random (the generator's output
// check) and random-init (the generator's seeding). It only ever makes the engine
// refuse to work; it cannot weaken anything.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ce/cipher_stream.h"
#include "ce/crypto_engine.h"
#include "ce/engine_state.h"

namespace ce {
namespace {

// Runs known-answer tests on the ciphers, SHA-1 and the random generator, and keeps their outcome
// in one atomic status byte. A constructor function runs them at load, and SelfTest repeats them
// on demand. The cipher tests drive StreamCipher through in-memory callbacks instead of the
// exports: the exports refuse while the status is non-zero, so tests built on them could not pass
// again after a failure. The last error is kept apart per thread and is set through Finish.
std::atomic<std::uint8_t> g_status{0};
thread_local int t_last_error = 0;

// The variable is read afresh on each call, so a later SelfTest sees its current value. Items must
// match whole and exactly: "random-init" does not trigger "random", and a space after a comma
// becomes part of the name.
bool ForcedToFail(std::string_view name) {
  const char* value = std::getenv("QUILLET_CE_FAIL_SELFTEST");
  if (value == nullptr) return false;
  std::string_view list(value);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Without a comma, find gives npos and substr takes the rest of the list, so the last item
    // needs no special case.
    if (list.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

struct Source {
  const unsigned char* data;
  int size;
  int position;
};

// Once position reaches size, n is 0, which StreamCipher takes as the end of input.
int ReadSource(unsigned char* buffer, int max, void* context) {
  auto* source = static_cast<Source*>(context);
  const int n = std::min(max, source->size - source->position);
  std::memcpy(buffer, source->data + source->position, static_cast<std::size_t>(n));
  source->position += n;
  return n;
}

struct Sink {
  unsigned char* data;
  int capacity;
  int size;
};

// Takes the whole piece or nothing; a false return makes StreamCipher stop with CE_ERROR_WRITE.
bool WriteSink(const unsigned char* data, int length, void* context) {
  auto* sink = static_cast<Sink*>(context);
  if (length > sink->capacity - sink->size) return false;
  std::memcpy(sink->data + sink->size, data, static_cast<std::size_t>(length));
  sink->size += length;
  return true;
}

// Enciphers `plain` and deciphers the result; both must give the known answers.
bool CipherKnownAnswer(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* plain,
                       const unsigned char* expected, int size, bool force_failure) {
  // Limits size to 64 bytes. It must also be a whole number of cipher blocks, or zero padding
  // would make the output longer than size and fail the test.
  unsigned char buffer[64];
  Source in{plain, size, 0};
  Sink out{buffer, sizeof buffer, 0};
  // The null IV restricts this helper to ECB ciphers.
  bool ok = StreamCipher(cipher, key, nullptr, Direction::kEncode, ReadSource, &in, WriteSink, &out) == CE_OK &&
            out.size == size && std::memcmp(buffer, expected, static_cast<std::size_t>(size)) == 0;
  unsigned char back[64];
  // Deciphers what the first pass produced, so it must be set up after that pass has filled
  // out.size.
  Source cipher_in{buffer, out.size, 0};
  Sink back_out{back, sizeof back, 0};
  ok = ok &&
       StreamCipher(cipher, key, nullptr, Direction::kDecode, ReadSource, &cipher_in, WriteSink, &back_out) == CE_OK &&
       back_out.size == size && std::memcmp(back, plain, static_cast<std::size_t>(size)) == 0;
  OPENSSL_cleanse(buffer, sizeof buffer);
  OPENSSL_cleanse(back, sizeof back);
  // The forced failure is applied last, so the real work and the wiping happen either way.
  return ok && !force_failure;
}

bool AesSelfTest() {
  // AES-256, the FIPS-197 example.
  static const unsigned char kKey[32] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                         0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                         0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
  static const unsigned char kPlain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  static const unsigned char kCipher[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                            0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
  return CipherKnownAnswer(EVP_aes_256_ecb(), kKey, kPlain, kCipher, 16, ForcedToFail("aes"));
}

bool TdesSelfTest() {
  // Three-key triple DES, the published example with its "qufck".
  static const unsigned char kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x23, 0x45, 0x67, 0x89,
                                         0xAB, 0xCD, 0xEF, 0x01, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};
  // The array has 25 bytes with its terminating zero; passing 24 keeps that zero out and gives
  // exactly three 8-byte blocks.
  static const unsigned char kPlain[] = "The qufck brown fox jump";
  static const unsigned char kCipher[24] = {0xa8, 0x26, 0xfd, 0x8c, 0xe5, 0x3b, 0x85, 0x5f, 0xcc, 0xe2, 0x1c, 0x81,
                                            0x12, 0x25, 0x6f, 0xe6, 0x68, 0xd5, 0xc0, 0x5d, 0xd9, 0xb6, 0xb9, 0x00};
  return CipherKnownAnswer(EVP_des_ede3_ecb(), kKey, kPlain, kCipher, 24, ForcedToFail("tdes"));
}

bool Sha1SelfTest() {
  static const unsigned char kExpected[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                              0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  unsigned char digest[20];
  const bool ok = EVP_Digest("abc", 3, digest, nullptr, EVP_sha1(), nullptr) == 1 &&
                  std::memcmp(digest, kExpected, sizeof digest) == 0;
  return ok && !ForcedToFail("sha1");
}

// 0 when the generator is seeded and gives two different, non-zero outputs.
std::uint8_t RandomSelfTest() {
  // Returns before any output is drawn, so the two random bits are not set together.
  if (RAND_status() != 1 || ForcedToFail("random-init")) return CE_STATUS_RANDOM_INIT_FAILED;
  unsigned char first[32] = {};
  unsigned char second[32] = {};
  static const unsigned char kZero[32] = {};
  const bool ok = RAND_bytes(first, sizeof first) == 1 && RAND_bytes(second, sizeof second) == 1 &&
                  std::memcmp(first, second, sizeof first) != 0 && std::memcmp(first, kZero, sizeof first) != 0;
  OPENSSL_cleanse(first, sizeof first);
  OPENSSL_cleanse(second, sizeof second);
  // The condition groups as (ok && not forced) ? 0 : failed.
  return ok && !ForcedToFail("random") ? 0 : CE_STATUS_RANDOM_SELFTEST_FAILED;
}

// Runs as the library is loaded, before the loading program can look up an export. The status byte
// is constant-initialized, so it is ready by then.
__attribute__((constructor)) void RunSelfTestsAtLoad() { RunSelfTests(); }

}  // namespace

std::uint8_t Status() { return g_status.load(std::memory_order_acquire); }
void SetStatus(std::uint8_t status) { g_status.store(status, std::memory_order_release); }

// Success leaves the earlier code in place: after a read failure and then a good call,
// GetLastCryptoError still answers 4.
int Finish(int result) {
  if (result != CE_OK) t_last_error = result;
  return result;
}

std::uint8_t RunSelfTests() {
  // Every test runs even after one fails, and each has its own bits: triple DES and SHA-1 failing
  // together give 0x04 | 0x40 = 0x44. The byte is stored once at the end, so other threads see the
  // previous status until the run is complete.
  std::uint8_t status = RandomSelfTest();
  if (!TdesSelfTest()) status |= CE_STATUS_TDES_FAILED;
  if (!AesSelfTest()) status |= CE_STATUS_AES_FAILED;
  if (!Sha1SelfTest()) status |= CE_STATUS_SHA1_FAILED;
  SetStatus(status);
  return status;
}

}  // namespace ce

extern "C" {

int SelfTest(void) { return ce::Finish(ce::RunSelfTests() == 0 ? CE_OK : CE_ERROR_SELFTEST); }

int ShowStatus(CE_STATUS* status) {
  // The caller must set size beforehand; larger values are accepted. This call does not consult
  // Refusing, so the status can be read while the engine refuses to work.
  if (status == nullptr || status->size < sizeof(CE_STATUS)) return ce::Finish(CE_ERROR_ARGUMENT);
  status->status = ce::Status();
  return CE_OK;
}

int GetLastCryptoError(void) { return ce::t_last_error; }

}  // extern "C"
