// The Exchange helper routines for public folders: the session's public folder store
// and the root of its public folder tree ("All Public Folders"). (The helper that finds
// the global address list is in address_book.h.) Stateless; thread-safe.
#pragma once

#include "platform/mapi/interfaces.h"

namespace mapi {

// Opens the public folder store of the session (MAPI_E_NOT_FOUND when the mail system
// has none) for writing where the session may.
HRESULT HrOpenExchangePublicStore(IMAPISession* session, IMsgStore** store);
// Opens the root of the public folder tree of a public folder store.
HRESULT HrOpenExchangePublicFolders(IMsgStore* public_store, IMAPIFolder** folder);

}  // namespace mapi
