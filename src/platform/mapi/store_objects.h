// The objects of an open message store: the store itself (IMsgStore, and
// IExchangeManageStore through QueryInterface), its folders and its messages. They share
// one StoreContext: the provider, the store's record and whether it was opened for
// writing.
//
// Folders answer their properties from the provider at each call, so they see what
// other objects saved. A message keeps its changes to itself until SaveChanges writes
// them in one transaction. Every object may be used from several threads at once.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/mapi/interfaces.h"
#include "platform/mapi/store_provider.h"

namespace mapi {

struct StoreContext {
  std::shared_ptr<StoreProvider> provider;
  StoreRecord store;
  bool writable = false;
  std::vector<std::pair<FolderRole, std::uint64_t>> roles;
  Bytes store_entry_id;  // made once when the store is opened

  std::uint64_t Role(FolderRole role) const;
  Bytes FolderEntryId(std::uint64_t counter, bool short_term = false) const;
  Bytes MessageEntryId(std::uint64_t counter, bool short_term = false) const;
  const Bytes& StoreEntryId() const { return store_entry_id; }
};

// Opens the store `record` through `provider`; the answer holds its first reference.
HRESULT OpenStoreObject(std::shared_ptr<StoreProvider> provider, const StoreRecord& record, bool writable,
                        IMsgStore** store);

// Properties the layer computes (entry ids, counts, keys, times); they cannot be set.
bool IsComputedProperty(ULONG prop_id);

}  // namespace mapi
