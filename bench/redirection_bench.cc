// GetPersonalEmailFoldersForRedirection and SetPersonalEmailFoldersForRedirection on a
// mailbox of 2,000 mail folders (40 areas below the Inbox with 49 topics each), 200 of
// them redirected, through the mail store on the embedded mail system and the embedded
// SQLite database. Each Set changes one folder (a synch message written or deleted, the
// configuration message and the UserConfig row updated). Goal: Get under 50 ms a call.
//
// The MAPI headers come before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro.
#include "exchange/mail_store_exchange.h"
#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/embedded/mail_system_json.h"
#include "platform/mapi/profiles.h"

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

namespace {

using mailstore::MailStoreResult;

constexpr char kServer[] = "/o=Bench/ou=Site/cn=Configuration/cn=Servers/cn=MAIL01";
constexpr char kService[] = "/o=Bench/ou=Site/cn=Recipients/cn=service";
constexpr char kUser[] = "/o=Bench/ou=Site/cn=Recipients/cn=user";
// Must equal the Id that Prepare writes literally in its INSERT.
constexpr std::int32_t kUserId = 1;

// The constants are narrow because the SQL text and the JSON need them so; the mail system takes
// UTF-16.
std::u16string U(const std::string& s) { return vex::ToUtf16(s); }

// What the benchmarks share. The order follows the dependencies: db works on the pool and store on
// db, so destruction in reverse never leaves one without what it uses.
struct Bench {
  std::string folder;
  std::unique_ptr<database::ConnectionPool> pool;
  std::unique_ptr<database::ODBCDatabase> db;
  std::unique_ptr<exchange::MailStoreExchange> store;
  // Two documents that differ in one folder's mark.
  std::u16string documents[2];
};

Bench g_bench;

// Creates the mail file with a service mailbox, which the profile logs on as, and the user's
// mailbox of 2,000 mail folders. The handle is local, so it is given up on return, before the
// store opens the file through the profile.
bool MakeMailSystem(const std::string& path) {
  std::shared_ptr<mapi::MailSystem> ms;
  if (mapi::MailSystem::Create(path, &ms) != mapi::S_OK || ms->AddServer({U(kServer), u"MAIL01"}) != mapi::S_OK ||
      ms->CreatePublicStore(U(kServer), nullptr) != mapi::S_OK ||
      ms->CreateMailbox({U(kService), U(kServer), u"Service", u"", u""}, nullptr) != mapi::S_OK) {
    return false;
  }
  mapi::StoreRecord user;
  if (ms->CreateMailbox({U(kUser), U(kServer), u"Bench User", u"", u""}, &user) != mapi::S_OK) return false;
  // The names are pasted into the JSON without escaping, so they must hold no quotes or
  // backslashes. The import adds a hidden folder with the configuration message to the user's
  // mailbox created above.
  const std::string config = std::string(R"({"format":"quillet-mailsys","version":1,"mailboxes":[{"dn":")") + kUser +
                             R"(","server":")" + kServer +
                             R"(","rootFolders":[{"name":"QuilletHandheldInfo","hidden":true,"messages":[
      {"class":"Vex.Quillet.Handheld.Config","properties":[{"tag":"0x60220003","value":1},
       {"tag":"0x60240003","value":0},{"tag":"0x60700003","value":0}]}]}]}]})";
  std::string error;
  if (mapi::ImportMailSystemJson(*ms, config, &error) != mapi::S_OK) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  // The Inbox is found in two steps: the IPM subtree among the root's children, then the Inbox
  // among the subtree's children. Roles are compared, not display names.
  std::vector<mapi::FolderRecord> top, children;
  if (ms->GetSubfolders(user, user.root, &top) != mapi::S_OK) return false;
  std::uint64_t ipm = 0, inbox = 0;
  for (const auto& f : top) {
    if (f.role == mapi::FolderRole::kIpmSubtree) ipm = f.counter;
  }
  if (ms->GetSubfolders(user, ipm, &children) != mapi::S_OK) return false;
  for (const auto& f : children) {
    if (f.role == mapi::FolderRole::kInbox) inbox = f.counter;
  }
  // 40 areas and 40 x 49 = 1,960 topics make the 2,000 folders, all written in one transaction.
  return ms->RunInTransaction([&] {
    for (int i = 0; i < 40; ++i) {
      mapi::FolderRecord area;
      if (mapi::FAILED(ms->CreateFolder(user, inbox, U("Area " + std::to_string(i)), u"IPF.Note", false, &area)))
        return mapi::E_FAIL;
      for (int j = 0; j < 49; ++j) {
        mapi::FolderRecord topic;
        if (mapi::FAILED(ms->CreateFolder(user, area.counter, U("Topic " + std::to_string(j)), u"IPF.Note", false, &topic)))
          return mapi::E_FAIL;
      }
    }
    return mapi::S_OK;
  }) == mapi::S_OK;
}

// Marks the folder whose name element follows `from` redirected.
void MarkAfter(std::u16string& document, std::size_t from) {
  const std::u16string off = u"<isRedirected>false</isRedirected>";
  // Finds the next unmarked folder from the position on, so calling this twice for one folder
  // would mark the one after it. If the name was not found, from is npos, the search fails too and
  // the document stays as it is.
  const auto at = document.find(off, from);
  if (at != std::u16string::npos) document.replace(at, off.size(), u"<isRedirected>true</isRedirected>");
}

// Builds everything in dependency order: folder, mail file, profile, database, user row, store.
// The store's own Get then supplies the document from which the two variants are made.
bool Prepare() {
  char pattern[] = "/tmp/quillet-redirection-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return false;
  Bench& b = g_bench;
  // Copied after mkdtemp, which writes the real name into pattern.
  b.folder = pattern;
  ::setenv("QUILLET_REGISTRY_DIR", b.folder.c_str(), 1);
  const std::string mail = b.folder + "/mail.db";
  if (!MakeMailSystem(mail)) return false;
  if (mapi::WriteProfile("QuilletServer", {U(mail), U(kService)}) != mapi::S_OK) return false;

  database::PoolSettings settings;
  settings.pool_size = 4;
  b.pool = std::make_unique<database::ConnectionPool>(settings, vex::SystemClock());
  b.db = std::make_unique<database::ODBCDatabase>(*b.pool, database::RecordSettings{});
  if (!b.db->ConnectWith("Provider=SQLite;Database=" + b.folder + "/KelvMgmt.sqlite3;")) return false;
  database::ODBCRecord row(*b.db);
  // The Id is given explicitly to match kUserId. The names stand between single quotes unescaped,
  // so they must not contain any.
  const std::string insert = std::string("INSERT INTO UserConfig (Id, DisplayName, MailboxDN, ServerDN) VALUES (1, "
                                         "'Bench User', '") + kUser + "', '" + kServer + "')";
  if (!row.DoSetValue(false, nullptr, U(insert))) return false;

  mailstore::MailStoreEnvironment environment;
  // A plain pointer: b.db keeps ownership and must outlive the store.
  environment.database = b.db.get();
  environment.clock = &vex::SystemClock();
  b.store = std::make_unique<exchange::MailStoreExchange>(environment);
  std::u16string document;
  if (b.store->GetPersonalEmailFoldersForRedirection(kUserId, document) != MailStoreResult::kSuccess) return false;
  // Every tenth topic of every area redirected; the second document also the first area.
  for (int i = 0; i < 40; ++i) {
    // The closing brackets are part of the search, so Area 1 does not match Area 10. Each mark
    // shortens the text by one character, but only behind this position, which therefore stays
    // valid through the inner loop.
    const auto area = document.find(U("<![CDATA[Area " + std::to_string(i) + "]]>"));
    // Topic names repeat in every area, so the search starts at the area. j = 0, 10, 20, 30 and 40
    // mark five topics in each, 200 in all.
    for (int j = 0; j < 49; j += 10) MarkAfter(document, document.find(U("<![CDATA[Topic " + std::to_string(j) + "]]>"), area));
  }
  b.documents[0] = document;
  // Marks one more folder, so the second document has 201 marks against 200 in the first.
  MarkAfter(document, document.find(u"<![CDATA[Area 0]]>"));
  b.documents[1] = document;
  // Applies the first document before timing, so the first timed Set, which sends the second, has
  // a change to make.
  return b.store->SetPersonalEmailFoldersForRedirection(kUserId, b.documents[0]) == MailStoreResult::kSuccess;
}

void Get(benchmark::State& state) {
  std::u16string document;
  for (auto _ : state) {
    // Emptied each time so that no call starts with the previous result.
    document.clear();
    if (g_bench.store->GetPersonalEmailFoldersForRedirection(kUserId, document) != MailStoreResult::kSuccess) {
      state.SkipWithError("Get failed");
      return;
    }
    benchmark::DoNotOptimize(document.data());
  }
  state.counters["folders"] = 2000;
}

void Set(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    // n is raised first, so a run sends documents 1, 0, 1, 0 and so on; each call after the first
    // differs from the one before in a single folder.
    if (g_bench.store->SetPersonalEmailFoldersForRedirection(kUserId, g_bench.documents[++n % 2]) !=
        MailStoreResult::kSuccess) {
      state.SkipWithError("Set failed");
      return;
    }
  }
}

}  // namespace

// Prepares the data before registering anything, so none of the setup is timed.
int main(int argc, char** argv) {
  if (!Prepare()) {
    std::fprintf(stderr, "cannot prepare the mailbox and the database\n");
    return 1;
  }
  benchmark::RegisterBenchmark("Redirection2000Folders/Get", Get)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("Redirection2000Folders/Set", Set)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The store is shut down and destroyed first because it holds a plain pointer to the database;
  // then the connections are released, and last the folder with both database files is removed.
  g_bench.store->Uninitialize();
  g_bench.store.reset();
  g_bench.db->ReleasePool(true);
  std::error_code ec;
  std::filesystem::remove_all(g_bench.folder, ec);
  return 0;
}
