// LDAPEntry: one connection to the directory, bound, with the base DN that searches on
// it start from. It belongs to the cache while idle and to one LDAPItem while borrowed;
// DeleteEntry unbinds and frees it. One thread at a time.
#pragma once

#include <ldap.h>

#include <cstdint>
#include <memory>
#include <string>

namespace directory {

struct LDAPEntry {
  LDAPEntry() = default;
  LDAPEntry(const LDAPEntry&) = delete;
  LDAPEntry& operator=(const LDAPEntry&) = delete;
  // Unbinds a connection that DeleteEntry did not take (without a log line).
  ~LDAPEntry();

  LDAP* connection = nullptr;  // owned; null until bound
  std::string base_dn;         // filled each time the entry is handed out
  std::int64_t idle_until = 0; // seconds since 1970; set when the entry is returned
};

// Logs and unbinds the entry's connection, then frees the entry; nothing for null.
void DeleteEntry(std::unique_ptr<LDAPEntry> entry);

}  // namespace directory
