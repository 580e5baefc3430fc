// The properties of a store's folders and messages as the objects answer them: what the
// provider's record holds, plus what the layer computes from the record and the store
// (entry ids, source, record and parent keys, counts, times, and the entry ids of the
// special folders on a mailbox's root and Inbox). Computed properties cannot be set.
//
// Values only; thread-agnostic.
#pragma once

#include "platform/mapi/prop.h"
#include "platform/mapi/store_context.h"
#include "platform/mapi/store_provider.h"

namespace mapi {

// Whether the layer computes the property (so SetProps, OpenProperty and imports refuse it).
bool IsComputedProperty(ULONG prop_id);

PropList FolderProps(const StoreContext& ctx, const FolderRecord& folder);
// A message not saved yet (counter 0) has no entry id, keys or times.
PropList MessageProps(const StoreContext& ctx, const MessageRecord& message);

}  // namespace mapi
