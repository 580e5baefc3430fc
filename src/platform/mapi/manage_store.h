// ManageStore: the store-management interface of an open store (IExchangeManageStore),
// answered by the store object's QueryInterface. It makes store entry ids for other
// mailboxes and the public folder store, and answers the rights of an address-book
// entry on a folder of its store: the entry's own permission, else the folder's
// "Default" permission; a mailbox's owner has every right on its folders.
//
// Holds only the store's shared context; may be used from several threads at once.
#pragma once

#include <memory>
#include <utility>

#include "platform/mapi/interfaces.h"
#include "platform/mapi/store_context.h"

namespace mapi {

class ManageStore final : public RefCounted<IExchangeManageStore> {
 public:
  explicit ManageStore(std::shared_ptr<const StoreContext> ctx) : ctx_(std::move(ctx)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT CreateStoreEntryID(const char* store_dn, const char* mailbox_dn, ULONG flags, ULONG* cb,
                             LPENTRYID* entry_id) override;
  HRESULT GetRights(ULONG cb_user, LPENTRYID user, ULONG cb_object, LPENTRYID object, ULONG* rights) override;

 private:
  std::shared_ptr<const StoreContext> ctx_;
};

}  // namespace mapi
