// Opening an entry of an open store by its entry id: a Folder or a Message of that store,
// for writing when the store is writable and the caller asks for MAPI_MODIFY or
// MAPI_BEST_ACCESS. The store object and its folders open their entries this way.
//
// Stateless; thread-safe.
#pragma once

#include <memory>

#include "platform/mapi/interfaces.h"
#include "platform/mapi/store_context.h"

namespace mapi {

// MAPI_E_INVALID_ENTRYID for an id that names no folder or message, MAPI_E_UNKNOWN_ENTRYID
// for one of another store, MAPI_E_NO_ACCESS for MAPI_MODIFY on a store opened to read.
HRESULT OpenStoreEntry(const std::shared_ptr<const StoreContext>& ctx, ULONG cb, LPENTRYID entry_id, LPCIID iid,
                       ULONG flags, ULONG* object_type, IUnknown** out);

}  // namespace mapi
