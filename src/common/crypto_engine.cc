/*
 * Loads the crypto engine library at run time and forwards calls to the functions found in it.
 * Initialize fills a process-wide table with the library handle and one address per export name;
 * each wrapper then goes through Call and Entry, which look its function up by index and cast it
 * to its type. A mutex serialises Initialize and Terminate, while the wrappers take no lock and
 * rely on the order in which the atomics are stored. So Initialize must have succeeded before the
 * first engine call, and engine calls must have ended before Terminate.
 */
#include "common/crypto_engine.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <mutex>

#include "common/log_hook.h"
#include "common/registry.h"

namespace CE {
namespace {

// The exports in the order the table keeps them.
constexpr std::array<const char*, 45> kExportNames = {
    "SelfTest", "ShowStatus", "GetLastCryptoError", "GetRandomData", "AddEntropy",
    "TDES_ECB_Encode", "TDES_ECB_Decode", "TDES_CBC_Encode", "TDES_CBC_Decode",
    "AES_ECB_Encode", "AES_ECB_Decode", "AES_CBC_Encode", "AES_CBC_Decode",
    "SHA1_Reset", "SHA1_Update", "SHA1_Digest", "SHA1_DigestMessage",
    "SHA224_Reset", "SHA224_Update", "SHA224_Digest", "SHA224_DigestMessage",
    "SHA256_Reset", "SHA256_Update", "SHA256_Digest", "SHA256_DigestMessage",
    "SHA384_Reset", "SHA384_Update", "SHA384_Digest", "SHA384_DigestMessage",
    "SHA512_Reset", "SHA512_Update", "SHA512_Digest", "SHA512_DigestMessage",
    "HMAC_SHA1_DigestMessage", "HMAC_SHA224_DigestMessage", "HMAC_SHA256_DigestMessage",
    "HMAC_SHA384_DigestMessage", "HMAC_SHA512_DigestMessage",
    "ECC_Get_Length", "ECC_Generate_KeyPair", "ECDSA_Sign_Message", "ECDSA_Verify_Message",
    "ECDH_Key_Agreement", "ECMQV_Key_Agreement", "ECC_Uncompress_PublicKey"};

// Each value is the position of its name in kExportNames, so both must change together:
// kSha256DigestMessage is 24 because SHA256_DigestMessage is the 25th name. A slip would call a
// different function, possibly through the wrong signature.
enum Export : std::size_t {
  kSelfTest = 0, kShowStatus = 1, kGetLastCryptoError = 2, kGetRandomData = 3, kAddEntropy = 4,
  kTdesCbcEncode = 7, kTdesCbcDecode = 8, kAesCbcEncode = 11, kAesCbcDecode = 12,
  kSha1DigestMessage = 16, kSha256DigestMessage = 24, kHmacSha256DigestMessage = 35,
};

constexpr const char* kDispatcherKey = "software\\tovarin\\quillet enterprise server\\dispatcher";
constexpr const char* kLibraryName = "libCE.so";

struct Table {
  std::mutex mutex;  // Initialize and Terminate
  std::atomic<void*> handle{nullptr};
  std::array<std::atomic<void*>, kExportNames.size()> entries{};
  std::string path;
};

Table& T() {
  static Table table;
  return table;
}

std::atomic<AfterLoadHook> g_after_load{nullptr};

// The entry of an export, or nullptr after logging why it cannot be called.
void* Entry(Export which) {
  Table& t = T();
  // The handle is read first: this acquire pairs with the release store at the end of Initialize,
  // so whoever sees the new handle also sees the entries stored before it.
  if (t.handle.load(std::memory_order_acquire) == nullptr) {
    vex::CommonLog(vex::kLogLevelError, u"CE.dll is not initialized. Please call CE::Initialize.");
    return nullptr;
  }
  void* entry = t.entries[which].load(std::memory_order_acquire);
  if (entry == nullptr)
    vex::CommonLog(vex::kLogLevelError, u"Function %hs not found in CE.dll.", kExportNames[which]);
  return entry;
}

// Fn must match the library's own signature, since the cast hides a mismatch from the compiler.
// The engine's answer is passed on unchanged.
template <typename Fn, typename... Args>
int Call(Export which, Args... args) {
  void* entry = Entry(which);
  if (entry == nullptr) return kNotAvailable;
  return reinterpret_cast<Fn>(entry)(args...);
}

using ReadCb = vex::CryptoReadCallback;
using WriteCb = vex::CryptoWriteCallback;

}  // namespace

bool Initialize() {
  Table& t = T();
  std::lock_guard lock(t.mutex);
  if (t.handle.load(std::memory_order_acquire) != nullptr) return true;
  std::string path = kLibraryName;
  vex::Registry key(kDispatcherKey);
  if (key.Open(false)) {
    char folder[4096] = {};
    // A configured folder "/opt/ce" gives "/opt/ce/libCE.so". Without a value the bare name stays,
    // which dlopen looks for along the loader's search path. There is no second try with the bare
    // name if the configured folder fails.
    if (key.ReadString("CryptoLibraryPath", folder) && folder[0] != '\0') {
      path = folder;
      if (path.back() != '/') path += '/';
      path += kLibraryName;
    }
    key.Close();
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  // Runs with the mutex held and the handle not yet published, so the hook must not call
  // Initialize, Terminate or LoadedPath, which would lock the mutex again.
  if (auto hook = g_after_load.load(std::memory_order_acquire)) hook();
  for (std::size_t i = 0; i < kExportNames.size(); ++i) {
    // A missing export is stored as null and does not fail Initialize; only a call to it is logged
    // and answered with kNotAvailable.
    t.entries[i].store(dlsym(handle, kExportNames[i]), std::memory_order_release);
  }
  t.path = path;
  t.handle.store(handle, std::memory_order_release);
  return true;
}

void Terminate() {
  Table& t = T();
  std::lock_guard lock(t.mutex);
  // Clearing the handle first turns new calls away before the entries vanish and the library is
  // unloaded.
  void* handle = t.handle.exchange(nullptr, std::memory_order_acq_rel);
  for (auto& entry : t.entries) entry.store(nullptr, std::memory_order_release);
  t.path.clear();
  if (handle != nullptr) dlclose(handle);
}

bool IsInitialized() { return T().handle.load(std::memory_order_acquire) != nullptr; }

std::string LoadedPath() {
  Table& t = T();
  std::lock_guard lock(t.mutex);
  return t.path;
}

int CheckStatus() {
  Status status;
  if (ShowStatus(&status) != 0) return 1;
  // The two low bits are compared as a number, the others are tested as bits: 0x42 gives 2 | 0x10
  // = 0x12. The answer 1 for a failed query cannot be confused with these flags, none of which
  // uses bit 0.
  const unsigned s = status.status;
  int flags = 0;
  if ((s & 3) == 2) flags |= 2;
  if ((s & 3) == 1) flags |= 4;
  if ((s & 0x0C) != 0) flags |= 8;
  if ((s & 0x40) != 0) flags |= 0x10;
  // The engine also tests AES at load and refuses to work after a failure; such an engine
  // must not pass the start-up check either.
  if ((s & 0x30) != 0) flags |= 0x20;
  return flags;
}

int SelfTest() { return Call<int (*)()>(kSelfTest); }
int ShowStatus(Status* status) { return Call<int (*)(Status*)>(kShowStatus, status); }
int GetLastCryptoError() { return Call<int (*)()>(kGetLastCryptoError); }
int GetRandomData(unsigned char* buffer, int length) {
  return Call<int (*)(unsigned char*, int)>(kGetRandomData, buffer, length);
}
int AddEntropy(const unsigned char* data, int length) {
  return Call<int (*)(const unsigned char*, int)>(kAddEntropy, data, length);
}

using TdesCbc = int (*)(const unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*,
                        ReadCb, void*, WriteCb, void*);
int TDES_CBC_Encode(const unsigned char* key1, const unsigned char* key2, const unsigned char* key3,
                    const unsigned char* iv, ReadCb read, void* read_context, WriteCb write, void* write_context) {
  return Call<TdesCbc>(kTdesCbcEncode, key1, key2, key3, iv, read, read_context, write, write_context);
}
int TDES_CBC_Decode(const unsigned char* key1, const unsigned char* key2, const unsigned char* key3,
                    const unsigned char* iv, ReadCb read, void* read_context, WriteCb write, void* write_context) {
  return Call<TdesCbc>(kTdesCbcDecode, key1, key2, key3, iv, read, read_context, write, write_context);
}

using AesCbc = int (*)(const unsigned char*, int, int, const unsigned char*, ReadCb, void*, WriteCb, void*);
int AES_CBC_Encode(const unsigned char* key, int key_length, int iv_length, const unsigned char* iv, ReadCb read,
                   void* read_context, WriteCb write, void* write_context) {
  return Call<AesCbc>(kAesCbcEncode, key, key_length, iv_length, iv, read, read_context, write, write_context);
}
int AES_CBC_Decode(const unsigned char* key, int key_length, int iv_length, const unsigned char* iv, ReadCb read,
                   void* read_context, WriteCb write, void* write_context) {
  return Call<AesCbc>(kAesCbcDecode, key, key_length, iv_length, iv, read, read_context, write, write_context);
}

using Digest = int (*)(const unsigned char*, int, unsigned char*);
// No size is passed for the digest, so the caller's buffer must hold the full result: 20 bytes for
// SHA-1, 32 for SHA-256 and HMAC-SHA256.
int SHA1_DigestMessage(const unsigned char* data, int length, unsigned char* digest) {
  return Call<Digest>(kSha1DigestMessage, data, length, digest);
}
int SHA256_DigestMessage(const unsigned char* data, int length, unsigned char* digest) {
  return Call<Digest>(kSha256DigestMessage, data, length, digest);
}
int HMAC_SHA256_DigestMessage(const unsigned char* key, int key_length, const unsigned char* data, int length,
                              unsigned char* digest) {
  return Call<int (*)(const unsigned char*, int, const unsigned char*, int, unsigned char*)>(
      kHmacSha256DigestMessage, key, key_length, data, length, digest);
}

// Affects later loads only: an Initialize that finds the library already loaded returns before it
// reaches the hook. Null removes the hook.
void SetAfterLoadHook(AfterLoadHook hook) { g_after_load.store(hook, std::memory_order_release); }

}  // namespace CE
