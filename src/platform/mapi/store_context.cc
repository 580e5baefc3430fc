/*
 * Finds role folders by a linear scan, where the first match wins, and builds entry ids from the
 * store's GUID and a folder or message counter.
 */
#include "platform/mapi/store_context.h"

namespace mapi {

std::uint64_t StoreContext::Role(FolderRole role) const {
  for (const auto& [r, c] : roles) {
    if (r == role) return c;
  }
  return 0;
}

Bytes StoreContext::FolderEntryId(std::uint64_t counter, bool short_term) const {
  return MakeObjectEntryId(EntryKind::kFolder, store.guid, counter, short_term);
}

Bytes StoreContext::MessageEntryId(std::uint64_t counter, bool short_term) const {
  return MakeObjectEntryId(EntryKind::kMessage, store.guid, counter, short_term);
}

}  // namespace mapi
