// The mail system's messages: listing a folder's, reading, saving and deleting them.
#include <sqlite3.h>


#include "common/log_hook.h"
#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/embedded/mail_system_sql.h"

namespace mapi {

// Returns the folder's messages in row id order, either the associated ones or the ordinary ones,
// never both. The list is cleared first and filled row by row, so after a failure it may hold the
// rows read before the bad one; the result must be checked before the list is used.
HRESULT MailSystem::GetMessages(const StoreRecord& store, std::uint64_t folder, bool associated,
                                std::vector<MessageRecord>* messages) {
  std::lock_guard lock(mutex_);
  messages->clear();
  Statement st(this,
               "SELECT counter, props, created, modified FROM messages"
               " WHERE store_id = ?1 AND folder = ?2 AND associated = ?3 ORDER BY id");
  if (!st) return E_FAIL;
  // SQLite integers are signed 64-bit, so counters are cast on the way in and cast back when read,
  // which keeps every bit.
  st.Int(1, store.id).Int(2, static_cast<std::int64_t>(folder)).Int(3, associated ? 1 : 0);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    MessageRecord m;
    m.counter = static_cast<std::uint64_t>(st.ColInt(0));
    m.folder = folder;
    m.associated = associated;
    // The blob span points into memory that SQLite owns and is good only until the next step or
    // reset, so it is decoded before the loop moves on.
    if (!DecodeProps(st.ColBlob(1), &m.props)) return MAPI_E_CORRUPT_STORE;
    m.created = st.ColInt(2);
    m.modified = st.ColInt(3);
    messages->push_back(std::move(m));
  }
  // The loop ends on SQLITE_DONE as well as on an error; Check turns either into the result.
  return Check(rc, "read messages");
}

HRESULT MailSystem::GetMessage(const StoreRecord& store, std::uint64_t counter, MessageRecord* message) {
  std::lock_guard lock(mutex_);
  Statement st(this,
               "SELECT folder, associated, props, created, modified FROM messages WHERE store_id = ?1 AND counter = ?2");
  if (!st) return E_FAIL;
  int rc = st.Int(1, store.id).Int(2, static_cast<std::int64_t>(counter)).Step();
  // No row is an ordinary answer with its own code, and the caller's record has not been touched
  // at this point.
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

// Inserts the message when its counter is 0 and otherwise updates the row with that counter. The
// caller's record is changed only after the commit, so a new message whose save failed still has
// counter 0 and can be saved again as new.
HRESULT MailSystem::SaveMessage(const StoreRecord& store, MessageRecord* message) {
  std::lock_guard lock(mutex_);
  // Declared before the statements, so on an early return they are reset first and the rollback
  // follows.
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  HRESULT hr;
  const Prop* cls = FindProp(message->props, PROP_ID(PR_MESSAGE_CLASS_W));
  // The class gets a column of its own beside the encoded properties. A missing class, or one that
  // is not PT_UNICODE, is stored as "IPM".
  std::u16string message_class = cls && PROP_TYPE(cls->tag) == PT_UNICODE ? cls->text : u"IPM";
  Bytes blob = EncodeProps(message->props);
  std::int64_t now = NowFileTime(clock_);
  bool is_new = message->counter == 0;
  std::uint64_t counter = message->counter;
  if (is_new) {
    Statement par(this, "SELECT 1 FROM folders WHERE store_id = ?1 AND counter = ?2");
    if (!par) return E_FAIL;
    int rc = par.Int(1, store.id).Int(2, static_cast<std::int64_t>(message->folder)).Step();
    // The folder is looked up inside the transaction, so it cannot vanish between this check and
    // the insert.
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
    // Folder, associated flag and creation time are not written here, so changing them in the
    // record has no effect on an existing message.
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
    // SQLite counts a matched row as changed even when its values stay the same, so 0 means that
    // the message no longer exists.
    if (sqlite3_changes(db_) == 0) return MAPI_E_OBJECT_DELETED;
  }
  if (FAILED(hr = tx.Commit(true))) return hr;
  message->counter = counter;
  if (is_new) message->created = now;
  message->modified = now;
  return S_OK;
}

// Deletes the messages in one transaction: an error on one of them brings back those already
// deleted. A counter that matches nothing is no error, it just makes all_found false. With an
// empty list all_found is true.
HRESULT MailSystem::DeleteMessages(const StoreRecord& store, std::uint64_t folder,
                                   std::span<const std::uint64_t> counters, bool* all_found) {
  std::lock_guard lock(mutex_);
  Transaction tx(this);
  if (FAILED(tx.Begun())) return tx.Begun();
  bool all = true;
  for (auto c : counters) {
    // The folder is part of the condition, so a message that lies in another folder is kept and
    // counts as not found. A counter listed twice also gives false, as its second delete finds no
    // row.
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

}  // namespace mapi
