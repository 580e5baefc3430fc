// DirectorySettings: the directory settings of the service (the "Agents" key of the
// machine hive), read once at start-up by their owner, the supervisor, and copied into
// the connection cache it builds from them; ConnectionOptions: how every connection to
// the directory is bound and how much one message or value from it may make the service
// hold. Plain values; the reader runs on the start-up thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/secret_text.h"

namespace directory {

inline constexpr char kAgentsKeyPath[] = "Software\\Tovarin\\Quillet Enterprise Server\\Agents";
// In the service account's own hive: the simple bind's DN ("Login") and password
// ("Password"), enciphered as the database credentials are (written by quillet-dbauth --directory).
inline constexpr char kDirectoryAuthKeyPath[] = "Software\\Tovarin\\Quillet Enterprise Server\\Agents\\Auth";
inline constexpr std::size_t kMaxStoredCredentialBytes = 1024;

inline constexpr int kPlainPort = 389;
inline constexpr int kSslPort = 636;
inline constexpr std::size_t kMaxBaseDnLength = 255;
inline constexpr std::size_t kMaxDomainLength = 256;

enum class BindMethod {
  kNegotiate,  // SASL GSSAPI with the service's own Kerberos credentials
  kSimple,     // a DN and password, over TLS only
  kExternal,   // SASL EXTERNAL over the local socket (ldapi://): the process's own account
  kAnonymous,  // no bind
};

// "Negotiate", "Simple", "External" or "Anonymous" without regard to case.
bool ParseBindMethod(std::string_view text, BindMethod& method);

struct BindCredentials {
  vex::SecretText dn;
  vex::SecretText password;
};

struct ConnectionOptions {
  BindMethod method = BindMethod::kNegotiate;
  // The simple bind's DN and password; null for the other methods.
  std::shared_ptr<const BindCredentials> credentials;
  // The largest message (one entry of a search, say) the client library accepts from the
  // directory; a larger one fails the operation.
  std::uint32_t max_message_bytes = 4u << 20;
  // The largest value the service copies out of an entry; a larger one makes the value
  // unreadable (the entry is passed over).
  std::uint32_t max_value_bytes = 64u << 10;
};

inline constexpr std::size_t kMaxKeytabPathLength = 1024;

struct DirectorySettings {
  bool use_for_refresh = false;  // "LDAPSearch"
  bool forest_root = false;      // "LDAPUseForestRootNamingContext"
  std::string base_dn;           // "LDAPBaseDN"
  std::string domain;            // "LDAPDomain": host, "host:port", or with External the socket path
  bool ssl = false;              // "LDAPssl"
  int port = kPlainPort;         // 389, or 636 with SSL
  int timeout_seconds = 10;      // "LDAPTimeout"
  // The most mailbox stores one refresh keeps looked up ("LDAPMaxHomeStores").
  std::size_t max_home_stores = 1024;
  // "LDAPKeytab": the keytab of the Negotiate bind; empty: the Kerberos library's choice.
  std::string keytab;
  ConnectionOptions connection;
};

// Deciphers a stored credential into `text`; false when it cannot.
using CredentialDecoder = std::function<bool(std::span<const std::uint8_t> stored, vex::SecretText& text)>;

// Fills `settings` from the Agents key of the machine hive; false, with the defaults
// kept, when the key cannot be opened. With the simple bind the DN and password come from
// the service account's hive through `decode`; when they cannot be had the method stays
// simple with no credentials, so that every bind fails and says why.
bool ReadDirectorySettings(DirectorySettings& settings, const CredentialDecoder& decode);

// Points the Kerberos library at the settings' keytab for the service's own credentials
// (KRB5_CLIENT_KTNAME), unless the environment already names one. Called at start-up,
// before other threads run.
void UseServiceKeytab(const DirectorySettings& settings);

}  // namespace directory
