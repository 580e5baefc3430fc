// The mail system file: refusing damaged files, two openers, many threads, crashes.
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/mapi/mapi_fixture.h"
#include "test_support/fake_clock.h"
#include "test_support/log_capture.h"

namespace mapi_test {
namespace {

using MapiMailSystemTest = MailFixture;

std::vector<BYTE> Bytes(std::string_view s) { return std::vector<BYTE>(s.begin(), s.end()); }

TEST_F(MapiMailSystemTest, DamagedFilesAreRefusedAndLeftUntouched) {
  // Lets go of the fixture's opener before the file is copied and overwritten behind its back.
  ms_.reset();
  std::vector<BYTE> good = ReadFile(path_);
  // The cases below cut at 1024 and overwrite up to 8192, so a smaller file would put those
  // iterators out of range.
  ASSERT_GT(good.size(), 8192u);
  std::vector<BYTE> flipped = good;  // a page in the middle overwritten
  // Bytes 4096 to 8191 are replaced. SQLite's header at the start of the file stays whole, so this
  // damage may pass the open and appear at a later read.
  std::fill(flipped.begin() + 4096, flipped.begin() + 8192, BYTE{0xA5});
  std::string other_db = dir_.path() + "/other.db";
  {
    // A genuine SQLite file with a foreign table: its format is valid, yet it holds no mail
    // system.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other_db.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::pair<const char*, std::vector<BYTE>> kCases[] = {
      {"text", Bytes("this is not a mail system\n")},
      {"empty", {}},
      {"truncated", std::vector<BYTE>(good.begin(), good.begin() + 1024)},
      {"damaged page", flipped},
      {"another database", ReadFile(other_db)},
  };
  for (const auto& [name, bytes] : kCases) {
    SCOPED_TRACE(name);
    std::string file = dir_.path() + "/case.db";
    WriteFile(file, bytes);
    // Made before the open, and anew for each case, so that the check below sees log lines of this
    // refusal and not of an earlier one.
    test_support::LogCapture log;
    std::shared_ptr<MailSystem> ms;
    HRESULT hr = MailSystem::Open(file, &ms);
    if (SUCCEEDED(hr)) {
      // Damage the format check cannot see shows at the first read.
      StoreRecord store;
      hr = ms->FindMailbox(kAliceDn, &store);
      if (SUCCEEDED(hr)) {
        std::vector<FolderRecord> folders;
        hr = ms->GetSubfolders(store, store.root, &folders);
      }
      // Closed before the file is read back, so the comparison also covers anything that closing
      // might write.
      ms.reset();
    }
    EXPECT_EQ(hr, MAPI_E_CORRUPT_STORE);
    EXPECT_FALSE(log.Snapshot().empty());
    EXPECT_EQ(ReadFile(file), bytes);
    std::filesystem::remove(file);
  }
  std::shared_ptr<MailSystem> ms;
  EXPECT_EQ(MailSystem::Open(dir_.path() + "/missing.db", &ms), MAPI_E_NOT_FOUND);
  // Create refuses a path that exists. The comparison on the next line shows that the refusal left
  // the file's bytes alone.
  EXPECT_EQ(MailSystem::Create(path_, &ms), MAPI_E_COLLISION);
  EXPECT_EQ(ReadFile(path_), good);
  EXPECT_EQ(MailSystem::Open(path_, &ms), S_OK);
}

TEST_F(MapiMailSystemTest, TwoOpenersSeeEachOthersWrites) {
  std::shared_ptr<MailSystem> second;
  ASSERT_EQ(MailSystem::Open(path_, &second), S_OK);
  StoreRecord a1, a2;
  ASSERT_EQ(ms_->FindMailbox(kAliceDn, &a1), S_OK);
  ASSERT_EQ(second->FindMailbox(kAliceDn, &a2), S_OK);
  std::vector<FolderRecord> before;
  ASSERT_EQ(second->GetSubfolders(a2, a2.root, &before), S_OK);  // fills its cache
  FolderRecord created;
  ASSERT_EQ(ms_->CreateFolder(a1, a1.root, u"Neu", u"", false, &created), S_OK);
  std::vector<FolderRecord> after;
  ASSERT_EQ(second->GetSubfolders(a2, a2.root, &after), S_OK);
  // Has to be an ASSERT: back() on an empty vector below would be undefined.
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.back().display_name, u"Neu");
  // Names collide without regard to case, and the clash is with a folder that the other opener
  // made.
  EXPECT_EQ(second->CreateFolder(a2, a2.root, u"NEU", u"", false, nullptr), MAPI_E_COLLISION);
}

// Folder times are those of the mail system's clock, as file times (100 ns since 1601).
TEST_F(MapiMailSystemTest, FolderTimesComeFromItsClock) {
  // Declared before the mail system that is given it, so that it is destroyed after it.
  test_support::FakeClock clock;
  std::shared_ptr<MailSystem> ms;
  ASSERT_EQ(MailSystem::Open(path_, &ms, clock), S_OK);
  StoreRecord alice;
  ASSERT_EQ(ms->FindMailbox(kAliceDn, &alice), S_OK);
  FolderRecord folder;
  ASSERT_EQ(ms->CreateFolder(alice, alice.root, u"Stamped", u"", false, &folder), S_OK);
  const std::int64_t created = (test_support::FakeClock::kDefaultUnixSeconds + 11644473600LL) * 10000000;
  EXPECT_EQ(folder.created, created);
  EXPECT_EQ(folder.modified, created);
  // 1500 ms are 1.5 s, or 15,000,000 units of 100 ns, the difference expected in the modified time
  // below.
  clock.Advance(std::chrono::milliseconds(1500));
  // An update that carries no changes still moves the modified time, while the created time stays.
  ASSERT_EQ(ms->UpdateFolder(alice, folder.counter, {}, {}), S_OK);
  ASSERT_EQ(ms->GetFolder(alice, folder.counter, &folder), S_OK);
  EXPECT_EQ(folder.created, created);
  EXPECT_EQ(folder.modified, created + 15000000);
}

// Two processes writing one mail system file at the same time both get every save in.
TEST_F(MapiMailSystemTest, TwoProcessesWriteOneFile) {
  constexpr int kEach = 40;
  // An SQLite connection must not be carried across fork, so the fixture's opener is dropped first
  // and each process opens its own inside write.
  ms_.reset();
  auto write = [&](const char16_t* folder_name) -> bool {
    std::shared_ptr<MailSystem> ms;
    if (MailSystem::Open(path_, &ms) != S_OK) return false;
    // Logon builds its session on ms_, so the new opener has to be stored there first.
    ms_ = ms;
    auto session = Logon();
    auto store = OpenMailbox(session.get());
    if (!store) return false;
    auto folder = CreateFolder(OpenRoot(store.get()).get(), folder_name, OPEN_IF_EXISTS);
    for (int i = 0; i < kEach; ++i) {
      MapiPtr<IMessage> msg;
      if (folder->CreateMessage(nullptr, 0, msg.put()) != S_OK || msg->SaveChanges(0) != S_OK) return false;
    }
    return true;
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running destructors or the test runner's own ending, so it
  // neither cleans up the shared folder nor reports results. Expectations that fail in the child
  // stay in the child's memory; HasFailure turns them into exit code 1 for the parent to see.
  if (child == 0) ::_exit(write(u"From child") && !::testing::Test::HasFailure() ? 0 : 1);
  bool parent_ok = write(u"From parent");
  int status = 0;
  // The child is collected before the parent's own result is checked, and both must be finished
  // before the messages are counted.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(parent_ok);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // ms_ is still the opener that the parent's write stored, so the count of the child's messages
  // goes through a connection that did not save them.
  auto session = Logon();
  auto root = OpenRoot(OpenMailbox(session.get()).get());
  EXPECT_EQ(ContentCount(CreateFolder(root.get(), u"From child", OPEN_IF_EXISTS).get()), static_cast<ULONG>(kEach));
  EXPECT_EQ(ContentCount(CreateFolder(root.get(), u"From parent", OPEN_IF_EXISTS).get()), static_cast<ULONG>(kEach));
}

// One shared session, many threads walking and writing one mailbox at once.
TEST_F(MapiMailSystemTest, ManyThreadsShareOneSession) {
  auto session = Logon();
  constexpr int kThreads = 6;
  constexpr int kRounds = 15;
  std::atomic<int> failures{0};
  // Counts the folders below one folder, passing itself along because a lambda can't name itself.
  // Failure is -1000, and a nested failure is simply added to the count. The sum stays negative as
  // long as there are fewer than 1000 folders; the threads add at most 1 + 6 + 90 = 97.
  auto walk = [&](auto&& self, IMAPIFolder* folder, int depth) -> int {
    MapiPtr<IMAPITable> table;
    if (folder->GetHierarchyTable(0, table.put()) != S_OK) return -1000;
    SizedSPropTagArray<3> cols;
    cols.aulPropTag[0] = PR_ENTRYID;
    cols.aulPropTag[1] = PR_SUBFOLDERS;
    cols.aulPropTag[2] = PR_DISPLAY_NAME_W;
    if (table->SetColumns(cols.get(), TBL_BATCH) != S_OK) return -1000;
    int n = 0;
    for (;;) {
      RowSetPtr rows;
      if (table->QueryRows(1024, 0, rows.put()) != S_OK) return -1000;
      // An empty row set marks the end of the table.
      if (rows->cRows == 0) break;
      for (ULONG i = 0; i < rows->cRows; ++i) {
        ++n;
        const SRow& r = rows->aRow[i];
        if (r.lpProps[1].Value.b && depth < 8) {
          MapiPtr<IMAPIFolder> child;
          ULONG type = 0;
          if (folder->OpenEntry(r.lpProps[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(r.lpProps[0].Value.bin.lpb),
                                nullptr, MAPI_BEST_ACCESS, &type, child.put_unknown()) != S_OK)
            return -1000;
          n += self(self, child.get(), depth + 1);
        }
      }
    }
    return n;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it. The rest is captured by reference, which
    // holds since the threads are joined before those variables leave scope.
    threads.emplace_back([&, t] {
      auto store = OpenMailbox(session.get());
      if (!store) {
        ++failures;
        return;
      }
      auto root = OpenRoot(store.get());
      // The threads race to create this folder. OPEN_IF_EXISTS lets the losers open the winner's
      // folder, and the count of children at the end shows that they all met in one.
      auto shared = CreateFolder(root.get(), u"Shared", OPEN_IF_EXISTS);
      auto mine = CreateFolder(shared.get(), u"Thread " + std::u16string(1, static_cast<char16_t>(u'A' + t)),
                               OPEN_IF_EXISTS);
      for (int i = 0; i < kRounds; ++i) {
        // No OPEN_IF_EXISTS here: a round's folder has to be new, and a collision would fail the
        // test.
        auto sub = CreateFolder(mine.get(), u"Round " + std::u16string(1, static_cast<char16_t>(u'a' + i)));
        auto id = SaveMessage(sub.get(), u"IPM.Note", u"hello");
        if (walk(walk, root.get(), 0) < 0) ++failures;
        if (i % 3 == 0) {
          // Points into id, which must stay alive until DeleteMessages returns.
          SBinary b{static_cast<ULONG>(id.size()), id.data()};
          ENTRYLIST list{1, &b};
          if (sub->DeleteMessages(&list, 0, nullptr, 0) != S_OK) ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto store = OpenMailbox(session.get());
  auto shared = CreateFolder(OpenRoot(store.get()).get(), u"Shared", OPEN_IF_EXISTS);
  auto names = ChildNames(shared.get());
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads));
  for (const auto& n : names) {
    auto thread_folder = CreateFolder(shared.get(), n, OPEN_IF_EXISTS);
    auto rounds = ChildNames(thread_folder.get());
    ASSERT_EQ(rounds.size(), static_cast<size_t>(kRounds));
    ULONG messages = 0;
    for (const auto& r : rounds) messages += ContentCount(CreateFolder(thread_folder.get(), r, OPEN_IF_EXISTS).get());
    // Rounds 0, 3, 6, 9 and 12 deleted their message: (15 + 2) / 3 = 5, which leaves 10 for each
    // thread.
    EXPECT_EQ(messages, static_cast<ULONG>(kRounds - (kRounds + 2) / 3));
  }
}

// Global because the commit hook is a plain function pointer and can't carry the descriptor
// itself.
int g_crash_pipe = -1;
// Tells the parent that the save has reached its commit, then blocks for good. pause returns after
// a handled signal, hence the loop.
void StopBeforeCommit() {
  char c = 'x';
  (void)!::write(g_crash_pipe, &c, 1);
  for (;;) ::pause();
}

// A process killed inside a save leaves the saves before it whole and nothing of the
// interrupted one.
TEST_F(MapiMailSystemTest, ProcessKilledDuringSaveLeavesTheFileConsistent) {
  ms_.reset();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    std::shared_ptr<MailSystem> ms;
    if (MailSystem::Open(path_, &ms) != S_OK) ::_exit(2);
    ms_ = ms;
    auto session = Logon();
    auto store = OpenMailbox(session.get());
    auto inbox = CreateFolder(OpenRoot(store.get()).get(), u"Crash", OPEN_IF_EXISTS);
    // Saved before the hook is installed, so these three commit normally.
    for (int i = 0; i < 3; ++i) SaveMessage(inbox.get(), u"IPM.Note", u"kept");
    // Must be set before the hook is installed, or the hook would write to descriptor -1 and the
    // parent would wait in vain.
    g_crash_pipe = fds[1];
    MailSystem::SetBeforeCommitHookForTesting(&StopBeforeCommit);
    MapiPtr<IMessage> msg;
    inbox->CreateMessage(nullptr, 0, msg.put());
    std::u16string body(200000, u'x');
    SPropValue v{};
    v.ulPropTag = PR_BODY_W;
    v.Value.lpszW = body.data();
    HrSetOneProp(msg.get(), &v);
    msg->SaveChanges(0);
    ::_exit(3);  // not reached: the hook waits to be killed
  }
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  // With the parent's copy of the write end closed, poll also wakes if the child ends early. The
  // WIFSIGNALED check below tells that apart, because such a child has an exit code instead of a
  // signal.
  ASSERT_EQ(::poll(&p, 1, 120000), 1) << "the child never reached the commit";
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  ::close(fds[0]);

  // Looked at with plain SQLite first, so the integrity result doesn't depend on the mail system's
  // own checks. Opening the file is also where SQLite recovers from the interrupted transaction.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(db);

  ASSERT_EQ(MailSystem::Open(path_, &ms_), S_OK);
  auto session = Logon();
  auto store = OpenMailbox(session.get());
  auto inbox = CreateFolder(OpenRoot(store.get()).get(), u"Crash", OPEN_IF_EXISTS);
  EXPECT_EQ(ContentCount(inbox.get()), 3u);
  SaveMessage(inbox.get(), u"IPM.Note", u"after");
  // The file must accept new saves too, not merely be readable.
  EXPECT_EQ(ContentCount(inbox.get()), 4u);
}

}  // namespace
}  // namespace mapi_test
