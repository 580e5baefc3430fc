/*
 * Ends a directory connection in one of two ways: DeleteEntry logs and unbinds it, while the
 * destructor silently unbinds a handle that is still set.
 */
#include "ldap/ldap_entry.h"

#include "ldap/ldap_connection.h"
#include "ldap/ldap_messages.h"

namespace directory {

LDAPEntry::~LDAPEntry() { LdapUnbinder()(connection); }

void DeleteEntry(std::unique_ptr<LDAPEntry> entry) {
  if (entry == nullptr || entry->connection == nullptr) return;
  try {
    LogNumbered(vex::kLogLevelInfo, kMsgHandle, "Delete", Handle(entry->connection));
    const int result = ldap_unbind_ext_s(entry->connection, nullptr, nullptr);
    // Cleared before the entry is freed on return, or its destructor would unbind the handle
    // twice.
    entry->connection = nullptr;
    if (result != LDAP_SUCCESS)
      LogNumbered(vex::kLogLevelInfo, kMsgDetailError, "ldap_unbind_s", Code(result));
  } catch (...) {
    LogNumbered(vex::kLogLevelWarning, kMsgException, "DeleteEntry");
  }
}

}  // namespace directory
