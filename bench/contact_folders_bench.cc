// The folder-tree operations of the mail store on the embedded mail system and the
// embedded SQLite configuration database: a user's personal address books from a
// mailbox of 2,000 folders (GetUserPrivateFoldersXml), and the permission check of a
// document of 500 public folders (CheckUserPermissionsOnFolders). Milliseconds per call.
//
// The MAPI headers come before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro.
#include "exchange/mail_store_exchange.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/utf.h"
#include "database/connection_pool.h"
#include "database/odbc_database.h"
#include "database/odbc_record.h"
#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/profiles.h"

namespace {

using namespace mapi;

constexpr char16_t kServer[] = u"/o=Bench/ou=Site/cn=Configuration/cn=Servers/cn=MAIL01";
constexpr char16_t kService[] = u"/o=Bench/ou=Site/cn=Recipients/cn=service";
constexpr char16_t kUser[] = u"/o=Bench/ou=Site/cn=Recipients/cn=user";
// Prepare stores this id in UserConfig together with kUser, and both benchmarks pass it to name
// the user.
constexpr std::int32_t kUserId = 1;

std::string g_folder;
std::unique_ptr<database::ConnectionPool> g_pool;
std::unique_ptr<database::ODBCDatabase> g_db;
std::u16string g_public_document;

// Searches the store's role list for one role and returns the folder counter recorded for it, or 0
// if the list does not contain the role.
std::uint64_t Role(MailSystem& ms, const StoreRecord& store, FolderRole role) {
  std::vector<std::pair<FolderRole, std::uint64_t>> roles;
  ms.GetRoles(store, &roles);
  for (auto [r, counter] : roles) {
    if (r == role) return counter;
  }
  return 0;
}

// `branches` folders below `top`, each with `leaves` subfolders; every third leaf a
// contact folder, the rest mail folders.
bool AddFolders(MailSystem& ms, const StoreRecord& store, std::uint64_t top, int branches, int leaves,
                std::u16string_view branch_class, mapi::ULONG rights) {
  // All folders are created in one transaction. The lambda passes on the first failing HRESULT,
  // which makes AddFolders return false.
  return SUCCEEDED(ms.RunInTransaction([&]() -> HRESULT {
    for (int b = 0; b < branches; ++b) {
      FolderRecord branch;
      HRESULT hr = ms.CreateFolder(store, top, vex::ToUtf16("Branch " + std::to_string(b)), branch_class, false, &branch);
      if (FAILED(hr)) return hr;
      // Rights of 0 mean that no permission is set at all, as for the user's mailbox. The
      // assignment inside the condition keeps the error code for the return.
      if (rights != 0 && FAILED(hr = ms.SetPermission(store, branch.counter, u"Default", rights))) return hr;
      for (int l = 0; l < leaves; ++l) {
        FolderRecord leaf;
        // With 19 leaves, numbers 0, 3, ... 18 become contact folders, 7 per branch. The 100
        // branches of the user's mailbox thus hold 700 of them among 2,000 folders. For the public
        // store branch_class is the contact class too, so there every folder is one.
        const std::u16string_view leaf_class = l % 3 == 0 ? u"IPF.Contact" : branch_class;
        hr = ms.CreateFolder(store, branch.counter, vex::ToUtf16("Leaf " + std::to_string(l)), leaf_class, false, &leaf);
        if (FAILED(hr)) return hr;
        if (rights != 0 && FAILED(hr = ms.SetPermission(store, leaf.counter, u"Default", rights))) return hr;
      }
    }
    return S_OK;
  }));
}

// Fills the mail system first, then writes the profile that leads to it, and finally sets up the
// configuration database. Any failing step ends it with false, and main then skips the benchmarks.
bool Prepare() {
  const std::string mail_path = g_folder + "/mail.db";
  std::shared_ptr<MailSystem> ms;
  if (FAILED(MailSystem::Create(mail_path, &ms)) || FAILED(ms->AddServer({kServer, u"MAIL01"}))) return false;
  StoreRecord service, user, pub;
  if (FAILED(ms->CreateMailbox({kService, kServer, u"Service", u"service@bench.example", u"service"}, &service)) ||
      FAILED(ms->CreateMailbox({kUser, kServer, u"User", u"user@bench.example", u"user"}, &user)) ||
      FAILED(ms->CreatePublicStore(kServer, &pub))) {
    return false;
  }
  // 2,000 folders in the user's mailbox (100 mail folders of 19 subfolders each).
  if (!AddFolders(*ms, user, Role(*ms, user, FolderRole::kIpmSubtree), 100, 19, u"IPF.Note", 0)) return false;
  // 500 public contact folders (25 of 19 subfolders each), readable by everyone.
  const std::uint64_t public_top = Role(*ms, pub, FolderRole::kIpmSubtree);
  // The top folder is made visible before the tree is added below it. The tree itself comes to 25
  // + 25 * 19 = 500 folders, each with its own Default entry.
  if (FAILED(ms->SetPermission(pub, public_top, u"Default", frightsVisible)) ||
      !AddFolders(*ms, pub, public_top, 25, 19, u"IPF.Contact", frightsVisible | frightsReadAny)) {
    return false;
  }
  // The profile ties the name "QuilletServer" to the mail file and the service mailbox. `ms` is
  // local and gone when Prepare returns, so the file and this profile are what remains of the
  // setup.
  if (FAILED(WriteProfile("QuilletServer", {WideText(mail_path), kService}))) return false;

  database::PoolSettings settings;
  settings.pool_size = 4;
  g_pool = std::make_unique<database::ConnectionPool>(settings, vex::SystemClock());
  g_db = std::make_unique<database::ODBCDatabase>(*g_pool, database::RecordSettings{});
  if (!g_db->ConnectWith("Provider=SQLite;Database=" + g_folder + "/KelvMgmt.sqlite3;")) return false;
  // This row links the number kUserId to the distinguished names of the mailbox and its server.
  // The benchmarks hand over only the number.
  database::ODBCRecord row(*g_db);
  row.SetTable(u"UserConfig");
  row.AddValue(u"Id", kUserId, database::TypeTag::kInt32);
  row.AddValue(u"DisplayName", std::u16string(u"User"), database::TypeTag::kWide);
  row.AddValue(u"MailboxDN", std::u16string(kUser), database::TypeTag::kWide);
  row.AddValue(u"ServerDN", std::u16string(kServer), database::TypeTag::kWide);
  return row.DoCreateRecord();
}

// Makes a store on the shared g_db, so Prepare must have succeeded before. The database has to
// outlive every store made here, because the environment carries only a raw pointer.
std::unique_ptr<exchange::MailStoreExchange> NewStore() {
  mailstore::MailStoreEnvironment environment;
  environment.database = g_db.get();
  environment.clock = &vex::SystemClock();
  return std::make_unique<exchange::MailStoreExchange>(environment);
}

void PrivateFolders2000(benchmark::State& state) {
  std::size_t length = 0;
  for (auto _ : state) {
    // A new store for every iteration, so its construction and destruction are part of the
    // measured time and nothing kept inside a store object carries over to the next call.
    auto store = NewStore();
    std::u16string xml;
    if (store->GetUserPrivateFoldersXml(kUserId, xml) != mailstore::MailStoreResult::kSuccess) {
      state.SkipWithError("GetUserPrivateFoldersXml failed");
      return;
    }
    length = xml.size();
  }
  // The size of the last document in UTF-16 units, shown beside the time so that a change in the
  // amount of output can be noticed.
  state.counters["document_chars"] = static_cast<double>(length);
}

// Checks g_public_document, which main fills before registering the benchmarks. The document is
// the same in every iteration.
void Permissions500(benchmark::State& state) {
  for (auto _ : state) {
    auto store = NewStore();
    std::u16string answer;
    if (store->CheckUserPermissionsOnFolders(kUserId, g_public_document, answer) !=
        mailstore::MailStoreResult::kSuccess) {
      state.SkipWithError("CheckUserPermissionsOnFolders failed");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/quillet-folders-bench-XXXXXX";
  g_folder = mkdtemp(pattern);
  setenv("QUILLET_REGISTRY_DIR", g_folder.c_str(), 1);
  // Stays 1 unless the benchmarks were reached, so a failed setup still goes through the cleanup
  // below and then reports failure.
  int status = 1;
  if (!Prepare()) {
    std::fprintf(stderr, "cannot prepare the mail system and the database\n");
  } else if (auto store = NewStore(); store->GetPublicFoldersListXml(g_public_document) !=
                                       mailstore::MailStoreResult::kSuccess) {
    std::fprintf(stderr, "cannot read the public folder list\n");
  } else {
    benchmark::RegisterBenchmark("GetUserPrivateFoldersXml/2000Folders", PrivateFolders2000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("CheckUserPermissionsOnFolders/500Folders", Permissions500)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Called after the last benchmark, while the database is still there.
    store->Uninitialize();
    status = 0;
  }
  // The database was made from the pool and goes first. Both are closed before the folder that
  // holds the SQLite file is deleted.
  g_db.reset();
  g_pool.reset();
  std::error_code ignored;
  // The error_code overload does not throw on a file system error, so a folder that cannot be
  // removed does not change the exit status.
  std::filesystem::remove_all(g_folder, ignored);
  return status;
}
