/*
 * Opens, secures and binds directory connections, and reads a base name or a mailbox store over
 * them. BindDirectory works in stages (open, TLS where it applies, bind) and hands a connection
 * out once the bind has succeeded; GetLDAPBaseDN can then search over it. LoadHomeMDB goes through
 * an LDAPItem on the cache instead. BindDirectory may change ssl_ and port_, and Open reads port_
 * afresh, so a change there reaches later connections of this object.
 */
#include "ldap/directory_access.h"

#include "common/utf.h"
#include "ldap/ldap_item.h"
#include "ldap/ldap_messages.h"
#include "ldap/ldap_values.h"
#include "ldap/root_entry.h"

namespace directory {
namespace {

constexpr int kBaseSearchSeconds = 10;

// A function-local static is initialised on first use, so it does not depend on the initialisation
// order of other files.
std::atomic<DirectoryAccess*>& ProcessSlot() {
  static std::atomic<DirectoryAccess*> slot{nullptr};
  return slot;
}

}  // namespace

// The acquire load pairs with the release store below: a thread that sees the pointer also sees
// the object built before it was published. The slot does not own the object.
DirectoryAccess* ProcessDirectory() { return ProcessSlot().load(std::memory_order_acquire); }
void SetProcessDirectory(DirectoryAccess* directory) { ProcessSlot().store(directory, std::memory_order_release); }

// ssl_ and port_ are set from settings_, not from the moved-from parameter, which relies on
// settings_ being declared before them.
DirectoryAccess::DirectoryAccess(DirectorySettings settings, bool with_cache, vex::Clock& clock)
    : settings_(std::move(settings)), ssl_(settings_.ssl), port_(settings_.port) {
  if (with_cache) {
    // The cache is given the configured port and SSL flag, not the atomics, so a fallback in
    // BindDirectory does not reach it by this way.
    cache_ = std::make_unique<LDAPCache>(settings_.domain, settings_.port, settings_.ssl, settings_.base_dn,
                                         settings_.forest_root, settings_.connection, clock);
  }
}

DirectoryAccess::~DirectoryAccess() = default;

// An unreadable key still yields an object, but one without a cache. The keytab is put in place
// before the object exists, hence before it can bind.
std::unique_ptr<DirectoryAccess> DirectoryAccess::FromRegistry(vex::Clock& clock, const CredentialDecoder& decode) {
  DirectorySettings settings;
  const bool opened = ReadDirectorySettings(settings, decode);
  UseServiceKeytab(settings);
  return std::make_unique<DirectoryAccess>(std::move(settings), opened, clock);
}

// The caller owns the returned handle. The message limit is set here so that it already holds for
// the bind.
LDAP* DirectoryAccess::Open(int& error) {
  LDAP* connection =
      OpenDirectoryConnection(DirectoryUri(settings_.domain, port_.load(), settings_.connection.method), error);
  if (connection != nullptr) LimitIncomingMessages(connection, settings_.connection);
  return connection;
}

// `connection` is emptied first and filled last, so after a failure the caller holds null and
// never a half-prepared connection.
bool DirectoryAccess::BindDirectory(LdapConnection& connection) {
  connection.reset();
  int error = 0;
  LdapConnection opened(Open(error));
  if (opened != nullptr && ssl_.load() && settings_.connection.method != BindMethod::kExternal) {
    const int version = LDAP_VERSION3;
    ldap_set_option(opened.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
    // A failure to connect ends the attempt without touching ssl_ or port_; the fallback below is
    // reserved for a server that was reached but gave no TLS.
    const int result = ConnectTransport(opened.get());
    if (result != LDAP_SUCCESS) {
      LogNumbered(vex::kLogLevelWarning, kMsgSslStateUnknown, Code(result));
      opened.reset();
    } else if (StartTlsOnConnection(opened.get()) != LDAP_SUCCESS || !TlsInForce(opened.get())) {
      LogNumbered(vex::kLogLevelWarning, kMsgSslNotInForce);
      opened.reset();
      // A password is never sent without TLS: the simple bind keeps SSL and fails.
      if (settings_.connection.method != BindMethod::kSimple) {
        ssl_.store(false);
        // The exchange moves 636 to 389 and leaves any other value alone, including a 389 that
        // another thread has just stored. It comes before Open, which reads port_.
        int expected = kSslPort;
        port_.compare_exchange_strong(expected, kPlainPort);
        opened.reset(Open(error));
      }
    }
  }
  if (opened == nullptr) {
    LogNumbered(vex::kLogLevelWarning, kMsgNoConnection);
    return false;
  }
  const int no_limit = LDAP_NO_LIMIT;
  ldap_set_option(opened.get(), LDAP_OPT_SIZELIMIT, &no_limit);
  const int result = BindConnection(opened.get(), settings_.connection);
  if (result != LDAP_SUCCESS) {
    LogNumbered(vex::kLogLevelWarning, kMsgBindFailed, Code(result));
    return false;
  }
  connection = std::move(opened);
  return true;
}

// A configured name needs no connection, so null is accepted in that case. Otherwise pass an empty
// `base`: a failed read leaves it untouched, and the result tests only whether it is empty.
bool DirectoryAccess::GetLDAPBaseDN(LDAP* connection, std::string& base) {
  constexpr const char* kFunction = "GetLDAPBaseDN";
  if (!settings_.base_dn.empty()) {
    base = settings_.base_dn;
    return true;
  }
  if (connection == nullptr) return false;
  // Declared outside the try block so that the handler can still name the step that threw.
  const char* step = nullptr;
  try {
    const RootAttribute root = ReadRootAttribute(connection, NamingContextAttribute(settings_.forest_root),
                                                 kBaseSearchSeconds, settings_.connection.max_value_bytes, step);
    if (root.search_result != LDAP_SUCCESS) {
      LogNumbered(vex::kLogLevelDebug, kMsgBaseSearchFailed, Code(root.search_result));
    } else if (!root.found) {
      LogNumbered(vex::kLogLevelDebug, kMsgNoBaseValue);
    } else if (!settings_.forest_root) {
      base = root.value;
    } else {
      // A value without a comma is logged but does not end the function; the emptiness test at the
      // end decides the result.
      if (root.value.find(',') == std::string::npos) LogNumbered(vex::kLogLevelDebug, kMsgNoBaseValue);
      base = std::string(AfterFirstComponent(root.value));
    }
  } catch (...) {
    LogNumbered(vex::kLogLevelWarning, kMsgExceptionHandled, kFunction);
    if (step != nullptr) LogNumbered(vex::kLogLevelInfo, kMsgStepFailedAt, kFunction, step);
  }
  return !base.empty();
}

std::optional<HomeStore> DirectoryAccess::LoadHomeMDB(std::u16string_view store_dn) {
  constexpr const char* kFunction = "LoadHomeMDB";
  LDAPItem item(cache_.get());
  if (!item.Open()) return std::nullopt;
  try {
    std::string base;
    vex::Utf16ToUtf8Replacing(store_dn, base);
    // The client library takes attribute names as non-const char*, hence writable arrays instead
    // of literals.
    char distinguished[] = "distinguishedName";
    char legacy[] = "legacyExchangeDN";
    char* attributes[] = {distinguished, legacy, nullptr};
    timeval limit{settings_.timeout_seconds, 0};
    LDAPMessage* raw = nullptr;
    const int result = ldap_search_ext_s(item.connection(), base.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)",
                                         attributes, 0, nullptr, nullptr, &limit, LDAP_NO_LIMIT, &raw);
    // Takes ownership before the result is checked, because a failed search can also return a
    // message that has to be freed.
    MessagePtr message(raw);
    if (result != LDAP_SUCCESS) {
      LogNumbered(vex::kLogLevelWarning, kMsgSupervisorStepFailed, kFunction, "ldap_search_st", result,
                  LastResultOf(item.connection()));
      return std::nullopt;
    }
    const int count = ldap_count_entries(item.connection(), message.get());
    // A base search matches one entry at most, so this catches 0 (no entry visible) and -1 (a
    // counting error).
    if (count != 1) {
      LogNumbered(vex::kLogLevelWarning, kMsgSupervisorStepFailed, kFunction, "ldap_count_entries", count,
                  LastResultOf(item.connection()));
      return std::nullopt;
    }
    // The entry points into `message` and is not freed by itself; it is valid only while `message`
    // lives.
    LDAPMessage* entry = ldap_first_entry(item.connection(), message.get());
    AttributeValues names(item.connection(), entry, distinguished);
    AttributeValues legacy_names(item.connection(), entry, legacy);
    if (names.empty() || legacy_names.empty()) return std::nullopt;
    const std::size_t bound = settings_.connection.max_value_bytes;
    return HomeStore{names.Wide(0, bound), legacy_names.Wide(0, bound)};
  } catch (...) {
    LogNumbered(vex::kLogLevelWarning, kMsgExceptionCaughtFor, kFunction);
    return std::nullopt;
  }
}

}  // namespace directory
