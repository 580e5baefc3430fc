// The mail system's stores: servers, mailboxes with the folders every mailbox has, the
// public folder store, and what each store keeps besides its folders and messages (the
// receive folders of message classes and the named-property map).
#include <sqlite3.h>

#include <cstring>
#include <random>

#include "common/log_hook.h"
#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/embedded/mail_system_sql.h"

namespace mapi {
namespace {

// Makes a random version 4 UUID: 16 bytes drawn four at a time, with the fixed bits set
// afterwards.
StoreGuid NewGuid() {
  std::random_device rd;
  StoreGuid g;
  for (size_t i = 0; i < g.size(); i += 4) {
    std::uint32_t v = rd();
    std::memcpy(g.data() + i, &v, 4);
  }
  // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10, the
  // variant. For example 0xA7 turns into 0x47 in byte 6, and 0xFF into 0xBF in byte 8.
  g[6] = static_cast<BYTE>((g[6] & 0x0F) | 0x40);
  g[8] = static_cast<BYTE>((g[8] & 0x3F) | 0x80);
  return g;
}

}  // namespace

// Copies the names from the spec and derives the home database by adding a fixed suffix to the
// server's DN. CreateMailbox stores the entry in the same transaction as the mailbox.
AddressEntry MailboxAddressEntry(const MailSystem::MailboxSpec& spec) {
  AddressEntry e;
  e.kind = AddressKind::kMailbox;
  e.legacy_dn = spec.legacy_dn;
  e.display_name = spec.display_name;
  e.smtp_address = spec.smtp_address;
  e.alias = spec.alias;
  e.home_mdb = spec.server_dn + u"/cn=Microsoft Private MDB";
  return e;
}

// Servers and stores.

HRESULT MailSystem::AddServer(const Server& server) {
  std::lock_guard lock(mutex_);
  // The DN is the key by which MakeStore finds a server, so an empty one is refused.
  if (server.dn.empty()) return MAPI_E_INVALID_PARAMETER;
  Transaction tx(this);
  // Adding a known DN again changes its name in place. The row keeps its id, which the server_id
  // of existing stores refers to.
  Statement st(this, "INSERT INTO servers(dn, name) VALUES(?1, ?2) ON CONFLICT(dn) DO UPDATE SET name = ?2");
  if (!st) return E_FAIL;
  if (HRESULT hr = Check(st.Text(1, server.dn).Text(2, server.name).Step(), "add server"); FAILED(hr)) return hr;
  return tx.Commit();
}

HRESULT MailSystem::ListServers(std::vector<Server>* servers) {
  std::lock_guard lock(mutex_);
  servers->clear();
  Statement st(this, "SELECT dn, name FROM servers ORDER BY id");
  if (!st) return E_FAIL;
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) servers->push_back({st.ColText(0), st.ColText(1)});
  return Check(rc, "list servers");
}


// Reads the current row of a statement built from kStoreColumns; the column numbers here must
// follow the order of that list. The statement must have just returned SQLITE_ROW.
HRESULT MailSystem::LoadStore(sqlite3_stmt* raw, StoreRecord* store) {
  auto blob = static_cast<const BYTE*>(sqlite3_column_blob(raw, 1));
  // Checked before anything is written, so a row with a damaged GUID leaves the record as it was,
  // and the copy below cannot read past the blob.
  if (sqlite3_column_bytes(raw, 1) != 16 || !blob) return MAPI_E_CORRUPT_STORE;
  store->id = sqlite3_column_int64(raw, 0);
  std::memcpy(store->guid.data(), blob, 16);
  store->is_public = sqlite3_column_int(raw, 2) != 0;
  auto text = [&](int i) {
    // The text is fetched before its length, because fetching may convert it to UTF-16 and the
    // length must be that of the converted form. The length is in bytes, hence the halving: 10
    // bytes are 5 characters. NULL becomes an empty string.
    auto* p = static_cast<const char16_t*>(sqlite3_column_text16(raw, i));
    return p ? std::u16string(p, static_cast<size_t>(sqlite3_column_bytes16(raw, i)) / 2) : std::u16string();
  };
  store->legacy_dn = text(3);
  store->server_dn = text(4);
  store->display_name = text(5);
  store->smtp_address = text(6);
  store->alias = text(7);
  store->root = static_cast<std::uint64_t>(sqlite3_column_int64(raw, 8));
  return S_OK;
}

// Looks among mailboxes only. The public store has an empty legacy DN, and the is_public condition
// keeps an empty argument from finding it.
HRESULT MailSystem::FindMailbox(std::u16string_view legacy_dn, StoreRecord* store) {
  std::lock_guard lock(mutex_);
  static const std::string sql = std::string(kStoreColumns) + "WHERE s.is_public = 0 AND s.legacy_dn = ?1";
  Statement st(this, sql.c_str());
  if (!st) return E_FAIL;
  int rc = st.Text(1, legacy_dn).Step();
  if (rc == SQLITE_ROW) return LoadStore(st.get(), store);
  if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
  return Check(rc, "find mailbox");
}

// Takes the first row it gets; that there is just one public store is kept by CreatePublicStore,
// which looks here before making one.
HRESULT MailSystem::FindPublicStore(StoreRecord* store) {
  std::lock_guard lock(mutex_);
  static const std::string sql = std::string(kStoreColumns) + "WHERE s.is_public = 1";
  Statement st(this, sql.c_str());
  if (!st) return E_FAIL;
  int rc = st.Step();
  if (rc == SQLITE_ROW) return LoadStore(st.get(), store);
  if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
  return Check(rc, "find public store");
}

// Finds mailboxes and the public store alike; the caller tells them apart by is_public in the
// record.
HRESULT MailSystem::FindStore(const StoreGuid& guid, StoreRecord* store) {
  std::lock_guard lock(mutex_);
  static const std::string sql = std::string(kStoreColumns) + "WHERE s.guid = ?1";
  Statement st(this, sql.c_str());
  if (!st) return E_FAIL;
  int rc = st.Blob(1, guid).Step();
  if (rc == SQLITE_ROW) return LoadStore(st.get(), store);
  if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
  return Check(rc, "find store");
}

HRESULT MailSystem::ListMailboxes(std::vector<StoreRecord>* stores) {
  std::lock_guard lock(mutex_);
  stores->clear();
  static const std::string sql = std::string(kStoreColumns) + "WHERE s.is_public = 0 ORDER BY s.id";
  Statement st(this, sql.c_str());
  if (!st) return E_FAIL;
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    StoreRecord r;
    // One damaged row ends the listing with an error, with the records before it already in the
    // list.
    if (HRESULT hr = LoadStore(st.get(), &r); FAILED(hr)) return hr;
    stores->push_back(std::move(r));
  }
  return Check(rc, "list mailboxes");
}

// Hands out the store's next counter by raising next_counter and returning the value it had
// before: a stored 5 becomes 6 and the caller gets 5. It takes no lock and opens no transaction of
// its own, so the caller must hold the mutex. Inside the caller's transaction a rollback also
// gives the number back.
HRESULT MailSystem::NextCounter(std::int64_t store_id, std::uint64_t* counter) {
  Statement st(this, "UPDATE stores SET next_counter = next_counter + 1 WHERE id = ?1 RETURNING next_counter - 1");
  if (!st) return E_FAIL;
  int rc = st.Int(1, store_id).Step();
  // No returned row means that no store has this id.
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? MAPI_E_NOT_FOUND : Check(rc, "allocate counter");
  *counter = static_cast<std::uint64_t>(st.ColInt(0));
  // Counters must fit in 48 bits, so the largest one handed out is 2^48 - 1. The output has
  // already been written when this fails and must not be used then.
  if (*counter >= (1ULL << 48)) return MAPI_E_NOT_ENOUGH_RESOURCES;
  return S_OK;
}

// Adds the row of a store on a server that is already known and fills the record from the spec. It
// makes no folders and leaves root unset; CreateDefaultFolders or CreatePublicFolders must follow
// in the same transaction, or the store would stay without a root.
HRESULT MailSystem::MakeStore(bool is_public, const MailboxSpec& spec, StoreRecord* store) {
  Statement srv(this, "SELECT id FROM servers WHERE dn = ?1");
  if (!srv) return E_FAIL;
  int rc = srv.Text(1, spec.server_dn).Step();
  if (rc == SQLITE_DONE) {
    std::u16string dn = spec.server_dn;
    vex::CommonLog(vex::kLogLevelWarning, u"MailSystem - unknown server '%s'.", dn.c_str());
    return MAPI_E_NOT_FOUND;
  }
  if (rc != SQLITE_ROW) return Check(rc, "find server");
  std::int64_t server_id = srv.ColInt(0);
  StoreGuid guid = NewGuid();
  // next_counter starts at 1, so 0 is never handed out. That leaves 0 free to mean "no parent" for
  // a root folder and "not yet saved" for a message.
  Statement st(this,
               "INSERT INTO stores(guid, is_public, server_id, legacy_dn, display_name, smtp, alias, next_counter)"
               " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 1) RETURNING id");
  if (!st) return E_FAIL;
  rc = st.Blob(1, guid)
           .Int(2, is_public ? 1 : 0)
           .Int(3, server_id)
           .Text(4, spec.legacy_dn)
           .Text(5, spec.display_name)
           .Text(6, spec.smtp_address)
           .Text(7, spec.alias)
           .Step();
  if (rc != SQLITE_ROW) return Check(rc, "create store");
  store->id = st.ColInt(0);
  store->guid = guid;
  store->is_public = is_public;
  store->legacy_dn = spec.legacy_dn;
  store->server_dn = spec.server_dn;
  store->display_name = spec.display_name;
  store->smtp_address = spec.smtp_address;
  store->alias = spec.alias;
  return S_OK;
}

// Builds the folder tree of a new mailbox, records its root and sets the first receive folders. It
// does not undo anything itself: on failure the caller's transaction must be rolled back.
HRESULT MailSystem::CreateDefaultFolders(StoreRecord* store) {
  std::uint64_t root, ipm, sync = 0, inbox = 0;
  HRESULT hr = InsertFolder(*store, 0, u"", u"", FolderRole::kRoot, false, {}, &root);
  if (FAILED(hr)) return hr;
  store->root = root;
  struct Spec {
    const char16_t* name;
    const char16_t* cls;
    FolderRole role;
    int parent;  // 0 root, 1 IPM subtree, 2 Sync Issues
  };
  // The order matters: a folder must come after its parent, since the parent's counter is known
  // only once it has been inserted. "Top of Information Store" therefore comes before the folders
  // with parent 1, and "Sync Issues" before those with parent 2.
  static const Spec kFolders[] = {
      {u"Top of Information Store", u"", FolderRole::kIpmSubtree, 0},
      {u"Common Views", u"", FolderRole::kCommonViews, 0},
      {u"Views", u"", FolderRole::kViews, 0},
      {u"Finder", u"", FolderRole::kFinder, 0},
      {u"Inbox", u"IPF.Note", FolderRole::kInbox, 1},
      {u"Outbox", u"IPF.Note", FolderRole::kOutbox, 1},
      {u"Sent Items", u"IPF.Note", FolderRole::kSentItems, 1},
      {u"Deleted Items", u"IPF.Note", FolderRole::kDeletedItems, 1},
      {u"Calendar", u"IPF.Appointment", FolderRole::kCalendar, 1},
      {u"Contacts", u"IPF.Contact", FolderRole::kContacts, 1},
      {u"Journal", u"IPF.Journal", FolderRole::kJournal, 1},
      {u"Notes", u"IPF.StickyNote", FolderRole::kNotes, 1},
      {u"Tasks", u"IPF.Task", FolderRole::kTasks, 1},
      {u"Drafts", u"IPF.Note", FolderRole::kDrafts, 1},
      {u"Junk E-mail", u"IPF.Note", FolderRole::kJunkEmail, 1},
      {u"Sync Issues", u"IPF.Note", FolderRole::kSyncIssues, 1},
      {u"Conflicts", u"IPF.Note", FolderRole::kConflicts, 2},
      {u"Local Failures", u"IPF.Note", FolderRole::kLocalFailures, 2},
      {u"Server Failures", u"IPF.Note", FolderRole::kServerFailures, 2},
  };
  ipm = 0;
  for (const auto& f : kFolders) {
    // Inbox has parent 1 and goes under the IPM subtree; Conflicts has parent 2 and goes under
    // Sync Issues.
    std::uint64_t parent = f.parent == 0 ? root : (f.parent == 1 ? ipm : sync);
    // Of the folders directly under the root only the IPM subtree is visible; Common Views, Views
    // and Finder are hidden.
    bool hidden = f.parent == 0 && f.role != FolderRole::kIpmSubtree;
    std::uint64_t c;
    if (FAILED(hr = InsertFolder(*store, parent, f.name, f.cls, f.role, hidden, {}, &c))) return hr;
    if (f.role == FolderRole::kIpmSubtree) ipm = c;
    if (f.role == FolderRole::kSyncIssues) sync = c;
    if (f.role == FolderRole::kInbox) inbox = c;
  }
  // MakeStore could not fill this column, because the root folder gets its counter only after the
  // store's row exists.
  Statement st(this, "UPDATE stores SET root = ?2 WHERE id = ?1");
  if (!st) return E_FAIL;
  if (FAILED(hr = Check(st.Int(1, store->id).Int(2, static_cast<std::int64_t>(root)).Step(), "set root"))) return hr;
  // All three classes lead to the Inbox. The empty class matches everything in GetReceiveFolder,
  // so a new mailbox has an answer for each message class.
  for (const char16_t* cls : {u"", u"IPM", u"REPORT.IPM"}) {
    if (FAILED(hr = SetReceiveFolder(*store, cls, inbox))) return hr;
  }
  return S_OK;
}

// The public store gets a root with one visible and one hidden subtree, and no receive folders.
// GetReceiveFolder thus answers MAPI_E_NOT_FOUND for it until one is set.
HRESULT MailSystem::CreatePublicFolders(StoreRecord* store) {
  std::uint64_t root, c;
  HRESULT hr = InsertFolder(*store, 0, u"", u"", FolderRole::kRoot, false, {}, &root);
  if (FAILED(hr)) return hr;
  store->root = root;
  if (FAILED(hr = InsertFolder(*store, root, u"All Public Folders", u"", FolderRole::kIpmSubtree, false, {}, &c)))
    return hr;
  if (FAILED(hr = InsertFolder(*store, root, u"NON_IPM_SUBTREE", u"", FolderRole::kNonIpmSubtree, true, {}, &c)))
    return hr;
  Statement st(this, "UPDATE stores SET root = ?2 WHERE id = ?1");
  if (!st) return E_FAIL;
  return Check(st.Int(1, store->id).Int(2, static_cast<std::int64_t>(root)).Step(), "set root");
}

// Makes the store, its folders and its address-list entry in one transaction, so that a failure at
// any step leaves none of them behind. The store argument may be null.
HRESULT MailSystem::CreateMailbox(const MailboxSpec& spec, StoreRecord* store) {
  std::lock_guard lock(mutex_);
  if (spec.legacy_dn.empty()) return MAPI_E_INVALID_PARAMETER;
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  StoreRecord existing;
  // The transaction is immediate and already holds the write lock, so no other connection can add
  // the same DN between this check and the insert.
  Statement dup(this, "SELECT 1 FROM stores WHERE is_public = 0 AND legacy_dn = ?1");
  if (!dup) return E_FAIL;
  int rc = dup.Text(1, spec.legacy_dn).Step();
  if (rc == SQLITE_ROW) return MAPI_E_COLLISION;
  if (rc != SQLITE_DONE) return Check(rc, "find mailbox");
  StoreRecord r;
  HRESULT hr = MakeStore(false, spec, &r);
  if (SUCCEEDED(hr)) hr = CreateDefaultFolders(&r);
  if (SUCCEEDED(hr)) hr = InsertAddressEntry(MailboxAddressEntry(spec));
  if (FAILED(hr)) return hr;
  if (FAILED(hr = tx.Commit())) return hr;
  // Copied after the commit, so the caller never gets the record of a mailbox that was rolled
  // back.
  if (store) *store = r;
  return S_OK;
}

// Can be called again without harm: if there is a public store it is returned as it is, even when
// it belongs to a server other than server_dn.
HRESULT MailSystem::CreatePublicStore(std::u16string_view server_dn, StoreRecord* store) {
  std::lock_guard lock(mutex_);
  StoreRecord existing;
  // FindPublicStore locks mutex_ again on the same thread, so the mutex has to be a recursive one.
  HRESULT hr = FindPublicStore(&existing);
  if (SUCCEEDED(hr)) {
    if (store) *store = existing;
    return S_OK;
  }
  // Only a clear "not found" may lead on to making a store. After a read error there might be one
  // already, and a second would be added.
  if (hr != MAPI_E_NOT_FOUND) return hr;
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  // Only the server and the display name are set, and unlike a mailbox the public store gets no
  // address-list entry here.
  MailboxSpec spec;
  spec.server_dn = server_dn;
  spec.display_name = u"Public Folders";
  StoreRecord r;
  hr = MakeStore(true, spec, &r);
  if (SUCCEEDED(hr)) hr = CreatePublicFolders(&r);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = tx.Commit())) return hr;
  if (store) *store = r;
  return S_OK;
}

// Receive folders.

HRESULT MailSystem::SetReceiveFolder(const StoreRecord& store, std::u16string_view message_class,
                                     std::uint64_t folder) {
  std::lock_guard lock(mutex_);
  // When CreateDefaultFolders calls this, the transaction joins the one already open, and Commit
  // below only lowers the depth; the work becomes permanent with the outer commit.
  Transaction tx(this);
  // A store has one row for each class, so setting a class again moves it to the new folder.
  Statement st(this,
               "INSERT INTO receive_folders(store_id, message_class, folder) VALUES(?1, ?2, ?3)"
               " ON CONFLICT(store_id, message_class) DO UPDATE SET folder = ?3");
  if (!st) return E_FAIL;
  HRESULT hr = Check(st.Int(1, store.id).Text(2, message_class).Int(3, static_cast<std::int64_t>(folder)).Step(),
                     "set receive folder");
  if (FAILED(hr)) return hr;
  return tx.Commit();
}

// Finds the folder for a message class by its longest stored prefix, ignoring case.
// explicit_class, which may be null, receives the stored class that won.
HRESULT MailSystem::GetReceiveFolder(const StoreRecord& store, std::u16string_view message_class,
                                     std::uint64_t* folder, std::u16string* explicit_class) {
  std::lock_guard lock(mutex_);
  Statement st(this, "SELECT message_class, folder FROM receive_folders WHERE store_id = ?1");
  if (!st) return E_FAIL;
  st.Int(1, store.id);
  int rc;
  bool found = false;
  std::u16string best;
  std::uint64_t best_folder = 0;
  while ((rc = st.Step()) == SQLITE_ROW) {
    std::u16string cls = st.ColText(0);
    // A prefix counts only up to a dot: "IPM" matches "IPM.Note", whose character at index 3 is a
    // dot, but not "IPMX". The size test comes first to keep that index within the string.
    bool matches = cls.empty() || EqualsIgnoreCase(cls, message_class) ||
                   (message_class.size() > cls.size() && message_class[cls.size()] == u'.' &&
                    EqualsIgnoreCase(cls, message_class.substr(0, cls.size())));
    // With "", "IPM" and "IPM.Note" stored, "IPM.Note.Custom" gets the folder of "IPM.Note". The
    // test of found lets the empty class win when nothing else matches, as its length 0 is not
    // greater than that of the empty best.
    if (matches && (!found || cls.size() > best.size())) {
      found = true;
      best = cls;
      best_folder = static_cast<std::uint64_t>(st.ColInt(1));
    }
  }
  if (HRESULT hr = Check(rc, "read receive folders"); FAILED(hr)) return hr;
  if (!found) return MAPI_E_NOT_FOUND;
  *folder = best_folder;
  if (explicit_class) *explicit_class = best;
  return S_OK;
}

// Named properties.

namespace {
// Turns a string name into UTF-16 bytes, low byte first: "A" becomes 41 00. A numeric key gives no
// bytes, which Blob binds as an empty value rather than NULL; NULL would never compare equal in
// the lookup.
Bytes NameBytes(const NamedKey& k) {
  Bytes b;
  if (k.kind != MNID_STRING) return b;
  for (char16_t c : k.name) {
    b.push_back(static_cast<BYTE>(c));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  return b;
}
}  // namespace

// Gives one id for each name, in the same order. Without create, an unknown name keeps the id 0
// and the call still succeeds.
HRESULT MailSystem::GetIDsFromNames(const StoreRecord& store, std::span<const NamedKey> names, bool create,
                                    std::vector<ULONG>* ids) {
  std::lock_guard lock(mutex_);
  ids->assign(names.size(), 0);
  // A plain lookup opens no transaction and so takes no write lock. When creating, an early return
  // destroys this object and undoes all mappings made by the call; ids already filled in are then
  // invalid.
  std::unique_ptr<Transaction> tx;
  if (create) {
    tx = std::make_unique<Transaction>(this);
    if (FAILED(tx->Begun())) return tx->Begun();
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const NamedKey& k = names[i];
    if (k.kind != MNID_ID && k.kind != MNID_STRING) return MAPI_E_INVALID_PARAMETER;
    Bytes name = NameBytes(k);
    std::span<const BYTE> guid(reinterpret_cast<const BYTE*>(&k.guid), sizeof(GUID));
    // The number of a string key is ignored and stored as 0, so a stray value in it cannot make
    // the same name look like two.
    LONG lid = k.kind == MNID_ID ? k.id : 0;
    {
      // The block resets the lookup before anything is inserted. As the lookup also sees rows
      // inserted earlier in this call, a name listed twice gets the same id both times.
      Statement st(this,
                   "SELECT prop_id FROM named_props WHERE store_id = ?1 AND guid = ?2 AND kind = ?3 AND lid = ?4"
                   " AND name = ?5");
      if (!st) return E_FAIL;
      int rc = st.Int(1, store.id).Blob(2, guid).Int(3, k.kind).Int(4, lid).Blob(5, name).Step();
      if (rc == SQLITE_ROW) {
        (*ids)[i] = static_cast<ULONG>(st.ColInt(0));
        continue;
      }
      if (rc != SQLITE_DONE) return Check(rc, "read named properties");
    }
    if (!create) continue;
    // Ids are counted for each store apart. With no rows yet the result is 32767 + 1 = 0x8000, the
    // start of the named-property range; the next one is 0x8001.
    Statement next(this, "SELECT COALESCE(MAX(prop_id), 32767) + 1 FROM named_props WHERE store_id = ?1");
    if (!next || next.Int(1, store.id).Step() != SQLITE_ROW) return E_FAIL;
    std::int64_t id = next.ColInt(0);
    // 0xFFFE is the last id that can be given out. Passing it fails the whole call, including the
    // names mapped before.
    if (id > 0xFFFE) return MAPI_E_NOT_ENOUGH_RESOURCES;
    Statement ins(this, "INSERT INTO named_props(store_id, prop_id, guid, kind, lid, name) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    if (!ins) return E_FAIL;
    int rc = ins.Int(1, store.id).Int(2, id).Blob(3, guid).Int(4, k.kind).Int(5, lid).Blob(6, name).Step();
    if (HRESULT hr = Check(rc, "map named property"); FAILED(hr)) return hr;
    (*ids)[i] = static_cast<ULONG>(id);
  }
  if (tx) return tx->Commit();
  return S_OK;
}

// Gives one entry for each id, in the same order; an id without a mapping stays empty and is no
// error.
HRESULT MailSystem::GetNamesFromIDs(const StoreRecord& store, std::span<const ULONG> ids,
                                    std::vector<std::optional<NamedKey>>* names) {
  std::lock_guard lock(mutex_);
  names->assign(ids.size(), std::nullopt);
  for (size_t i = 0; i < ids.size(); ++i) {
    Statement st(this, "SELECT guid, kind, lid, name FROM named_props WHERE store_id = ?1 AND prop_id = ?2");
    if (!st) return E_FAIL;
    int rc = st.Int(1, store.id).Int(2, ids[i]).Step();
    if (rc == SQLITE_DONE) continue;
    if (rc != SQLITE_ROW) return Check(rc, "read named properties");
    NamedKey k;
    auto g = st.ColBlob(0);
    // The copy below reads a whole GUID, so a blob of any other length must be caught first.
    if (g.size() != sizeof(GUID)) return MAPI_E_CORRUPT_STORE;
    std::memcpy(&k.guid, g.data(), sizeof(GUID));
    k.kind = static_cast<ULONG>(st.ColInt(1));
    k.id = static_cast<LONG>(st.ColInt(2));
    auto n = st.ColBlob(3);
    // Reverses NameBytes: 41 00 becomes "A" again. An odd last byte is dropped, and a numeric key
    // has an empty name.
    for (size_t j = 0; j + 1 < n.size(); j += 2) k.name.push_back(static_cast<char16_t>(n[j] | (n[j + 1] << 8)));
    (*names)[i] = std::move(k);
  }
  return S_OK;
}

}  // namespace mapi
