// Reading one attribute of the directory's root entry (the naming contexts), shared by
// the connection cache and the supervisor's base-name lookup, which log differently.
// Stateless; the connection belongs to the caller's thread.
#pragma once

#include <ldap.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace directory {

struct RootAttribute {
  int search_result = LDAP_SUCCESS;  // of the base search
  bool found = false;                // the entry had a value
  std::string value;                 // its first value
};

// Searches the root entry (empty base, base scope, "(objectClass=*)") for `attribute`
// within `seconds`. `step` names the call under way, for the caller's exception report.
// ValueTooLong when the value is larger than `max_value_bytes`.
RootAttribute ReadRootAttribute(LDAP* connection, const char* attribute, int seconds, std::size_t max_value_bytes,
                                const char*& step);

// The naming-context attribute for the forest-root flag.
inline const char* NamingContextAttribute(bool forest_root) {
  return forest_root ? "configurationNamingContext" : "defaultNamingContext";
}

// The text after the first comma (the forest root's DN from the configuration naming
// context); the whole text when it has none.
inline std::string_view AfterFirstComponent(std::string_view dn) {
  const auto comma = dn.find(',');
  return comma == std::string_view::npos ? dn : dn.substr(comma + 1);
}

}  // namespace directory
