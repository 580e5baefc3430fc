// The mail system file: creating and opening it (with its format and version checks),
// its schema and the upgrade of older files, and the SQL plumbing every other part uses.
#include "platform/mapi/embedded/mail_system.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "common/log_hook.h"
#include "platform/mapi/embedded/mail_system_sql.h"

namespace mapi {
namespace {

// Stored in the meta table under "format"; OpenFile refuses a file whose value is not exactly
// this.
constexpr const char* kFormat = "quillet-mailsys";
constexpr int kVersion = 2;  // 2: address list, permissions, settings

std::u16string Widen(const std::string& s) { return WideText(s); }

// The result points into `keep`, which must stay alive and unchanged until the log call has used
// it.
const char16_t* Path16(const std::string& p, std::u16string& keep) {
  keep = Widen(p);
  return keep.c_str();
}

std::atomic<void (*)()> g_before_commit{nullptr};

}  // namespace

// Counts 100-nanosecond ticks and adds the FILETIME value of the Unix epoch, so one second after
// that epoch gives 116444736010000000.
std::int64_t NowFileTime(vex::Clock& clock) {
  using namespace std::chrono;
  auto ticks = duration_cast<nanoseconds>(clock.Now().time_since_epoch()).count() / 100;
  return ticks + 116444736000000000LL;
}

void (*MailSystem::BeforeCommitHook())() { return g_before_commit.load(); }
void MailSystem::SetBeforeCommitHookForTesting(void (*hook)()) { g_before_commit.store(hook); }

MailSystem::MailSystem(std::string path, vex::Clock& clock) : path_(std::move(path)), clock_(clock) {}

// Cached statements are finalized before the connection closes, because sqlite3_close_v2 keeps a
// connection alive while statements remain on it.
MailSystem::~MailSystem() {
  for (auto& [sql, st] : statements_) sqlite3_finalize(st);
  if (db_) sqlite3_close_v2(db_);
}

// Turns an SQLite result into an HRESULT and logs a failure. A row and the end of the rows both
// count as success, so a caller that needs a row must look at the code itself.
HRESULT MailSystem::Check(int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return S_OK;
  HRESULT hr;
  // Extended result codes are switched on in OpenFile; the low byte is the primary code.
  // SQLITE_BUSY_SNAPSHOT, 517, becomes 5, SQLITE_BUSY.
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
  // A failed open can leave no connection to ask, in which case the text comes from the code
  // alone.
  std::u16string p16 = Widen(path_), w16 = Widen(what), m16 = Widen(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
  vex::CommonLog(vex::kLogLevelWarning, u"MailSystem - %s failed on '%s': %s (%d), result=0x%08x.",
                 w16.c_str(), p16.c_str(), m16.c_str(), rc, static_cast<unsigned>(hr));
  // Remembered for the open transaction, even if the caller drops the HRESULT returned here.
  if (tx_depth_ > 0) tx_failed_ = true;
  return hr;
}

// The cache is keyed by the pointer, not by the text: pass string literals or other SQL that stays
// in place for the life of the object. A reused buffer would get the statement of its earlier
// text. The cache owns the result, so callers must not finalize it; a null result has already been
// logged.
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

// The SQL text doubles as the description in the log line.
HRESULT MailSystem::Exec(const char* sql) { return Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), sql); }

HRESULT MailSystem::Create(const std::string& path, std::shared_ptr<MailSystem>* out, vex::Clock& clock) {
  out->reset();
  // O_EXCL: an existing file, whatever it holds, is never touched.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) {
    std::u16string keep;
    if (errno == EEXIST) {
      vex::CommonLog(vex::kLogLevelWarning, u"MailSystem::Create - '%s' already exists; it is left as it is.",
                     Path16(path, keep));
      return MAPI_E_COLLISION;
    }
    vex::CommonLog(vex::kLogLevelWarning, u"MailSystem::Create - cannot create '%s' (errno %d).",
                   Path16(path, keep), errno);
    return MAPI_E_NO_ACCESS;
  }
  ::close(fd);
  // From here on the empty file is ours, so any failure below may remove it.
  std::shared_ptr<MailSystem> ms(new MailSystem(path, clock));
  HRESULT hr = ms->OpenFile(true);
  if (SUCCEEDED(hr)) hr = ms->CreateSchema();
  if (FAILED(hr)) {
    // Drops the last reference, which closes the connection before the file is unlinked.
    ms.reset();
    ::unlink(path.c_str());
    return hr;
  }
  *out = std::move(ms);
  return S_OK;
}

HRESULT MailSystem::Open(const std::string& path, std::shared_ptr<MailSystem>* out, vex::Clock& clock) {
  out->reset();
  std::u16string keep;
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    vex::CommonLog(vex::kLogLevelWarning, u"MailSystem::Open - mail system file '%s' not found (errno %d).",
                   Path16(path, keep), errno);
    return errno == EACCES ? MAPI_E_NO_ACCESS : MAPI_E_NOT_FOUND;
  }
  if (!S_ISREG(sb.st_mode)) {
    vex::CommonLog(vex::kLogLevelWarning, u"MailSystem::Open - '%s' is not a file.", Path16(path, keep));
    return MAPI_E_CORRUPT_STORE;
  }
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    vex::CommonLog(vex::kLogLevelWarning, u"MailSystem::Open - no read and write access to '%s'.",
                   Path16(path, keep));
    return MAPI_E_NO_ACCESS;
  }
  // The header is checked before SQLite sees the file, so that nothing is ever written
  // to a file that is not a database.
  {
    char header[16] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? ::read(fd, header, sizeof header) : -1;
    if (fd >= 0) ::close(fd);
    // The 16 bytes compared are the 15 characters and the terminating zero. An empty file yields
    // no bytes and is refused here, whereas SQLite would accept it as a new database.
    if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0) {
      vex::CommonLog(vex::kLogLevelWarning,
                     u"MailSystem::Open - '%s' is not a mail system file; it is left untouched.",
                     Path16(path, keep));
      return MAPI_E_CORRUPT_STORE;
    }
  }
  std::shared_ptr<MailSystem> ms(new MailSystem(path, clock));
  // Checks the marker and version and upgrades an older file; on failure `ms` goes out of scope
  // and closes the connection, and `out` stays null.
  HRESULT hr = ms->OpenFile(false);
  if (FAILED(hr)) return hr;
  *out = std::move(ms);
  return S_OK;
}

HRESULT MailSystem::OpenFile(bool create) {
  std::lock_guard lock(mutex_);
  // Without SQLITE_OPEN_CREATE, a file that vanished since the caller's checks is an error and is
  // not made anew.
  int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) return Check(rc, "open");
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  std::u16string keep;
  // A new file starts at the current version, so the upgrade below is skipped for it.
  int file_version = kVersion;
  if (!create) {
    // Read-only checks first: the format marker and version.
    sqlite3_stmt* st = nullptr;
    // Prepared directly, not through Prepare, so that a missing meta table is reported below as a
    // damaged file. One statement serves both keys and is reset between them.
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
          // Kept in `rc` so that a read error is told apart from an absent row, which merely
          // leaves its string empty.
          rc = s;
        }
        sqlite3_reset(st);
      }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK || format != kFormat) {
      std::u16string why = Widen(rc != SQLITE_OK ? sqlite3_errmsg(db_) : "no mail system format marker");
      vex::CommonLog(vex::kLogLevelWarning,
                     u"MailSystem::Open - '%s' is not an intact mail system file (%s); it is left untouched.",
                     Path16(path_, keep), why.c_str());
      // A file locked by another process is not damaged, so the caller gets an answer that invites
      // a retry.
      return (rc & 0xFF) == SQLITE_BUSY ? MAPI_E_BUSY : MAPI_E_CORRUPT_STORE;
    }
    // An absent or unreadable version counts as 0 and goes to Upgrade, which answers
    // MAPI_E_CORRUPT_STORE when the row is absent.
    file_version = std::atoi(version.c_str());
    if (file_version > kVersion) {
      vex::CommonLog(vex::kLogLevelWarning,
                     u"MailSystem::Open - '%s' has format version %d; this program reads up to %d.",
                     Path16(path_, keep), std::atoi(version.c_str()), kVersion);
      return MAPI_E_VERSION;
    }
  }
  // Switching to WAL is recorded in the file itself, so it has to wait until the marker and
  // version have been accepted.
  HRESULT hr = Exec("PRAGMA journal_mode=WAL");
  // This setting belongs to the connection, not the file, so each open makes it again. In WAL mode
  // it syncs the log at every commit.
  if (SUCCEEDED(hr)) hr = Exec("PRAGMA synchronous=FULL");
  if (SUCCEEDED(hr) && file_version < kVersion) hr = Upgrade(file_version);
  return hr;
}

// Brings a file of an earlier version up to this one in one transaction (a version-1
// file gains the address list, with its mailboxes, permissions and settings).
HRESULT MailSystem::Upgrade(int) {
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  // The version is read again inside the transaction, because another process may have upgraded
  // the file since OpenFile read it. If two processes both saw 1, the later one finds 2 here and
  // commits without creating the tables a second time.
  Statement v(this, "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'version'");
  if (!v) return E_FAIL;
  int rc = v.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? MAPI_E_CORRUPT_STORE : Check(rc, "read version");
  std::int64_t version = v.ColInt(0);
  if (version >= kVersion) return tx.Commit();
  HRESULT hr = CreateDirectorySchema();
  if (FAILED(hr)) return hr;
  std::vector<StoreRecord> boxes;
  if (FAILED(hr = ListMailboxes(&boxes))) return hr;
  // Version-1 mailboxes have no address-list entry yet, so each gets one built from its store
  // record.
  for (const auto& b : boxes) {
    if (FAILED(hr = InsertAddressEntry(MailboxAddressEntry({b.legacy_dn, b.server_dn, b.display_name, b.smtp_address,
                                                            b.alias}))))
      return hr;
  }
  // Written in the same transaction as the new tables and entries, so the file never claims
  // version 2 without them.
  Statement up(this, "UPDATE meta SET value = ?1 WHERE key = 'version'");
  if (!up) return E_FAIL;
  if (FAILED(hr = Check(up.Text(1, Widen(std::to_string(kVersion))).Step(), "write version"))) return hr;
  std::u16string keep;
  vex::CommonLog(vex::kLogLevelDebug, u"MailSystem::Open - '%s' brought from format version %d to %d.",
                 Path16(path_, keep), static_cast<int>(version), kVersion);
  return tx.Commit();
}

// Creates the tables and the marker rows in one transaction. OpenFile must have succeeded first,
// as the connection is used as it stands.
HRESULT MailSystem::CreateSchema() {
  std::lock_guard lock(mutex_);
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  // DN columns collate NOCASE, so DNs that differ only in ASCII case collide. Folder and message
  // counters are unique within a store, not across the file, so a lookup needs the store id as
  // well. The stores_dn index includes is_public, which lets a mailbox and a public store share a
  // DN.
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
  // Upgrade calls the same function, so new and upgraded files get the same directory tables.
  if (HRESULT hr = CreateDirectorySchema(); FAILED(hr)) return hr;
  // These are the two rows that OpenFile looks for; without the format row the file would be
  // refused.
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

// Holds the mutex until the commit, so other threads wait for the whole of `work`. The mutex is
// recursive, which lets `work` call this object's locking methods on the same thread.
HRESULT MailSystem::RunInTransaction(const std::function<HRESULT()>& work) {
  std::lock_guard lock(mutex_);
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  HRESULT hr = work();
  if (FAILED(hr)) return hr;  // the transaction rolls back
  return tx.Commit();
}

}  // namespace mapi
