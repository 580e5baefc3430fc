/*
 * Presents a mailbox or the public folder store to MAPI clients as a message store object whose
 * own properties are read-only. OpenStoreObject fills a context with the provider, the store
 * record, the entry id and the folder roles, then freezes it as const and gives it to the
 * MsgStore. The methods answer from that context or pass it on to the code that opens entries, so
 * the context has to be complete before the object is made.
 */
#include "platform/mapi/msg_store.h"

#include <cstring>
#include <tuple>

#include "platform/mapi/manage_store.h"
#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/prop_object.h"
#include "platform/mapi/store_entry.h"

namespace mapi {
namespace {

class MsgStore final : public PropObject<IMsgStore> {
 public:
  explicit MsgStore(std::shared_ptr<const StoreContext> ctx) : PropObject(std::move(ctx)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT AllProps(PropList* all) override;
  HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray* problems) override;
  HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray* problems) override;
  HRESULT SaveChanges(ULONG) override;

  HRESULT OpenEntry(ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG flags, ULONG* object_type,
                    IUnknown** out) override;
  HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG, ULONG* result) override;
  HRESULT GetReceiveFolder(const void* message_class, ULONG flags, ULONG* cb, LPENTRYID* entry_id,
                           void** explicit_class) override;
};

HRESULT MsgStore::QueryInterface(REFIID iid, void** out) {
  // The management interface is answered by a separate object, made anew for each request and
  // sharing this store's context.
  if (out && iid == IID_IExchangeManageStore) {
    *out = static_cast<IExchangeManageStore*>(MakeObject<ManageStore>(ctx_).detach());
    return S_OK;
  }
  return AnswerInterface<IMsgStore>(this, iid, out, {IID_IUnknown, IID_IMAPIProp, IID_IMsgStore});
}

HRESULT MsgStore::AllProps(PropList* all) {
  const StoreContext& c = *ctx_;
  all->clear();
  Bytes eid = c.StoreEntryId();
  PutProp(*all, Prop::Binary(PR_ENTRYID, eid));
  PutProp(*all, Prop::Binary(PR_STORE_ENTRYID, eid));
  PutProp(*all, Prop::Binary(PR_RECORD_KEY, StoreRecordKey(c.store.guid)));
  PutProp(*all, Prop::Binary(PR_STORE_RECORD_KEY, StoreRecordKey(c.store.guid)));
  PutProp(*all, Prop::Binary(PR_MDB_PROVIDER, {EmbeddedProviderUid().ab, 16}));
  PutProp(*all, Prop::Long(PR_OBJECT_TYPE, MAPI_STORE));
  PutProp(*all, Prop::Long(PR_STORE_SUPPORT_MASK, 0x00040000 /* STORE_UNICODE_OK */ | 0x1 /* ENTRYID_UNIQUE */));
  // A public store has no owner and no special mailbox folders, so it returns here with only the
  // subtree ids added.
  if (c.store.is_public) {
    PutProp(*all, Prop::Text(PR_DISPLAY_NAME_W, u"Public Folders"));
    if (auto f = c.Role(FolderRole::kIpmSubtree)) {
      PutProp(*all, Prop::Binary(PR_IPM_PUBLIC_FOLDERS_ENTRYID, c.FolderEntryId(f)));
      PutProp(*all, Prop::Binary(PR_IPM_SUBTREE_ENTRYID, c.FolderEntryId(f)));
    }
    return S_OK;
  }
  PutProp(*all, Prop::Text(PR_DISPLAY_NAME_W, u"Mailbox - " + c.store.display_name));
  PutProp(*all, Prop::Text(PR_MAILBOX_OWNER_NAME_W, c.store.display_name));
  // Collects one bit for each special folder that exists, so a client can tell which entry ids to
  // expect. A mailbox with just a subtree and an inbox ends up with FOLDER_IPM_SUBTREE_VALID |
  // FOLDER_IPM_INBOX_VALID.
  ULONG mask = 0;
  const std::tuple<ULONG, FolderRole, ULONG> kSpecial[] = {
      {PR_IPM_SUBTREE_ENTRYID, FolderRole::kIpmSubtree, FOLDER_IPM_SUBTREE_VALID},
      {PR_IPM_OUTBOX_ENTRYID, FolderRole::kOutbox, FOLDER_IPM_OUTBOX_VALID},
      {PR_IPM_WASTEBASKET_ENTRYID, FolderRole::kDeletedItems, FOLDER_IPM_WASTEBASKET_VALID},
      {PR_IPM_SENTMAIL_ENTRYID, FolderRole::kSentItems, FOLDER_IPM_SENTMAIL_VALID},
      {PR_VIEWS_ENTRYID, FolderRole::kViews, FOLDER_VIEWS_VALID},
      {PR_COMMON_VIEWS_ENTRYID, FolderRole::kCommonViews, FOLDER_COMMON_VIEWS_VALID},
      {PR_FINDER_ENTRYID, FolderRole::kFinder, FOLDER_FINDER_VALID}};
  for (auto [tag, role, bit] : kSpecial) {
    if (auto f = c.Role(role)) {
      PutProp(*all, Prop::Binary(tag, c.FolderEntryId(f)));
      mask |= bit;
    }
  }
  // The inbox has a bit but no entry id property here; clients find it through GetReceiveFolder.
  if (c.Role(FolderRole::kInbox)) mask |= FOLDER_IPM_INBOX_VALID;
  PutProp(*all, Prop::Long(PR_VALID_FOLDER_MASK, mask));
  return S_OK;
}

HRESULT MsgStore::SetProps(ULONG, LPSPropValue, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  return MAPI_E_NO_ACCESS;
}

HRESULT MsgStore::DeleteProps(LPSPropTagArray, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  return MAPI_E_NO_ACCESS;
}

HRESULT MsgStore::SaveChanges(ULONG) {
  // SetProps and DeleteProps refuse every change, so there is nothing to write and success is
  // accurate.
  return S_OK;
}

HRESULT MsgStore::OpenEntry(ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG flags, ULONG* object_type,
                            IUnknown** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  // An empty entry id means the store's root folder. The id is built in a local buffer, which
  // stays alive until OpenStoreEntry returns.
  if (cb == 0 || !entry_id) {
    Bytes root = ctx_->FolderEntryId(ctx_->store.root);
    return OpenStoreEntry(ctx_, static_cast<ULONG>(root.size()), reinterpret_cast<LPENTRYID>(root.data()), iid, flags,
                      object_type, out);
  }
  return OpenStoreEntry(ctx_, cb, entry_id, iid, flags, object_type, out);
}

HRESULT MsgStore::CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG, ULONG* result) {
  // The answer is in *result, 1 for the same object and 0 otherwise; the return code is S_OK in
  // both cases.
  if (!result) return MAPI_E_INVALID_PARAMETER;
  *result = SameEntry(AsSpan(cb1, id1), AsSpan(cb2, id2)) ? 1 : 0;
  return S_OK;
}

// Asks the provider which folder receives a message class and returns its entry id, plus the class
// that matched if the caller wants it. Each result is a block of its own that the caller frees
// with MAPIFreeBuffer.
HRESULT MsgStore::GetReceiveFolder(const void* message_class, ULONG flags, ULONG* cb, LPENTRYID* entry_id,
                                   void** explicit_class) {
  if (!cb || !entry_id) return MAPI_E_INVALID_PARAMETER;
  *cb = 0;
  *entry_id = nullptr;
  if (explicit_class) *explicit_class = nullptr;
  bool unicode = (flags & MAPI_UNICODE) != 0;
  std::u16string cls;
  // MAPI_UNICODE decides how the untyped class pointer is read, and below how the matched class is
  // written. A null class is looked up as an empty string.
  if (message_class) {
    cls = unicode ? std::u16string(static_cast<const char16_t*>(message_class))
                  : WideText(static_cast<const char*>(message_class));
  }
  std::uint64_t folder = 0;
  std::u16string matched;
  if (HRESULT hr = ctx_->provider->GetReceiveFolder(ctx_->store, cls, &folder, &matched); FAILED(hr)) return hr;
  Bytes id = ctx_->FolderEntryId(folder);
  void* mem = nullptr;
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(id.size()), &mem);
  if (FAILED(hr)) return hr;
  std::memcpy(mem, id.data(), id.size());
  if (explicit_class) {
    void* text = nullptr;
    if (unicode) {
      // Sizes include the terminator: "IPM.Note" takes (8 + 1) * 2 = 18 bytes here and 9 in the
      // narrow form.
      hr = MAPIAllocateBuffer(static_cast<ULONG>((matched.size() + 1) * 2), &text);
      if (SUCCEEDED(hr)) std::memcpy(text, matched.c_str(), (matched.size() + 1) * 2);
    } else {
      std::string n = NarrowText(matched);
      hr = MAPIAllocateBuffer(static_cast<ULONG>(n.size() + 1), &text);
      if (SUCCEEDED(hr)) std::memcpy(text, n.c_str(), n.size() + 1);
    }
    // The entry id block has not reached the caller yet, so it must be freed here. The outputs are
    // set only once both allocations have succeeded, so a failure leaves them null and zero.
    if (FAILED(hr)) {
      MAPIFreeBuffer(mem);
      return hr;
    }
    *explicit_class = text;
  }
  *cb = static_cast<ULONG>(id.size());
  *entry_id = static_cast<LPENTRYID>(mem);
  return S_OK;
}
}  // namespace

HRESULT OpenStoreObject(std::shared_ptr<StoreProvider> provider, const StoreRecord& record, bool writable,
                        IMsgStore** store) {
  if (!store) return MAPI_E_INVALID_PARAMETER;
  *store = nullptr;
  auto ctx = std::make_shared<StoreContext>();
  ctx->provider = std::move(provider);
  ctx->store = record;
  ctx->writable = writable;
  ctx->store_entry_id = MakeStoreEntryId({record.is_public, NarrowText(record.server_dn), NarrowText(record.legacy_dn)});
  // Roles are loaded before the object exists, so a failure returns with *store still null.
  if (HRESULT hr = ctx->provider->GetRoles(record, &ctx->roles); FAILED(hr)) return hr;
  *store = MakeObject<MsgStore>(std::shared_ptr<const StoreContext>(std::move(ctx))).detach();
  return S_OK;
}

}  // namespace mapi
