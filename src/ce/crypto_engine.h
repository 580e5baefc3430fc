/* The exported interface of the crypto engine, libCE.so.
 *
 * The service loads the engine at run time and looks each export up by name; every
 * export uses the C calling convention, lets no C++ exception out and answers 0 on
 * success or one of the CE_ERROR codes. Ciphers stream: input is pulled through a read
 * callback and output pushed through a write callback, so the engine never holds the
 * whole input. Known-answer self-tests run when the library is loaded; after a failed
 * self-test every cipher, digest and random export refuses to work until "SelfTest"
 * passes again. Every export may be called from any thread.
 */
#ifndef QUILLET_CE_CRYPTO_ENGINE_H
#define QUILLET_CE_CRYPTO_ENGINE_H

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdbool.h>
#include <stdint.h>
#endif

#ifndef CE_EXPORT
#define CE_EXPORT __attribute__((visibility("default")))
#endif

/* Delivers up to `max` bytes into `buffer`; returns how many, 0 at the end, below 0 on
 * failure. */
typedef int (*CE_ReadCallback)(unsigned char* buffer, int max, void* context);
/* Takes `length` bytes; returns true when all were taken. */
typedef bool (*CE_WriteCallback)(const unsigned char* data, int length, void* context);

/* The caller sets `size` to 8 (the size of the record); the engine fills `status`. */
typedef struct CE_STATUS {
  uint32_t size;
  uint8_t status;
  uint8_t reserved[3];
} CE_STATUS;

/* Bits of the status byte; 0 is healthy. */
#define CE_STATUS_RANDOM_MASK 0x03
#define CE_STATUS_RANDOM_SELFTEST_FAILED 0x01
#define CE_STATUS_RANDOM_INIT_FAILED 0x02
#define CE_STATUS_TDES_FAILED 0x04  /* within mask 0x0C */
#define CE_STATUS_AES_FAILED 0x10   /* within mask 0x30 */
#define CE_STATUS_SHA1_FAILED 0x40

enum {
  CE_OK = 0,
  CE_ERROR_ARGUMENT = 1,   /* null pointer, bad length, missing callback */
  CE_ERROR_SELFTEST = 3,   /* a self-test failed: the engine refuses to work */
  CE_ERROR_READ = 4,       /* the read callback reported a failure */
  CE_ERROR_WRITE = 5,      /* the write callback did not take the output */
  CE_ERROR_CRYPTO = 6,     /* the cipher library failed */
};

/* Runs the self-tests again and sets the status byte; 0 when all passed. */
CE_EXPORT int SelfTest(void);
CE_EXPORT int ShowStatus(CE_STATUS* status);
/* The CE_ERROR code of the calling thread's last failed call, 0 if none failed. */
CE_EXPORT int GetLastCryptoError(void);

CE_EXPORT int GetRandomData(unsigned char* buffer, int length);
CE_EXPORT int AddEntropy(const unsigned char* data, int length);

/* Triple DES (three 8-byte keys) and AES (key of 16, 24 or 32 bytes), ECB and CBC. A
 * final partial block is padded with zero bytes when encoding and ignored when decoding. */
CE_EXPORT int TDES_ECB_Encode(const unsigned char* key1, const unsigned char* key2, const unsigned char* key3,
                              CE_ReadCallback read, void* read_context, CE_WriteCallback write,
                              void* write_context);
CE_EXPORT int TDES_ECB_Decode(const unsigned char* key1, const unsigned char* key2, const unsigned char* key3,
                              CE_ReadCallback read, void* read_context, CE_WriteCallback write,
                              void* write_context);
CE_EXPORT int TDES_CBC_Encode(const unsigned char* key1, const unsigned char* key2, const unsigned char* key3,
                              const unsigned char* iv, CE_ReadCallback read, void* read_context,
                              CE_WriteCallback write, void* write_context);
CE_EXPORT int TDES_CBC_Decode(const unsigned char* key1, const unsigned char* key2, const unsigned char* key3,
                              const unsigned char* iv, CE_ReadCallback read, void* read_context,
                              CE_WriteCallback write, void* write_context);
CE_EXPORT int AES_ECB_Encode(const unsigned char* key, int key_length, CE_ReadCallback read, void* read_context,
                             CE_WriteCallback write, void* write_context);
CE_EXPORT int AES_ECB_Decode(const unsigned char* key, int key_length, CE_ReadCallback read, void* read_context,
                             CE_WriteCallback write, void* write_context);
CE_EXPORT int AES_CBC_Encode(const unsigned char* key, int key_length, int iv_length, const unsigned char* iv,
                             CE_ReadCallback read, void* read_context, CE_WriteCallback write,
                             void* write_context);
CE_EXPORT int AES_CBC_Decode(const unsigned char* key, int key_length, int iv_length, const unsigned char* iv,
                             CE_ReadCallback read, void* read_context, CE_WriteCallback write,
                             void* write_context);

/* One-shot digests: `digest` receives 20, 28, 32, 48 or 64 bytes. */
CE_EXPORT int SHA1_DigestMessage(const unsigned char* data, int length, unsigned char* digest);
CE_EXPORT int SHA224_DigestMessage(const unsigned char* data, int length, unsigned char* digest);
CE_EXPORT int SHA256_DigestMessage(const unsigned char* data, int length, unsigned char* digest);
CE_EXPORT int SHA384_DigestMessage(const unsigned char* data, int length, unsigned char* digest);
CE_EXPORT int SHA512_DigestMessage(const unsigned char* data, int length, unsigned char* digest);
CE_EXPORT int HMAC_SHA1_DigestMessage(const unsigned char* key, int key_length, const unsigned char* data,
                                      int length, unsigned char* digest);
CE_EXPORT int HMAC_SHA224_DigestMessage(const unsigned char* key, int key_length, const unsigned char* data,
                                        int length, unsigned char* digest);
CE_EXPORT int HMAC_SHA256_DigestMessage(const unsigned char* key, int key_length, const unsigned char* data,
                                        int length, unsigned char* digest);
CE_EXPORT int HMAC_SHA384_DigestMessage(const unsigned char* key, int key_length, const unsigned char* data,
                                        int length, unsigned char* digest);
CE_EXPORT int HMAC_SHA512_DigestMessage(const unsigned char* key, int key_length, const unsigned char* data,
                                        int length, unsigned char* digest);

#ifdef __cplusplus
}
#endif

#endif /* QUILLET_CE_CRYPTO_ENGINE_H */
