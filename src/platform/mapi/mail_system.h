// MailSystem: the embedded mail system, one SQLite file holding servers, mailboxes, the
// public folder store, folders, messages with their properties, named-property maps and
// receive folders. It is the StoreProvider behind the MAPI objects, and it carries the
// administration that quillet-mailsys needs (servers, new mailboxes, the public store).
//
// The file is kept in WAL mode; every write is one immediate transaction, so a crash
// leaves each save, creation or deletion whole or absent, and several processes may
// open the same file (a busy file is waited for up to the busy time-out). Open never
// creates, repairs or rewrites a file: a missing, unreadable or damaged file is refused
// with an HRESULT and a log line, and the file stays as it was.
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

#include "platform/mapi/store_provider.h"

struct sqlite3;
struct sqlite3_stmt;

namespace mapi {

class MailSystem final : public StoreProvider {
 public:
  static constexpr int kBusyTimeoutMs = 10000;

  // Makes a new, empty mail system file. An existing file (of any content) is left
  // alone and answered with MAPI_E_COLLISION.
  static HRESULT Create(const std::string& path, std::shared_ptr<MailSystem>* out);
  // Opens an existing mail system file: MAPI_E_NOT_FOUND when it does not exist,
  // MAPI_E_NO_ACCESS when it cannot be read and written, MAPI_E_CORRUPT_STORE when it is
  // not an intact mail system, MAPI_E_VERSION when a newer program made it.
  static HRESULT Open(const std::string& path, std::shared_ptr<MailSystem>* out);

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

  // Tests only: called inside a message save's transaction just before it commits.
  static void SetBeforeCommitHookForTesting(void (*hook)());

 private:
  struct Snapshot;
  class Statement;
  class Transaction;

  explicit MailSystem(std::string path);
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

  std::string path_;
  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
  int tx_depth_ = 0;
  bool tx_failed_ = false;
  std::uint64_t generation_ = 0;  // bumped by every write of this object
  std::unordered_map<std::int64_t, std::shared_ptr<const Snapshot>> snapshots_;
};

}  // namespace mapi
