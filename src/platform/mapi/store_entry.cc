/*
 * Parses an entry id, matches it to the open store, settles the access and wraps what the provider
 * finds in a Folder or Message. The checks that need no provider call come first.
 */
#include "platform/mapi/store_entry.h"

#include <utility>

#include "platform/mapi/folder.h"
#include "platform/mapi/message.h"

namespace mapi {

HRESULT OpenStoreEntry(const std::shared_ptr<const StoreContext>& ctx, ULONG cb, LPENTRYID entry_id, LPCIID iid,
                       ULONG flags, ULONG* object_type, IUnknown** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  auto id = ParseObjectEntryId(AsSpan(cb, entry_id));
  if (!id) return MAPI_E_INVALID_ENTRYID;
  if (id->store != ctx->store.guid) return MAPI_E_UNKNOWN_ENTRYID;
  bool modify = (flags & MAPI_MODIFY) != 0;
  // MAPI_MODIFY insists on writing and fails on a read-only store, while MAPI_BEST_ACCESS alone
  // falls back to a read-only object.
  bool writable = ctx->writable && (modify || (flags & MAPI_BEST_ACCESS));
  if (modify && !ctx->writable) return MAPI_E_NO_ACCESS;
  if (id->kind == EntryKind::kFolder) {
    if (iid && !(*iid == IID_IMAPIFolder || *iid == IID_IMAPIContainer || *iid == IID_IMAPIProp ||
                 *iid == IID_IUnknown))
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    FolderRecord f;
    // The record serves just to prove that the folder exists: Folder is given the counter, whereas
    // Message below takes over its record.
    if (HRESULT hr = ctx->provider->GetFolder(ctx->store, id->counter, &f); FAILED(hr)) return hr;
    if (object_type) *object_type = MAPI_FOLDER;
    *out = static_cast<IMAPIFolder*>(MakeObject<Folder>(ctx, id->counter, writable).detach());
    return S_OK;
  }
  if (iid && !(*iid == IID_IMessage || *iid == IID_IMAPIProp || *iid == IID_IUnknown))
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  MessageRecord m;
  if (HRESULT hr = ctx->provider->GetMessage(ctx->store, id->counter, &m); FAILED(hr)) return hr;
  if (object_type) *object_type = MAPI_MESSAGE;
  *out = static_cast<IMessage*>(MakeObject<Message>(ctx, std::move(m), writable).detach());
  return S_OK;
}

}  // namespace mapi
