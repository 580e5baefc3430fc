// CRegEncryption and CDBRegEncryption: the cipher of the database login and password
// stored under the Auth key. The values hold the AES-256 CBC ciphertext (crypto engine,
// zero-padded last block) of the narrow text; the key is the computer's host label, in
// small letters, over 32 copies of a pad byte; the pad byte and the fixed IV are the
// installation settings "AuthKeyPad" and "AuthIV" of the Database key, written once with
// fresh random values when absent. Nothing of this is stored in the program.
//
// Objects belong to one thread; the key is wiped when they go.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret_text.h"

namespace database {

inline constexpr std::size_t kAuthKeyLength = 32;
inline constexpr std::size_t kAuthIvLength = 16;

// The pad byte and IV of this installation; the IV is held as a secret (kAuthIvLength
// bytes, zero until read).
struct AuthCipherSettings {
  AuthCipherSettings() { iv.Resize(kAuthIvLength); }
  std::span<const std::uint8_t, kAuthIvLength> iv_bytes() const {
    return std::span<const std::uint8_t, kAuthIvLength>(reinterpret_cast<const std::uint8_t*>(iv.c_str()),
                                                         kAuthIvLength);
  }
  std::uint8_t pad = 0;
  vex::SecretText iv;
};

// Reads "AuthKeyPad" (DWORD, low byte) and "AuthIV" (REG_BINARY, 16 bytes) of the
// Database key of HKEY_LOCAL_MACHINE; writes whichever is absent with random bytes from
// the crypto engine first. False, with the reason in `error`, when they cannot be had.
bool LoadAuthCipherSettings(AuthCipherSettings& settings, std::string* error = nullptr);

class CRegEncryption {
 public:
  CRegEncryption(std::uint8_t pad, std::span<const std::uint8_t, kAuthIvLength> iv);
  virtual ~CRegEncryption();
  CRegEncryption(const CRegEncryption&) = delete;
  CRegEncryption& operator=(const CRegEncryption&) = delete;

  // 0 success, 1 the crypto engine could not be initialised, 4 the engine's decode failed.
  int DecodeFromAES256(std::span<const std::uint8_t> bytes, vex::SecretText& text);
  // The same codes; `bytes` receives the ciphertext.
  int EncodeToAES256(std::string_view text, std::vector<std::uint8_t>& bytes);

  std::span<std::uint8_t, kAuthKeyLength> key() { return key_; }
  std::uint8_t pad() const { return pad_; }

 private:
  bool InitializeEngine();

  std::array<std::uint8_t, kAuthKeyLength> key_;
  std::array<std::uint8_t, kAuthIvLength> iv_;
  std::uint8_t pad_;
  bool engine_initialized_ = false;
};

class CDBRegEncryption {
 public:
  // The computer's own fully qualified name.
  explicit CDBRegEncryption(const AuthCipherSettings& settings);
  // A given name (tests, and tools that write for another name).
  CDBRegEncryption(const AuthCipherSettings& settings, std::string_view host_name);
  virtual ~CDBRegEncryption();

  // 0 success, 2 no bytes, else the code of CRegEncryption::DecodeFromAES256. The text
  // ends at its first NUL.
  int Decode(const std::uint8_t* bytes, std::size_t length, vex::SecretText& text);
  int Encode(std::string_view text, std::vector<std::uint8_t>& bytes);

  // Pad bytes with the host label (up to the first "."), in small letters, over their
  // beginning, at most 32 bytes.
  static void CalculateKey(std::string_view host_name, std::uint8_t pad, std::span<std::uint8_t, kAuthKeyLength> key);
  // The computer's fully qualified name (resolver's canonical name of gethostname); "" on failure.
  static std::string ComputerName();

  CRegEncryption& cipher() { return cipher_; }

 private:
  CRegEncryption cipher_;
};

}  // namespace database
