/*
 * Turns the stored bytes of a directory credential into UTF-8 text in three steps: the cipher
 * decodes them to narrow text, that is widened to UTF-16, and the result is rewritten as UTF-8.
 */
#include "ldap/stored_credentials.h"

#include <memory>

#include "common/code_page.h"
#include "common/secure_memory.h"
#include "common/utf.h"
#include "database/reg_encryption.h"
#include "logging/log_call.h"

namespace directory {

CredentialDecoder StoredCredentialDecoder() {
  database::AuthCipherSettings settings;
  std::string why;
  std::shared_ptr<database::CDBRegEncryption> cipher;
  if (database::LoadAuthCipherSettings(settings, &why)) {
    cipher = std::make_shared<database::CDBRegEncryption>(settings);
  } else {
    vex::LogMessage(vex::kLogLevelWarning, "%s - Cannot decode the stored directory credentials: %s",
                    "StoredCredentialDecoder", why.c_str());
  }
  // The lambda holds its own share of the cipher, which lives as long as the decoder does. The
  // caller's text is assigned only after the other steps have worked, so a failure leaves it
  // unchanged.
  return [cipher](std::span<const std::uint8_t> stored, vex::SecretText& text) {
    if (cipher == nullptr) return false;
    vex::SecretText narrow;
    if (cipher->Decode(stored.data(), stored.size(), narrow) != 0) return false;
    // Stored in the process's narrow code page; the directory speaks UTF-8.
    auto wide = vex::ToWide(narrow.view(), vex::DefaultNarrowMode());
    if (!wide.has_value()) return false;
    vex::SecretText16 wide_text = vex::SecretText16::Adopt(std::move(*wide));
    std::string utf8;
    vex::Utf16ToUtf8Replacing(wide_text.view(), utf8);
    text = vex::SecretText::Adopt(std::move(utf8));
    return true;
  };
}

}  // namespace directory
