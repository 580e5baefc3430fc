// The address book of a session (IAddrBook): a root container whose hierarchy holds the
// global address list, the global address list container (IABContainer) whose contents
// table is read a page at a time from the mail system, and its entries — mailboxes and
// mail contacts (IMailUser) and distribution lists (IDistList). Also the Exchange helper
// that finds the global address list.
//
// Every object may be used from several threads at once; tables keep their own cursor.
#pragma once

#include <memory>

#include "platform/mapi/address_book_provider.h"
#include "platform/mapi/interfaces.h"
#include "platform/mapi/prop.h"

namespace mapi {

HRESULT OpenAddressBookObject(std::shared_ptr<AddressBookProvider> provider, IAddrBook** address_book);

// The properties of an address-list entry, as its table row and object answer them.
PropList AddressEntryProps(const AddressEntry& entry);

// The entry id of the global address list (memory from MAPIAllocateBuffer).
HRESULT HrFindExchangeGlobalAddressList(IAddrBook* address_book, ULONG* cb, LPENTRYID* entry_id);

}  // namespace mapi
