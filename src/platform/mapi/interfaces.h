// The interfaces of the MAPI layer: sessions, profile administration, message stores,
// the store-management interface, folders, messages, tables, the address book with its
// containers and entries, and property streams, with MAPI's methods and
// argument conventions. Strings whose width a flag decides (MAPI_UNICODE) are passed as
// `const void*` and read as char16_t or char text accordingly.
//
// Implementations live beside them in this folder; callers hold them through MapiPtr.
// Every implementation may be used from several threads at once.
#pragma once

#include "platform/mapi/mapi_types.h"
#include "platform/mapi/unknown.h"

namespace mapi {

class IMAPITable;
class IMessage;
class IMAPIFolder;
class IMsgStore;

class IMAPIProp : public IUnknown {
 public:
  virtual HRESULT SaveChanges(ULONG flags) = 0;
  virtual HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* props) = 0;
  virtual HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) = 0;
  virtual HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, IUnknown** out) = 0;
  virtual HRESULT SetProps(ULONG count, LPSPropValue props, LPSPropProblemArray* problems) = 0;
  virtual HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) = 0;
  virtual HRESULT GetNamesFromIDs(LPSPropTagArray* tags, LPGUID property_set, ULONG flags, ULONG* count,
                                  LPMAPINAMEID** names) = 0;
  virtual HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) = 0;
};

class IMAPIContainer : public IMAPIProp {
 public:
  virtual HRESULT GetContentsTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT GetHierarchyTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT OpenEntry(ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG flags, ULONG* object_type,
                            IUnknown** out) = 0;
};

class IMAPIFolder : public IMAPIContainer {
 public:
  virtual HRESULT CreateMessage(LPCIID iid, ULONG flags, IMessage** message) = 0;
  virtual HRESULT DeleteMessages(LPENTRYLIST messages, ULONG_PTR ui_param, void* progress, ULONG flags) = 0;
  // `name` and `comment` are char16_t text with MAPI_UNICODE, char text without.
  virtual HRESULT CreateFolder(ULONG folder_type, const void* name, const void* comment, LPCIID iid, ULONG flags,
                               IMAPIFolder** folder) = 0;
  virtual HRESULT DeleteFolder(ULONG cb, LPENTRYID entry_id, ULONG_PTR ui_param, void* progress, ULONG flags) = 0;
};

class IMessage : public IMAPIProp {
 public:
  // `recipients` is an LPADRLIST (MODRECIP_ADD, MODRECIP_MODIFY, MODRECIP_REMOVE, or 0
  // to replace every recipient).
  virtual HRESULT ModifyRecipients(ULONG flags, void* recipients) = 0;
  virtual HRESULT SubmitMessage(ULONG flags) = 0;
};

class IMAPITable : public IUnknown {
 public:
  virtual HRESULT SetColumns(LPSPropTagArray columns, ULONG flags) = 0;
  virtual HRESULT QueryColumns(ULONG flags, LPSPropTagArray* columns) = 0;
  virtual HRESULT GetRowCount(ULONG flags, ULONG* count) = 0;
  virtual HRESULT SeekRow(BOOKMARK origin, LONG row_count, LONG* rows_sought) = 0;
  virtual HRESULT QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) = 0;
  virtual HRESULT Restrict(LPSRestriction restriction, ULONG flags) = 0;
  virtual HRESULT SortTable(LPSSortOrderSet sort, ULONG flags) = 0;
  virtual HRESULT QueryRows(LONG row_count, ULONG flags, LPSRowSet* rows) = 0;
};

class IMsgStore : public IMAPIProp {
 public:
  virtual HRESULT OpenEntry(ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG flags, ULONG* object_type,
                            IUnknown** out) = 0;
  virtual HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags,
                                  ULONG* result) = 0;
  // `message_class` and the explicit class are char16_t text with MAPI_UNICODE.
  virtual HRESULT GetReceiveFolder(const void* message_class, ULONG flags, ULONG* cb, LPENTRYID* entry_id,
                                   void** explicit_class) = 0;
};

class IExchangeManageStore : public IUnknown {
 public:
  virtual HRESULT CreateStoreEntryID(const char* store_dn, const char* mailbox_dn, ULONG flags, ULONG* cb,
                                     LPENTRYID* entry_id) = 0;
  virtual HRESULT GetRights(ULONG cb_user, LPENTRYID user, ULONG cb_object, LPENTRYID object, ULONG* rights) = 0;
};

class IMAPISession : public IUnknown {
 public:
  virtual HRESULT GetMsgStoresTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT OpenMsgStore(ULONG_PTR ui_param, ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG flags,
                               IMsgStore** store) = 0;
  virtual HRESULT OpenEntry(ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG flags, ULONG* object_type,
                            IUnknown** out) = 0;
  virtual HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags,
                                  ULONG* result) = 0;
  virtual HRESULT OpenAddressBook(ULONG_PTR ui_param, LPCIID iid, ULONG flags, IUnknown** address_book) = 0;
  virtual HRESULT Logoff(ULONG_PTR ui_param, ULONG flags, ULONG reserved) = 0;
};

// A property stream (OpenProperty with IID_IStream). A stream opened for writing hands
// its content to the object at Commit, and at its last Release when not committed.
class IStream : public IUnknown {
 public:
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
  virtual HRESULT Seek(LARGE_INTEGER_ move, ULONG origin, std::uint64_t* new_position) = 0;
  virtual HRESULT SetSize(std::uint64_t size) = 0;
  virtual HRESULT Commit(ULONG flags) = 0;
  virtual HRESULT Revert() = 0;
};

// An entry of the address book: a mail user (IMailUser) or a distribution list
// (IDistList, a container of its members).
class IMailUser : public IMAPIProp {};

class IABContainer : public IMAPIContainer {
 public:
  // Resolves each unresolved entry of `names` (one without PR_ENTRYID) against this
  // container; `flags` holds one result per entry (MAPI_RESOLVED 1, MAPI_AMBIGUOUS 2,
  // MAPI_UNRESOLVED 0).
  virtual HRESULT ResolveNames(LPSPropTagArray columns, ULONG flags, LPADRLIST names, ULONG* resolved_flags) = 0;
};

class IDistList : public IABContainer {};

class IAddrBook : public IMAPIProp {
 public:
  virtual HRESULT OpenEntry(ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG flags, ULONG* object_type,
                            IUnknown** out) = 0;
  virtual HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags,
                                  ULONG* result) = 0;
  // Resolves every entry of `names` that has no PR_ENTRYID yet; its properties are
  // replaced by the resolved entry's. The title is for a dialog and unused here.
  virtual HRESULT ResolveName(ULONG_PTR ui_param, ULONG flags, const void* title, LPADRLIST names) = 0;
};

class IProfAdmin : public IUnknown {
 public:
  virtual HRESULT DeleteProfile(const char* name, ULONG flags) = 0;
  virtual HRESULT CopyProfile(const char* old_name, const char* password, const char* new_name, ULONG_PTR ui_param,
                              ULONG flags) = 0;
};

using LPMAPIPROP = IMAPIProp*;
using LPMAPITABLE = IMAPITable*;
using LPMAPIFOLDER = IMAPIFolder*;
using LPMESSAGE = IMessage*;
using LPMDB = IMsgStore*;
using LPMAPISESSION = IMAPISession*;
using LPPROFADMIN = IProfAdmin*;
using LPADRBOOK = IAddrBook*;
using LPABCONT = IABContainer*;
using LPMAILUSER = IMailUser*;
using LPDISTLIST = IDistList*;
using LPSTREAM = IStream*;

}  // namespace mapi
