// Mailbox access of MailStoreExchange: other users' mailboxes opened as administrator,
// their root folder, a subfolder by display name, and the hidden handheld configuration
// message.
#include <string>

#include "common/ascii.h"
#include "exchange/mail_store_exchange.h"
#include "exchange/mapi_text.h"
#include "exchange/session_state.h"
#include "logging/log_call.h"
#include "mailstore/folder_kind.h"

namespace exchange {
namespace {

using namespace mapi;

// Goes to CreateStoreEntryID, so the administrator right is asked for while the entry identifier
// is built, before the session opens the store.
constexpr ULONG kOpenAdminStore = OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_TAKE_OWNERSHIP;
// For the session's OpenMsgStore: no logon dialog, write access, a store that is not added to the
// profile for good, and no use of it for sending or receiving mail.
constexpr ULONG kOpenMailbox = MDB_NO_DIALOG | MDB_WRITE | MDB_TEMPORARY | MDB_NO_MAIL;
// With MAPI_BEST_ACCESS the open can succeed with less than write access, so a later change to the
// object may still be refused.
constexpr ULONG kModifyBestAccess = MAPI_MODIFY | MAPI_BEST_ACCESS;

// An 8-bit property text widened one character at a time.
std::u16string Widened(const char* text) {
  std::u16string out;
  // The cast through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
  // U+00E9, not U+FFE9. No code page is consulted, and a null text gives an empty string.
  for (; text != nullptr && *text != '\0'; ++text) out += static_cast<char16_t>(static_cast<unsigned char>(*text));
  return out;
}

// Positions a table at its start and sets its three columns; logs the failing call.
HRESULT PrepareTable(IMAPITable* table, ULONG first, ULONG second, ULONG third, const char16_t* function) {
  HRESULT hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
  if (FAILED(hr)) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - SeekRow failed, result=0x%08x.", function, Hex(hr));
    return hr;
  }
  SizedSPropTagArray<3> columns;
  // The order given here is the order of the values in each row: `first` is read back as
  // lpProps[0], `second` as lpProps[1] and `third` as lpProps[2]. A caller that changes its
  // arguments must change its HasTag indexes too.
  columns.aulPropTag[0] = first;
  columns.aulPropTag[1] = second;
  columns.aulPropTag[2] = third;
  hr = table->SetColumns(columns.get(), 0);
  if (FAILED(hr))
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - SetColumns failed, result=0x%08x.", function, Hex(hr));
  return hr;
}

// A column the row lacks comes back with an error tag in its place, so the tag has to be checked
// before the value union is read. The count test comes first and keeps the index inside the row.
bool HasTag(const SRow& row, ULONG column, ULONG tag) {
  return row.cValues > column && row.lpProps[column].ulPropTag == tag;
}

}  // namespace

// Works in two steps: the manage-store interface turns the two names into a store entry
// identifier, and the session then opens that identifier. On success the caller owns the store and
// releases it.
HRESULT MailStoreExchange::OpenMsgStore(std::u16string_view mailbox_dn, std::u16string_view server_dn,
                                        IMsgStore** store) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::OpenMsgStore";
  IMAPISession* session = SessionObject();
  IExchangeManageStore* manage = ManageStore();
  // Returns before `*store` is cleared, so on this path the caller's pointer keeps the value it
  // had.
  if (session == nullptr || manage == nullptr) return E_FAIL;
  if (store == nullptr) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - Bad parameters.", kFunction);
    return E_FAIL;
  }
  *store = nullptr;
  const std::string mailbox = Narrow(mailbox_dn);
  const std::string server = Narrow(server_dn);
  const std::u16string mailbox_text(mailbox_dn), server_text(server_dn);
  vex::LogMessageW(vex::kLogLevelDebug, u"%s - Opening Mailbox; Mailbox=%s, Server=%s", kFunction,
                   mailbox_text.c_str(), server_text.c_str());
  ULONG size = 0;
  MapiBuffer<ENTRYID> entry_id;
  // The server name goes first and the mailbox second. The identifier lives in a MAPI buffer owned
  // by `entry_id`, which has to stay in scope until OpenMsgStore below has used it.
  HRESULT hr = manage->CreateStoreEntryID(server.c_str(), mailbox.c_str(), kOpenAdminStore, &size, entry_id.put());
  if (FAILED(hr)) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - CreateStoreEntryID failed, result=0x%08x.", kFunction,
                     Hex(hr));
    return hr;
  }
  MapiPtr<IMsgStore> opened;
  hr = session->OpenMsgStore(0, size, entry_id.get(), nullptr, kOpenMailbox, opened.put());
  if (FAILED(hr)) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - OpenMsgStore failed, result=0x%08x.", kFunction, Hex(hr));
    return hr;
  }
  // A call that succeeds without giving a store still ends in S_OK with `*store` null.
  // GetUserPrivateFolders therefore tests both the result and the pointer.
  if (opened) {
    *store = opened.detach();
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - OpenMsgStore succeeded.", kFunction);
  }
  return S_OK;
}

HRESULT MailStoreExchange::OpenRootFolder(IMsgStore* store, IMAPIFolder** folder) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::OpenRootFolder";
  if (store == nullptr || folder == nullptr) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - Bad parameters.", kFunction);
    return E_FAIL;
  }
  *folder = nullptr;
  ULONG type = 0;
  MapiPtr<IMAPIFolder> root;
  // A zero length and a null identifier ask the store for its root folder. That is the root of the
  // whole store, which lies above the folder tree the user sees.
  const HRESULT hr = store->OpenEntry(0, nullptr, nullptr, kModifyBestAccess, &type, root.put_unknown());
  if (FAILED(hr)) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - OpenEntry failed, result=0x%08x.", kFunction, Hex(hr));
    return hr;
  }
  *folder = root.detach();
  return hr;
}

// Searches the direct subfolders of `parent` one row at a time and opens the first whose display
// name matches, ignoring ASCII case. Deeper levels are not searched. The caller owns the folder it
// gets.
HRESULT MailStoreExchange::OpenNamedFolder(IMAPIFolder* parent, std::u16string name, IMAPIFolder** folder) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::OpenNamedFolder";
  if (folder == nullptr || parent == nullptr) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - Bad parameters.", kFunction);
    return E_FAIL;
  }
  vex::LogMessageW(vex::kLogLevelDebug, u"%s - Called with name='%s'.", kFunction, name.c_str());
  *folder = nullptr;
  MapiPtr<IMAPITable> table;
  HRESULT hr = parent->GetHierarchyTable(MAPI_UNICODE, table.put());
  if (FAILED(hr)) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - GetHierarchyTable failed, result=0x%08x.", kFunction,
                     Hex(hr));
    return hr;
  }
  hr = PrepareTable(table.get(), PR_ENTRYID, PR_DISPLAY_NAME_A, PR_OBJECT_TYPE, kFunction);
  if (FAILED(hr)) return hr;

  MapiPtr<IMAPIFolder> found;
  bool table_ended = false;
  bool stopped = false;
  int rows_read = 0;
  RowSetPtr rows;
  // Ends in one of four ways: a folder is found, the rows run out, a call fails, or the matching
  // object turns out not to be a folder. The flags keep these apart for the return value below.
  while (!found && !stopped) {
    hr = table->QueryRows(1, 0, rows.put());
    if (FAILED(hr)) {
      vex::LogMessageW(vex::kLogLevelDebug, u"%s - QueryRows failed, result=0x%08x.", kFunction, Hex(hr));
      break;
    }
    if (rows.get() == nullptr || rows->cRows == 0) {
      table_ended = true;
      break;
    }
    ++rows_read;
    const SRow& row = rows->aRow[0];
    // Each tag is tested before its value is read, so the order of these conditions matters. A row
    // that fails one of them is passed over and the search goes on.
    if (!HasTag(row, 2, PR_OBJECT_TYPE) || row.lpProps[2].Value.l != static_cast<LONG>(MAPI_FOLDER) ||
        !HasTag(row, 1, PR_DISPLAY_NAME_A) || !HasTag(row, 0, PR_ENTRYID) ||
        !vex::EqualsIgnoreAsciiCase(Widened(row.lpProps[1].Value.lpszA), name)) {
      continue;
    }
    // Refers to memory of the current row set, so it has to be used before the next QueryRows
    // replaces `rows`.
    const SBinary& id = row.lpProps[0].Value.bin;
    ULONG type = 0;
    MapiPtr<IUnknown> object;
    hr = parent->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, kModifyBestAccess, &type,
                           object.put());
    if (FAILED(hr)) {
      vex::LogMessageW(vex::kLogLevelDebug, u"%s - OpenEntry failed, result=0x%08x.", kFunction, Hex(hr));
      break;
    }
    // The object was opened as plain IUnknown, so its reported type is checked first and the
    // folder interface is then asked for. A mismatch ends the search; later rows with the same
    // name are not tried.
    if (type != MAPI_FOLDER || FAILED(object->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void**>(found.put())))) {
      vex::LogMessageW(vex::kLogLevelDebug, u"%s - Object '%s' not MAPI_FOLDER type.", kFunction,
                       name.c_str());
      stopped = true;
    }
  }
  // Tells a finished search from a broken one. Three subfolders without a match give rows_read = 3
  // and table_ended = true, so the search is complete; a QueryRows failure after the third row
  // leaves it incomplete.
  const bool completed = (found || table_ended) && rows_read > 0;
  if (completed && found) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - Opened folder named '%s'.", kFunction, name.c_str());
    *folder = found.detach();
  }
  // Covers both a first QueryRows that failed and a table without rows.
  if (rows_read == 0) {
    vex::LogMessageW(vex::kLogLevelInfo,
                     u"%s - Could not get parent folder contents or folder empty; likely no access.",
                     kFunction);
  }
  // A complete search answers S_OK or MAPI_E_NOT_FOUND. Otherwise the result of the last MAPI call
  // is returned, which can be a success while `*folder` is null, so a caller has to test the
  // pointer as well.
  if (completed) return *folder != nullptr ? S_OK : MAPI_E_NOT_FOUND;
  return hr;
}

// Scans the folder's contents table for the first message whose class equals
// kHandheldConfigMessageClass, ignoring ASCII case, and hands back its identifier without opening
// the message.
HRESULT MailStoreExchange::GetHandheldConfigMessageEntryId(IMAPIFolder* folder,
                                                           std::unique_ptr<MapiEntryId>* entry_id) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::GetHandheldConfigMessageEntryId";
  if (folder == nullptr || entry_id == nullptr) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - Bad parameters.", kFunction);
    return E_FAIL;
  }
  entry_id->reset();
  MapiPtr<IMAPITable> table;
  HRESULT hr = folder->GetContentsTable(MAPI_UNICODE, table.put());
  if (FAILED(hr)) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - GetContentsTable failed, result=0x%08x.", kFunction,
                     Hex(hr));
    return hr;
  }
  hr = PrepareTable(table.get(), PR_ENTRYID, PR_OBJECT_TYPE, PR_MESSAGE_CLASS_A, kFunction);
  if (FAILED(hr)) return hr;
  RowSetPtr rows;
  while (*entry_id == nullptr) {
    hr = table->QueryRows(1, 0, rows.put());
    if (FAILED(hr)) {
      vex::LogMessageW(vex::kLogLevelDebug, u"%s - QueryRows failed, result=0x%08x.", kFunction, Hex(hr));
      break;
    }
    if (rows.get() == nullptr || rows->cRows == 0) break;
    const SRow& row = rows->aRow[0];
    if (!HasTag(row, 1, PR_OBJECT_TYPE) || row.lpProps[1].Value.l != static_cast<LONG>(MAPI_MESSAGE) ||
        !HasTag(row, 2, PR_MESSAGE_CLASS_A) || !HasTag(row, 0, PR_ENTRYID) ||
        !vex::EqualsIgnoreAsciiCase(Widened(row.lpProps[2].Value.lpszA), kHandheldConfigMessageClass)) {
      continue;
    }
    // MapiEntryId copies these bytes, since it is not told to borrow them, so the identifier stays
    // valid after `rows` is freed.
    const SBinary& id = row.lpProps[0].Value.bin;
    *entry_id = std::make_unique<MapiEntryId>(SessionObject(), std::span<const BYTE>(id.lpb, id.cb));
  }
  // Running out of rows is not an error: `hr` is then the success of the last QueryRows and
  // `*entry_id` is empty, which is how a caller recognizes that there is no such message.
  return *entry_id != nullptr ? S_OK : hr;
}

// Opens the message with the given identifier for modification and passes it to the caller, who
// releases it. No call here removes the message from the folder.
HRESULT MailStoreExchange::DeleteMessageByEntryId(IMAPIFolder* folder, const MapiEntryId* entry_id,
                                                  IMessage** message) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::DeleteMessageByEntryId";
  if (folder == nullptr || entry_id == nullptr || message == nullptr) {
    vex::LogMessageW(vex::kLogLevelDebug, u"%s - Bad parameters.", kFunction);
    return E_FAIL;
  }
  *message = nullptr;
  ULONG type = 0;
  MapiPtr<IMessage> opened;
  const HRESULT hr = folder->OpenEntry(entry_id->size(), entry_id->entry_id(), nullptr, MAPI_MODIFY, &type,
                                      opened.put_unknown());
  if (FAILED(hr)) {
    vex::LogMessageW(vex::kLogLevelWarning, u"%s - OpenEntry failed, result=0x%08x.", kFunction, Hex(hr));
    return hr;
  }
  *message = opened.detach();
  return hr;
}

}  // namespace exchange
