// CE: the binding to the crypto engine library (libCE.so), loaded at run time.
//
// Initialize loads the library once from the folder named by the registry value
// "CryptoLibraryPath" of the Dispatcher key (the dynamic loader's search order when the
// value is absent) and looks up its exports by name; a missing export leaves an empty
// entry. Each wrapper forwards its arguments and answers the export's result (0 =
// success); a wrapper called before Initialize, or for a missing export, logs why and
// answers 2. The export table is written at start-up and stop and only read in between,
// so any thread may call the wrappers.
#pragma once

#include <cstdint>
#include <string>

#include "common/byte_stream.h"

namespace CE {

inline constexpr int kNotAvailable = 2;

// The status record "ShowStatus" fills: size set to 8, then the status byte.
struct Status {
  std::uint32_t size = 8;
  std::uint8_t status = 0;
  std::uint8_t reserved[3] = {};
};

bool Initialize();
void Terminate();
bool IsInitialized();
// 0 healthy; 1 "ShowStatus" failed; else 2 random generator failed to initialise, 4 its
// self-test failed, 8 triple DES self-test failed, 0x10 SHA-1 self-test failed.
int CheckStatus();
// The path the library was loaded from (empty when not loaded).
std::string LoadedPath();

int SelfTest();
int ShowStatus(Status* status);
int GetLastCryptoError();
int GetRandomData(unsigned char* buffer, int length);
int AddEntropy(const unsigned char* data, int length);
int TDES_CBC_Encode(const unsigned char* key1, const unsigned char* key2, const unsigned char* key3,
                    const unsigned char* iv, vex::CryptoReadCallback read, void* read_context,
                    vex::CryptoWriteCallback write, void* write_context);
int TDES_CBC_Decode(const unsigned char* key1, const unsigned char* key2, const unsigned char* key3,
                    const unsigned char* iv, vex::CryptoReadCallback read, void* read_context,
                    vex::CryptoWriteCallback write, void* write_context);
int AES_CBC_Encode(const unsigned char* key, int key_length, int iv_length, const unsigned char* iv,
                   vex::CryptoReadCallback read, void* read_context, vex::CryptoWriteCallback write,
                   void* write_context);
int AES_CBC_Decode(const unsigned char* key, int key_length, int iv_length, const unsigned char* iv,
                   vex::CryptoReadCallback read, void* read_context, vex::CryptoWriteCallback write,
                   void* write_context);
int SHA1_DigestMessage(const unsigned char* data, int length, unsigned char* digest);
int SHA256_DigestMessage(const unsigned char* data, int length, unsigned char* digest);
int HMAC_SHA256_DigestMessage(const unsigned char* key, int key_length, const unsigned char* data, int length,
                              unsigned char* digest);

// Called after the library is loaded (crash handling installs its handlers again).
using AfterLoadHook = void (*)();
void SetAfterLoadHook(AfterLoadHook hook);

}  // namespace CE
