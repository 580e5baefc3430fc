// The crypto engine as the service meets it: loaded with dlopen from build/lib, ciphers
// streamed through callbacks, checked against answers computed independently.
#include "ce/crypto_engine.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// QUILLET_BUILD_DIR, or else the folder above the test program's own (build/tests).
std::string BuildDir() {
  // The environment variable wins. Otherwise /proc/self/exe gives the program's real path and two
  // steps up give the folder: build/tests/name becomes build/tests, then build. The error_code
  // overload keeps a failed lookup from throwing.
  if (const char* dir = std::getenv("QUILLET_BUILD_DIR")) return dir;
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path().string();
}

// Turns two digits into one byte, so "0f0e" gives 15 and 14. The loop needs a full pair at i and i
// + 1, which means a last odd digit is dropped without notice.
Bytes Hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The cursor handed to Read through the engine's void* context. It borrows the bytes, so the
// vector must outlive the call, and position is left where reading stopped: a second run needs a
// new Source.
struct Source {
  const Bytes* data;
  std::size_t position = 0;
  int chunk = 1 << 30;   // the most delivered per call
  bool fail = false;     // report a read failure instead
};

// Follows the engine's read contract: a positive count delivers bytes, 0 ends the input and -1
// reports a failure.
int Read(unsigned char* buffer, int max, void* context) {
  auto* s = static_cast<Source*>(context);
  if (s->fail) return -1;
  // The smallest of what is left, what the engine asks for and the chunk limit. With 39 bytes,
  // position 35, max 16 and chunk 7 it delivers 4. A chunk of 0 would look like the end of the
  // input.
  const int n = static_cast<int>(std::min<std::size_t>({s->data->size() - s->position, static_cast<std::size_t>(max),
                                                        static_cast<std::size_t>(s->chunk)}));
  std::memcpy(buffer, s->data->data() + s->position, static_cast<std::size_t>(n));
  s->position += static_cast<std::size_t>(n);
  return n;
}

// Appends and never clears, so a caller that reuses a vector for a second run has to empty it
// first. Returning true tells the engine to go on.
bool Write(const unsigned char* data, int length, void* context) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), data, data + length);
  return true;
}

// A sink that takes nothing, used to provoke CE_ERROR_WRITE. It ignores its context, so a null one
// will do.
bool Refuse(const unsigned char*, int, void*) { return false; }

// Tests in one process share a single loaded engine, and with it the engine's self-test state. A
// test that makes the self-test fail therefore has to bring the engine back to health before it
// ends.
class CryptoEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opened by the first test and kept for the later ones; after a failed load the pointer stays
    // null and the next test tries again. RTLD_LOCAL keeps the engine's symbols out of the global
    // scope, so they are reached through dlsym on this handle.
    if (library_ == nullptr) library_ = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
  }
  static std::string LibraryPath() { return BuildDir() + "/lib/libCE.so"; }

  template <typename F>
  static F* Export(const char* name) {
    // F is a function type and must match the engine's real signature exactly, since dlsym returns
    // a bare address and nothing checks the cast. EXPECT is used because the ASSERT macros return
    // without a value and cannot stand in a function that returns one.
    auto* f = reinterpret_cast<F*>(dlsym(library_, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  using AesCbc = int(const unsigned char*, int, int, const unsigned char*, CE_ReadCallback, void*, CE_WriteCallback,
                     void*);
  using TdesCbc = int(const unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*,
                      CE_ReadCallback, void*, CE_WriteCallback, void*);
  using Digest = int(const unsigned char*, int, unsigned char*);
  using Hmac = int(const unsigned char*, int, const unsigned char*, int, unsigned char*);

  // The source is taken by value, so reading moves the position of this copy and the caller's
  // object stays as it was. Key and IV lengths come from the vectors, which lets a test pass wrong
  // lengths simply by passing shorter vectors.
  static int Aes(const char* name, const Bytes& key, const Bytes& iv, Source source, Bytes& out) {
    return Export<AesCbc>(name)(key.data(), static_cast<int>(key.size()), static_cast<int>(iv.size()), iv.data(), Read,
                                &source, Write, &out);
  }

  static std::uint8_t StatusByte() {
    // The first field gives the engine the record's size. The status starts as 0xFF so that a call
    // which returned CE_OK without filling it in could not pass for the healthy value 0.
    CE_STATUS status{8, 0xFF, {}};
    EXPECT_EQ(Export<int(CE_STATUS*)>("ShowStatus")(&status), CE_OK);
    return status.status;
  }

  static inline void* library_ = nullptr;
};

const Bytes kAesKey = Hex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");
const Bytes kZeroIv(16, 0);
// A length that is a multiple of neither block size, so both ciphers have to pad: AES to 48 bytes
// with nine zeros, triple DES to 40 with one.
const Bytes kPlain = Text("Forty bytes of folder tree, then a tail");  // 39 bytes
// kPlain and nine zero bytes, AES-256-CBC with the zero IV and with 0f0e..00.
const Bytes kAesZeroIvCipher = Hex(
    "ae1184afdc66dd4b069cebbdfa7d71817baa8a7bd21eaf668c83083bec21446a41f33c53c24fe8c2c07487a1728ab99b");
const Bytes kAesIvCipher = Hex(
    "7c6234a6a7bcb6754a50d21b6281fd97b17f16ef31efa82a2baf660f8eff772f629576ae6806b7034997ca5f081a735e");

Bytes ZeroPadded(Bytes data, std::size_t block) {
  // The outer modulo turns a whole extra block into none. For 39 bytes and block 16 it adds (16 -
  // 7) % 16 = 9; for 48 bytes it adds 16 % 16 = 0.
  data.insert(data.end(), (block - data.size() % block) % block, 0);
  return data;
}

TEST_F(CryptoEngine, AesCbcPadsWithZerosAndDropsAPartialFinalBlockOnDecode) {
  const Bytes iv = Hex("0f0e0d0c0b0a09080706050403020100");
  // The answer must not depend on how the input is cut up: single bytes, pieces that straddle the
  // 16-byte blocks, exact blocks, and everything in one call.
  for (int chunk : {1, 7, 16, 4096}) {
    Bytes cipher;
    ASSERT_EQ(Aes("AES_CBC_Encode", kAesKey, kZeroIv, {&kPlain, 0, chunk}, cipher), CE_OK);
    EXPECT_EQ(cipher, kAesZeroIvCipher) << chunk;
    // Write appends, so without this the second ciphertext would follow the first and the
    // comparison would fail.
    cipher.clear();
    ASSERT_EQ(Aes("AES_CBC_Encode", kAesKey, iv, {&kPlain, 0, chunk}, cipher), CE_OK);
    EXPECT_EQ(cipher, kAesIvCipher) << chunk;

    // A trailing partial block (here one pad byte, as a payload of odd length gets) is
    // ignored; every byte of the whole blocks comes back, the zero padding included.
    for (std::size_t tail : {0u, 1u, 15u}) {
      // Inputs of 48, 49 and 63 bytes must all decode to the same 48. The engine does not strip
      // the zeros, so a caller who wants the original 39 bytes has to know that length from
      // elsewhere.
      Bytes input = kAesZeroIvCipher;
      input.insert(input.end(), tail, 0);
      Bytes plain;
      ASSERT_EQ(Aes("AES_CBC_Decode", kAesKey, kZeroIv, {&input, 0, chunk}, plain), CE_OK);
      EXPECT_EQ(plain, ZeroPadded(kPlain, 16)) << chunk << " " << tail;
    }
  }
}

TEST_F(CryptoEngine, AesCbcStreamsLargeInputs) {
  // Five bytes short of 1 MiB, so the padding brings the ciphertext to exactly 1048576 bytes. The
  // fixed seed makes the data the same on each run.
  Bytes big((1 << 20) - 5);
  std::mt19937 random(3);
  for (auto& b : big) b = static_cast<unsigned char>(random());
  Bytes cipher, back;
  // Neither 1000 nor the 333 used for decoding is a multiple of 16, so blocks keep crossing the
  // borders between reads and the engine has to carry the remainder over.
  ASSERT_EQ(Aes("AES_CBC_Encode", kAesKey, kZeroIv, {&big, 0, 1000}, cipher), CE_OK);
  ASSERT_EQ(cipher.size(), 1u << 20);
  ASSERT_EQ(Aes("AES_CBC_Decode", kAesKey, kZeroIv, {&cipher, 0, 333}, back), CE_OK);
  EXPECT_EQ(back, ZeroPadded(big, 16));
}

TEST_F(CryptoEngine, TdesCbcKnownAnswer) {
  // Three different 8-byte keys, so that mixing up their order would change the ciphertext.
  const Bytes k1 = Hex("0123456789ABCDEF"), k2 = Hex("23456789ABCDEF01"), k3 = Hex("456789ABCDEF0123");
  const Bytes iv = Hex("1122334455667788");
  const Bytes expected = Hex("7086c08a44894b1343a371a96ba0e4f333a54778b00fd338b40add8c841a355b341ced960239752e");
  auto encode = Export<TdesCbc>("TDES_CBC_Encode");
  auto decode = Export<TdesCbc>("TDES_CBC_Decode");
  // Pieces of 5 bytes never line up with the 8-byte blocks except at every eighth read.
  Source source{&kPlain, 0, 5};
  Bytes cipher;
  ASSERT_EQ(encode(k1.data(), k2.data(), k3.data(), iv.data(), Read, &source, Write, &cipher), CE_OK);
  EXPECT_EQ(cipher, expected);
  // Makes the input 41 bytes. The lone last byte is no whole block and must be ignored, as in the
  // AES test, leaving 40 bytes of plaintext.
  cipher.push_back(0xAB);
  Source back_source{&cipher};
  Bytes back;
  ASSERT_EQ(decode(k1.data(), k2.data(), k3.data(), iv.data(), Read, &back_source, Write, &back), CE_OK);
  EXPECT_EQ(back, ZeroPadded(kPlain, 8));
}

// Checks that bad arguments, a failing source and a refusing sink each give their own code, and
// that none of the calls writing to out leaves a byte there.
TEST_F(CryptoEngine, CipherFailuresAreReported) {
  Bytes out;
  EXPECT_EQ(Aes("AES_CBC_Encode", Bytes(31, 1), kZeroIv, {&kPlain}, out), CE_ERROR_ARGUMENT);
  EXPECT_EQ(Aes("AES_CBC_Encode", kAesKey, Bytes(8, 0), {&kPlain}, out), CE_ERROR_ARGUMENT);
  // The fail flag makes Read answer -1 at once. The engine must tell this from 0, which would be
  // an ordinary end of input.
  EXPECT_EQ(Aes("AES_CBC_Encode", kAesKey, kZeroIv, {&kPlain, 0, 1 << 30, true}, out), CE_ERROR_READ);
  // Asked right after the failed read, because the last error belongs to the most recent failure
  // and the calls below fail in other ways.
  EXPECT_EQ(Export<int()>("GetLastCryptoError")(), CE_ERROR_READ);
  Source source{&kPlain};
  EXPECT_EQ(Export<AesCbc>("AES_CBC_Encode")(kAesKey.data(), 32, 16, kZeroIv.data(), Read, &source, Refuse, nullptr),
            CE_ERROR_WRITE);
  // A missing read callback has to be caught as a bad argument before the engine tries to call it.
  EXPECT_EQ(Export<AesCbc>("AES_CBC_Decode")(kAesKey.data(), 32, 16, kZeroIv.data(), nullptr, nullptr, Write, &out),
            CE_ERROR_ARGUMENT);
  EXPECT_TRUE(out.empty());
}

TEST_F(CryptoEngine, DigestsAndHmacsOfKnownVectors) {
  struct Case {
    const char* digest;
    const char* hmac;
    const char* abc;          // digest of "abc"
    const char* jefe;         // HMAC with the key "Jefe" of "what do ya want for nothing?"
  };
  const Case cases[] = {
      {"SHA1_DigestMessage", "HMAC_SHA1_DigestMessage", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"SHA224_DigestMessage", "HMAC_SHA224_DigestMessage", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
       "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
      {"SHA256_DigestMessage", "HMAC_SHA256_DigestMessage",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"SHA384_DigestMessage", "HMAC_SHA384_DigestMessage",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
      {"SHA512_DigestMessage", "HMAC_SHA512_DigestMessage",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2"
       "a9ac94fa54ca49f",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b6"
       "36e070a38bce737"},
  };
  const Bytes abc = Text("abc");
  const Bytes key = Text("Jefe");
  const Bytes message = Text("what do ya want for nothing?");
  for (const Case& c : cases) {
    // 64 bytes hold the longest digest in the table, SHA-512, so one buffer serves all cases and
    // is used again for the HMAC.
    Bytes out(64, 0);
    ASSERT_EQ(Export<Digest>(c.digest)(abc.data(), 3, out.data()), CE_OK);
    // The digest length comes from the expected text, two digits to a byte: 40 digits for SHA-1
    // mean that the first 20 bytes are compared. What lies behind them is not looked at.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(std::strlen(c.abc) / 2)), Hex(c.abc)) << c.digest;
    ASSERT_EQ(Export<Hmac>(c.hmac)(key.data(), 4, message.data(), static_cast<int>(message.size()), out.data()), CE_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(std::strlen(c.jefe) / 2)), Hex(c.jefe)) << c.hmac;
  }
}

TEST_F(CryptoEngine, RandomData) {
  Bytes a(32, 0), b(32, 0);
  ASSERT_EQ(Export<int(unsigned char*, int)>("GetRandomData")(a.data(), 32), CE_OK);
  ASSERT_EQ(Export<int(unsigned char*, int)>("GetRandomData")(b.data(), 32), CE_OK);
  // Two honest draws of 32 bytes agree with a chance of 1 in 2^256, so equality would mean a
  // generator that repeats itself.
  EXPECT_NE(a, b);
  EXPECT_EQ(Export<int(const unsigned char*, int)>("AddEntropy")(a.data(), 32), CE_OK);
}

TEST_F(CryptoEngine, OnlyTheEngineInterfaceIsExported) {
  // The mangled name of a C++ function inside the engine. dlsym on a handle also searches the
  // libraries it depends on, so null means that none of them offers the name either.
  EXPECT_EQ(dlsym(library_, "_ZN2ce12StreamCipherEPK13evp_cipher_stPKhS5_NS_9DirectionEPFiPhiPvES8_PFbS5_iS8_ES8_"),
            nullptr);
  EXPECT_EQ(dlsym(library_, "ECDSA_Sign_Message"), nullptr);
}

TEST_F(CryptoEngine, HealthyStatusAtLoad) {
  EXPECT_EQ(StatusByte(), 0);
  // A record said to be 4 bytes long is refused instead of being written past its stated end.
  CE_STATUS too_small{4, 0, {}};
  EXPECT_EQ(Export<int(CE_STATUS*)>("ShowStatus")(&too_small), CE_ERROR_ARGUMENT);
}

// Each forced failure at load shows in the status byte in the bits the service's check
// reads (random generator 0x03, triple DES 0x0C, SHA-1 0x40; AES 0x30).
TEST_F(CryptoEngine, FailedSelfTestAtLoadShowsInTheStatusByte) {
  struct Case {
    const char* fail;
    int status;
  };
  const Case cases[] = {{"", 0},
                        {"random", CE_STATUS_RANDOM_SELFTEST_FAILED},
                        {"random-init", CE_STATUS_RANDOM_INIT_FAILED},
                        {"tdes", CE_STATUS_TDES_FAILED},
                        {"aes", CE_STATUS_AES_FAILED},
                        {"sha1", CE_STATUS_SHA1_FAILED},
                        {"tdes,sha1", CE_STATUS_TDES_FAILED | CE_STATUS_SHA1_FAILED}};
  const std::string probe = BuildDir() + "/tests/ce_status_probe";
  const std::string library = LibraryPath();
  for (const Case& c : cases) {
    // The self-test under test runs while the library loads, and this process has it loaded
    // already. A new process for each case gets a fresh load, and the variable set in the child
    // does not reach the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("QUILLET_CE_FAIL_SELFTEST", c.fail, 1);
      execl(probe.c_str(), probe.c_str(), library.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. 201 differs from the probe's own 200 and from any status up
      // to 127, and _exit keeps the child from running the test program's exit handlers.
      _exit(201);
    }
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    // A child killed by a signal has no exit status, so this has to hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), c.status) << c.fail;
  }
}

TEST_F(CryptoEngine, AfterAFailedSelfTestTheEngineRefusesToWork) {
  auto self_test = Export<int()>("SelfTest");
  setenv("QUILLET_CE_FAIL_SELFTEST", "aes", 1);
  EXPECT_EQ(self_test(), CE_ERROR_SELFTEST);
  // Removed before the checks below, so they show that the engine remembers the failure and does
  // not merely read the variable again.
  unsetenv("QUILLET_CE_FAIL_SELFTEST");
  EXPECT_EQ(StatusByte(), CE_STATUS_AES_FAILED);
  Bytes out;
  EXPECT_EQ(Aes("AES_CBC_Encode", kAesKey, kZeroIv, {&kPlain}, out), CE_ERROR_SELFTEST);
  Bytes random(8, 0);
  EXPECT_EQ(Export<int(unsigned char*, int)>("GetRandomData")(random.data(), 8), CE_ERROR_SELFTEST);
  EXPECT_EQ(Export<int()>("GetLastCryptoError")(), CE_ERROR_SELFTEST);
  EXPECT_TRUE(out.empty());

  // A passing self-test lifts the refusal. It is also needed for the other tests, which use the
  // same loaded engine and would otherwise get CE_ERROR_SELFTEST.
  EXPECT_EQ(self_test(), CE_OK);
  EXPECT_EQ(StatusByte(), 0);
  EXPECT_EQ(Aes("AES_CBC_Encode", kAesKey, kZeroIv, {&kPlain}, out), CE_OK);
}

}  // namespace
