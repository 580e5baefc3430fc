/*
 * Asks a directory server's root entry for one attribute with a base search, and hands back the
 * search result, whether a value was found and its first value.
 */
#include "ldap/root_entry.h"

#include "ldap/ldap_values.h"

namespace directory {

RootAttribute ReadRootAttribute(LDAP* connection, const char* attribute, int seconds, std::size_t max_value_bytes,
                                const char*& step) {
  RootAttribute answer;
  char* attributes[] = {const_cast<char*>(attribute), nullptr};
  timeval limit{seconds, 0};
  LDAPMessage* raw = nullptr;
  step = "ldap_search_st";
  answer.search_result = ldap_search_ext_s(connection, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0,
                                           nullptr, nullptr, &limit, LDAP_NO_LIMIT, &raw);
  // The message gets its owner before the result check, because a failed search can still deliver
  // one.
  MessagePtr result(raw);
  if (answer.search_result != LDAP_SUCCESS) return answer;
  step = "ldap_first_entry";
  LDAPMessage* entry = ldap_first_entry(connection, result.get());
  step = "ldap_get_values";
  AttributeValues values(connection, entry, attribute);
  if (!values.empty()) {
    answer.found = true;
    answer.value = values.Narrow(0, max_value_bytes);
  }
  return answer;
}

}  // namespace directory
