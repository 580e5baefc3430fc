// Opening a mailbox and walking its whole folder hierarchy the way the folder manager
// does (columns, depth restriction, pages of 1024), and reading a large contents table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/mapi.h"
#include "platform/mapi/session.h"

namespace {

using namespace mapi;

constexpr char16_t kServer[] = u"/o=Bench/ou=Site/cn=Configuration/cn=Servers/cn=MAIL01";
constexpr char16_t kUser[] = u"/o=Bench/ou=Site/cn=Recipients/cn=user";

// Builds the mailbox file once and closes its own handle to it; the benchmarks then open the file
// by path. A failure in a checked step aborts, since timings on a half-built mailbox would mean
// nothing.
struct Fixture {
  std::string dir;
  std::string path;
  // The counter of the folder with 10,000 messages, kept so that the contents benchmark can build
  // its entry ID without searching for it.
  std::uint64_t big_folder = 0;
  size_t folders = 0;

  Fixture() {
    char tmpl[] = "/tmp/quillet-mapi-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    path = dir + "/bench.db";
    std::shared_ptr<MailSystem> ms;
    if (MailSystem::Create(path, &ms) != S_OK || ms->AddServer({kServer, u"MAIL01"}) != S_OK) std::abort();
    StoreRecord store;
    if (ms->CreateMailbox({kUser, kServer, u"Bench User", u"user@bench.example", u"user"}, &store) != S_OK)
      std::abort();
    std::vector<std::pair<FolderRole, std::uint64_t>> roles;
    ms->GetRoles(store, &roles);
    std::uint64_t top = 0;
    // Finds the counter of the IPM subtree, the parent of every folder created below.
    for (auto [r, c] : roles) {
      if (r == FolderRole::kIpmSubtree) top = c;
    }
    // All folders and messages are written in one transaction instead of some 15,000 separate
    // ones. The lambda's result comes back as hr.
    HRESULT hr = ms->RunInTransaction([&] {
      FolderRecord a, b, c;
      // 50 x 10 x 9 folders below the top, beside the 15 every mailbox has: 5,065.
      for (int i = 0; i < 50; ++i) {
        if (FAILED(ms->CreateFolder(store, top, u"Project " + Num(i), u"IPF.Note", false, &a))) return E_FAIL;
        for (int j = 0; j < 10; ++j) {
          if (FAILED(ms->CreateFolder(store, a.counter, u"Area " + Num(j), u"IPF.Note", false, &b))) return E_FAIL;
          for (int k = 0; k < 9; ++k) {
            // k = 0, 3 and 6 give contact folders, so three of each nine topics differ in class
            // from the rest.
            if (FAILED(ms->CreateFolder(store, b.counter, u"Topic " + Num(k), k % 3 ? u"IPF.Note" : u"IPF.Contact",
                                        false, &c)))
              return E_FAIL;
          }
        }
      }
      // Reuses a, whose project folders are finished by now; its new counter is the one the
      // benchmark needs.
      if (FAILED(ms->CreateFolder(store, top, u"Big", u"IPF.Note", false, &a))) return E_FAIL;
      big_folder = a.counter;
      for (int i = 0; i < 10000; ++i) {
        MessageRecord m;
        m.folder = big_folder;
        m.props.push_back(Prop::Text(PR_MESSAGE_CLASS_W, u"IPM.Note"));
        m.props.push_back(Prop::Text(PR_SUBJECT_W, u"Message number " + Num(i)));
        m.props.push_back(Prop::Long(0x0E170003, i));
        if (FAILED(ms->SaveMessage(store, &m))) return E_FAIL;
      }
      return S_OK;
    });
    if (hr != S_OK) std::abort();
  }
  ~Fixture() {
    // With an error code, a failed removal does not throw, which inside a destructor would end the
    // program.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Widens character by character, which is valid UTF-16 because the decimal digits are ASCII.
  static std::u16string Num(int n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
  }
};

// Built on first use. Both kinds of benchmark call this before their loop, so filling the mailbox
// is never timed.
Fixture& Data() {
  static Fixture f;
  return f;
}

// Reaches the user's store in two steps: it opens the first store in the session's table, asks
// that store's management interface for an entry ID made from server and mailbox names, then opens
// the store with that ID.
MapiPtr<IMsgStore> OpenUserStore(IMAPISession* session) {
  MapiPtr<IMAPITable> table;
  session->GetMsgStoresTable(0, table.put());
  SizedSPropTagArray<2> cols;
  cols.aulPropTag[0] = PR_DEFAULT_STORE;
  cols.aulPropTag[1] = PR_ENTRYID;
  RowSetPtr rows;
  HrQueryAllRows(table.get(), cols.get(), nullptr, nullptr, 0, rows.put());
  MapiPtr<IMsgStore> def, store;
  // The column order set above puts the entry ID at index 1. This reference points into rows,
  // which must therefore stay alive until OpenMsgStore has used it.
  const SBinary& id = rows->aRow[0].lpProps[1].Value.bin;
  session->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, MDB_NO_DIALOG | MDB_WRITE, def.put());
  MapiPtr<IExchangeManageStore> manage;
  def->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(manage.put()));
  ULONG cb = 0;
  LPENTRYID eid = nullptr;
  manage->CreateStoreEntryID(NarrowText(kServer).c_str(), NarrowText(kUser).c_str(),
                             OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_TAKE_OWNERSHIP, &cb, &eid);
  session->OpenMsgStore(0, cb, eid, nullptr, MDB_NO_DIALOG | MDB_WRITE | MDB_TEMPORARY | MDB_NO_MAIL, store.put());
  // The entry ID was allocated by CreateStoreEntryID for the caller, who frees it once the store
  // has been opened.
  MAPIFreeBuffer(eid);
  return store;
}

// Counts the folders below the given one, which is not itself counted. Each level gets its own
// table, and the function calls itself for rows that report subfolders.
size_t Walk(IMAPIFolder* folder) {
  MapiPtr<IMAPITable> table;
  folder->GetHierarchyTable(0, table.put());
  table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
  SizedSPropTagArray<6> cols;
  // The order matters below: rows are read by position, with the entry ID at 0 and the subfolder
  // flag at 3.
  const ULONG c[] = {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DEPTH, PR_SUBFOLDERS, PR_SOURCE_KEY, PR_CONTAINER_CLASS_W};
  std::copy(std::begin(c), std::end(c), cols.aulPropTag);
  // TBL_BATCH lets the table put off the work, so an error in the columns or the restriction may
  // first show in QueryRows.
  table->SetColumns(cols.get(), TBL_BATCH);
  SPropValue one{};
  one.ulPropTag = PR_DEPTH;
  // Only direct children are wanted. Deeper folders are reached by recursion, so a row of depth 2
  // here would be counted twice.
  one.Value.l = 1;
  SRestriction r{};
  r.rt = RES_PROPERTY;
  r.res.resProperty = {RELOP_EQ, PR_DEPTH, &one};
  table->Restrict(&r, TBL_BATCH);
  size_t n = 0;
  for (;;) {
    RowSetPtr rows;
    // QueryRows moves the cursor on, so each pass gets the next page; an empty page or a failure
    // ends the walk of this level. Each page is freed when rows goes out of scope.
    if (table->QueryRows(1024, 0, rows.put()) != S_OK || rows->cRows == 0) break;
    for (ULONG i = 0; i < rows->cRows; ++i) {
      ++n;
      const SRow& row = rows->aRow[i];
      // A property missing from a row comes back with an error type in its tag, so the tag is
      // compared before the boolean is read.
      if (row.lpProps[3].ulPropTag == PR_SUBFOLDERS && row.lpProps[3].Value.b) {
        MapiPtr<IMAPIFolder> child;
        ULONG type = 0;
        folder->OpenEntry(row.lpProps[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(row.lpProps[0].Value.bin.lpb),
                          nullptr, MAPI_MODIFY, &type, child.put_unknown());
        // A folder that cannot be opened leaves child empty; it has been counted itself, but its
        // subtree is left out.
        if (child) n += Walk(child.get());
      }
    }
  }
  return n;
}

// Opens a new session and store in each iteration and walks from the root. With reopen_file,
// opening the mail system is timed too; otherwise one instance serves all iterations.
void WalkMailbox(benchmark::State& state, bool reopen_file) {
  Fixture& f = Data();
  std::shared_ptr<MailSystem> ms;
  if (!reopen_file && MailSystem::Open(f.path, &ms) != S_OK) std::abort();
  size_t folders = 0;
  for (auto _ : state) {
    if (reopen_file && MailSystem::Open(f.path, &ms) != S_OK) std::abort();
    SessionOptions options;
    options.ignore_no_public_folders = [] { return true; };
    MapiPtr<IMAPISession> session;
    OpenMailSystemSession(ms, kUser, options, session.put());
    auto store = OpenUserStore(session.get());
    MapiPtr<IMAPIFolder> root;
    ULONG type = 0;
    // An empty entry ID asks for the root folder of the store.
    store->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY | MAPI_BEST_ACCESS, &type, root.put_unknown());
    folders = Walk(root.get());
    benchmark::DoNotOptimize(folders);
    // Drops this function's reference inside the iteration; the next one opens the file again.
    if (reopen_file) ms.reset();
  }
  state.counters["folders"] = static_cast<double>(folders);
}

void BM_OpenAndWalkHierarchy_ColdFile(benchmark::State& state) { WalkMailbox(state, true); }
void BM_OpenAndWalkHierarchy_Warm(benchmark::State& state) { WalkMailbox(state, false); }

// Session, store and folder are opened before the loop, so only creating the table, setting its
// columns and reading the rows are timed.
void BM_ContentsTable10000(benchmark::State& state) {
  Fixture& f = Data();
  std::shared_ptr<MailSystem> ms;
  if (MailSystem::Open(f.path, &ms) != S_OK) std::abort();
  SessionOptions options;
  options.ignore_no_public_folders = [] { return true; };
  MapiPtr<IMAPISession> session;
  OpenMailSystemSession(ms, kUser, options, session.put());
  auto store = OpenUserStore(session.get());
  StoreRecord record;
  ms->FindMailbox(kUser, &record);
  Bytes id = MakeObjectEntryId(EntryKind::kFolder, record.guid, f.big_folder);
  MapiPtr<IMAPIFolder> folder;
  ULONG type = 0;
  store->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr, MAPI_BEST_ACCESS,
                   &type, folder.put_unknown());
  size_t rows_read = 0;
  for (auto _ : state) {
    MapiPtr<IMAPITable> table;
    folder->GetContentsTable(MAPI_UNICODE, table.put());
    SizedSPropTagArray<3> cols;
    cols.aulPropTag[0] = PR_ENTRYID;
    cols.aulPropTag[1] = PR_SUBJECT_W;
    cols.aulPropTag[2] = PR_MESSAGE_CLASS_W;
    table->SetColumns(cols.get(), TBL_BATCH);
    for (;;) {
      RowSetPtr rows;
      // With full pages, 10,000 rows take nine pages of 1,024 (9,216 rows), one of 784, and an
      // empty one that ends the loop.
      if (table->QueryRows(1024, 0, rows.put()) != S_OK || rows->cRows == 0) break;
      rows_read += rows->cRows;
    }
  }
  // The count runs over all iterations, so three of them report 30,000 rows, from which the
  // library derives a rate.
  state.SetItemsProcessed(static_cast<std::int64_t>(rows_read));
}

BENCHMARK(BM_OpenAndWalkHierarchy_ColdFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndWalkHierarchy_Warm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContentsTable10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
