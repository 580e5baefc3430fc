// StoreProvider: what the MAPI objects need of a mail system. Stores (mailboxes and the
// public folder store), folders, messages, named-property maps and receive folders are
// reached through it, so that another mail system could stand behind the same objects.
// The embedded mail system (embedded/mail_system.h) is the implementation here.
//
// Records are copies: a caller changes nothing by changing them. Every write is one
// transaction that happens whole or not at all. Implementations are thread-safe; one
// provider object serves every object of a session on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/mapi/entry_id.h"
#include "platform/mapi/mail_transport.h"
#include "platform/mapi/prop.h"

namespace mapi {

// The special role a folder plays in its store.
enum class FolderRole : int {
  kNone = 0,
  kRoot = 1,
  kIpmSubtree = 2,
  kInbox = 3,
  kOutbox = 4,
  kSentItems = 5,
  kDeletedItems = 6,
  kCalendar = 7,
  kContacts = 8,
  kJournal = 9,
  kNotes = 10,
  kTasks = 11,
  kDrafts = 12,
  kConflicts = 13,
  kSyncIssues = 14,
  kLocalFailures = 15,
  kServerFailures = 16,
  kJunkEmail = 17,
  kCommonViews = 18,
  kViews = 19,
  kFinder = 20,
  kNonIpmSubtree = 21,
};

struct StoreRecord {
  std::int64_t id = 0;
  StoreGuid guid{};
  bool is_public = false;
  std::u16string legacy_dn;
  std::u16string server_dn;
  std::u16string display_name;
  std::u16string smtp_address;
  std::u16string alias;
  std::uint64_t root = 0;  // counter of the store's root folder
};

struct FolderRecord {
  std::uint64_t counter = 0;
  std::uint64_t parent = 0;  // 0 for the root
  std::u16string display_name;
  std::u16string container_class;  // empty: none
  bool hidden = false;
  FolderRole role = FolderRole::kNone;
  PropList props;  // every other property set on the folder
  ULONG content_count = 0;
  ULONG assoc_content_count = 0;
  bool has_subfolders = false;
  std::int64_t created = 0;  // file times
  std::int64_t modified = 0;
};

struct MessageRecord {
  std::uint64_t counter = 0;  // 0: not saved yet
  std::uint64_t folder = 0;
  bool associated = false;
  PropList props;  // including PR_MESSAGE_CLASS
  std::int64_t created = 0;
  std::int64_t modified = 0;
};

// A property name: a GUID and either a number (MNID_ID) or a string of UTF-16 code
// units (MNID_STRING), kept exactly as given.
struct NamedKey {
  GUID guid{};
  ULONG kind = MNID_ID;
  LONG id = 0;
  std::u16string name;
};

class StoreProvider {
 public:
  virtual ~StoreProvider() = default;

  virtual HRESULT FindMailbox(std::u16string_view legacy_dn, StoreRecord* store) = 0;
  // MAPI_E_NOT_FOUND when the mail system has no public folder store.
  virtual HRESULT FindPublicStore(StoreRecord* store) = 0;
  virtual HRESULT FindStore(const StoreGuid& guid, StoreRecord* store) = 0;
  // Counters of the folders that play a role in the store.
  virtual HRESULT GetRoles(const StoreRecord& store, std::vector<std::pair<FolderRole, std::uint64_t>>* roles) = 0;

  virtual HRESULT GetFolder(const StoreRecord& store, std::uint64_t counter, FolderRecord* folder) = 0;
  // Direct subfolders in table order (creation order).
  virtual HRESULT GetSubfolders(const StoreRecord& store, std::uint64_t parent, std::vector<FolderRecord>* folders) = 0;
  // With open_if_exists a subfolder of that name (compared without regard to case) is
  // answered as it is; without, it is MAPI_E_COLLISION.
  virtual HRESULT CreateFolder(const StoreRecord& store, std::uint64_t parent, std::u16string_view name,
                               std::u16string_view container_class, bool open_if_exists, FolderRecord* folder) = 0;
  virtual HRESULT UpdateFolder(const StoreRecord& store, std::uint64_t counter, const PropList& set,
                               std::span<const ULONG> delete_ids) = 0;
  // Deletes a folder; with `recursive` its subfolders and messages go too, otherwise a
  // folder that holds any is refused (MAPI_E_HAS_FOLDERS / MAPI_E_HAS_MESSAGES).
  virtual HRESULT DeleteFolder(const StoreRecord& store, std::uint64_t counter, bool recursive) = 0;

  virtual HRESULT GetMessages(const StoreRecord& store, std::uint64_t folder, bool associated,
                              std::vector<MessageRecord>* messages) = 0;
  virtual HRESULT GetMessage(const StoreRecord& store, std::uint64_t counter, MessageRecord* message) = 0;
  // Saves a new message (counter 0: a counter is assigned) or replaces a saved one.
  virtual HRESULT SaveMessage(const StoreRecord& store, MessageRecord* message) = 0;
  // Deletes the messages of `folder` among `counters`; the answer says whether all
  // of them were found there.
  virtual HRESULT DeleteMessages(const StoreRecord& store, std::uint64_t folder, std::span<const std::uint64_t> counters,
                                 bool* all_found) = 0;

  // Property ids (0x8000 and up) of names; 0 for a name not mapped when not creating.
  virtual HRESULT GetIDsFromNames(const StoreRecord& store, std::span<const NamedKey> names, bool create,
                                  std::vector<ULONG>* ids) = 0;
  virtual HRESULT GetNamesFromIDs(const StoreRecord& store, std::span<const ULONG> ids,
                                  std::vector<std::optional<NamedKey>>* names) = 0;

  // The receive folder of a message class: the longest registered class that is the
  // class itself or a prefix of it ending before a dot ("" matches every class).
  virtual HRESULT GetReceiveFolder(const StoreRecord& store, std::u16string_view message_class, std::uint64_t* folder,
                                   std::u16string* explicit_class) = 0;

  // The rights of a member (a legacy DN of the address list) on a folder: the member's
  // own entry of the folder's permission list, else the "Default" entry's. MAPI_E_NOT_FOUND
  // for a folder the store does not have.
  virtual HRESULT GetFolderRights(const StoreRecord&, std::uint64_t, std::u16string_view, ULONG* rights) {
    if (rights) *rights = 0;
    return MAPI_E_NO_SUPPORT;
  }
  // The way submitted messages leave the mail system, as configured now.
  virtual HRESULT GetTransport(std::shared_ptr<MailTransport>* transport) {
    if (transport) transport->reset();
    return MAPI_E_NO_SUPPORT;
  }
  // The clock the objects of its stores take their time stamps from.
  virtual vex::Clock& clock() { return vex::SystemClock(); }
};

}  // namespace mapi
