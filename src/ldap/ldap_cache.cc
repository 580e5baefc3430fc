/*
 * Lends out bound directory connections and takes them back for reuse. GetEntry takes the most
 * recently returned idle entry, or binds a new one through BindLDAPConnection, then fills in its
 * base DN from the configuration, the shared naming context or a fresh search. ReturnEntry stamps
 * the entry with an expiry time and appends it to the idle list. Unbinding, binding and searching
 * can wait on the network, so entries are moved out of the list under the lock and worked on after
 * it is released.
 */
#include "ldap/ldap_cache.h"

#include <new>

#include "common/clock.h"
#include "ldap/ldap_connection.h"
#include "ldap/ldap_messages.h"
#include "ldap/root_entry.h"

namespace directory {

LDAPCache::LDAPCache(std::string_view host, int port, bool ssl, std::string_view base_dn, bool forest_root,
                     ConnectionOptions options, vex::Clock& clock)
    : clock_(clock),
      host_(host),
      port_(port),
      ssl_(ssl),
      configured_base_dn_(base_dn),
      forest_root_(forest_root),
      options_(std::move(options)) {}

LDAPCache::~LDAPCache() {
  std::list<std::unique_ptr<LDAPEntry>> idle;
  {
    std::lock_guard guard(lock_);
    // The swap leaves the member list empty, so the unbinding below runs without the lock.
    idle.swap(idle_);
  }
  for (auto& entry : idle) DeleteEntry(std::move(entry));
}

std::size_t LDAPCache::idle_count() {
  std::lock_guard guard(lock_);
  return idle_.size();
}

// Built anew on each call because the port can change: after the fallback in BindLDAPConnection
// the same host may get the plain port.
std::string LDAPCache::Uri() const { return DirectoryUri(host_, port_.load(), options_.method); }

bool LDAPCache::BindLDAPConnection(LDAPEntry& entry) {
  constexpr const char* kFunction = "BindLDAPConnection";
  const char* step = nullptr;
  // Runs a second time after the fallback to plain LDAP, when it picks up the changed port through
  // Uri(). It also keeps `step` current for the exception handler.
  auto open = [this, &entry, &step] {
    int error = 0;
    step = "ldap_sslinit";
    entry.connection = OpenDirectoryConnection(Uri(), error);
    if (entry.connection == nullptr) {
      LogNumbered(vex::kLogLevelWarning, kMsgStepError, "ldap_sslinit", Code(error));
      return false;
    }
    LimitIncomingMessages(entry.connection, options_);
    return true;
  };
  try {
    if (!open()) return false;
    // The local socket of the External bind carries no TLS.
    if (ssl_.load() && options_.method != BindMethod::kExternal) {
      step = "ldap_set_option(LDAP_OPT_PROTOCOL_VERSION)";
      const int version = LDAP_VERSION3;
      int result = ldap_set_option(entry.connection, LDAP_OPT_PROTOCOL_VERSION, &version);
      // Creating the handle opens no socket, so the transport is opened here before TLS is looked
      // at. A directory that cannot be reached returns below and never triggers the fallback to
      // plain LDAP.
      if (result == LDAP_SUCCESS) {
        step = "ldap_connect";
        result = ConnectTransport(entry.connection);
      }
      if (result != LDAP_SUCCESS) {
        LogNumbered(vex::kLogLevelWarning, kMsgStepError, step, Code(result));
        return false;
      }
      step = "ldap_get_option(LDAP_OPT_SSL)";
      if (!TlsInForce(entry.connection)) {
        step = "ldap_set_option(LDAP_OPT_SSL)";
        StartTlsOnConnection(entry.connection);
        step = "ldap_get_option(LDAP_OPT_SSL)";
        // The handshake's own result is not used; this second look at the connection decides.
        if (!TlsInForce(entry.connection)) {
          LogNumbered(vex::kLogLevelWarning, kMsgSslNotEnabled);
          // A password is never sent without TLS: the simple bind keeps SSL and fails.
          if (options_.method == BindMethod::kSimple) return false;
          // Affects the whole cache: later binds skip the TLS block altogether.
          ssl_.store(false);
          int expected = kSslPort;
          // Only the standard SSL port is replaced; a port configured otherwise stays. Threads
          // that fall back at the same time end with the same value.
          port_.compare_exchange_strong(expected, kPlainPort);
          step = "ldap_unbind_s";
          LdapUnbinder()(entry.connection);
          // Uri() allocates and may throw before open() assigns a new handle; a stale pointer here
          // would then be unbound a second time with the entry.
          entry.connection = nullptr;
          if (!open()) return false;
        }
      }
    }
    step = "ldap_bind_s";
    const int result = BindConnection(entry.connection, options_);
    // A failed bind leaves the handle in the entry; GetEntry passes it to DeleteEntry, which
    // unbinds it.
    if (result != LDAP_SUCCESS) {
      LogNumbered(vex::kLogLevelWarning, kMsgStepError, "ldap_bind_s", Code(result));
      return false;
    }
    return true;
  } catch (...) {
    LogNumbered(vex::kLogLevelWarning, kMsgException, kFunction);
    if (step != nullptr) LogNumbered(vex::kLogLevelInfo, kMsgFailedAt, kFunction, step);
    return false;
  }
}

std::string LDAPCache::GetLDAPBaseDN(LDAP* connection) {
  constexpr const char* kFunction = "GetLDAPBaseDN";
  const char* step = nullptr;
  try {
    const RootAttribute root = ReadRootAttribute(connection, NamingContextAttribute(forest_root_), kBaseSearchSeconds,
                                                 options_.max_value_bytes, step);
    if (root.search_result != LDAP_SUCCESS) {
      LogNumbered(vex::kLogLevelInfo, kMsgDetailError, "ldap_search_st", Code(root.search_result));
      return {};
    }
    if (!root.found) {
      LogNumbered(vex::kLogLevelInfo, kMsgDetailError, "ldap_get_values", Code(LastResultOf(connection)));
      return {};
    }
    // With the forest-root flag, "CN=Configuration,DC=example,DC=com" becomes "DC=example,DC=com".
    return forest_root_ ? std::string(AfterFirstComponent(root.value)) : root.value;
  } catch (...) {
    LogNumbered(vex::kLogLevelWarning, kMsgException, kFunction);
    if (step != nullptr) LogNumbered(vex::kLogLevelInfo, kMsgFailedAt, kFunction, step);
    return {};
  }
}

bool LDAPCache::GetEntry(std::unique_ptr<LDAPEntry>& entry) {
  // A filled pointer is refused, so a borrowed entry is never overwritten.
  if (entry != nullptr) return false;
  std::unique_ptr<LDAPEntry> chosen;
  std::list<std::unique_ptr<LDAPEntry>> expired;
  {
    std::lock_guard guard(lock_);
    const std::int64_t now = clock_.UnixSeconds();
    while (!idle_.empty() && chosen == nullptr) {
      std::unique_ptr<LDAPEntry> last = std::move(idle_.back());
      idle_.pop_back();
      // An entry returned at second 1000 has idle_until 1600: it is still handed out at 1599 and
      // dropped at 1600.
      if (last->idle_until <= now) {
        expired.push_back(std::move(last));
      } else {
        chosen = std::move(last);
      }
    }
  }
  for (auto& old : expired) DeleteEntry(std::move(old));
  if (chosen == nullptr) {
    try {
      chosen = std::make_unique<LDAPEntry>();
    } catch (const std::bad_alloc&) {
      LogNumbered(vex::kLogLevelWarning, kMsgAllocationFailed, "new LDAPEntry");
      return false;
    }
    if (!BindLDAPConnection(*chosen)) {
      DeleteEntry(std::move(chosen));
      return false;
    }
    LogNumbered(vex::kLogLevelInfo, kMsgHandle, "Create", Handle(chosen->connection));
  }

  if (!configured_base_dn_.empty()) {
    chosen->base_dn = configured_base_dn_;
    entry = std::move(chosen);
    return true;
  }
  {
    // The lock is taken again because binding ran without it. Two threads may both find the
    // context out of date and both search; the later one simply overwrites the value.
    std::lock_guard guard(lock_);
    if (!naming_context_.empty() && naming_context_valid_until_ > clock_.UnixSeconds()) {
      chosen->base_dn = naming_context_;
      entry = std::move(chosen);
      return true;
    }
  }
  std::string base = GetLDAPBaseDN(chosen->connection);
  if (base.empty()) {
    // A connection that yields no base DN is unbound instead of going back to the idle list.
    DeleteEntry(std::move(chosen));
    return false;
  }
  // Copied before the move below empties `base`.
  chosen->base_dn = base;
  {
    std::lock_guard guard(lock_);
    naming_context_ = std::move(base);
    naming_context_valid_until_ = clock_.UnixSeconds() + kNamingContextSeconds;
  }
  entry = std::move(chosen);
  return true;
}

void LDAPCache::ReturnEntry(std::unique_ptr<LDAPEntry> entry) {
  if (entry == nullptr) return;
  entry->idle_until = clock_.UnixSeconds() + kIdleSeconds;
  entry->base_dn.clear();
  std::list<std::unique_ptr<LDAPEntry>> expired;
  {
    std::lock_guard guard(lock_);
    idle_.push_back(std::move(entry));
    const std::int64_t now = clock_.UnixSeconds();
    // The front was returned longest ago, so the scan stops at the first entry still in time.
    while (!idle_.empty() && idle_.front()->idle_until < now) {
      expired.push_back(std::move(idle_.front()));
      idle_.pop_front();
    }
  }
  for (auto& old : expired) DeleteEntry(std::move(old));
}

}  // namespace directory
