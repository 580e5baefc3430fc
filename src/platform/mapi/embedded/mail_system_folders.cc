// The mail system's folders: the hierarchy of each store, cached in memory as a snapshot
// that is made again when this object or another process changed the file, and the
// folders' creation, change and deletion.
#include <sqlite3.h>

#include <unordered_map>
#include <vector>

#include "common/log_hook.h"
#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/embedded/mail_system_sql.h"

namespace mapi {

// Serves folder reads from an in-memory picture of a store and writes folder changes to SQLite.
// Folders returns the cached Snapshot while both of its version numbers match and builds a new one
// otherwise; GetRoles, GetFolder, GetSubfolders and the checks in DeleteFolder work from it.
// CreateFolder and UpdateFolder query the tables directly inside their transaction. Folders,
// ReadFolderRow and InsertFolder take no lock and rely on a caller that holds mutex_.
struct MailSystem::Snapshot {
  // SQLite changes this number when another connection commits to the file, but not for commits
  // made on this connection.
  std::int64_t data_version = -1;
  // Covers what data_version cannot show, the changes made through this object: it is compared
  // with generation_.
  std::uint64_t generation = 0;
  std::unordered_map<std::uint64_t, FolderRecord> folders;
  // Child counters by parent, in the order of the folders' row ids. A folder without children has
  // no entry here, and folders whose parent is 0 are listed under no parent.
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> children;
};

// Returns null with the reason in *hr, or a snapshot that the caller shares. The shared pointer
// keeps it alive and unchanged for that caller even if a later call puts a newer one in the cache.
std::shared_ptr<const MailSystem::Snapshot> MailSystem::Folders(const StoreRecord& store, HRESULT* hr) {
  *hr = S_OK;
  std::int64_t dv = -1;
  {
    Statement v(this, "PRAGMA data_version");
    if (!v || v.Step() != SQLITE_ROW) {
      *hr = MAPI_E_DISK_ERROR;
      return nullptr;
    }
    // Read before the folders on purpose. If another process commits in between, the newer rows
    // carry the older number, so the next call sees a mismatch and reads again; the other order
    // could mark old rows as current.
    dv = v.ColInt(0);
  }
  auto it = snapshots_.find(store.id);
  // Inside a transaction the cache is passed over, because the tables may hold changes that are
  // not committed and that neither number has to reflect.
  if (it != snapshots_.end() && it->second->data_version == dv && it->second->generation == generation_ &&
      tx_depth_ == 0) {
    return it->second;
  }
  auto snap = std::make_shared<Snapshot>();
  snap->data_version = dv;
  snap->generation = generation_;
  // Ordering by id is what gives the child lists, and so GetSubfolders, a steady order.
  Statement st(this,
               "SELECT counter, parent, display_name, container_class, hidden, role, props, created, modified"
               " FROM folders WHERE store_id = ?1 ORDER BY id");
  if (!st) {
    *hr = E_FAIL;
    return nullptr;
  }
  st.Int(1, store.id);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    FolderRecord f;
    f.counter = static_cast<std::uint64_t>(st.ColInt(0));
    f.parent = static_cast<std::uint64_t>(st.ColInt(1));
    f.display_name = st.ColText(2);
    f.container_class = st.ColText(3);
    f.hidden = st.ColInt(4) != 0;
    f.role = static_cast<FolderRole>(st.ColInt(5));
    // One folder with unreadable properties fails the whole snapshot, and with it each read of
    // this store that goes through Folders, instead of leaving that folder out without notice.
    if (!DecodeProps(st.ColBlob(6), &f.props)) {
      std::u16string p16 = WideText(path_);
      vex::CommonLog(vex::kLogLevelWarning, u"MailSystem - damaged properties of folder %I64u in '%s'.",
                     static_cast<unsigned long long>(f.counter), p16.c_str());
      *hr = MAPI_E_CORRUPT_STORE;
      return nullptr;
    }
    f.created = st.ColInt(7);
    f.modified = st.ColInt(8);
    if (f.parent != 0) snap->children[f.parent].push_back(f.counter);
    snap->folders.emplace(f.counter, std::move(f));
  }
  if (FAILED(*hr = Check(rc, "read folders"))) return nullptr;
  // One grouped query counts the messages of the whole store, at most two rows per folder: one for
  // associated messages and one for the others. Folders without messages produce no row and keep
  // the counts they started with.
  Statement counts(this,
                   "SELECT folder, associated, count(*) FROM messages WHERE store_id = ?1 GROUP BY folder, associated");
  if (!counts) {
    *hr = E_FAIL;
    return nullptr;
  }
  counts.Int(1, store.id);
  while ((rc = counts.Step()) == SQLITE_ROW) {
    auto f = snap->folders.find(static_cast<std::uint64_t>(counts.ColInt(0)));
    // Messages whose folder has no row in this store are not counted anywhere.
    if (f == snap->folders.end()) continue;
    (counts.ColInt(1) ? f->second.assoc_content_count : f->second.content_count) =
        static_cast<ULONG>(counts.ColInt(2));
  }
  if (FAILED(*hr = Check(rc, "count messages"))) return nullptr;
  for (auto& [counter, f] : snap->folders) f.has_subfolders = snap->children.count(counter) != 0;
  // A snapshot made inside a transaction serves only its caller; if it were cached, later reads
  // could see changes that were rolled back.
  if (tx_depth_ == 0) snapshots_[store.id] = snap;
  return snap;
}

HRESULT MailSystem::GetRoles(const StoreRecord& store, std::vector<std::pair<FolderRole, std::uint64_t>>* roles) {
  std::lock_guard lock(mutex_);
  HRESULT hr;
  auto snap = Folders(store, &hr);
  if (!snap) return hr;
  roles->clear();
  // The map is unordered, so the roles come out in no particular order.
  for (const auto& [counter, f] : snap->folders) {
    if (f.role != FolderRole::kNone) roles->emplace_back(f.role, counter);
  }
  return S_OK;
}

HRESULT MailSystem::GetFolder(const StoreRecord& store, std::uint64_t counter, FolderRecord* folder) {
  std::lock_guard lock(mutex_);
  HRESULT hr;
  auto snap = Folders(store, &hr);
  if (!snap) return hr;
  auto it = snap->folders.find(counter);
  if (it == snap->folders.end()) return MAPI_E_NOT_FOUND;
  *folder = it->second;
  return S_OK;
}

HRESULT MailSystem::GetSubfolders(const StoreRecord& store, std::uint64_t parent, std::vector<FolderRecord>* folders) {
  std::lock_guard lock(mutex_);
  HRESULT hr;
  auto snap = Folders(store, &hr);
  if (!snap) return hr;
  folders->clear();
  // Tells an unknown parent, which is an error, from a folder without children, which gives an
  // empty list and S_OK.
  if (!snap->folders.count(parent)) return MAPI_E_NOT_FOUND;
  auto it = snap->children.find(parent);
  if (it == snap->children.end()) return S_OK;
  folders->reserve(it->second.size());
  // The lookup cannot miss, since Folders enters each child in both maps from the same row.
  for (auto c : it->second) folders->push_back(snap->folders.at(c));
  return S_OK;
}

// Creates a folder below an existing parent, or with open_if_exists returns the one that already
// has the name. An existing folder is returned as it is; the container class passed in is then not
// applied. Pass null for folder if the record is not needed.
HRESULT MailSystem::CreateFolder(const StoreRecord& store, std::uint64_t parent, std::u16string_view name,
                                 std::u16string_view container_class, bool open_if_exists, FolderRecord* folder) {
  std::lock_guard lock(mutex_);
  if (name.empty()) return MAPI_E_INVALID_PARAMETER;
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  // Read inside the transaction, so that two writers cannot both create the name.
  Statement exists(this,
                   "SELECT counter, display_name FROM folders WHERE store_id = ?1 AND parent = ?2 ORDER BY id");
  if (!exists) return E_FAIL;
  exists.Int(1, store.id).Int(2, static_cast<std::int64_t>(parent));
  int rc;
  std::uint64_t found = 0;
  while ((rc = exists.Step()) == SQLITE_ROW) {
    // Names are compared here and not in SQL, so that the match follows EqualsIgnoreCase instead
    // of a collation of the database.
    if (EqualsIgnoreCase(exists.ColText(1), name)) {
      found = static_cast<std::uint64_t>(exists.ColInt(0));
      break;
    }
  }
  // A match leaves the loop with rc still at SQLITE_ROW and a full pass ends with SQLITE_DONE; any
  // other code is a read error.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Check(rc, "read folders");
  // Without this check a folder could be added under a parent that does not exist. It also comes
  // before the collision test, so a missing parent is reported as not found.
  Statement par(this, "SELECT 1 FROM folders WHERE store_id = ?1 AND counter = ?2");
  if (!par) return E_FAIL;
  rc = par.Int(1, store.id).Int(2, static_cast<std::int64_t>(parent)).Step();
  if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
  if (rc != SQLITE_ROW) return Check(rc, "find parent");
  std::uint64_t counter = found;
  if (found) {
    if (!open_if_exists) return MAPI_E_COLLISION;
  } else {
    HRESULT hr = InsertFolder(store, parent, name, container_class, FolderRole::kNone, false, {}, &counter);
    if (FAILED(hr)) return hr;
  }
  if (HRESULT hr = tx.Commit(); FAILED(hr)) return hr;
  // The commit is already done at this point, so an error from this read does not mean that the
  // folder was not created.
  return folder ? ReadFolderRow(store, counter, folder) : S_OK;
}

// Reads a single folder with its counts straight from the tables, which spares CreateFolder a
// rebuild of the whole snapshot. It fills the same fields as Folders, so a new FolderRecord field
// has to be added in both. On damaged properties the record is left partly filled.
HRESULT MailSystem::ReadFolderRow(const StoreRecord& store, std::uint64_t counter, FolderRecord* f) {
  Statement st(this,
               "SELECT parent, display_name, container_class, hidden, role, props, created, modified,"
               " (SELECT count(*) FROM messages m WHERE m.store_id = ?1 AND m.folder = ?2 AND m.associated = 0),"
               " (SELECT count(*) FROM messages m WHERE m.store_id = ?1 AND m.folder = ?2 AND m.associated = 1),"
               " EXISTS(SELECT 1 FROM folders c WHERE c.store_id = ?1 AND c.parent = ?2)"
               " FROM folders WHERE store_id = ?1 AND counter = ?2");
  if (!st) return E_FAIL;
  int rc = st.Int(1, store.id).Int(2, static_cast<std::int64_t>(counter)).Step();
  if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
  if (rc != SQLITE_ROW) return Check(rc, "read folder");
  f->counter = counter;
  f->parent = static_cast<std::uint64_t>(st.ColInt(0));
  f->display_name = st.ColText(1);
  f->container_class = st.ColText(2);
  f->hidden = st.ColInt(3) != 0;
  f->role = static_cast<FolderRole>(st.ColInt(4));
  if (!DecodeProps(st.ColBlob(5), &f->props)) return MAPI_E_CORRUPT_STORE;
  f->created = st.ColInt(6);
  f->modified = st.ColInt(7);
  f->content_count = static_cast<ULONG>(st.ColInt(8));
  f->assoc_content_count = static_cast<ULONG>(st.ColInt(9));
  f->has_subfolders = st.ColInt(10) != 0;
  return S_OK;
}

// Takes a new counter and adds the row, without checking the parent or looking for a folder of the
// same name; CreateFolder does both first. The counter is already written to the output when the
// insert runs, so it means nothing if this returns an error.
HRESULT MailSystem::InsertFolder(const StoreRecord& store, std::uint64_t parent, std::u16string_view name,
                                 std::u16string_view container_class, FolderRole role, bool hidden,
                                 const PropList& props, std::uint64_t* counter) {
  if (HRESULT hr = NextCounter(store.id, counter); FAILED(hr)) return hr;
  // Parameter 9 is used twice, so a new folder has exactly the same created and modified time.
  Statement st(this,
               "INSERT INTO folders(store_id, counter, parent, display_name, container_class, hidden, role, props,"
               " created, modified) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)");
  if (!st) return E_FAIL;
  Bytes blob = EncodeProps(props);
  int rc = st.Int(1, store.id)
               .Int(2, static_cast<std::int64_t>(*counter))
               .Int(3, static_cast<std::int64_t>(parent))
               .Text(4, name)
               .Text(5, container_class)
               .Int(6, hidden ? 1 : 0)
               .Int(7, static_cast<int>(role))
               .Blob(8, blob)
               .Int(9, NowFileTime(clock_))
               .Step();
  return Check(rc, "create folder");
}

// Applies deletions and then new values to one folder. Display name, container class and the
// hidden flag live in columns of their own and all other properties in the encoded props blob, so
// each id has to be sent to the right place. The row is read, changed in memory and written back
// within one transaction, so no other writer's change is lost in between.
HRESULT MailSystem::UpdateFolder(const StoreRecord& store, std::uint64_t counter, const PropList& set,
                                 std::span<const ULONG> delete_ids) {
  std::lock_guard lock(mutex_);
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  Statement get(this, "SELECT display_name, container_class, hidden, props FROM folders WHERE store_id = ?1 AND counter = ?2");
  if (!get) return E_FAIL;
  int rc = get.Int(1, store.id).Int(2, static_cast<std::int64_t>(counter)).Step();
  if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
  if (rc != SQLITE_ROW) return Check(rc, "read folder");
  std::u16string name = get.ColText(0), cls = get.ColText(1);
  bool hidden = get.ColInt(2) != 0;
  PropList props;
  if (!DecodeProps(get.ColBlob(3), &props)) return MAPI_E_CORRUPT_STORE;
  // Deletions go first, so a property named in both lists ends up with its new value. Deleting the
  // container class or the hidden flag resets it to empty or false, while the display name column
  // cannot be cleared this way.
  for (ULONG id : delete_ids) {
    if (id == PROP_ID(PR_CONTAINER_CLASS_W)) cls.clear();
    else if (id == PROP_ID(PR_ATTR_HIDDEN)) hidden = false;
    else RemoveProp(props, id);
  }
  for (const auto& p : set) {
    // PROP_ID keeps the upper 16 bits of the tag and drops the type, so properties are matched by
    // id alone.
    ULONG id = PROP_ID(p.tag);
    if (id == PROP_ID(PR_DISPLAY_NAME_W)) {
      // A folder must keep a name. Returning here is harmless to the row, because the earlier
      // changes exist only in the local variables.
      if (p.text.empty()) return MAPI_E_INVALID_PARAMETER;
      name = p.text;
    } else if (id == PROP_ID(PR_CONTAINER_CLASS_W)) {
      cls = p.text;
    } else if (id == PROP_ID(PR_ATTR_HIDDEN)) {
      hidden = p.num != 0;
    } else {
      PutProp(props, p);
    }
  }
  Bytes blob = EncodeProps(props);
  Statement put(this,
                "UPDATE folders SET display_name = ?3, container_class = ?4, hidden = ?5, props = ?6, modified = ?7"
                " WHERE store_id = ?1 AND counter = ?2");
  if (!put) return E_FAIL;
  rc = put.Int(1, store.id)
           .Int(2, static_cast<std::int64_t>(counter))
           .Text(3, name)
           .Text(4, cls)
           .Int(5, hidden ? 1 : 0)
           .Blob(6, blob)
           .Int(7, NowFileTime(clock_))
           .Step();
  if (HRESULT hr = Check(rc, "update folder"); FAILED(hr)) return hr;
  return tx.Commit();
}

HRESULT MailSystem::SetFolderHidden(const StoreRecord& store, std::uint64_t counter, bool hidden) {
  std::lock_guard lock(mutex_);
  Transaction tx(this);
  // Writes the flag alone and leaves the modified time as it was, unlike UpdateFolder, which sets
  // a new one.
  Statement st(this, "UPDATE folders SET hidden = ?3 WHERE store_id = ?1 AND counter = ?2");
  if (!st) return E_FAIL;
  int rc = st.Int(1, store.id).Int(2, static_cast<std::int64_t>(counter)).Int(3, hidden ? 1 : 0).Step();
  if (HRESULT hr = Check(rc, "hide folder"); FAILED(hr)) return hr;
  // SQLite counts rows that matched even if the value stayed the same, so zero means that the
  // folder does not exist, not that it was already in that state.
  if (sqlite3_changes(db_) == 0) return MAPI_E_NOT_FOUND;
  return tx.Commit();
}

// Deletes a folder, and with recursive everything below it. Without recursive the folder must have
// no subfolders and no messages of either sort, and subfolders are reported first. A folder that
// has a role is refused.
HRESULT MailSystem::DeleteFolder(const StoreRecord& store, std::uint64_t counter, bool recursive) {
  std::lock_guard lock(mutex_);
  HRESULT hr;
  auto snap = Folders(store, &hr);
  if (!snap) return hr;
  auto it = snap->folders.find(counter);
  if (it == snap->folders.end()) return MAPI_E_NOT_FOUND;
  if (it->second.role != FolderRole::kNone) return MAPI_E_NO_ACCESS;
  std::vector<std::uint64_t> doomed{counter};
  // The list grows while it is walked, hence the index and the size read anew each time. If 5 has
  // the children 6 and 7, and 6 has 8, it becomes 5, 6, 7, 8, with each parent ahead of its
  // children.
  for (size_t i = 0; i < doomed.size(); ++i) {
    auto c = snap->children.find(doomed[i]);
    if (c == snap->children.end()) continue;
    if (!recursive) return MAPI_E_HAS_FOLDERS;
    doomed.insert(doomed.end(), c->second.begin(), c->second.end());
  }
  if (!recursive && (it->second.content_count || it->second.assoc_content_count)) return MAPI_E_HAS_MESSAGES;
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  // Permissions and messages refer to a folder by its counter, so they are deleted along with it;
  // otherwise their rows would stay behind without a folder. An error at any folder returns before
  // Commit, which covers the whole tree at once.
  for (auto c : doomed) {
    Statement m(this, "DELETE FROM messages WHERE store_id = ?1 AND folder = ?2");
    Statement f(this, "DELETE FROM folders WHERE store_id = ?1 AND counter = ?2");
    Statement p(this, "DELETE FROM permissions WHERE store_id = ?1 AND folder = ?2");
    if (!m || !f || !p) return E_FAIL;
    if (FAILED(hr = Check(p.Int(1, store.id).Int(2, static_cast<std::int64_t>(c)).Step(), "delete permissions")))
      return hr;
    if (FAILED(hr = Check(m.Int(1, store.id).Int(2, static_cast<std::int64_t>(c)).Step(), "delete messages")))
      return hr;
    if (FAILED(hr = Check(f.Int(1, store.id).Int(2, static_cast<std::int64_t>(c)).Step(), "delete folder")))
      return hr;
  }
  return tx.Commit();
}

}  // namespace mapi
