// The message store object (IMsgStore) of a store opened through a provider: a mailbox
// or the public folder store. It answers the store's properties (its entry id, display
// name and the entry ids of its special folders), opens its folders and messages by
// entry id (the root folder for an empty id), finds the receive folder of a message
// class, and hands out IExchangeManageStore through QueryInterface. The store's own
// properties cannot be changed.
//
// The objects of one store share a StoreContext made here; every one of them may be
// used from several threads at once.
#pragma once

#include <memory>

#include "platform/mapi/interfaces.h"
#include "platform/mapi/store_provider.h"

namespace mapi {

// Opens the store `record` through `provider`, for writing with `writable`; the answer
// holds its first reference.
HRESULT OpenStoreObject(std::shared_ptr<StoreProvider> provider, const StoreRecord& record, bool writable,
                        IMsgStore** store);

}  // namespace mapi
