// A user's personal address books: the contact folders of the user's mailbox and the
// folders on the way to them, below the top of the visible folder tree and outside
// Deleted Items, as a folder list and as a "mailstoreFolderTree" document.
#include "exchange/contact_folder.h"
#include "exchange/mail_store_exchange.h"
#include "exchange/mapi_text.h"
#include "logging/log_call.h"

namespace exchange {
namespace {

using namespace mapi;

// The store properties the tree starts from, in the order they are asked for; only the
// first three are used.
enum StoreValue : ULONG { kTopOfTree, kValidFolders, kDeletedItems, kStoreDisplayName, kOwnerName, kStoreValueCount };

}  // namespace

MailStoreResult MailStoreExchange::GetUserPrivateFolders(std::int32_t user_id, mailstore::MailFolderList& folders) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::GetUserPrivateFolders";
  std::u16string server_dn, mailbox_dn;
  if (!GetDNs(user_id, server_dn, mailbox_dn)) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - failed to access database.", kFunction);
    return MailStoreResult::kDatabaseUnavailable;
  }
  if (!Initialize()) return MailStoreResult::kFailure;

  MapiPtr<IMsgStore> store;
  HRESULT hr = OpenMsgStore(mailbox_dn, server_dn, store.put());
  if (FAILED(hr) || !store) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Error in OpenMsgStore, result=0x%08x.", kFunction, Hex(hr));
    return MailStoreResult::kFailure;
  }

  SizedSPropTagArray<kStoreValueCount> tags;
  tags.aulPropTag[kTopOfTree] = PR_IPM_SUBTREE_ENTRYID;
  tags.aulPropTag[kValidFolders] = PR_VALID_FOLDER_MASK;
  tags.aulPropTag[kDeletedItems] = PR_IPM_WASTEBASKET_ENTRYID;
  tags.aulPropTag[kStoreDisplayName] = PR_DISPLAY_NAME_W;
  tags.aulPropTag[kOwnerName] = PR_MAILBOX_OWNER_NAME_A;
  ULONG count = 0;
  MapiBuffer<SPropValue> values;
  hr = store->GetProps(tags.get(), 0, &count, values.put());
  if (FAILED(hr) || count == 0 || !values) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Error in GetProps, result=0x%08x.", kFunction, Hex(hr));
    return MailStoreResult::kFailure;
  }
  auto has = [&](StoreValue which) { return count > which && values.get()[which].ulPropTag == tags.aulPropTag[which]; };

  // The top of the visible folder tree; a store that does not name one, or whose top will
  // not open, has no tree to answer.
  MapiPtr<IMAPIContainer> top;
  if (has(kTopOfTree)) {
    const SBinary& id = values.get()[kTopOfTree].Value.bin;
    ULONG type = 0;
    hr = store->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, MAPI_BEST_ACCESS, &type,
                          top.put_unknown());
    if (SUCCEEDED(hr) && !top) hr = MAPI_E_NOT_FOUND;
  } else {
    const SPropValue& value = values.get()[kTopOfTree];
    hr = PROP_TYPE(value.ulPropTag) == PT_ERROR ? value.Value.err : MAPI_E_NOT_FOUND;
  }
  if (FAILED(hr)) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Error in OpenEntry, result=0x%08x.", kFunction, Hex(hr));
    return MailStoreResult::kFailure;
  }

  {
    ContactFolderMSS root(top.get());
    if (has(kValidFolders) && (values.get()[kValidFolders].Value.ul & FOLDER_IPM_WASTEBASKET_VALID) != 0 &&
        has(kDeletedItems)) {
      const SBinary& deleted_items = values.get()[kDeletedItems].Value.bin;
      root.SetExcluded(std::span<const BYTE>(deleted_items.lpb, deleted_items.cb));
    }
    ListContactFolderTree(root, folders);
  }
  return MailStoreResult::kSuccess;
}

MailStoreResult MailStoreExchange::GetUserPrivateFoldersXml(std::int32_t user_id, std::u16string& xml) {
  mailstore::MailFolderList folders;
  const MailStoreResult result = GetUserPrivateFolders(user_id, folders);
  if (result != MailStoreResult::kSuccess) return result;
  return WriteContactFolderTree(folders, xml) ? MailStoreResult::kSuccess : MailStoreResult::kFailure;
}

}  // namespace exchange
