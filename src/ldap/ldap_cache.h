// LDAPCache: the process's bound connections to the directory, kept for reuse. Binding
// is slow, so a connection given back stays idle for ten minutes and is handed out again
// last-in first-out; each carries the base DN for searches, the configured one or the
// directory's naming context (read at most once an hour).
//
// The supervisor makes the one cache at start-up from the directory settings and
// destroys it at shutdown, unbinding the idle connections. The address refresh and the
// RPC threads borrow connections through LDAPItem at the same time: the lock guards the
// idle list and the naming-context cache only; binding and searching run outside it,
// each on a connection one borrower holds alone. The SSL flag and port are atomics that
// the fallback to plain LDAP changes without the lock (every writer stores the same).
#pragma once

#include <ldap.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ldap/directory_settings.h"
#include "ldap/ldap_entry.h"

namespace vex {
class Clock;
}

namespace directory {

class LDAPCache {
 public:
  static constexpr std::int64_t kIdleSeconds = 600;
  static constexpr std::int64_t kNamingContextSeconds = 3600;
  static constexpr int kBaseSearchSeconds = 10;

  // An empty host: the client library's configured default.
  LDAPCache(std::string_view host, int port, bool ssl, std::string_view base_dn, bool forest_root,
            ConnectionOptions options, vex::Clock& clock);
  LDAPCache(const LDAPCache&) = delete;
  LDAPCache& operator=(const LDAPCache&) = delete;
  // Deletes every idle entry.
  virtual ~LDAPCache();

  // An idle entry not yet expired, or a newly bound one, with its base DN; false when
  // `entry` already holds one or none could be had.
  bool GetEntry(std::unique_ptr<LDAPEntry>& entry);
  // Puts the entry back for ten minutes and unbinds the entries that have expired.
  void ReturnEntry(std::unique_ptr<LDAPEntry> entry);
  // Opens and binds the entry's connection with the cache's current settings.
  bool BindLDAPConnection(LDAPEntry& entry);
  // The naming context read from the directory's root entry over `connection` (with the
  // forest-root flag: the configuration naming context without its first component);
  // empty on failure.
  std::string GetLDAPBaseDN(LDAP* connection);

  bool ssl() const { return ssl_.load(); }
  int port() const { return port_.load(); }
  std::size_t idle_count();
  const ConnectionOptions& options() const { return options_; }

 private:
  std::string Uri() const;

  vex::Clock& clock_;
  const std::string host_;
  std::atomic<int> port_;
  std::atomic<bool> ssl_;
  const std::string configured_base_dn_;
  const bool forest_root_;
  const ConnectionOptions options_;

  std::mutex lock_;
  std::list<std::unique_ptr<LDAPEntry>> idle_;  // front: returned longest ago
  std::string naming_context_;
  std::int64_t naming_context_valid_until_ = 0;
};

}  // namespace directory
