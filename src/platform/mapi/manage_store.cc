/*
 * Answers two store-management requests on behalf of an open store: building an entry id for a
 * store, and working out a user's rights on a folder. Both clear their outputs before doing any
 * real work, so a failed call leaves zero or null behind. Entry ids are parsed and checked here,
 * while folder and permission lookups go to the provider in the shared context, which these
 * methods only read.
 */
#include "platform/mapi/manage_store.h"

#include <cstring>

#include "platform/mapi/mapi_alloc.h"

namespace mapi {

HRESULT ManageStore::QueryInterface(REFIID iid, void** out) {
  return AnswerInterface<IExchangeManageStore>(this, iid, out, {IID_IUnknown, IID_IExchangeManageStore});
}

HRESULT ManageStore::CreateStoreEntryID(const char* store_dn, const char* mailbox_dn, ULONG flags, ULONG* cb,
                                        LPENTRYID* entry_id) {
  if (!cb || !entry_id) return MAPI_E_INVALID_PARAMETER;
  *cb = 0;
  *entry_id = nullptr;
  bool is_public = (flags & OPENSTORE_PUBLIC) != 0;
  // A private store needs a mailbox DN. For the public store the argument is ignored and an empty
  // one goes into the id.
  if (!is_public && (!mailbox_dn || !*mailbox_dn)) return MAPI_E_INVALID_PARAMETER;
  Bytes id = MakeStoreEntryId({is_public, store_dn ? store_dn : "", is_public ? "" : mailbox_dn});
  void* mem = nullptr;
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(id.size()), &mem);
  if (FAILED(hr)) return hr;
  // The id is copied into a MAPI block, so the caller owns it and releases it with MAPIFreeBuffer.
  std::memcpy(mem, id.data(), id.size());
  *cb = static_cast<ULONG>(id.size());
  *entry_id = static_cast<LPENTRYID>(mem);
  return S_OK;
}

HRESULT ManageStore::GetRights(ULONG cb_user, LPENTRYID user, ULONG cb_object, LPENTRYID object, ULONG* rights) {
  if (!rights) return MAPI_E_INVALID_PARAMETER;
  *rights = 0;
  auto member = ParseAddressEntryId(AsSpan(cb_user, user));
  auto folder = ParseObjectEntryId(AsSpan(cb_object, object));
  if (!member || !folder || folder->kind != EntryKind::kFolder) return MAPI_E_INVALID_ENTRYID;
  // The folder counter is looked up in this store alone, so an id from another store must stop
  // here.
  if (folder->store != ctx_->store.guid) return MAPI_E_NOT_FOUND;
  if (!ctx_->store.is_public && EqualsIgnoreCase(member->legacy_dn, ctx_->store.legacy_dn)) {
    // The record itself is not used. The lookup makes a missing folder fail instead of reporting
    // full rights to the owner.
    FolderRecord f;
    if (HRESULT hr = ctx_->provider->GetFolder(ctx_->store, folder->counter, &f); FAILED(hr)) return hr;
    *rights = rightsAll | frightsContact | frightsVisible;
    return S_OK;
  }
  return ctx_->provider->GetFolderRights(ctx_->store, folder->counter, member->legacy_dn, rights);
}

}  // namespace mapi
