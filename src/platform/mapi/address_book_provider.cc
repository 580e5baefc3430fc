/*
 * Derives an entry's object type and display type from its kind; a contact counts as MAPI_MAILUSER
 * and differs from a mailbox only in display type.
 */
#include "platform/mapi/address_book_provider.h"

#include "platform/mapi/mapi_constants.h"

namespace mapi {

ULONG AddressEntry::ObjectType() const { return kind == AddressKind::kDistList ? MAPI_DISTLIST : MAPI_MAILUSER; }

ULONG AddressEntry::DisplayType() const {
  switch (kind) {
    case AddressKind::kContact: return DT_REMOTE_MAILUSER;
    case AddressKind::kDistList: return DT_DISTLIST;
    default: return DT_MAILUSER;
  }
}

}  // namespace mapi
