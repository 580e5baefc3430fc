// StoreContext: what every object of one open message store shares — the provider, the
// store's record, whether the store was opened for writing, the folders that play a
// role in it and its entry id. Made once when the store is opened (OpenStoreObject) and
// never changed after, so any thread may read it; the objects hold it by shared_ptr.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/mapi/entry_id.h"
#include "platform/mapi/store_provider.h"

namespace mapi {

struct StoreContext {
  std::shared_ptr<StoreProvider> provider;
  StoreRecord store;
  bool writable = false;
  std::vector<std::pair<FolderRole, std::uint64_t>> roles;
  Bytes store_entry_id;  // made once when the store is opened

  std::uint64_t Role(FolderRole role) const;  // 0 when no folder plays it
  Bytes FolderEntryId(std::uint64_t counter, bool short_term = false) const;
  Bytes MessageEntryId(std::uint64_t counter, bool short_term = false) const;
  const Bytes& StoreEntryId() const { return store_entry_id; }
};

}  // namespace mapi
