// DirectoryAccess: the directory part of the supervisor — the directory settings read
// at start-up, the connection cache built from them (none when the Agents key could not
// be read), and the supervisor's own directory operations: binding a fresh connection
// for the address refresh (BindDirectory), finding the base name of its search
// (GetLDAPBaseDN) and looking up a mailbox store (LoadHomeMDB).
//
// The supervisor owns the one object of the process and publishes it with
// SetProcessDirectory while no refresh or request runs; the address refresh and the RPC
// threads use it concurrently. The settings are fixed after construction except the SSL
// flag and port, atomics that the fallback to plain LDAP switches off for good.
#pragma once

#include <ldap.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ldap/directory_settings.h"
#include "ldap/ldap_cache.h"
#include "ldap/ldap_connection.h"

namespace vex {
class Clock;
}

namespace directory {

// A mailbox store as the directory names it.
struct HomeStore {
  std::u16string distinguished_name;
  std::u16string legacy_dn;
};

class DirectoryAccess {
 public:
  // `with_cache` false: as when the Agents key cannot be opened (no LDAPItem opens).
  DirectoryAccess(DirectorySettings settings, bool with_cache, vex::Clock& clock);
  DirectoryAccess(const DirectoryAccess&) = delete;
  DirectoryAccess& operator=(const DirectoryAccess&) = delete;
  ~DirectoryAccess();

  // From the Agents key of the machine hive (see ReadDirectorySettings).
  static std::unique_ptr<DirectoryAccess> FromRegistry(vex::Clock& clock, const CredentialDecoder& decode);

  // A new connection bound with the settings, not taken from the cache; the caller
  // unbinds it (by letting it go).
  bool BindDirectory(LdapConnection& connection);
  // The configured base name, else the one read from the root entry over `connection`;
  // true when one is known.
  bool GetLDAPBaseDN(LDAP* connection, std::string& base);
  // The store's distinguished name and mail system name, read over a cached connection;
  // nothing when it cannot be read.
  std::optional<HomeStore> LoadHomeMDB(std::u16string_view store_dn);

  const DirectorySettings& settings() const { return settings_; }
  bool ssl() const { return ssl_.load(); }
  int port() const { return port_.load(); }
  LDAPCache* cache() { return cache_.get(); }

 private:
  LDAP* Open(int& error);

  DirectorySettings settings_;
  std::atomic<bool> ssl_;
  std::atomic<int> port_;
  std::unique_ptr<LDAPCache> cache_;
};

// The process's directory access; null while there is none.
DirectoryAccess* ProcessDirectory();
void SetProcessDirectory(DirectoryAccess* directory);

}  // namespace directory
