/*
 * Turns registry values into DirectorySettings, one value at a time, so that a missing or
 * out-of-range value does not spoil the others. Only a key that cannot be opened makes
 * ReadDirectorySettings fail. The bind method is settled before the credentials, which are read
 * for the simple bind alone, from a second key and through the caller's decoder. UseServiceKeytab
 * acts on the finished settings and so has to follow the read.
 */
#include "ldap/directory_settings.h"

#include <stdlib.h>

#include <array>
#include <vector>

#include "common/ascii.h"
#include "common/registry.h"
#include "common/secure_memory.h"
#include "logging/log_call.h"

namespace directory {
namespace {

constexpr const char* kFunction = "ReadDirectorySettings";
constexpr std::uint32_t kMinMessageBytes = 64u << 10;
constexpr std::uint32_t kMinValueBytes = 1024;

// The buffer has one char more than max_length for the terminator, and the copy stops at the first
// zero byte. On failure `text` is left as it was, so callers clear it themselves.
bool ReadNarrow(vex::Registry& key, const char* name, std::size_t max_length, std::string& text) {
  std::vector<char> buffer(max_length + 1, '\0');
  if (!key.ReadString(name, std::span<char>(buffer))) return false;
  text.assign(buffer.data());
  return true;
}

// An absent value, a zero length, an empty decoder and a failed decode all count as failure. The
// enciphered bytes are wiped before the result is looked at, so both outcomes clear them.
bool ReadCredential(vex::Registry& auth, const char* name, const CredentialDecoder& decode, vex::SecretText& text) {
  std::array<std::uint8_t, kMaxStoredCredentialBytes> stored{};
  std::size_t length = 0;
  bool ok = auth.ReadBinary(name, stored, length) && length > 0 && decode &&
            decode(std::span<const std::uint8_t>(stored.data(), length), text);
  vex::SecureZero(stored.data(), stored.size());
  if (!ok)
    vex::LogMessage(vex::kLogLevelWarning, "%s - The stored directory %s cannot be read (error %u).",
                    kFunction, name, auth.LastError());
  return ok;
}

}  // namespace

// The whole text must match, so "simple" is accepted and "simple " is not; without a match
// `method` keeps its value.
bool ParseBindMethod(std::string_view text, BindMethod& method) {
  static constexpr std::pair<std::string_view, BindMethod> kNames[] = {{"Negotiate", BindMethod::kNegotiate},
                                                                      {"Simple", BindMethod::kSimple},
                                                                      {"External", BindMethod::kExternal},
                                                                      {"Anonymous", BindMethod::kAnonymous}};
  for (const auto& [name, value] : kNames) {
    if (vex::EqualsIgnoreAsciiCase(text, name)) {
      method = value;
      return true;
    }
  }
  return false;
}

bool ReadDirectorySettings(DirectorySettings& settings, const CredentialDecoder& decode) {
  vex::Registry agents(kAgentsKeyPath);
  if (!agents.Open()) return false;
  std::uint32_t value = 0;
  if (!ReadNarrow(agents, "LDAPDomain", kMaxDomainLength, settings.domain)) settings.domain.clear();
  // An absent value reads as off, as does 0; any other number is on. The port follows from this
  // flag alone.
  settings.ssl = agents.ReadDword("LDAPssl", value) && value > 0;
  settings.port = settings.ssl ? kSslPort : kPlainPort;
  if (!ReadNarrow(agents, "LDAPBaseDN", kMaxBaseDnLength, settings.base_dn)) settings.base_dn.clear();
  settings.forest_root = agents.ReadDword("LDAPUseForestRootNamingContext", value) && value > 0;
  settings.use_for_refresh = agents.ReadDword("LDAPSearch", value) && value > 0;
  // Accepts 1 to 3600 seconds; 0 or 7200 leaves the timeout as it was, 10 in a fresh object.
  if (agents.ReadDword("LDAPTimeout", value) && value > 0 && value <= 3600) {
    settings.timeout_seconds = static_cast<int>(value);
  }
  // No range is applied here, so a stored 0 is taken as it is.
  if (agents.ReadDword("LDAPMaxHomeStores", value)) settings.max_home_stores = value;
  // A value below 65536 is ignored and the present limit stays, since a tiny limit would make
  // ordinary entries fail.
  if (agents.ReadDword("LDAPMaxMessageBytes", value) && value >= kMinMessageBytes) {
    settings.connection.max_message_bytes = value;
  }
  if (agents.ReadDword("LDAPMaxValueBytes", value) && value >= kMinValueBytes) {
    settings.connection.max_value_bytes = value;
  }

  if (!ReadNarrow(agents, "LDAPKeytab", kMaxKeytabPathLength, settings.keytab)) settings.keytab.clear();

  std::string method_text;
  // An absent or empty value keeps the method already in `settings` without a warning; only text
  // that names no method is logged.
  if (ReadNarrow(agents, "LDAPBindMethod", 32, method_text) && !method_text.empty() &&
      !ParseBindMethod(method_text, settings.connection.method)) {
    vex::LogMessage(vex::kLogLevelWarning, "%s - Unknown LDAPBindMethod \"%s\"; binding with Negotiate.",
                    kFunction, method_text.c_str());
    settings.connection.method = BindMethod::kNegotiate;
  }
  settings.connection.credentials.reset();
  if (settings.connection.method == BindMethod::kSimple) {
    vex::Registry auth(kDirectoryAuthKeyPath, true);
    // The pair is filled privately and handed over once both parts are read, so `credentials` is
    // either complete or null.
    auto credentials = std::make_shared<BindCredentials>();
    if (auth.Open() && ReadCredential(auth, "Login", decode, credentials->dn) &&
        ReadCredential(auth, "Password", decode, credentials->password)) {
      settings.connection.credentials = std::move(credentials);
    } else {
      vex::LogMessage(vex::kLogLevelWarning,
                      "%s - No usable simple bind credentials; set them with quillet-dbauth --directory.",
                      kFunction);
    }
  }
  return true;
}

// setenv changes the environment of the whole process and is not safe against concurrent getenv,
// which is why this has to run before other threads start. The other bind methods use no Kerberos
// credentials and return at once.
void UseServiceKeytab(const DirectorySettings& settings) {
  if (settings.keytab.empty() || settings.connection.method != BindMethod::kNegotiate) return;
  ::setenv("KRB5_CLIENT_KTNAME", ("FILE:" + settings.keytab).c_str(), 0);
}

}  // namespace directory
