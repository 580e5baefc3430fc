// The session object (IMAPISession) over a mail system's providers. A session belongs to
// one mailbox (its default store); it lists that store and the public folder store,
// opens stores by entry id, opens any entry of them or of the address book, and counts
// its use of its profile until Logoff.
//
// The default store can be opened only when the mail system has a public folder store,
// or when the caller's setting says to ignore its absence (read at every open, so a
// changed setting counts at the next attempt).
//
// Sessions are shared by many threads without the caller locking.
#pragma once

#include <memory>

#include "platform/mapi/address_book_provider.h"
#include "platform/mapi/interfaces.h"
#include "platform/mapi/session.h"
#include "platform/mapi/store_provider.h"

namespace mapi {

// A session on `mailbox` (a store record of `stores`); the answer holds its first reference.
HRESULT OpenSessionObject(std::shared_ptr<StoreProvider> stores, std::shared_ptr<AddressBookProvider> address_book,
                          StoreRecord mailbox, SessionOptions options, IMAPISession** session);

}  // namespace mapi
