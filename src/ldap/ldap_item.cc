/*
 * Ties one borrowed cache entry to a scope and decides at its end whether the connection is
 * reused.
 */
#include "ldap/ldap_item.h"

#include "ldap/ldap_cache.h"
#include "ldap/ldap_connection.h"

namespace directory {

LDAPItem::~LDAPItem() {
  if (entry_ == nullptr) return;
  // The last result alone decides: an error followed by a successful operation still allows reuse.
  if (cache_ != nullptr && entry_->connection != nullptr && LastResultOf(entry_->connection) == LDAP_SUCCESS) {
    cache_->ReturnEntry(std::move(entry_));
  } else {
    DeleteEntry(std::move(entry_));
  }
}

bool LDAPItem::Open() {
  if (cache_ == nullptr || entry_ != nullptr) return false;
  return cache_->GetEntry(entry_);
}

const std::string& LDAPItem::base_dn() const {
  // Static because the caller receives a reference.
  static const std::string kNone;
  return entry_ != nullptr ? entry_->base_dn : kNone;
}

}  // namespace directory
