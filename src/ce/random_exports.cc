// The random generator exports.
#include <openssl/rand.h>

#include "ce/crypto_engine.h"
#include "ce/engine_state.h"

extern "C" {

int GetRandomData(unsigned char* buffer, int length) {
  if (ce::Refusing()) return ce::Finish(CE_ERROR_SELFTEST);
  if (buffer == nullptr || length < 0) return ce::Finish(CE_ERROR_ARGUMENT);
  if (length == 0) return CE_OK;
  return ce::Finish(RAND_bytes(buffer, length) == 1 ? CE_OK : CE_ERROR_CRYPTO);
}

int AddEntropy(const unsigned char* data, int length) {
  if (ce::Refusing()) return ce::Finish(CE_ERROR_SELFTEST);
  if (data == nullptr || length <= 0) return ce::Finish(CE_ERROR_ARGUMENT);
  // Counted as no entropy: the caller's bytes only ever add to the generator's own seed.
  RAND_add(data, length, 0.0);
  return CE_OK;
}

}  // extern "C"
