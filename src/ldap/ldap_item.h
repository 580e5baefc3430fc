// LDAPItem: a connection borrowed from the LDAPCache for one scope. Opening takes an
// entry from the cache; the destructor gives it back when its connection recorded no
// error, and deletes it otherwise, so a failed connection is never reused. An item
// without a cache (the directory settings could not be read) never opens. One thread.
#pragma once

#include <ldap.h>

#include <memory>
#include <string>

#include "ldap/ldap_entry.h"

namespace directory {

class LDAPCache;

class LDAPItem {
 public:
  explicit LDAPItem(LDAPCache* cache) : cache_(cache) {}
  LDAPItem(const LDAPItem&) = delete;
  LDAPItem& operator=(const LDAPItem&) = delete;
  virtual ~LDAPItem();

  // False without a cache, when the item already holds an entry, or when the cache has
  // none to give.
  bool Open();
  // The entry's session handle and base DN; null and empty until opened.
  LDAP* connection() const { return entry_ != nullptr ? entry_->connection : nullptr; }
  const std::string& base_dn() const;

 private:
  LDAPCache* cache_;
  std::unique_ptr<LDAPEntry> entry_;
};

}  // namespace directory
