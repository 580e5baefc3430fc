/*
 * Loads and stores the relay settings of a mail system, with the password enciphered under a key
 * from a separate file. WriteRelaySettings gets or makes the key through LoadKey, runs Encipher,
 * and then replaces the stored settings in one transaction. ReadRelaySettings takes the reverse
 * path through LoadKey and Decipher, but only when the password is asked for and a user is set.
 * Encipher and Decipher must agree on one layout: mark, nonce, ciphertext, tag.
 */
#include "platform/mapi/relay_settings.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/log_hook.h"
#include "common/unique_fd.h"

namespace mapi {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr char kCipherMark[] = "gcm1";

unsigned char* Bytes(vex::SecretText& text) { return reinterpret_cast<unsigned char*>(text.data()); }
const unsigned char* Bytes(const vex::SecretText& text) { return reinterpret_cast<const unsigned char*>(text.c_str()); }

std::string KeyPath(MailSystem& ms) { return ms.Path() + kRelayKeySuffix; }

void LogKeyProblem(const std::string& path, const char16_t* what, int err) {
  std::u16string p = WideText(path);
  vex::CommonLog(vex::kLogLevelWarning, u"MailSystem - relay password key '%s' %s (errno %d).", p.c_str(),
                 what, err);
}

// Reads the key; with `create`, makes it first when there is none.
HRESULT LoadKey(MailSystem& ms, bool create, vex::SecretText* key) {
  std::string path = KeyPath(ms);
  key->Resize(kKeySize);
  // O_NOFOLLOW makes the open fail if the key path itself is a symbolic link.
  vex::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid() && errno == ENOENT && create) {
    // The key is drawn before the file is created, so a failing random source leaves no empty key
    // file behind.
    if (RAND_bytes(Bytes(*key), static_cast<int>(key->size())) != 1) return E_FAIL;
    // O_EXCL lets just one process create the file. A process that loses the race gets EEXIST and
    // reads the winner's key below instead of overwriting it, which would make a password
    // enciphered under that key unreadable.
    fd.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.valid()) {
      // A key counts as made only when it is fully written and synced, because a password stored
      // under a lost key could not be recovered. Otherwise the file is removed, so that the next
      // call does not find a partial key.
      bool ok = ::write(fd.get(), key->data(), key->size()) == static_cast<ssize_t>(key->size()) &&
                ::fsync(fd.get()) == 0;
      fd.Reset();
      if (ok) return S_OK;
      ::unlink(path.c_str());
      LogKeyProblem(path, u"cannot be written", errno);
      return MAPI_E_DISK_ERROR;
    }
    if (errno != EEXIST) {
      LogKeyProblem(path, u"cannot be made", errno);
      return MAPI_E_NO_ACCESS;
    }
    fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));  // another process made it first
  }
  if (!fd.valid()) {
    LogKeyProblem(path, u"cannot be read", errno);
    return MAPI_E_NO_ACCESS;
  }
  struct stat sb {};
  // The file must be a regular one of exactly 32 bytes; a shorter or longer file is reported as
  // damaged, not padded or cut.
  bool ok = ::fstat(fd.get(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size == static_cast<off_t>(kKeySize) &&
            ::read(fd.get(), key->data(), key->size()) == static_cast<ssize_t>(key->size());
  fd.Reset();
  if (!ok) {
    LogKeyProblem(path, u"is damaged", 0);
    return MAPI_E_CORRUPT_DATA;
  }
  // Group or other permission bits are only logged and the key is still used. Mode 0640, for
  // example, leaves 040 under the mask.
  if ((sb.st_mode & 077) != 0) {
    std::u16string p = WideText(path);
    vex::CommonLog(vex::kLogLevelInfo,
                   u"MailSystem - relay password key '%s' can be read by others than its owner.", p.c_str());
  }
  return S_OK;
}

// Frees the context on every return path. The pointer may be null if allocation failed, so users
// test it before the first call.
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

HRESULT Encipher(const vex::SecretText& key, std::string_view plain, std::string* out) {
  unsigned char nonce[kNonceSize];
  // GCM needs a new nonce for each encryption under the same key, so it is drawn here each time
  // and stored with the result. An 8-byte password becomes 4 + 12 + 8 + 16 = 40 bytes.
  if (RAND_bytes(nonce, sizeof nonce) != 1) return E_FAIL;
  CipherCtx ctx;
  std::string body(plain.size(), '\0');
  int n = 0, m = 0;
  unsigned char tag[kTagSize];
  // The order is fixed: the tag exists only after the final step. GCM does not pad, so the body is
  // as long as the plain text.
  if (!ctx.p || EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, Bytes(key), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.p, reinterpret_cast<unsigned char*>(body.data()), &n,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.p, reinterpret_cast<unsigned char*>(body.data()) + n, &m) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
    return E_FAIL;
  *out = std::string(kCipherMark) + std::string(reinterpret_cast<char*>(nonce), kNonceSize) + body +
         std::string(reinterpret_cast<char*>(tag), kTagSize);
  return S_OK;
}

HRESULT Decipher(const vex::SecretText& key, std::string_view data, vex::SecretText* plain) {
  const size_t mark = sizeof(kCipherMark) - 1;
  // The shortest valid input is 32 bytes: mark, nonce and tag around an empty body. The check also
  // keeps the subtraction for the body length from wrapping.
  if (data.size() < mark + kNonceSize + kTagSize || data.substr(0, mark) != kCipherMark) return MAPI_E_CORRUPT_DATA;
  auto* nonce = reinterpret_cast<const unsigned char*>(data.data() + mark);
  std::string_view body = data.substr(mark + kNonceSize, data.size() - mark - kNonceSize - kTagSize);
  // Copied because the control call takes a pointer to non-const data.
  std::string tag(data.substr(data.size() - kTagSize));
  CipherCtx ctx;
  plain->Resize(body.size());
  int n = 0, m = 0;
  // The expected tag must be set before the final step, which is where it is verified.
  bool ok = ctx.p && EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, Bytes(key), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.p, Bytes(*plain), &n, reinterpret_cast<const unsigned char*>(body.data()),
                              static_cast<int>(body.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.p, Bytes(*plain) + n, &m) == 1;
  // The update step has already written plain text before the tag is verified, so a failed check
  // must not leave it with the caller.
  if (!ok) plain->Clear();
  return ok ? S_OK : MAPI_E_CORRUPT_DATA;
}

// Falls back for a missing, empty, non-numeric or out-of-range setting: both "70000" and "25x" as
// a port give 25. A number too big for long is clamped by strtol to a limit of the type, which the
// range check then refuses.
long NumberSetting(MailSystem& ms, const char* key, long fallback, long low, long high) {
  std::string v;
  if (FAILED(ms.GetSetting(key, &v)) || v.empty()) return fallback;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  return (*end || n < low || n > high) ? fallback : n;
}

}  // namespace

HRESULT ReadRelaySettings(MailSystem& ms, bool with_password, RelaySettings* s) {
  *s = RelaySettings();
  std::string v;
  HRESULT hr = ms.GetSetting("relay.host", &s->host);
  // No host means no relay, so the defaults are returned as success and nothing else is read.
  if (hr == MAPI_E_NOT_FOUND) return S_OK;
  if (FAILED(hr)) return hr;
  s->port = static_cast<int>(NumberSetting(ms, "relay.port", 25, 1, 65535));
  // Anything but "1", including a setting that cannot be read, counts as off.
  s->starttls = SUCCEEDED(ms.GetSetting("relay.starttls", &v)) && v == "1";
  if (FAILED(hr = ms.GetSetting("relay.user", &s->user)) && hr != MAPI_E_NOT_FOUND) return hr;
  s->connect_timeout_seconds = NumberSetting(ms, "relay.connect-timeout", 30, 1, 3600);
  s->timeout_seconds = NumberSetting(ms, "relay.timeout", 120, 1, 86400);
  if (!with_password || s->user.empty()) return S_OK;
  std::string enciphered;
  hr = ms.GetSetting("relay.password", &enciphered);
  if (hr == MAPI_E_NOT_FOUND) return S_OK;
  if (FAILED(hr)) return hr;
  vex::SecretText key;
  // No key is made here, since a new one could not decipher a password that is already stored.
  if (FAILED(hr = LoadKey(ms, false, &key))) return hr;
  if (FAILED(hr = Decipher(key, enciphered, &s->password))) {
    std::u16string p = WideText(KeyPath(ms));
    vex::CommonLog(vex::kLogLevelWarning,
                   u"MailSystem - the relay password does not fit its key '%s'; set it again.", p.c_str());
  }
  return hr;
}

HRESULT WriteRelaySettings(MailSystem& ms, const RelaySettings& s) {
  // Check and encipher before anything is written, then write everything in one go.
  std::string enciphered;
  // The key file is touched only if there is a password to store, so a relay without login never
  // creates one.
  if (!s.host.empty() && !s.user.empty() && !s.password.empty()) {
    vex::SecretText key;
    if (HRESULT hr = LoadKey(ms, true, &key); FAILED(hr)) return hr;
    if (HRESULT hr = Encipher(key, s.password.view(), &enciphered); FAILED(hr)) return hr;
  }
  return ms.RunInTransaction([&]() -> HRESULT {
    HRESULT hr;
    // Removing the old values first means that a user or password now empty does not survive from
    // an earlier setup. Saving with an empty password therefore drops the stored one.
    for (const char* k : {"relay.host", "relay.port", "relay.starttls", "relay.user", "relay.password"}) {
      if (FAILED(hr = ms.DeleteSetting(k))) return hr;
    }
    if (s.host.empty()) return S_OK;
    if (FAILED(hr = ms.SetSetting("relay.host", s.host)) ||
        FAILED(hr = ms.SetSetting("relay.port", std::to_string(s.port))) ||
        FAILED(hr = ms.SetSetting("relay.starttls", s.starttls ? "1" : "0")))
      return hr;
    if (!s.user.empty() && FAILED(hr = ms.SetSetting("relay.user", s.user))) return hr;
    if (!enciphered.empty() && FAILED(hr = ms.SetSetting("relay.password", enciphered))) return hr;
    return S_OK;
  });
}

std::string OutboxFolder(MailSystem& ms) {
  std::string v;
  if (SUCCEEDED(ms.GetSetting("outbox", &v)) && !v.empty()) return v;
  return ms.Path() + ".outbox";
}

HRESULT SetOutboxFolder(MailSystem& ms, const std::string& folder) {
  // With the setting deleted, OutboxFolder goes back to its default path.
  return folder.empty() ? ms.DeleteSetting("outbox") : ms.SetSetting("outbox", folder);
}

}  // namespace mapi
