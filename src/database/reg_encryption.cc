/*
 * Encrypts and decrypts short texts with AES-256 CBC under a key derived from the computer's name.
 * LoadAuthCipherSettings comes first: it reads or creates the pad byte and IV, from which
 * CDBRegEncryption builds its key once, in the constructor. Encode and Decode then pass the data
 * to the inner CRegEncryption, which streams it through the crypto engine and initialises that
 * engine on first use. Host label, pad and IV all enter the cipher, so changing one can make
 * values stored earlier undecodable.
 */
#include "database/reg_encryption.h"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/ascii.h"
#include "common/byte_stream.h"
#include "common/crypto_engine.h"
#include "common/registry.h"
#include "common/secure_memory.h"
#include "database/db_config.h"
#include "logging/log_call.h"

namespace database {
namespace {

// An absent value is no failure; the two flags report it and the caller creates what is missing.
// False means that "AuthIV" exists in an unusable form or could not be read; the pad may already
// have been stored by then.
bool ReadSettings(vex::Registry& key, AuthCipherSettings& settings, bool& pad_found, bool& iv_found,
                  std::string* error) {
  std::uint32_t pad = 0;
  pad_found = key.ReadDword("AuthKeyPad", pad);
  if (pad_found) settings.pad = static_cast<std::uint8_t>(pad & 0xFF);
  vex::SecretText iv;
  // Larger than the 16 bytes expected, so that a value of 20 bytes, say, can be read and then
  // refused by its length.
  iv.Resize(64);
  std::size_t length = 0;
  iv_found = key.ReadBinary("AuthIV", std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(iv.data()), iv.size()),
                            length);
  // Error 2 is taken as "value absent". Any other error stops here, which keeps the caller from
  // replacing an IV that exists but could not be read.
  if (!iv_found && key.LastError() != 2) {
    if (error) *error = "\"AuthIV\" is not a binary value of 16 bytes";
    return false;
  }
  if (iv_found) {
    if (length != kAuthIvLength) {
      if (error) *error = "\"AuthIV\" is not a binary value of 16 bytes";
      return false;
    }
    settings.iv.Assign(iv.view().substr(0, kAuthIvLength));
  }
  return true;
}

}  // namespace

bool LoadAuthCipherSettings(AuthCipherSettings& settings, std::string* error) {
  bool pad_found = false, iv_found = false;
  {
    vex::Registry key(kDatabaseKeyPath);
    // A key that does not open is treated like one with both values absent and leads on to
    // creating them.
    if (key.Open() && !ReadSettings(key, settings, pad_found, iv_found, error)) return false;
  }
  if (pad_found && iv_found) return true;

  // First use on this installation: fresh random values, written once.
  if (!CE::Initialize()) {
    if (error) *error = "the crypto engine could not be loaded to make the cipher settings";
    return false;
  }
  // Byte 0 becomes the pad, bytes 1 to 16 the IV.
  unsigned char random[1 + kAuthIvLength];
  if (CE::GetRandomData(random, sizeof(random)) != 0) {
    if (error) *error = "the crypto engine gave no random data";
    return false;
  }
  vex::Registry key(kDatabaseKeyPath);
  bool written = key.Create();
  // Only what is absent gets written; replacing a pad or IV already in use would change the cipher
  // for values stored with it.
  if (written && !pad_found) written = key.WriteDword("AuthKeyPad", random[0]);
  if (written && !iv_found) written = key.WriteBinary("AuthIV", std::span<const std::uint8_t>(random + 1, kAuthIvLength));
  // Wiped before the result is looked at, so the failure path leaves no copy either.
  vex::SecureZero(random, sizeof(random));
  if (!written) {
    if (error) *error = "the cipher settings could not be written to the Database key (error " +
                        std::to_string(key.LastError()) + ")";
    return false;
  }
  key.Close();
  // What is stored now counts, also when another process wrote it first.
  vex::Registry again(kDatabaseKeyPath);
  if (!again.Open() || !ReadSettings(again, settings, pad_found, iv_found, error)) return false;
  if (!pad_found || !iv_found) {
    if (error) *error = "the cipher settings are missing after writing them";
    return false;
  }
  return true;
}

// ---- CRegEncryption ----

CRegEncryption::CRegEncryption(std::uint8_t pad, std::span<const std::uint8_t, kAuthIvLength> iv) : pad_(pad) {
  // The key is nothing but pad bytes until an owner writes to it through key(), as
  // CDBRegEncryption does.
  key_.fill(pad);
  std::copy(iv.begin(), iv.end(), iv_.begin());
}

CRegEncryption::~CRegEncryption() {
  vex::SecureZero(key_.data(), key_.size());
  vex::SecureZero(iv_.data(), iv_.size());
}

bool CRegEncryption::InitializeEngine() {
  if (engine_initialized_) return true;
  // A failure is not remembered, so the next call tries again.
  if (!CE::Initialize()) {
    vex::LogMessage(vex::kLogLevelWarning, "{%s} CE failed to initialize",
                    "CRegEncryption::DecodeFromAES256");
    return false;
  }
  engine_initialized_ = true;
  return true;
}

int CRegEncryption::DecodeFromAES256(std::span<const std::uint8_t> bytes, vex::SecretText& text) {
  if (!InitializeEngine()) return 1;
  vex::ByteStream in, out;
  in.Write(bytes.data(), static_cast<int>(bytes.size()));
  // The engine reads through a callback from the stream's current position, which after writing is
  // the end.
  in.Seek(0, vex::ByteStream::Origin::kBegin);
  const int result = CE::AES_CBC_Decode(key_.data(), static_cast<int>(kAuthKeyLength), static_cast<int>(kAuthIvLength),
                                        iv_.data(), vex::StreamReadCallback, &in, vex::StreamWriteCallback, &out);
  if (result != 0) {
    vex::LogMessage(vex::kLogLevelWarning, "{%s} Failed to Decode due to %d",
                    "CRegEncryption::DecodeFromAES256", result);
    return 4;
  }
  // The zero padding of the last block is still included; CDBRegEncryption::Decode cuts it off.
  text.Assign(std::string_view(reinterpret_cast<const char*>(out.Data()), out.Size()));
  return 0;
}

int CRegEncryption::EncodeToAES256(std::string_view text, std::vector<std::uint8_t>& bytes) {
  if (!InitializeEngine()) return 1;
  vex::ByteStream in, out;
  in.Write(text.data(), static_cast<int>(text.size()));
  in.Seek(0, vex::ByteStream::Origin::kBegin);
  const int result = CE::AES_CBC_Encode(key_.data(), static_cast<int>(kAuthKeyLength), static_cast<int>(kAuthIvLength),
                                        iv_.data(), vex::StreamReadCallback, &in, vex::StreamWriteCallback, &out);
  // On failure `bytes` keeps its former contents.
  if (result != 0) return 4;
  bytes.assign(out.Data(), out.Data() + out.Size());
  return 0;
}

// ---- CDBRegEncryption ----

CDBRegEncryption::CDBRegEncryption(const AuthCipherSettings& settings)
    : cipher_(settings.pad, settings.iv_bytes()) {
  const std::string name = ComputerName();
  if (name.empty()) {
    vex::LogMessage(vex::kLogLevelDebug, "{%s} Can't get computer name", "CDBRegEncryption::CalculateKey");
    return;
  }
  CalculateKey(name, settings.pad, cipher_.key());
}

CDBRegEncryption::CDBRegEncryption(const AuthCipherSettings& settings, std::string_view host_name)
    : cipher_(settings.pad, settings.iv_bytes()) {
  CalculateKey(host_name, settings.pad, cipher_.key());
}

CDBRegEncryption::~CDBRegEncryption() = default;

// With "DB01.corp" the key is "db01" followed by 28 pad bytes. A name without a dot is used whole,
// since find() then returns npos and substr takes everything.
void CDBRegEncryption::CalculateKey(std::string_view host_name, std::uint8_t pad,
                                    std::span<std::uint8_t, kAuthKeyLength> key) {
  std::fill(key.begin(), key.end(), pad);
  const auto dot = host_name.find('.');
  std::string_view label = host_name.substr(0, dot);
  for (std::size_t i = 0; i < label.size() && i < kAuthKeyLength && label[i] != '\0'; ++i) {
    key[i] = static_cast<std::uint8_t>(vex::AsciiLower(label[i]));
  }
}

std::string CDBRegEncryption::ComputerName() {
  char host[256] = {};
  // One byte less than the zeroed buffer is offered, so the name is terminated even if gethostname
  // cuts it.
  if (gethostname(host, sizeof(host) - 1) != 0 || host[0] == '\0') return {};
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  // The plain host name stands when the resolver fails or gives no canonical name.
  std::string name = host;
  if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
    // Copied before freeaddrinfo, which releases the memory ai_canonname points to.
    if (found->ai_canonname != nullptr && found->ai_canonname[0] != '\0') name = found->ai_canonname;
    freeaddrinfo(found);
  }
  return name.substr(0, 254);
}

int CDBRegEncryption::Decode(const std::uint8_t* bytes, std::size_t length, vex::SecretText& text) {
  if (bytes == nullptr || length == 0) return 2;
  int result = cipher_.DecodeFromAES256(std::span<const std::uint8_t>(bytes, length), text);
  if (result == 0) {
    // "abc" is encrypted as one 16-byte block and comes back with 13 zero bytes, cut here to
    // length 3. A NUL inside the original text ends it in the same way.
    const auto zero = text.view().find('\0');
    if (zero != std::string_view::npos) text.Resize(zero);
  }
  return result;
}

int CDBRegEncryption::Encode(std::string_view text, std::vector<std::uint8_t>& bytes) {
  return cipher_.EncodeToAES256(text, bytes);
}

}  // namespace database
