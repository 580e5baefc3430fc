// MailSystem: the embedded mail system, one SQLite file holding servers, mailboxes, the
// public folder store, folders, messages with their properties, named-property maps,
// receive folders, folder permissions, the global address list and the settings of
// outgoing mail. It is the StoreProvider and AddressBookProvider behind the MAPI
// objects, and it carries the administration that quillet-mailsys needs (servers, new
// mailboxes, the public store, address-list entries, permissions, settings). The MAPI
// objects reach it only through those provider interfaces; the session code that
// chooses the provider (session.cc) and quillet-mailsys include this header.
//
// The file is kept in WAL mode; every write is one immediate transaction, so a crash
// leaves each save, creation or deletion whole or absent, and several processes may
// open the same file (a busy file is waited for up to the busy time-out). Open never
// creates, repairs or rewrites a file: a missing, unreadable or damaged file is refused
// with an HRESULT and a log line, and the file stays as it was.
//
// Its time stamps (folder and message times, the outbox's file names) come from the clock
// it is opened with.
//
// One object serves any number of threads: calls are serialised on the object's own
// connection. The folder hierarchy of each store is cached in memory and reloaded when
// this object or another process changed the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "platform/mapi/address_book_provider.h"
#include "platform/mapi/store_provider.h"

struct sqlite3;
struct sqlite3_stmt;

namespace mapi {

class MailSystem final : public StoreProvider, public AddressBookProvider {
 public:
  static constexpr int kBusyTimeoutMs = 10000;

  // Makes a new, empty mail system file. An existing file (of any content) is left
  // alone and answered with MAPI_E_COLLISION.
  static HRESULT Create(const std::string& path, std::shared_ptr<MailSystem>* out,
                        vex::Clock& clock = vex::SystemClock());
  // Opens an existing mail system file: MAPI_E_NOT_FOUND when it does not exist,
  // MAPI_E_NO_ACCESS when it cannot be read and written, MAPI_E_CORRUPT_STORE when it is
  // not an intact mail system, MAPI_E_VERSION when a newer program made it.
  static HRESULT Open(const std::string& path, std::shared_ptr<MailSystem>* out, vex::Clock& clock = vex::SystemClock());

  ~MailSystem() override;
  MailSystem(const MailSystem&) = delete;
  MailSystem& operator=(const MailSystem&) = delete;

  const std::string& Path() const { return path_; }

  // Administration.
  struct Server {
    std::u16string dn;
    std::u16string name;
  };
  struct MailboxSpec {
    std::u16string legacy_dn;
    std::u16string server_dn;
    std::u16string display_name;
    std::u16string smtp_address;
    std::u16string alias;
  };
  HRESULT AddServer(const Server& server);  // an existing DN is updated
  HRESULT ListServers(std::vector<Server>* servers);
  // A new mailbox with the folders every mailbox has. MAPI_E_COLLISION when the DN is
  // taken, MAPI_E_NOT_FOUND when the server is unknown.
  HRESULT CreateMailbox(const MailboxSpec& spec, StoreRecord* store);
  HRESULT ListMailboxes(std::vector<StoreRecord>* stores);
  // The public folder store (one per mail system); an existing one is answered.
  HRESULT CreatePublicStore(std::u16string_view server_dn, StoreRecord* store);
  HRESULT SetReceiveFolder(const StoreRecord& store, std::u16string_view message_class, std::uint64_t folder);
  HRESULT SetFolderHidden(const StoreRecord& store, std::uint64_t counter, bool hidden);
  // A mail contact or distribution list of the address list (mailboxes join it when
  // they are made). MAPI_E_COLLISION when the legacy DN is taken.
  HRESULT AddAddressEntry(const AddressEntry& entry);
  // Entries that are not mailboxes, in the order they were added.
  HRESULT ListOtherAddressEntries(std::vector<AddressEntry>* entries);

  // Folder permission lists: members are "Default", "Anonymous" or a legacy DN of the
  // address list. Setting rights replaces a member's; removing an absent member answers
  // MAPI_E_NOT_FOUND.
  struct Permission {
    std::u16string member;
    ULONG rights = 0;
  };
  HRESULT ListPermissions(const StoreRecord& store, std::uint64_t folder, std::vector<Permission>* permissions);
  HRESULT SetPermission(const StoreRecord& store, std::uint64_t folder, std::u16string_view member, ULONG rights);
  HRESULT RemovePermission(const StoreRecord& store, std::uint64_t folder, std::u16string_view member);

  // Settings kept in the file (the relay, the outbox folder, the ANR limit); values are
  // bytes. MAPI_E_NOT_FOUND for a setting never made.
  HRESULT GetSetting(std::string_view key, std::string* value);
  HRESULT SetSetting(std::string_view key, std::string_view value);
  HRESULT DeleteSetting(std::string_view key);

  // Runs `work` as one transaction: everything it wrote stays, or (on a failure
  // result) nothing does.
  HRESULT RunInTransaction(const std::function<HRESULT()>& work);

  // StoreProvider.
  HRESULT FindMailbox(std::u16string_view legacy_dn, StoreRecord* store) override;
  HRESULT FindPublicStore(StoreRecord* store) override;
  HRESULT FindStore(const StoreGuid& guid, StoreRecord* store) override;
  HRESULT GetRoles(const StoreRecord& store, std::vector<std::pair<FolderRole, std::uint64_t>>* roles) override;
  HRESULT GetFolder(const StoreRecord& store, std::uint64_t counter, FolderRecord* folder) override;
  HRESULT GetSubfolders(const StoreRecord& store, std::uint64_t parent, std::vector<FolderRecord>* folders) override;
  HRESULT CreateFolder(const StoreRecord& store, std::uint64_t parent, std::u16string_view name,
                       std::u16string_view container_class, bool open_if_exists, FolderRecord* folder) override;
  HRESULT UpdateFolder(const StoreRecord& store, std::uint64_t counter, const PropList& set,
                       std::span<const ULONG> delete_ids) override;
  HRESULT DeleteFolder(const StoreRecord& store, std::uint64_t counter, bool recursive) override;
  HRESULT GetMessages(const StoreRecord& store, std::uint64_t folder, bool associated,
                      std::vector<MessageRecord>* messages) override;
  HRESULT GetMessage(const StoreRecord& store, std::uint64_t counter, MessageRecord* message) override;
  HRESULT SaveMessage(const StoreRecord& store, MessageRecord* message) override;
  HRESULT DeleteMessages(const StoreRecord& store, std::uint64_t folder, std::span<const std::uint64_t> counters,
                         bool* all_found) override;
  HRESULT GetIDsFromNames(const StoreRecord& store, std::span<const NamedKey> names, bool create,
                          std::vector<ULONG>* ids) override;
  HRESULT GetNamesFromIDs(const StoreRecord& store, std::span<const ULONG> ids,
                          std::vector<std::optional<NamedKey>>* names) override;
  HRESULT GetReceiveFolder(const StoreRecord& store, std::u16string_view message_class, std::uint64_t* folder,
                           std::u16string* explicit_class) override;
  HRESULT GetFolderRights(const StoreRecord& store, std::uint64_t folder, std::u16string_view member_dn,
                          ULONG* rights) override;
  HRESULT GetTransport(std::shared_ptr<MailTransport>* transport) override;
  vex::Clock& clock() override { return clock_; }

  // AddressBookProvider.
  HRESULT CountAddressEntries(ULONG* count) override;
  HRESULT ReadAddressEntries(size_t offset, size_t n, std::vector<AddressEntry>* entries) override;
  HRESULT ReadAddressEntriesAfter(const AddressEntry& after, size_t n, std::vector<AddressEntry>* entries) override;
  HRESULT FindAddressEntries(std::u16string_view text, ULONG limit, std::vector<AddressEntry>* entries) override;
  HRESULT ResolveAddress(std::u16string_view text, ULONG limit, std::vector<AddressEntry>* entries) override;
  HRESULT FindAddressEntry(std::u16string_view legacy_dn, AddressEntry* entry) override;
  ULONG AnrLimit() override;

  // Tests only: called inside a message save's transaction just before it commits.
  static void SetBeforeCommitHookForTesting(void (*hook)());

  // The most entries an ambiguous name resolution finds unless the file says otherwise.
  static constexpr ULONG kDefaultAnrLimit = 1000;

 private:
  struct Snapshot;
  class Statement;
  class Transaction;
  friend class Statement;
  friend class Transaction;
  static void (*BeforeCommitHook())();

  MailSystem(std::string path, vex::Clock& clock);
  HRESULT OpenFile(bool create);
  HRESULT CreateSchema();
  HRESULT Check(int rc, const char* what);
  sqlite3_stmt* Prepare(const char* sql);
  HRESULT Exec(const char* sql);
  std::shared_ptr<const Snapshot> Folders(const StoreRecord& store, HRESULT* hr);
  HRESULT LoadStore(sqlite3_stmt* st, StoreRecord* store);
  HRESULT ReadFolderRow(const StoreRecord& store, std::uint64_t counter, FolderRecord* folder);
  HRESULT NextCounter(std::int64_t store_id, std::uint64_t* counter);
  HRESULT InsertFolder(const StoreRecord& store, std::uint64_t parent, std::u16string_view name,
                       std::u16string_view container_class, FolderRole role, bool hidden, const PropList& props,
                       std::uint64_t* counter);
  HRESULT MakeStore(bool is_public, const MailboxSpec& spec, StoreRecord* store);
  HRESULT CreateDefaultFolders(StoreRecord* store);
  HRESULT CreatePublicFolders(StoreRecord* store);
  HRESULT CreateDirectorySchema();
  HRESULT Upgrade(int from_version);
  HRESULT InsertAddressEntry(const AddressEntry& entry);
  HRESULT ReadAddressRows(Statement& st, std::vector<AddressEntry>* entries);
  HRESULT AddressEntriesById(std::vector<std::int64_t> ids, std::vector<AddressEntry>* entries);

  std::string path_;
  vex::Clock& clock_;
  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
  int tx_depth_ = 0;
  bool tx_failed_ = false;
  std::uint64_t generation_ = 0;  // bumped by every write of this object
  std::unordered_map<std::int64_t, std::shared_ptr<const Snapshot>> snapshots_;
};

}  // namespace mapi
