/*
 * Answers session calls for one mailbox by recognising the form of an entry id and passing the
 * work to store or address-book objects. OpenEntry tries the address-book forms first, then the
 * store form, then a folder or message, whose store it finds and opens on the way. The providers,
 * the mailbox record and the options are set at construction and then only read, so they need no
 * lock. What changes is the atomic logged-off flag and the profile use, which Logoff drops under a
 * mutex.
 */
#include "platform/mapi/session_object.h"

#include <atomic>
#include <mutex>

#include "common/log_hook.h"
#include "platform/mapi/address_book.h"
#include "platform/mapi/memory_rows.h"
#include "platform/mapi/msg_store.h"
#include "platform/mapi/profile_use.h"

namespace mapi {
namespace {

bool EqualsNoCaseNarrow(std::u16string_view a, std::u16string_view b) { return EqualsIgnoreCase(a, b); }

class Session final : public RefCounted<IMAPISession> {
 public:
  // The profile use reads options_.profile_name because the parameter has been moved from by then;
  // options_ must therefore stay declared before use_.
  Session(std::shared_ptr<StoreProvider> stores, std::shared_ptr<AddressBookProvider> address_book,
          StoreRecord mailbox, SessionOptions options)
      : stores_(std::move(stores)),
        address_book_(std::move(address_book)),
        mailbox_(std::move(mailbox)),
        options_(std::move(options)),
        use_(std::make_unique<ProfileUse>(options_.profile_name)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface<IMAPISession>(this, iid, out, {IID_IUnknown, IID_IMAPISession});
  }

  HRESULT GetMsgStoresTable(ULONG flags, IMAPITable** table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    if (logged_off_.load()) return MAPI_E_END_OF_SESSION;
    std::vector<PropList> rows;
    auto row = [](const StoreRecord& s, bool is_default, std::u16string name) {
      PropList r;
      // This is the form of id that OpenMsgStore parses, so a caller can pass PR_ENTRYID of a row
      // straight back to open the store.
      Bytes eid = MakeStoreEntryId({s.is_public, NarrowText(s.server_dn), NarrowText(s.legacy_dn)});
      PutProp(r, Prop::Binary(PR_ENTRYID, eid));
      Bytes key = StoreRecordKey(s.guid);
      PutProp(r, Prop::Binary(PR_RECORD_KEY, key));
      PutProp(r, Prop::Binary(PR_INSTANCE_KEY, key));
      PutProp(r, Prop::Text(PR_DISPLAY_NAME_W, name));
      PutProp(r, Prop::Bool(PR_DEFAULT_STORE, is_default));
      PutProp(r, Prop::Long(PR_OBJECT_TYPE, MAPI_STORE));
      PutProp(r, Prop::Binary(PR_MDB_PROVIDER, {EmbeddedProviderUid().ab, 16}));
      PutProp(r, Prop::Long(PR_RESOURCE_FLAGS, is_default ? 0x1 /* STATUS_DEFAULT_STORE */ : 0));
      return r;
    };
    rows.push_back(row(mailbox_, true, u"Mailbox - " + mailbox_.display_name));
    StoreRecord pub;
    HRESULT hr = stores_->FindPublicStore(&pub);
    if (SUCCEEDED(hr)) {
      rows.push_back(row(pub, false, u"Public Folders"));
    } else if (hr != MAPI_E_NOT_FOUND) {
      // Without a public folder store the table has just the mailbox row; another lookup error
      // fails the whole call.
      return hr;
    }
    bool unicode = (flags & MAPI_UNICODE) != 0;
    std::vector<ULONG> columns = {PR_ENTRYID, unicode ? PR_DISPLAY_NAME_W : PR_DISPLAY_NAME_A, PR_DEFAULT_STORE};
    *table = MakeMemoryTable(std::move(rows), std::move(columns), unicode).detach();
    return S_OK;
  }

  HRESULT OpenMsgStore(ULONG_PTR, ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG flags, IMsgStore** store) override {
    if (!store) return MAPI_E_INVALID_PARAMETER;
    *store = nullptr;
    if (logged_off_.load()) return MAPI_E_END_OF_SESSION;
    if (iid && !(*iid == IID_IMsgStore || *iid == IID_IUnknown || *iid == IID_IMAPIProp))
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    auto id = ParseStoreEntryId(AsSpan(cb, entry_id));
    if (!id) return MAPI_E_INVALID_ENTRYID;
    StoreRecord record;
    HRESULT hr;
    if (id->is_public) {
      hr = stores_->FindPublicStore(&record);
    } else {
      hr = stores_->FindMailbox(WideText(id->mailbox_dn), &record);
      // A mailbox is opened on its own server: a server DN that names another server
      // does not find it. (An empty server DN leaves the choice to the mail system.)
      if (SUCCEEDED(hr) && !id->server_dn.empty()) {
        std::u16string server = WideText(id->server_dn);
        // Letter case is ignored and the id may continue the server's DN after a slash. For a
        // record of '/o=Org/cn=SRV1', an id with '/o=Org/cn=SRV1/cn=MDB' matches, but
        // '/o=Org/cn=SRV10' does not, because the character after the prefix is '0' and not a
        // slash.
        bool same = EqualsNoCaseNarrow(server, record.server_dn) ||
                    (server.size() > record.server_dn.size() && server[record.server_dn.size()] == u'/' &&
                     EqualsNoCaseNarrow(server.substr(0, record.server_dn.size()), record.server_dn));
        if (!same) hr = MAPI_E_NOT_FOUND;
      }
    }
    if (FAILED(hr)) {
      std::u16string dn = WideText(id->is_public ? "public folder store" : id->mailbox_dn);
      vex::CommonLog(vex::kLogLevelDebug,
                     u"MAPISession::OpenMsgStore - store '%s' not opened, result=0x%08x.", dn.c_str(),
                     static_cast<unsigned>(hr));
      return hr;
    }
    // The public store matters just for the session's own mailbox; another mailbox, or the public
    // store itself, skips this check.
    if (!record.is_public && record.id == mailbox_.id) {
      StoreRecord pub;
      HRESULT p = stores_->FindPublicStore(&pub);
      if (p == MAPI_E_NOT_FOUND) {
        // An unset callback counts as a refusal. It is tested first because calling an empty
        // std::function throws.
        bool ignore = options_.ignore_no_public_folders && options_.ignore_no_public_folders();
        if (!ignore) {
          std::u16string name = WideText(options_.profile_name);
          vex::CommonLog(
              vex::kLogLevelWarning,
              u"MAPISession::OpenMsgStore - the mail system has no public folder store; the default store "
              u"of profile '%s' is not opened unless UseMAPIConnectIgnoreNoPFFlag is set.",
              name.c_str());
          return MAPI_E_FAILONEPROVIDER;
        }
      } else if (FAILED(p)) {
        return p;
      }
    }
    return OpenStoreObject(stores_, record, (flags & MDB_WRITE) != 0, store);
  }

  HRESULT OpenEntry(ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG flags, ULONG* object_type,
                    IUnknown** out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (ParseAddressEntryId(AsSpan(cb, entry_id)) || ParseAbContainerId(AsSpan(cb, entry_id))) {
      MapiPtr<IAddrBook> ab;
      if (HRESULT hr = OpenAddressBookObject(address_book_, ab.put()); FAILED(hr)) return hr;
      return ab->OpenEntry(cb, entry_id, iid, flags, object_type, out);
    }
    if (ParseStoreEntryId(AsSpan(cb, entry_id))) {
      MapiPtr<IMsgStore> store;
      // The entry flags are translated to store flags here: MAPI_MODIFY becomes MDB_WRITE, and
      // other flags are dropped.
      HRESULT hr = OpenMsgStore(0, cb, entry_id, iid, (flags & MAPI_MODIFY) ? MDB_WRITE : 0, store.put());
      if (FAILED(hr)) return hr;
      if (object_type) *object_type = MAPI_STORE;
      *out = store.detach();
      return S_OK;
    }
    auto id = ParseObjectEntryId(AsSpan(cb, entry_id));
    if (!id) return MAPI_E_INVALID_ENTRYID;
    StoreRecord record;
    if (HRESULT hr = stores_->FindStore(id->store, &record); FAILED(hr)) {
      return hr == MAPI_E_NOT_FOUND ? MAPI_E_UNKNOWN_ENTRYID : hr;
    }
    MapiPtr<IMsgStore> store;
    // MAPI_BEST_ACCESS also opens the store for writing, since an entry gets no more access than
    // its store has. The entry holds the store's context itself, so the local store pointer may go
    // once OpenEntry returns.
    HRESULT hr = OpenStoreObject(stores_, record, (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0, store.put());
    if (FAILED(hr)) return hr;
    return store->OpenEntry(cb, entry_id, iid, flags, object_type, out);
  }

  HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG, ULONG* result) override {
    if (!result) return MAPI_E_INVALID_PARAMETER;
    *result = SameEntry(AsSpan(cb1, id1), AsSpan(cb2, id2)) ? 1 : 0;
    return S_OK;
  }

  HRESULT OpenAddressBook(ULONG_PTR, LPCIID iid, ULONG, IUnknown** address_book) override {
    if (!address_book) return MAPI_E_INVALID_PARAMETER;
    *address_book = nullptr;
    if (logged_off_.load()) return MAPI_E_END_OF_SESSION;
    if (iid && !(*iid == IID_IAddrBook || *iid == IID_IUnknown || *iid == IID_IMAPIProp))
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    MapiPtr<IAddrBook> ab;
    if (HRESULT hr = OpenAddressBookObject(address_book_, ab.put()); FAILED(hr)) return hr;
    *address_book = ab.detach();
    return S_OK;
  }

  HRESULT Logoff(ULONG_PTR, ULONG, ULONG) override {
    // The exchange lets one call through to release the profile; a repeated or simultaneous Logoff
    // returns S_OK at once.
    if (logged_off_.exchange(true)) return S_OK;
    std::lock_guard lock(use_mutex_);
    use_.reset();
    return S_OK;
  }

 private:
  std::shared_ptr<StoreProvider> stores_;
  std::shared_ptr<AddressBookProvider> address_book_;
  StoreRecord mailbox_;
  SessionOptions options_;
  std::atomic<bool> logged_off_{false};
  std::mutex use_mutex_;
  std::unique_ptr<ProfileUse> use_;
};

}  // namespace

HRESULT OpenSessionObject(std::shared_ptr<StoreProvider> stores, std::shared_ptr<AddressBookProvider> address_book,
                          StoreRecord mailbox, SessionOptions options, IMAPISession** session) {
  if (!session || !stores || !address_book) return MAPI_E_INVALID_PARAMETER;
  *session = MakeObject<Session>(std::move(stores), std::move(address_book), std::move(mailbox), std::move(options))
                 .detach();
  return S_OK;
}

}  // namespace mapi
