/*
 * Stores servers, mailboxes, a public store, folders, messages and named properties in one SQLite
 * file. Create and Open both run OpenFile; Create then writes the schema, while Open may upgrade
 * an older file. Operations take mutex_, write inside a Transaction and turn SQLite results into
 * HRESULTs through Check; returning without Commit rolls back. As these methods call one another,
 * mutex_ must be recursive and transactions must nest. Folder lookups use a Snapshot cached per
 * store. Folders and messages are addressed by a counter drawn from their store, not by row id.
 */
#include "platform/mapi/mail_system.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

#include "common/log_hook.h"
#include "platform/mapi/mail_system_sql.h"

namespace mapi {
namespace {

constexpr const char* kFormat = "quillet-mailsys";
// Written to the meta table by CreateSchema and Upgrade. OpenFile upgrades a file with a lower
// number and refuses one with a higher number, so a change to the tables needs a new number here
// and a matching step in Upgrade.
constexpr int kVersion = 2;  // 2: address list, permissions, settings

// Time in 100-nanosecond ticks since 1601, the FILETIME scale. The constant is the distance from
// 1601 to 1970: 134774 days * 86400 seconds * 10,000,000 ticks. The clock is taken to count from
// 1970.
std::int64_t NowFileTime(vex::Clock& clock) {
  using namespace std::chrono;
  auto ticks = duration_cast<nanoseconds>(clock.Now().time_since_epoch()).count() / 100;
  return ticks + 116444736000000000LL;
}

// Sixteen random bytes drawn four at a time, then marked as a version 4 UUID: the high half of
// byte 6 becomes 4 and the top two bits of byte 8 become 10. A byte 6 of 0x3C turns into 0x4C, a
// byte 8 of 0xC5 into 0x85.
StoreGuid NewGuid() {
  std::random_device rd;
  StoreGuid g;
  for (size_t i = 0; i < g.size(); i += 4) {
    std::uint32_t v = rd();
    std::memcpy(g.data() + i, &v, 4);
  }
  g[6] = static_cast<BYTE>((g[6] & 0x0F) | 0x40);
  g[8] = static_cast<BYTE>((g[8] & 0x3F) | 0x80);
  return g;
}

std::u16string Widen(const std::string& s) { return WideText(s); }

// The pointer returned points into `keep`, which the caller owns. It is good only until `keep` is
// changed or destroyed, so two paths in one log call need two buffers.
const char16_t* Path16(const std::string& p, std::u16string& keep) {
  keep = Widen(p);
  return keep.c_str();
}

// LoadStore reads these columns by position, so the order here and the indexes there must change
// together. The text ends in a blank because callers append their WHERE clause directly. The join
// supplies the server's DN, which the stores table holds only as server_id.
const char* const kStoreColumns =
    "SELECT s.id, s.guid, s.is_public, s.legacy_dn, v.dn, s.display_name, s.smtp, s.alias, s.root"
    " FROM stores s JOIN servers v ON v.id = s.server_id ";

}  // namespace

// One store's folder tree as read at a single point, with message counts filled in. It is current
// only while both numbers still match: data_version moves when another connection commits, but not
// for commits on this connection, so generation is compared as well. `children` maps a parent's
// counter to its children in row order; a folder without children has no entry.
struct MailSystem::Snapshot {
  std::int64_t data_version = -1;
  std::uint64_t generation = 0;
  std::unordered_map<std::uint64_t, FolderRecord> folders;
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> children;
};

namespace {
// Atomic, so that one thread may set the hook while another reads it.
std::atomic<void (*)()> g_before_commit{nullptr};
}  // namespace

void (*MailSystem::BeforeCommitHook())() { return g_before_commit.load(); }
void MailSystem::SetBeforeCommitHookForTesting(void (*hook)()) { g_before_commit.store(hook); }

MailSystem::MailSystem(std::string path, vex::Clock& clock) : path_(std::move(path)), clock_(clock) {}

// The cached statements go first: sqlite3_close_v2 would otherwise leave the connection alive
// until the last of them is finalized.
MailSystem::~MailSystem() {
  for (auto& [sql, st] : statements_) sqlite3_finalize(st);
  if (db_) sqlite3_close_v2(db_);
}

// Maps a SQLite result to an HRESULT and logs failures. ROW and DONE both count as success, so a
// caller that must tell "found" from "not found" has to look at rc before passing it here. A read
// loop ends on DONE, which lets it finish with a plain `return Check(rc, ...)`.
HRESULT MailSystem::Check(int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return S_OK;
  HRESULT hr;
  // Extended result codes are switched on in OpenFile, and their low byte is the primary code.
  // SQLITE_BUSY_SNAPSHOT, for instance, is 517 = 2 * 256 + 5, and 517 & 0xFF gives 5, SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      hr = MAPI_E_BUSY;
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      hr = MAPI_E_CORRUPT_STORE;
      break;
    case SQLITE_FULL:
      hr = MAPI_E_NOT_ENOUGH_DISK;
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      hr = MAPI_E_NO_ACCESS;
      break;
    case SQLITE_CONSTRAINT:
      hr = MAPI_E_COLLISION;
      break;
    case SQLITE_NOMEM:
      hr = MAPI_E_NOT_ENOUGH_MEMORY;
      break;
    default:
      hr = MAPI_E_DISK_ERROR;
      break;
  }
  std::u16string p16 = Widen(path_), w16 = Widen(what), m16 = Widen(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
  vex::CommonLog(2, u"MailSystem - %s failed on '%s': %s (%d), result=0x%08x.", w16.c_str(), p16.c_str(), m16.c_str(),
                 rc, static_cast<unsigned>(hr));
  // A failure inside a transaction is remembered even if the calling code drops the result and
  // goes on.
  if (tx_depth_ > 0) tx_failed_ = true;
  return hr;
}

// Compiles each SQL text once and keeps the statement in statements_, which owns it until the
// destructor; callers must not finalize it. Returns null when compiling fails, with the failure
// already logged by Check. A failed text is not cached, so the next call tries again.
sqlite3_stmt* MailSystem::Prepare(const char* sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) {
    Check(rc, "prepare");
    return nullptr;
  }
  statements_.emplace(sql, st);
  return st;
}

HRESULT MailSystem::Exec(const char* sql) { return Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), sql); }

// Makes a new file and leaves nothing behind on failure. The file is claimed empty through open(),
// then handed to SQLite by path; SQLite accepts a file of length zero as a new database. `out` is
// set only once the schema is committed.
HRESULT MailSystem::Create(const std::string& path, std::shared_ptr<MailSystem>* out, vex::Clock& clock) {
  out->reset();
  // O_EXCL: an existing file, whatever it holds, is never touched.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) {
    std::u16string keep;
    if (errno == EEXIST) {
      vex::CommonLog(2, u"MailSystem::Create - '%s' already exists; it is left as it is.", Path16(path, keep));
      return MAPI_E_COLLISION;
    }
    vex::CommonLog(2, u"MailSystem::Create - cannot create '%s' (errno %d).", Path16(path, keep), errno);
    return MAPI_E_NO_ACCESS;
  }
  ::close(fd);
  std::shared_ptr<MailSystem> ms(new MailSystem(path, clock));
  HRESULT hr = ms->OpenFile(true);
  if (SUCCEEDED(hr)) hr = ms->CreateSchema();
  if (FAILED(hr)) {
    // The connection is closed before the file is unlinked, so SQLite no longer has it open when
    // it disappears.
    ms.reset();
    ::unlink(path.c_str());
    return hr;
  }
  *out = std::move(ms);
  return S_OK;
}

// Checks from the outside in: the path exists, is a regular file, can be read and written, and
// begins as a SQLite database. Only then does OpenFile let SQLite at it. `out` stays empty unless
// all of this succeeds.
HRESULT MailSystem::Open(const std::string& path, std::shared_ptr<MailSystem>* out, vex::Clock& clock) {
  out->reset();
  std::u16string keep;
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    vex::CommonLog(2, u"MailSystem::Open - mail system file '%s' not found (errno %d).", Path16(path, keep), errno);
    return errno == EACCES ? MAPI_E_NO_ACCESS : MAPI_E_NOT_FOUND;
  }
  if (!S_ISREG(sb.st_mode)) {
    vex::CommonLog(2, u"MailSystem::Open - '%s' is not a file.", Path16(path, keep));
    return MAPI_E_CORRUPT_STORE;
  }
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    vex::CommonLog(2, u"MailSystem::Open - no read and write access to '%s'.", Path16(path, keep));
    return MAPI_E_NO_ACCESS;
  }
  // The header is checked before SQLite sees the file, so that nothing is ever written
  // to a file that is not a database.
  {
    char header[16] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? ::read(fd, header, sizeof header) : -1;
    if (fd >= 0) ::close(fd);
    // The comparison covers 16 bytes: the 15 characters of the literal and its terminating zero,
    // which is part of the SQLite header. An empty or shorter file fails on the count read.
    if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0) {
      vex::CommonLog(2, u"MailSystem::Open - '%s' is not a mail system file; it is left untouched.",
                     Path16(path, keep));
      return MAPI_E_CORRUPT_STORE;
    }
  }
  std::shared_ptr<MailSystem> ms(new MailSystem(path, clock));
  HRESULT hr = ms->OpenFile(false);
  if (FAILED(hr)) return hr;
  *out = std::move(ms);
  return S_OK;
}

// Opens the connection for both Create and Open. With `create` set, the format check is skipped,
// since CreateSchema has yet to write the meta table. SQLITE_OPEN_CREATE is not given, so the file
// must exist already. On failure db_ may still hold a handle, which the destructor closes.
HRESULT MailSystem::OpenFile(bool create) {
  std::lock_guard lock(mutex_);
  int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) return Check(rc, "open");
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  std::u16string keep;
  int file_version = kVersion;
  if (!create) {
    // Read-only checks first: the format marker and version.
    sqlite3_stmt* st = nullptr;
    // Prepared directly instead of through Prepare, so a foreign database is reported below as an
    // unfit file. A database without a meta table already fails here, and rc carries that to the
    // test after the loop.
    rc = sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE key = ?1", -1, &st, nullptr);
    std::string format, version;
    if (rc == SQLITE_OK) {
      for (const char* key : {"format", "version"}) {
        sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
        int s = sqlite3_step(st);
        if (s == SQLITE_ROW) {
          const char* v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
          (std::strcmp(key, "format") == 0 ? format : version) = v ? v : "";
        } else if (s != SQLITE_DONE) {
          rc = s;
        }
        sqlite3_reset(st);
      }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK || format != kFormat) {
      std::u16string why = Widen(rc != SQLITE_OK ? sqlite3_errmsg(db_) : "no mail system format marker");
      vex::CommonLog(2, u"MailSystem::Open - '%s' is not an intact mail system file (%s); it is left untouched.",
                     Path16(path_, keep), why.c_str());
      // A busy file is reported as such, because it may be intact and open normally on a later
      // try.
      return (rc & 0xFF) == SQLITE_BUSY ? MAPI_E_BUSY : MAPI_E_CORRUPT_STORE;
    }
    // A missing version reads as 0 and so takes the upgrade path, where Upgrade finds no row and
    // returns MAPI_E_CORRUPT_STORE.
    file_version = std::atoi(version.c_str());
    if (file_version > kVersion) {
      vex::CommonLog(2, u"MailSystem::Open - '%s' has format version %d; this program reads up to %d.",
                     Path16(path_, keep), std::atoi(version.c_str()), kVersion);
      return MAPI_E_VERSION;
    }
  }
  // These come after the format checks because switching to WAL writes to the file. The journal
  // mode persists in the file, but `synchronous` belongs to the connection and must be set at
  // every open; FULL makes each commit sync the log.
  HRESULT hr = Exec("PRAGMA journal_mode=WAL");
  if (SUCCEEDED(hr)) hr = Exec("PRAGMA synchronous=FULL");
  if (SUCCEEDED(hr) && file_version < kVersion) hr = Upgrade(file_version);
  return hr;
}

// Brings a file of an earlier version up to this one in one transaction (a version-1
// file gains the address list, with its mailboxes, permissions and settings).
HRESULT MailSystem::Upgrade(int) {
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  // The version is read again inside the transaction, since another process may have upgraded the
  // file after OpenFile looked. In that case there is nothing left to do and the transaction is
  // simply committed.
  Statement v(this, "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'version'");
  if (!v) return E_FAIL;
  int rc = v.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? MAPI_E_CORRUPT_STORE : Check(rc, "read version");
  std::int64_t version = v.ColInt(0);
  if (version >= kVersion) return tx.Commit();
  HRESULT hr = CreateDirectorySchema();
  if (FAILED(hr)) return hr;
  std::vector<StoreRecord> boxes;
  {
    // The mailboxes are collected first and the statement is closed by the end of the block, so
    // the inserts below do not run in the middle of this read.
    static const std::string sql = std::string(kStoreColumns) + "WHERE s.is_public = 0 ORDER BY s.id";
    Statement st(this, sql.c_str());
    if (!st) return E_FAIL;
    while ((rc = st.Step()) == SQLITE_ROW) {
      StoreRecord r;
      if (FAILED(hr = LoadStore(st.get(), &r))) return hr;
      boxes.push_back(std::move(r));
    }
    if (FAILED(hr = Check(rc, "list mailboxes"))) return hr;
  }
  for (const auto& b : boxes) {
    AddressEntry e;
    e.kind = AddressKind::kMailbox;
    e.legacy_dn = b.legacy_dn;
    e.display_name = b.display_name;
    e.smtp_address = b.smtp_address;
    e.alias = b.alias;
    // Built the same way as in CreateMailbox, so that upgraded and new mailboxes get address
    // entries of one form.
    e.home_mdb = b.server_dn + u"/cn=Microsoft Private MDB";
    if (FAILED(hr = InsertAddressEntry(e))) return hr;
  }
  // The new version number is written in the same transaction as the tables and entries, so a file
  // never claims version 2 without them.
  Statement up(this, "UPDATE meta SET value = ?1 WHERE key = 'version'");
  if (!up) return E_FAIL;
  if (FAILED(hr = Check(up.Text(1, Widen(std::to_string(kVersion))).Step(), "write version"))) return hr;
  std::u16string keep;
  vex::CommonLog(4, u"MailSystem::Open - '%s' brought from format version %d to %d.", Path16(path_, keep),
                 static_cast<int>(version), kVersion);
  return tx.Commit();
}

// Writes the tables, the directory schema and the format marker in one transaction. SQLite can
// roll back CREATE TABLE, so either everything is there or nothing is, and Open never accepts a
// half-made file.
HRESULT MailSystem::CreateSchema() {
  std::lock_guard lock(mutex_);
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  // Folder and message rows refer to each other by counter, unique within a store: folders.parent,
  // messages.folder, receive_folders.folder and stores.root all hold counters, not row ids. NOCASE
  // on the DNs and on the receive folder's message class makes comparisons ignore the case of
  // ASCII letters. The index stores_dn keeps a DN unique among mailboxes and, separately, among
  // public stores.
  static const char* const kSchema[] = {
      "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
      "CREATE TABLE servers(id INTEGER PRIMARY KEY, dn TEXT NOT NULL UNIQUE COLLATE NOCASE, name TEXT NOT NULL)",
      ("CREATE TABLE stores(id INTEGER PRIMARY KEY, guid BLOB NOT NULL UNIQUE, is_public INTEGER NOT NULL,"
      " server_id INTEGER NOT NULL REFERENCES servers(id), legacy_dn TEXT NOT NULL COLLATE NOCASE,"
      " display_name TEXT NOT NULL, smtp TEXT NOT NULL, alias TEXT NOT NULL, root INTEGER NOT NULL DEFAULT 0,"
      " next_counter INTEGER NOT NULL)"),
      "CREATE UNIQUE INDEX stores_dn ON stores(is_public, legacy_dn)",
      ("CREATE TABLE folders(id INTEGER PRIMARY KEY, store_id INTEGER NOT NULL REFERENCES stores(id),"
      " counter INTEGER NOT NULL, parent INTEGER NOT NULL, display_name TEXT NOT NULL,"
      " container_class TEXT NOT NULL, hidden INTEGER NOT NULL, role INTEGER NOT NULL, props BLOB NOT NULL,"
      " created INTEGER NOT NULL, modified INTEGER NOT NULL, UNIQUE(store_id, counter))"),
      "CREATE INDEX folders_parent ON folders(store_id, parent)",
      ("CREATE TABLE messages(id INTEGER PRIMARY KEY, store_id INTEGER NOT NULL REFERENCES stores(id),"
      " counter INTEGER NOT NULL, folder INTEGER NOT NULL, associated INTEGER NOT NULL,"
      " message_class TEXT NOT NULL, props BLOB NOT NULL, created INTEGER NOT NULL, modified INTEGER NOT NULL,"
      " UNIQUE(store_id, counter))"),
      "CREATE INDEX messages_folder ON messages(store_id, folder, associated)",
      ("CREATE TABLE named_props(store_id INTEGER NOT NULL REFERENCES stores(id), prop_id INTEGER NOT NULL,"
      " guid BLOB NOT NULL, kind INTEGER NOT NULL, lid INTEGER NOT NULL, name BLOB NOT NULL,"
      " PRIMARY KEY(store_id, prop_id), UNIQUE(store_id, guid, kind, lid, name))"),
      ("CREATE TABLE receive_folders(store_id INTEGER NOT NULL REFERENCES stores(id),"
      " message_class TEXT NOT NULL COLLATE NOCASE, folder INTEGER NOT NULL, PRIMARY KEY(store_id, message_class))"),
  };
  for (const char* sql : kSchema) {
    if (HRESULT hr = Exec(sql); FAILED(hr)) return hr;
  }
  if (HRESULT hr = CreateDirectorySchema(); FAILED(hr)) return hr;
  // Without the "format" row OpenFile refuses the file.
  for (auto [k, v] : {std::pair<const char*, std::string>{"format", kFormat}, {"version", std::to_string(kVersion)}}) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO meta(key, value) VALUES(?1, ?2)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, k, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, v.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (HRESULT hr = Check(rc, "write format marker"); FAILED(hr)) return hr;
  }
  return tx.Commit();
}

// Runs several operations as one unit. `work` is called with mutex_ held and may call other
// methods of this object; their own transactions nest within this one. A failure code from `work`
// undoes everything done so far, so it must pass on the failures it meets.
HRESULT MailSystem::RunInTransaction(const std::function<HRESULT()>& work) {
  std::lock_guard lock(mutex_);
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  HRESULT hr = work();
  if (FAILED(hr)) return hr;  // the transaction rolls back
  return tx.Commit();
}

// Servers and stores.

HRESULT MailSystem::AddServer(const Server& server) {
  std::lock_guard lock(mutex_);
  if (server.dn.empty()) return MAPI_E_INVALID_PARAMETER;
  Transaction tx(this);
  // An existing DN, compared without regard to ASCII case, keeps its row, id and spelling and only
  // gets the new name; stores that refer to it by server_id are unaffected.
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


// Fills a record from the current row of a query built on kStoreColumns. A GUID that is not
// exactly 16 bytes is treated as damage, which also keeps the copy below within bounds.
HRESULT MailSystem::LoadStore(sqlite3_stmt* raw, StoreRecord* store) {
  auto blob = static_cast<const BYTE*>(sqlite3_column_blob(raw, 1));
  if (sqlite3_column_bytes(raw, 1) != 16 || !blob) return MAPI_E_CORRUPT_STORE;
  store->id = sqlite3_column_int64(raw, 0);
  std::memcpy(store->guid.data(), blob, 16);
  store->is_public = sqlite3_column_int(raw, 2) != 0;
  // The text is fetched before its length, because sqlite3_column_text16 may convert the value to
  // UTF-16 and only then is the byte count right. The count is halved to get characters. NULL
  // becomes an empty string.
  auto text = [&](int i) {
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

// The DN matches without regard to ASCII case, through the collation of the legacy_dn column.
// Public stores are left out even if one has the same DN. No match is an ordinary MAPI_E_NOT_FOUND
// and is not logged.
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

// Mailboxes in the order they were created. A damaged row ends the listing with an error, and
// `stores` then holds the rows read before it.
HRESULT MailSystem::ListMailboxes(std::vector<StoreRecord>* stores) {
  std::lock_guard lock(mutex_);
  stores->clear();
  static const std::string sql = std::string(kStoreColumns) + "WHERE s.is_public = 0 ORDER BY s.id";
  Statement st(this, sql.c_str());
  if (!st) return E_FAIL;
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    StoreRecord r;
    if (HRESULT hr = LoadStore(st.get(), &r); FAILED(hr)) return hr;
    stores->push_back(std::move(r));
  }
  return Check(rc, "list mailboxes");
}

// Takes the next number of a store, shared by its folders and messages. RETURNING sees the updated
// row, hence the - 1: a new store has next_counter 1, so the first call leaves 2 and yields 1.
// Zero is never handed out, and other methods use it to mean "none" or "new". Call it in the same
// transaction as the insert, so that a rollback returns the number too.
HRESULT MailSystem::NextCounter(std::int64_t store_id, std::uint64_t* counter) {
  Statement st(this, "UPDATE stores SET next_counter = next_counter + 1 WHERE id = ?1 RETURNING next_counter - 1");
  if (!st) return E_FAIL;
  int rc = st.Int(1, store_id).Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? MAPI_E_NOT_FOUND : Check(rc, "allocate counter");
  *counter = static_cast<std::uint64_t>(st.ColInt(0));
  // Counters must fit in 48 bits.
  if (*counter >= (1ULL << 48)) return MAPI_E_NOT_ENOUGH_RESOURCES;
  return S_OK;
}

// Adds a folder row and returns its new counter. The parent is not checked here: CreateFolder
// looks it up beforehand, and the default trees pass counters they have just received. The caller
// must hold mutex_ and have a transaction open. Parameter 9 is used twice, so created and modified
// start out equal.
HRESULT MailSystem::InsertFolder(const StoreRecord& store, std::uint64_t parent, std::u16string_view name,
                                 std::u16string_view container_class, FolderRole role, bool hidden,
                                 const PropList& props, std::uint64_t* counter) {
  if (HRESULT hr = NextCounter(store.id, counter); FAILED(hr)) return hr;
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

// Inserts the bare store row and fills `store` from the spec. The root column keeps its default of
// 0 until CreateDefaultFolders or CreatePublicFolders has made the root folder, so this must run
// in the same transaction as one of them. The server has to be registered already; an unknown one
// gives MAPI_E_NOT_FOUND.
HRESULT MailSystem::MakeStore(bool is_public, const MailboxSpec& spec, StoreRecord* store) {
  Statement srv(this, "SELECT id FROM servers WHERE dn = ?1");
  if (!srv) return E_FAIL;
  int rc = srv.Text(1, spec.server_dn).Step();
  if (rc == SQLITE_DONE) {
    std::u16string dn = spec.server_dn;
    vex::CommonLog(2, u"MailSystem - unknown server '%s'.", dn.c_str());
    return MAPI_E_NOT_FOUND;
  }
  if (rc != SQLITE_ROW) return Check(rc, "find server");
  std::int64_t server_id = srv.ColInt(0);
  StoreGuid guid = NewGuid();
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

// Builds the folder tree of a new mailbox. In a fresh store the counters follow the order of the
// table: root 1, Top of Information Store 2, Inbox 6, Sync Issues 17, and Conflicts 18 with parent
// 17. The roles stored with the folders are what GetRoles reports and what stops DeleteFolder from
// removing them.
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
    // A parent must stand before its children in the table, as `ipm` and `sync` are filled in only
    // when their own rows have been inserted. Moving Inbox above the subtree row would give it
    // parent 0.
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
  Statement st(this, "UPDATE stores SET root = ?2 WHERE id = ?1");
  if (!st) return E_FAIL;
  if (FAILED(hr = Check(st.Int(1, store->id).Int(2, static_cast<std::int64_t>(root)).Step(), "set root"))) return hr;
  // All of these classes lead to the Inbox at first. GetReceiveFolder picks the longest entry that
  // matches, so a more specific class can be added later without touching these rows.
  for (const char16_t* cls : {u"", u"IPM", u"REPORT.IPM"}) {
    if (FAILED(hr = SetReceiveFolder(*store, cls, inbox))) return hr;
  }
  return S_OK;
}

// The smaller tree of a public store: root 1, the visible subtree 2 and the hidden NON_IPM_SUBTREE
// 3. The counters of the two subtrees are not needed afterwards, so both go into `c`. No receive
// folders are set up here.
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

// Creates the store row, the default folders and the address list entry in one transaction, so a
// mailbox never exists without its entry. `store` may be null and is written only after the
// commit.
HRESULT MailSystem::CreateMailbox(const MailboxSpec& spec, StoreRecord* store) {
  std::lock_guard lock(mutex_);
  if (spec.legacy_dn.empty()) return MAPI_E_INVALID_PARAMETER;
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  StoreRecord existing;
  // Looking first gives a plain MAPI_E_COLLISION for a DN in use; otherwise the unique index would
  // report it from inside MakeStore as a logged database error.
  Statement dup(this, "SELECT 1 FROM stores WHERE is_public = 0 AND legacy_dn = ?1");
  if (!dup) return E_FAIL;
  int rc = dup.Text(1, spec.legacy_dn).Step();
  if (rc == SQLITE_ROW) return MAPI_E_COLLISION;
  if (rc != SQLITE_DONE) return Check(rc, "find mailbox");
  StoreRecord r;
  HRESULT hr = MakeStore(false, spec, &r);
  if (SUCCEEDED(hr)) hr = CreateDefaultFolders(&r);
  if (SUCCEEDED(hr)) {
    AddressEntry e;
    e.kind = AddressKind::kMailbox;
    e.legacy_dn = spec.legacy_dn;
    e.display_name = spec.display_name;
    e.smtp_address = spec.smtp_address;
    e.alias = spec.alias;
    e.home_mdb = spec.server_dn + u"/cn=Microsoft Private MDB";
    hr = InsertAddressEntry(e);
  }
  if (FAILED(hr)) return hr;
  if (FAILED(hr = tx.Commit())) return hr;
  if (store) *store = r;
  return S_OK;
}

// Returns the public store, creating it when there is none. An existing one is returned as it is,
// even if it belongs to a server other than `server_dn`.
HRESULT MailSystem::CreatePublicStore(std::u16string_view server_dn, StoreRecord* store) {
  std::lock_guard lock(mutex_);
  StoreRecord existing;
  HRESULT hr = FindPublicStore(&existing);
  if (SUCCEEDED(hr)) {
    if (store) *store = existing;
    return S_OK;
  }
  // Only "not found" leads to creation; any other failure says nothing about whether a store
  // exists.
  if (hr != MAPI_E_NOT_FOUND) return hr;
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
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

// Sets or replaces the folder for one message class; the class matches an existing row without
// regard to ASCII case. The folder's existence is not checked. CreateDefaultFolders calls this
// with its own transaction open.
HRESULT MailSystem::SetReceiveFolder(const StoreRecord& store, std::u16string_view message_class,
                                     std::uint64_t folder) {
  std::lock_guard lock(mutex_);
  Transaction tx(this);
  Statement st(this,
               "INSERT INTO receive_folders(store_id, message_class, folder) VALUES(?1, ?2, ?3)"
               " ON CONFLICT(store_id, message_class) DO UPDATE SET folder = ?3");
  if (!st) return E_FAIL;
  HRESULT hr = Check(st.Int(1, store.id).Text(2, message_class).Int(3, static_cast<std::int64_t>(folder)).Step(),
                     "set receive folder");
  if (FAILED(hr)) return hr;
  return tx.Commit();
}

HRESULT MailSystem::SetFolderHidden(const StoreRecord& store, std::uint64_t counter, bool hidden) {
  std::lock_guard lock(mutex_);
  Transaction tx(this);
  Statement st(this, "UPDATE folders SET hidden = ?3 WHERE store_id = ?1 AND counter = ?2");
  if (!st) return E_FAIL;
  int rc = st.Int(1, store.id).Int(2, static_cast<std::int64_t>(counter)).Int(3, hidden ? 1 : 0).Step();
  if (HRESULT hr = Check(rc, "hide folder"); FAILED(hr)) return hr;
  // SQLite counts the rows the WHERE clause matched, even if the flag already had this value, so 0
  // means there is no such folder. The folder's modified time is left alone.
  if (sqlite3_changes(db_) == 0) return MAPI_E_NOT_FOUND;
  return tx.Commit();
}

// Folders.

std::shared_ptr<const MailSystem::Snapshot> MailSystem::Folders(const StoreRecord& store, HRESULT* hr) {
  *hr = S_OK;
  // Read before the rows. If another process commits in between, the snapshot holds newer rows
  // under an older number and is merely read again next time. The caller must hold mutex_.
  std::int64_t dv = -1;
  {
    Statement v(this, "PRAGMA data_version");
    if (!v || v.Step() != SQLITE_ROW) {
      *hr = MAPI_E_DISK_ERROR;
      return nullptr;
    }
    dv = v.ColInt(0);
  }
  auto it = snapshots_.find(store.id);
  // Inside a transaction the cache is passed over, because the rows may hold uncommitted changes
  // that neither number shows. For the same reason a snapshot read there is not stored below; a
  // rollback would leave it describing folders that never existed.
  if (it != snapshots_.end() && it->second->data_version == dv && it->second->generation == generation_ &&
      tx_depth_ == 0) {
    return it->second;
  }
  auto snap = std::make_shared<Snapshot>();
  snap->data_version = dv;
  snap->generation = generation_;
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
    // One folder with damaged properties makes the whole read fail, so lookups in this store
    // report corruption instead of hiding that folder.
    if (!DecodeProps(st.ColBlob(6), &f.props)) {
      std::u16string p16 = Widen(path_);
      vex::CommonLog(2, u"MailSystem - damaged properties of folder %llu in '%s'.",
                     static_cast<unsigned long long>(f.counter), p16.c_str());
      *hr = MAPI_E_CORRUPT_STORE;
      return nullptr;
    }
    f.created = st.ColInt(7);
    f.modified = st.ColInt(8);
    // This must precede the move in the next line, which empties `f`. The root has parent 0 and is
    // nobody's child.
    if (f.parent != 0) snap->children[f.parent].push_back(f.counter);
    snap->folders.emplace(f.counter, std::move(f));
  }
  if (FAILED(*hr = Check(rc, "read folders"))) return nullptr;
  Statement counts(this,
                   "SELECT folder, associated, count(*) FROM messages WHERE store_id = ?1 GROUP BY folder, associated");
  if (!counts) {
    *hr = E_FAIL;
    return nullptr;
  }
  counts.Int(1, store.id);
  while ((rc = counts.Step()) == SQLITE_ROW) {
    auto f = snap->folders.find(static_cast<std::uint64_t>(counts.ColInt(0)));
    // Messages whose folder has no row are not counted anywhere.
    if (f == snap->folders.end()) continue;
    (counts.ColInt(1) ? f->second.assoc_content_count : f->second.content_count) =
        static_cast<ULONG>(counts.ColInt(2));
  }
  if (FAILED(*hr = Check(rc, "count messages"))) return nullptr;
  // Done last, since a child's row may come after its parent's. Once returned, a snapshot is not
  // changed again: a later read replaces the cache entry, and a caller still holding the old one
  // keeps it alive.
  for (auto& [counter, f] : snap->folders) f.has_subfolders = snap->children.count(counter) != 0;
  if (tx_depth_ == 0) snapshots_[store.id] = snap;
  return snap;
}

// Lists only folders that carry a role. The order is that of a hash map and must not be relied on.
// `roles` is untouched when the read fails.
HRESULT MailSystem::GetRoles(const StoreRecord& store, std::vector<std::pair<FolderRole, std::uint64_t>>* roles) {
  std::lock_guard lock(mutex_);
  HRESULT hr;
  auto snap = Folders(store, &hr);
  if (!snap) return hr;
  roles->clear();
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

// An unknown parent gives MAPI_E_NOT_FOUND, while a folder without children gives S_OK and an
// empty list. Children come in the order their rows were created.
HRESULT MailSystem::GetSubfolders(const StoreRecord& store, std::uint64_t parent, std::vector<FolderRecord>* folders) {
  std::lock_guard lock(mutex_);
  HRESULT hr;
  auto snap = Folders(store, &hr);
  if (!snap) return hr;
  folders->clear();
  if (!snap->folders.count(parent)) return MAPI_E_NOT_FOUND;
  auto it = snap->children.find(parent);
  if (it == snap->children.end()) return S_OK;
  folders->reserve(it->second.size());
  // at() finds every child, because Folders enters a folder in `children` and in `folders` in the
  // same pass.
  for (auto c : it->second) folders->push_back(snap->folders.at(c));
  return S_OK;
}

// Creates a folder, or with open_if_exists returns the one that already has this name under the
// parent. An existing folder keeps its container class; the one passed in is then ignored.
// `folder` may be null.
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
  // Zero can stand for "no match" because NextCounter starts at 1.
  std::uint64_t found = 0;
  // Names are compared here and not in SQL, since display_name has no case-insensitive collation.
  // On a match the loop ends with rc still SQLITE_ROW, which is why both ROW and DONE pass the
  // check after it.
  while ((rc = exists.Step()) == SQLITE_ROW) {
    if (EqualsIgnoreCase(exists.ColText(1), name)) {
      found = static_cast<std::uint64_t>(exists.ColInt(0));
      break;
    }
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Check(rc, "read folders");
  Statement par(this, "SELECT 1 FROM folders WHERE store_id = ?1 AND counter = ?2");
  if (!par) return E_FAIL;
  rc = par.Int(1, store.id).Int(2, static_cast<std::int64_t>(parent)).Step();
  // Tested before `found` is used, so a missing parent is reported as such even if stray rows
  // still name it.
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
  return folder ? ReadFolderRow(store, counter, folder) : S_OK;
}

// Reads one folder straight from the tables, with counts and the subfolder flag computed by
// subqueries, so that a single new folder does not require loading the whole tree. It fills the
// same fields as Folders; a field added to one belongs in the other too. The caller holds mutex_.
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

// Changes a folder by reading its properties, altering them in memory and writing the row back,
// all in one transaction so that no other writer's change is lost in between. Display name,
// container class and the hidden flag have columns of their own; everything else lives in the
// encoded property list.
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
  // Deletions come before settings, so a property named in both ends up set. Deleting the class or
  // the hidden flag resets its column. The display name has no case here, so a folder keeps its
  // name.
  for (ULONG id : delete_ids) {
    if (id == PROP_ID(PR_CONTAINER_CLASS_W)) cls.clear();
    else if (id == PROP_ID(PR_ATTR_HIDDEN)) hidden = false;
    else RemoveProp(props, id);
  }
  for (const auto& p : set) {
    ULONG id = PROP_ID(p.tag);
    if (id == PROP_ID(PR_DISPLAY_NAME_W)) {
      // A folder must have a name. Returning here drops the other changes as well, since nothing
      // has been written yet.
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

// Deletes a folder and, with `recursive`, everything below it. The checks use the snapshot, which
// stays alive through `snap` and keeps `it` valid while rows are being removed. Without
// `recursive`, subfolders give MAPI_E_HAS_FOLDERS and messages of either kind MAPI_E_HAS_MESSAGES,
// in that order.
HRESULT MailSystem::DeleteFolder(const StoreRecord& store, std::uint64_t counter, bool recursive) {
  std::lock_guard lock(mutex_);
  HRESULT hr;
  auto snap = Folders(store, &hr);
  if (!snap) return hr;
  auto it = snap->folders.find(counter);
  if (it == snap->folders.end()) return MAPI_E_NOT_FOUND;
  // Folders with a role, the root among them, cannot be deleted by naming them here.
  if (it->second.role != FolderRole::kNone) return MAPI_E_NO_ACCESS;
  std::vector<std::uint64_t> doomed{counter};
  // The list grows while it is walked, so it is indexed; an iterator would not survive the insert.
  // If A holds B and C, and B holds D, it becomes A, B, C, D.
  for (size_t i = 0; i < doomed.size(); ++i) {
    auto c = snap->children.find(doomed[i]);
    if (c == snap->children.end()) continue;
    if (!recursive) return MAPI_E_HAS_FOLDERS;
    doomed.insert(doomed.end(), c->second.begin(), c->second.end());
  }
  if (!recursive && (it->second.content_count || it->second.assoc_content_count)) return MAPI_E_HAS_MESSAGES;
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  // Permissions and messages are removed explicitly along with each folder, and a failure at any
  // point rolls back the whole subtree.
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

// Messages.

HRESULT MailSystem::GetMessages(const StoreRecord& store, std::uint64_t folder, bool associated,
                                std::vector<MessageRecord>* messages) {
  std::lock_guard lock(mutex_);
  messages->clear();
  // Messages come in the order they were inserted. The folder itself is not looked up, so an
  // unknown one gives S_OK and an empty list. `associated` selects one of the two kinds of content
  // a folder holds; the counts in FolderRecord are kept apart the same way.
  Statement st(this,
               "SELECT counter, props, created, modified FROM messages"
               " WHERE store_id = ?1 AND folder = ?2 AND associated = ?3 ORDER BY id");
  if (!st) return E_FAIL;
  st.Int(1, store.id).Int(2, static_cast<std::int64_t>(folder)).Int(3, associated ? 1 : 0);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    MessageRecord m;
    m.counter = static_cast<std::uint64_t>(st.ColInt(0));
    m.folder = folder;
    m.associated = associated;
    if (!DecodeProps(st.ColBlob(1), &m.props)) return MAPI_E_CORRUPT_STORE;
    m.created = st.ColInt(2);
    m.modified = st.ColInt(3);
    messages->push_back(std::move(m));
  }
  return Check(rc, "read messages");
}

// Finds a message by its counter alone, whatever folder it is in. If its properties cannot be
// decoded, the call fails after some fields of `message` have been filled.
HRESULT MailSystem::GetMessage(const StoreRecord& store, std::uint64_t counter, MessageRecord* message) {
  std::lock_guard lock(mutex_);
  Statement st(this,
               "SELECT folder, associated, props, created, modified FROM messages WHERE store_id = ?1 AND counter = ?2");
  if (!st) return E_FAIL;
  int rc = st.Int(1, store.id).Int(2, static_cast<std::int64_t>(counter)).Step();
  if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
  if (rc != SQLITE_ROW) return Check(rc, "read message");
  message->counter = counter;
  message->folder = static_cast<std::uint64_t>(st.ColInt(0));
  message->associated = st.ColInt(1) != 0;
  if (!DecodeProps(st.ColBlob(2), &message->props)) return MAPI_E_CORRUPT_STORE;
  message->created = st.ColInt(3);
  message->modified = st.ColInt(4);
  return S_OK;
}

// Inserts a message whose counter is 0 and updates any other. An update writes the class, the
// properties and the modified time only, so changing `folder` or `associated` in the record does
// not move the stored message.
HRESULT MailSystem::SaveMessage(const StoreRecord& store, MessageRecord* message) {
  std::lock_guard lock(mutex_);
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  HRESULT hr;
  const Prop* cls = FindProp(message->props, PROP_ID(PR_MESSAGE_CLASS_W));
  // The class is copied out of the properties into a column of its own. Where the property is
  // absent or not Unicode text, "IPM" is stored instead.
  std::u16string message_class = cls && PROP_TYPE(cls->tag) == PT_UNICODE ? cls->text : u"IPM";
  Bytes blob = EncodeProps(message->props);
  std::int64_t now = NowFileTime(clock_);
  bool is_new = message->counter == 0;
  std::uint64_t counter = message->counter;
  if (is_new) {
    Statement par(this, "SELECT 1 FROM folders WHERE store_id = ?1 AND counter = ?2");
    if (!par) return E_FAIL;
    int rc = par.Int(1, store.id).Int(2, static_cast<std::int64_t>(message->folder)).Step();
    // The folder was removed after the caller last saw it. Without this test the message would be
    // stored where no folder listing reaches it.
    if (rc == SQLITE_DONE) return MAPI_E_OBJECT_DELETED;
    if (rc != SQLITE_ROW) return Check(rc, "find folder");
    if (FAILED(hr = NextCounter(store.id, &counter))) return hr;
    Statement st(this,
                 "INSERT INTO messages(store_id, counter, folder, associated, message_class, props, created, modified)"
                 " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
    if (!st) return E_FAIL;
    rc = st.Int(1, store.id)
             .Int(2, static_cast<std::int64_t>(counter))
             .Int(3, static_cast<std::int64_t>(message->folder))
             .Int(4, message->associated ? 1 : 0)
             .Text(5, message_class)
             .Blob(6, blob)
             .Int(7, now)
             .Step();
    if (FAILED(hr = Check(rc, "save message"))) return hr;
  } else {
    Statement st(this,
                 "UPDATE messages SET message_class = ?3, props = ?4, modified = ?5 WHERE store_id = ?1 AND counter = ?2");
    if (!st) return E_FAIL;
    int rc = st.Int(1, store.id)
                 .Int(2, static_cast<std::int64_t>(counter))
                 .Text(3, message_class)
                 .Blob(4, blob)
                 .Int(5, now)
                 .Step();
    if (FAILED(hr = Check(rc, "save message"))) return hr;
    // No row matched: the message was deleted in the meantime, and saving does not bring it back.
    if (sqlite3_changes(db_) == 0) return MAPI_E_OBJECT_DELETED;
  }
  if (FAILED(hr = tx.Commit(true))) return hr;
  // The record is changed only after the commit. If saving fails, a new message still has counter
  // 0, and another try inserts it afresh.
  message->counter = counter;
  if (is_new) message->created = now;
  message->modified = now;
  return S_OK;
}

// Deletes what it finds and does not fail over the rest. With counters 6 and 7 where only 6
// exists, 6 is deleted, the result is S_OK and all_found becomes false. A message in another
// folder counts as not found, and so does the second mention of a counter given twice.
HRESULT MailSystem::DeleteMessages(const StoreRecord& store, std::uint64_t folder,
                                   std::span<const std::uint64_t> counters, bool* all_found) {
  std::lock_guard lock(mutex_);
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  bool all = true;
  for (auto c : counters) {
    Statement st(this, "DELETE FROM messages WHERE store_id = ?1 AND folder = ?2 AND counter = ?3");
    if (!st) return E_FAIL;
    int rc = st.Int(1, store.id).Int(2, static_cast<std::int64_t>(folder)).Int(3, static_cast<std::int64_t>(c)).Step();
    if (HRESULT hr = Check(rc, "delete message"); FAILED(hr)) return hr;
    if (sqlite3_changes(db_) == 0) all = false;
  }
  if (HRESULT hr = tx.Commit(); FAILED(hr)) return hr;
  if (all_found) *all_found = all;
  return S_OK;
}

// Named properties.

namespace {
// The name as bytes, low byte first whatever the host's order, so the file reads the same
// everywhere: U+20AC becomes AC 20. Stored as a blob, names match exactly, including their case. A
// numeric name yields no bytes and is told apart by `lid`.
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

// Finds the property id of each name and, with `create`, assigns ids to unknown ones. Results
// stand at the same index as the names, and 0 marks a name that has no id. A failure rolls back
// the assignments made so far, so `ids` may be used only on success.
HRESULT MailSystem::GetIDsFromNames(const StoreRecord& store, std::span<const NamedKey> names, bool create,
                                    std::vector<ULONG>* ids) {
  std::lock_guard lock(mutex_);
  ids->assign(names.size(), 0);
  // Only creation needs a transaction: the lookup, the choice of the next id and the insert must
  // not be interleaved with another writer, or two names could be given the same id.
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
    LONG lid = k.kind == MNID_ID ? k.id : 0;
    {
      Statement st(this,
                   "SELECT prop_id FROM named_props WHERE store_id = ?1 AND guid = ?2 AND kind = ?3 AND lid = ?4"
                   " AND name = ?5");
      if (!st) return E_FAIL;
      int rc = st.Int(1, store.id).Blob(2, guid).Int(3, k.kind).Int(4, lid).Blob(5, name).Step();
      // A name listed twice in one call gets one id, because the row inserted for the first is
      // already visible here.
      if (rc == SQLITE_ROW) {
        (*ids)[i] = static_cast<ULONG>(st.ColInt(0));
        continue;
      }
      if (rc != SQLITE_DONE) return Check(rc, "read named properties");
    }
    if (!create) continue;
    // A store without names starts at 32767 + 1 = 0x8000, the bottom of the range for named
    // properties, and each later name takes the highest id plus one. The last usable id is 0xFFFE,
    // which allows 32767 names per store.
    Statement next(this, "SELECT COALESCE(MAX(prop_id), 32767) + 1 FROM named_props WHERE store_id = ?1");
    if (!next || next.Int(1, store.id).Step() != SQLITE_ROW) return E_FAIL;
    std::int64_t id = next.ColInt(0);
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

// The reverse of GetIDsFromNames: results keep the order of `ids`, and an id without a name stays
// nullopt without failing the call.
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
    if (g.size() != sizeof(GUID)) return MAPI_E_CORRUPT_STORE;
    std::memcpy(&k.guid, g.data(), sizeof(GUID));
    k.kind = static_cast<ULONG>(st.ColInt(1));
    k.id = static_cast<LONG>(st.ColInt(2));
    auto n = st.ColBlob(3);
    // Undoes NameBytes: the bytes AC 20 give 0xAC | 0x20 << 8 = U+20AC. A single byte left at the
    // end is ignored.
    for (size_t j = 0; j + 1 < n.size(); j += 2) k.name.push_back(static_cast<char16_t>(n[j] | (n[j + 1] << 8)));
    (*names)[i] = std::move(k);
  }
  return S_OK;
}

// Chooses the folder for an incoming message class by the longest registered class that equals it
// or is a prefix of it. `explicit_class`, which may be null, receives the entry that decided, in
// its stored spelling. Both outputs are left alone unless a match is found.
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
    // A prefix counts only up to a dot. The entry "IPM" has 3 characters, so "IPM.Note" matches,
    // having a dot at index 3, while "IPMX" does not. An empty entry matches every class.
    bool matches = cls.empty() || EqualsIgnoreCase(cls, message_class) ||
                   (message_class.size() > cls.size() && message_class[cls.size()] == u'.' &&
                    EqualsIgnoreCase(cls, message_class.substr(0, cls.size())));
    // `found` is needed beside the length: an empty entry is not longer than the empty `best`, and
    // without the flag it could never be chosen.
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

}  // namespace mapi
