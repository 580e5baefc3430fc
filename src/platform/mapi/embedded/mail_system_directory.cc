// The mail system's directory: the global address list with its ambiguous name
// resolution keys, folder permission lists and the settings table.
#include <algorithm>
#include <set>

#include "common/log_hook.h"
#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/embedded/mail_system_sql.h"

namespace mapi {
namespace {

// Keeps the address list, per-folder rights and named settings in SQLite tables, reached through
// Statement and Transaction. Adding an entry writes one address row plus one row per folded search
// key; a name lookup runs the other way, from text to keys, from keys to entry ids, and from ids
// to full rows through ReadAddressRows. Lookups and changes hold mutex_ while they use the
// database, whereas InsertAddressEntry, ReadAddressRows and AddressEntriesById take no lock and
// rely on their caller for it. CreateDirectorySchema has to run first, since the other methods
// query its tables.
std::u16string Fold(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

// The no-break space (0x00A0) counts as a break too, so a name pasted with one still splits into
// words. Hyphens, dots and apostrophes do not, so a name such as "Smith-Jones" stays one key.
bool IsWordBreak(char16_t c) {
  return c == u' ' || c == u'\t' || c == u',' || c == u';' || c == u'(' || c == u')' || c == u'"' || c == 0x00A0;
}

// The texts an entry is found by: its whole display name, each word of it, the alias
// and the SMTP address, folded to one case.
std::set<std::u16string> AnrKeys(const AddressEntry& e) {
  // A set, because the same text can come up twice: "Ann Lee" with the alias "ann" gives the whole
  // name, two words and the address, the alias being the same as the first word. A repeated key
  // would break the primary key (key, entry) of anr_keys.
  std::set<std::u16string> keys;
  auto add = [&](std::u16string_view t) {
    if (!t.empty()) keys.insert(Fold(t));
  };
  add(e.display_name);
  size_t i = 0;
  while (i < e.display_name.size()) {
    while (i < e.display_name.size() && IsWordBreak(e.display_name[i])) ++i;
    size_t j = i;
    while (j < e.display_name.size() && !IsWordBreak(e.display_name[j])) ++j;
    // When the name ends in breaks, i and j both equal its size here; substr accepts that position
    // and gives an empty view, which add drops.
    add(std::u16string_view(e.display_name).substr(i, j - i));
    i = j;
  }
  add(e.alias);
  add(e.smtp_address);
  return keys;
}

// ReadAddressRows reads these columns by position, so a change in their order or number has to be
// made there as well. The trailing space lets callers append their WHERE or ORDER BY.
constexpr const char* kAddressColumns =
    "SELECT id, kind, legacy_dn, display_name, sort_key, smtp, alias, home_mdb FROM address_entries ";

// Orders by the folded name and then by id, so that entries with equal names still have one fixed
// order.
bool Before(const AddressEntry& a, const AddressEntry& b) {
  if (a.sort_key != b.sort_key) return a.sort_key < b.sort_key;
  return a.id < b.id;
}

}  // namespace

// Each statement uses IF NOT EXISTS, so running this on a file that already has the tables leaves
// their contents alone. The NOCASE collation on legacy_dn and member makes lookups, uniqueness and
// upserts on them ignore ASCII case. As a WITHOUT ROWID table, anr_keys is stored in key order,
// which lets a prefix search read one contiguous range.
HRESULT MailSystem::CreateDirectorySchema() {
  static const char* const kSchema[] = {
      "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value BLOB NOT NULL)",
      ("CREATE TABLE IF NOT EXISTS address_entries(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL,"
       " legacy_dn TEXT NOT NULL UNIQUE COLLATE NOCASE, display_name TEXT NOT NULL, sort_key TEXT NOT NULL,"
       " smtp TEXT NOT NULL, alias TEXT NOT NULL, home_mdb TEXT NOT NULL)"),
      "CREATE INDEX IF NOT EXISTS address_order ON address_entries(sort_key, id)",
      ("CREATE TABLE IF NOT EXISTS anr_keys(key TEXT NOT NULL, entry INTEGER NOT NULL REFERENCES address_entries(id),"
       " PRIMARY KEY(key, entry)) WITHOUT ROWID"),
      ("CREATE TABLE IF NOT EXISTS permissions(store_id INTEGER NOT NULL REFERENCES stores(id),"
       " folder INTEGER NOT NULL, member TEXT NOT NULL COLLATE NOCASE, rights INTEGER NOT NULL,"
       " PRIMARY KEY(store_id, folder, member))"),
  };
  for (const char* sql : kSchema) {
    if (HRESULT hr = Exec(sql); FAILED(hr)) return hr;
  }
  return S_OK;
}

// Address list.

HRESULT MailSystem::InsertAddressEntry(const AddressEntry& e) {
  // Adds the entry and its search keys as several separate statements, so the caller has to have a
  // transaction open for them to take effect together. The id and sort_key of the passed entry are
  // ignored: SQLite assigns the id, and the sort key is the folded display name.
  if (e.legacy_dn.empty()) return MAPI_E_INVALID_PARAMETER;
  Statement st(this,
               "INSERT INTO address_entries(kind, legacy_dn, display_name, sort_key, smtp, alias, home_mdb)"
               " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id");
  if (!st) return E_FAIL;
  int rc = st.Int(1, static_cast<int>(e.kind))
               .Text(2, e.legacy_dn)
               .Text(3, e.display_name)
               .Text(4, Fold(e.display_name))
               .Text(5, e.smtp_address)
               .Text(6, e.alias)
               .Text(7, e.home_mdb)
               .Step();
  // The low byte is the primary result code, so this also catches extended codes such as the one
  // for a UNIQUE violation, which is what a second entry with the same legacy DN causes.
  if ((rc & 0xFF) == SQLITE_CONSTRAINT) return MAPI_E_COLLISION;
  // RETURNING makes a successful insert yield a row, so SQLITE_ROW is the good result here, not
  // SQLITE_DONE.
  if (rc != SQLITE_ROW) return Check(rc, "add address entry");
  std::int64_t id = st.ColInt(0);
  for (const auto& key : AnrKeys(e)) {
    Statement k(this, "INSERT INTO anr_keys(key, entry) VALUES(?1, ?2)");
    if (!k) return E_FAIL;
    if (HRESULT hr = Check(k.Text(1, key).Int(2, id).Step(), "add address key"); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT MailSystem::AddAddressEntry(const AddressEntry& entry) {
  std::lock_guard lock(mutex_);
  if (entry.kind == AddressKind::kMailbox) return MAPI_E_INVALID_PARAMETER;  // mailboxes come with their store
  // The address row and its keys must appear together, since an entry without keys could not be
  // found by name. A failed insert returns before Commit.
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  if (HRESULT hr = InsertAddressEntry(entry); FAILED(hr)) return hr;
  return tx.Commit();
}

// Appends to the list and does not clear it; AddressEntriesById depends on this to gather rows
// over several queries. After a failure the list may hold the rows read so far.
HRESULT MailSystem::ReadAddressRows(Statement& st, std::vector<AddressEntry>* entries) {
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    AddressEntry e;
    e.id = st.ColInt(0);
    std::int64_t kind = st.ColInt(1);
    // Checked while still a plain integer, so that a value outside 0 to 2 in the file never
    // becomes an AddressKind.
    if (kind < 0 || kind > 2) return MAPI_E_CORRUPT_STORE;
    e.kind = static_cast<AddressKind>(kind);
    e.legacy_dn = st.ColText(2);
    e.display_name = st.ColText(3);
    e.sort_key = st.ColText(4);
    e.smtp_address = st.ColText(5);
    e.alias = st.ColText(6);
    e.home_mdb = st.ColText(7);
    entries->push_back(std::move(e));
  }
  return Check(rc, "read address list");
}

HRESULT MailSystem::ListOtherAddressEntries(std::vector<AddressEntry>* entries) {
  std::lock_guard lock(mutex_);
  entries->clear();
  static const std::string sql = std::string(kAddressColumns) + "WHERE kind <> 0 ORDER BY id";
  Statement st(this, sql.c_str());
  if (!st) return E_FAIL;
  return ReadAddressRows(st, entries);
}

HRESULT MailSystem::CountAddressEntries(ULONG* count) {
  std::lock_guard lock(mutex_);
  Statement st(this, "SELECT count(*) FROM address_entries");
  if (!st) return E_FAIL;
  int rc = st.Step();
  if (rc != SQLITE_ROW) return Check(rc, "count address list");
  *count = static_cast<ULONG>(st.ColInt(0));
  return S_OK;
}

// Reads one page by position. An offset past the end gives an empty list and S_OK, and the id in
// the ordering keeps entries with equal names from changing places between pages.
HRESULT MailSystem::ReadAddressEntries(size_t offset, size_t n, std::vector<AddressEntry>* entries) {
  std::lock_guard lock(mutex_);
  entries->clear();
  static const std::string sql = std::string(kAddressColumns) + "ORDER BY sort_key, id LIMIT ?1 OFFSET ?2";
  Statement st(this, sql.c_str());
  if (!st) return E_FAIL;
  st.Int(1, static_cast<std::int64_t>(n)).Int(2, static_cast<std::int64_t>(offset));
  return ReadAddressRows(st, entries);
}

// Reads the next page by value instead of position, so entries added or removed before that point
// do not shift it. The pair is compared as a whole: after ("lee", 7) come ("lee", 9) and ("li",
// 2), but not ("lee", 5). Only the sort_key and id of the given entry are used, so it need not
// exist any more.
HRESULT MailSystem::ReadAddressEntriesAfter(const AddressEntry& after, size_t n, std::vector<AddressEntry>* entries) {
  std::lock_guard lock(mutex_);
  entries->clear();
  static const std::string sql =
      std::string(kAddressColumns) + "WHERE (sort_key, id) > (?1, ?2) ORDER BY sort_key, id LIMIT ?3";
  Statement st(this, sql.c_str());
  if (!st) return E_FAIL;
  st.Text(1, after.sort_key).Int(2, after.id).Int(3, static_cast<std::int64_t>(n));
  return ReadAddressRows(st, entries);
}

// Runs one query per id and sorts afterwards, because the ids arrive in key order or no set order.
// An id without a row adds nothing. The sort covers the whole list, including whatever the caller
// had in it before.
HRESULT MailSystem::AddressEntriesById(std::vector<std::int64_t> ids, std::vector<AddressEntry>* entries) {
  static const std::string sql = std::string(kAddressColumns) + "WHERE id = ?1";
  for (auto id : ids) {
    Statement st(this, sql.c_str());
    if (!st) return E_FAIL;
    st.Int(1, id);
    if (HRESULT hr = ReadAddressRows(st, entries); FAILED(hr)) return hr;
  }
  std::sort(entries->begin(), entries->end(), Before);
  return S_OK;
}

// Finds entries by the start of any key. DISTINCT makes the limit count entries, not keys: "an"
// matches both "ann" and "ann lee" of one entry, which counts once.
HRESULT MailSystem::FindAddressEntries(std::u16string_view text, ULONG limit, std::vector<AddressEntry>* entries) {
  std::lock_guard lock(mutex_);
  entries->clear();
  // Every key that starts with the folded text lies between it and the text followed by
  // the highest code point.
  Statement st(this,
               "SELECT DISTINCT entry FROM anr_keys WHERE key >= ?1 AND key < ?1 || char(1114111) LIMIT ?2");
  if (!st) return E_FAIL;
  // Asks for one row more than allowed, to tell a full result from one that is too big: with a
  // limit of 50, a 51st id means too many. Widening before the addition keeps the largest ULONG
  // from wrapping to 0.
  st.Text(1, Fold(text)).Int(2, static_cast<std::int64_t>(limit) + 1);
  std::vector<std::int64_t> ids;
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) ids.push_back(st.ColInt(0));
  if (HRESULT hr = Check(rc, "resolve names"); FAILED(hr)) return hr;
  if (ids.size() > limit) return MAPI_E_TABLE_TOO_BIG;
  return AddressEntriesById(std::move(ids), entries);
}

// Tries three steps and stops at the first that finds something: the legacy DN, then a whole
// display name, address or alias, then the start of any key. A full match thus wins over longer
// names that merely begin with the same text. The limit applies to the last step only.
HRESULT MailSystem::ResolveAddress(std::u16string_view text, ULONG limit, std::vector<AddressEntry>* entries) {
  entries->clear();
  {
    std::lock_guard lock(mutex_);
    static const std::string by_dn = std::string(kAddressColumns) + "WHERE legacy_dn = ?1";
    Statement st(this, by_dn.c_str());
    if (!st) return E_FAIL;
    st.Text(1, text);
    if (HRESULT hr = ReadAddressRows(st, entries); FAILED(hr)) return hr;
    if (!entries->empty()) return S_OK;
    // No DISTINCT is needed, as the primary key allows a given key once per entry.
    Statement exact(this, "SELECT entry FROM anr_keys WHERE key = ?1");
    if (!exact) return E_FAIL;
    exact.Text(1, Fold(text));
    std::vector<std::int64_t> ids;
    int rc;
    while ((rc = exact.Step()) == SQLITE_ROW) ids.push_back(exact.ColInt(0));
    if (HRESULT hr = Check(rc, "resolve names"); FAILED(hr)) return hr;
    std::vector<AddressEntry> candidates;
    if (HRESULT hr = AddressEntriesById(std::move(ids), &candidates); FAILED(hr)) return hr;
    // A key may be a single word of a name, so hits are kept only if the text equals a whole
    // field. For "Smith", an entry named "Ann Smith" is dropped here and left to the prefix
    // search, while one with the alias "smith" is kept.
    for (auto& c : candidates) {
      if (EqualsIgnoreCase(c.display_name, text) || EqualsIgnoreCase(c.smtp_address, text) ||
          EqualsIgnoreCase(c.alias, text))
        entries->push_back(std::move(c));
    }
    if (!entries->empty()) return S_OK;
  }
  // FindAddressEntries locks mutex_ itself, so the block above has given it up by now.
  return FindAddressEntries(text, limit, entries);
}

HRESULT MailSystem::FindAddressEntry(std::u16string_view legacy_dn, AddressEntry* entry) {
  std::lock_guard lock(mutex_);
  static const std::string sql = std::string(kAddressColumns) + "WHERE legacy_dn = ?1";
  Statement st(this, sql.c_str());
  if (!st) return E_FAIL;
  st.Text(1, legacy_dn);
  std::vector<AddressEntry> found;
  if (HRESULT hr = ReadAddressRows(st, &found); FAILED(hr)) return hr;
  // The legacy DN is unique, so there is at most one row. The output entry is left untouched on
  // any failure.
  if (found.empty()) return MAPI_E_NOT_FOUND;
  *entry = std::move(found[0]);
  return S_OK;
}

ULONG MailSystem::AnrLimit() {
  std::string v;
  if (FAILED(GetSetting("anr.limit", &v))) return kDefaultAnrLimit;
  char* end = nullptr;
  unsigned long n = std::strtoul(v.c_str(), &end, 10);
  // Anything but a whole decimal number from 1 to 0x7FFFFFFF gives the default: "50x" leaves end
  // on the x, and a number too large for strtoul comes back as its maximum, which is over the
  // bound.
  if (v.empty() || *end || n == 0 || n > 0x7FFFFFFF) return kDefaultAnrLimit;
  return static_cast<ULONG>(n);
}

// Permissions.

HRESULT MailSystem::ListPermissions(const StoreRecord& store, std::uint64_t folder,
                                    std::vector<Permission>* permissions) {
  std::lock_guard lock(mutex_);
  permissions->clear();
  // Changing the rights of a member updates its row in place and keeps the rowid, so the member
  // keeps its position in the list.
  Statement st(this, "SELECT member, rights FROM permissions WHERE store_id = ?1 AND folder = ?2 ORDER BY rowid");
  if (!st) return E_FAIL;
  st.Int(1, store.id).Int(2, static_cast<std::int64_t>(folder));
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) permissions->push_back({st.ColText(0), static_cast<ULONG>(st.ColInt(1))});
  return Check(rc, "read permissions");
}

// Adds the member or replaces its rights. Rights of 0 are stored as a row of their own, which
// differs from removing the member: GetFolderRights then returns 0 and does not fall back to the
// Default entry.
HRESULT MailSystem::SetPermission(const StoreRecord& store, std::uint64_t folder, std::u16string_view member,
                                  ULONG rights) {
  std::lock_guard lock(mutex_);
  if (member.empty()) return MAPI_E_INVALID_PARAMETER;
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  // The folder column has no foreign key, so this query is what keeps permissions from being
  // stored for a folder that does not exist.
  Statement f(this, "SELECT 1 FROM folders WHERE store_id = ?1 AND counter = ?2");
  if (!f) return E_FAIL;
  int rc = f.Int(1, store.id).Int(2, static_cast<std::int64_t>(folder)).Step();
  if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
  if (rc != SQLITE_ROW) return Check(rc, "find folder");
  Statement st(this,
               "INSERT INTO permissions(store_id, folder, member, rights) VALUES(?1, ?2, ?3, ?4)"
               " ON CONFLICT(store_id, folder, member) DO UPDATE SET rights = ?4");
  if (!st) return E_FAIL;
  rc = st.Int(1, store.id).Int(2, static_cast<std::int64_t>(folder)).Text(3, member).Int(4, rights).Step();
  if (HRESULT hr = Check(rc, "set permission"); FAILED(hr)) return hr;
  return tx.Commit();
}

HRESULT MailSystem::RemovePermission(const StoreRecord& store, std::uint64_t folder, std::u16string_view member) {
  std::lock_guard lock(mutex_);
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  Statement st(this, "DELETE FROM permissions WHERE store_id = ?1 AND folder = ?2 AND member = ?3");
  if (!st) return E_FAIL;
  int rc = st.Int(1, store.id).Int(2, static_cast<std::int64_t>(folder)).Text(3, member).Step();
  if (HRESULT hr = Check(rc, "remove permission"); FAILED(hr)) return hr;
  // The count belongs to the latest change on the connection, so it has to be read before another
  // statement writes. Zero means the member had no entry.
  if (sqlite3_changes(db_) == 0) return MAPI_E_NOT_FOUND;
  return tx.Commit();
}

HRESULT MailSystem::GetFolderRights(const StoreRecord& store, std::uint64_t folder, std::u16string_view member_dn,
                                    ULONG* rights) {
  if (!rights) return MAPI_E_INVALID_PARAMETER;
  *rights = 0;
  FolderRecord f;
  // Tells a folder that does not exist, which is an error, from one without a matching entry,
  // which succeeds with rights of 0.
  if (HRESULT hr = GetFolder(store, folder, &f); FAILED(hr)) return hr;
  std::lock_guard lock(mutex_);
  // The comparison in ORDER BY is 0 for the member's own row and 1 for Default, so the own row
  // comes first and the single Step takes it. With a member row of 1 and a Default row of 3 the
  // result is 1: the two are not combined.
  Statement st(this,
               "SELECT rights FROM permissions WHERE store_id = ?1 AND folder = ?2 AND member IN (?3, 'Default')"
               " ORDER BY member = 'Default' COLLATE NOCASE");
  if (!st) return E_FAIL;
  int rc = st.Int(1, store.id).Int(2, static_cast<std::int64_t>(folder)).Text(3, member_dn).Step();
  if (rc == SQLITE_ROW) {
    *rights = static_cast<ULONG>(st.ColInt(0));
    return S_OK;
  }
  return Check(rc, "read rights");
}

// Settings.

HRESULT MailSystem::GetSetting(std::string_view key, std::string* value) {
  std::lock_guard lock(mutex_);
  Statement st(this, "SELECT value FROM settings WHERE key = ?1");
  if (!st) return E_FAIL;
  int rc = st.Text(1, WideText(key)).Step();
  if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
  if (rc != SQLITE_ROW) return Check(rc, "read setting");
  // The value is copied with its length, so it may contain zero bytes. It is left untouched if the
  // key is missing or the read fails.
  auto b = st.ColBlob(0);
  value->assign(reinterpret_cast<const char*>(b.data()), b.size());
  return S_OK;
}

HRESULT MailSystem::SetSetting(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  Statement st(this, "INSERT INTO settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2");
  if (!st) return E_FAIL;
  std::span<const BYTE> bytes(reinterpret_cast<const BYTE*>(value.data()), value.size());
  if (HRESULT hr = Check(st.Text(1, WideText(key)).Blob(2, bytes).Step(), "write setting"); FAILED(hr)) return hr;
  return tx.Commit();
}

// Deleting a key that is not there succeeds, unlike RemovePermission, which reports it.
HRESULT MailSystem::DeleteSetting(std::string_view key) {
  std::lock_guard lock(mutex_);
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  Statement st(this, "DELETE FROM settings WHERE key = ?1");
  if (!st) return E_FAIL;
  if (HRESULT hr = Check(st.Text(1, WideText(key)).Step(), "delete setting"); FAILED(hr)) return hr;
  return tx.Commit();
}

}  // namespace mapi
