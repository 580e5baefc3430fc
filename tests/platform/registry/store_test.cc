/*
 * Runs the registry store against real hive files in a temporary folder and checks both the
 * returned codes and what is on disk afterwards: bytes, modes and existence. Edits go in through
 * the store as key paths and typed bytes, and come back as a KeyView snapshot, as exported text or
 * as a parsed Hive loaded from the HiveFile. The store is one object per process, so the tests
 * differ in the folder they point it at, not in the store they use. The later tests let forked
 * processes or threads write the same hive at once, or kill a writer, and then count what
 * survived.
 */
#include "platform/registry/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/hive_file.h"
#include "platform/registry/reg_format.h"
#include "platform/registry/win_error.h"
#include "test_support/temp_registry.h"

namespace platform::registry {
namespace {

using test_support::TempRegistry;

// Lays the number out low byte first, the form in which the store takes and returns kRegDword
// data: Dword(258) is {2, 1, 0, 0}.
std::vector<uint8_t> Dword(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// The mask drops the file type and keeps the permission bits, so a regular file with st_mode
// 0100640 gives 0640. When stat fails the expectation is recorded with the path and the zeroed
// struct makes the answer 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Waits for a child and answers its exit status, or -1 when it did not exit normally.
int Reap(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  // WEXITSTATUS has a meaning only after a normal exit. A child ended by a signal gives -1, which
  // the test that kills its writer expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Google Test builds a new fixture for each test, so each has its own TempRegistry, while the
// reference leads to the same Store throughout the process.
class StoreTest : public ::testing::Test {
 protected:
  Store& store = Store::Instance();
  TempRegistry registry;
};

TEST_F(StoreTest, MissingHiveIsEmptyAndFirstWriteCreatesIt) {
  // Two folder levels that do not exist yet, so the first write has to make them as well as the
  // file. The Store object is older than this setting, so the test also needs the variable to be
  // looked up when a hive is used.
  const std::string sub = registry.folder() + "/nested/registry";
  ::setenv("QUILLET_REGISTRY_DIR", sub.c_str(), 1);
  KeyView view;
  // The root of a hive without a file opens as an empty key, while a named key below it is
  // reported as not found. Neither read may create the folder, which the exists() check confirms.
  EXPECT_EQ(store.Open(Root::kLocalMachine, "", &view), kErrorSuccess);
  EXPECT_TRUE(view.key().subkeys.empty());
  EXPECT_EQ(store.Open(Root::kLocalMachine, "Software", &view), kErrorFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(sub));

  bool created = false;
  ASSERT_EQ(store.Create(Root::kLocalMachine, "Software\\Tovarin", &view, &created), kErrorSuccess);
  EXPECT_TRUE(created);
  // The machine hive is readable by the group; the hive of a single user, checked below, is open
  // to its owner alone.
  EXPECT_EQ(ModeOf(sub + "/HKEY_LOCAL_MACHINE.reg"), 0640u);
  ASSERT_EQ(store.Create(Root::kCurrentUser, "Software", &view, &created), kErrorSuccess);
  EXPECT_EQ(Store::HivePath(Root::kCurrentUser), sub + "/HKEY_CURRENT_USER/" + Store::UserName() + ".reg");
  EXPECT_EQ(ModeOf(Store::HivePath(Root::kCurrentUser)), 0600u);
  // Key names match without regard to case, so this finds the key made above and `created` has to
  // turn from true to false.
  ASSERT_EQ(store.Create(Root::kLocalMachine, "SOFTWARE\\tovarin", &view, &created), kErrorSuccess);
  EXPECT_FALSE(created);

  // A mode the operator chose survives later writes.
  ::chmod((sub + "/HKEY_LOCAL_MACHINE.reg").c_str(), 0644);
  ASSERT_EQ(store.SetValue(Root::kLocalMachine, "Software", "v", kRegDword, Dword(1), nullptr),
            kErrorSuccess);
  EXPECT_EQ(ModeOf(sub + "/HKEY_LOCAL_MACHINE.reg"), 0644u);
}

TEST_F(StoreTest, ValuesAndKeysChange) {
  KeyView view;
  // Creates the keys on the way too: the next call writes to Software\A, which was not created by
  // itself.
  ASSERT_EQ(store.Create(Root::kLocalMachine, "Software\\A\\B", &view, nullptr), kErrorSuccess);
  ASSERT_EQ(store.SetValue(Root::kLocalMachine, "Software\\A", "Name", kRegDword, Dword(1), &view),
            kErrorSuccess);
  EXPECT_EQ(view.FindValue("name")->data, Dword(1));
  // Another spelling reaches the same value. The data becomes 2, but the name keeps the spelling
  // of its first write, "Name".
  ASSERT_EQ(store.SetValue(Root::kLocalMachine, "software\\a", "NAME", kRegDword, Dword(2), &view),
            kErrorSuccess);
  EXPECT_EQ(view.key().values.begin()->first, "Name");
  // SetValue does not create a missing key. It answers kErrorKeyDeleted here, where Open answers
  // kErrorFileNotFound for a key that is absent.
  EXPECT_EQ(store.SetValue(Root::kLocalMachine, "Software\\Gone", "x", kRegDword, Dword(1), nullptr),
            kErrorKeyDeleted);
  // The hive is text with one entry per line, so a line break inside a name is refused before it
  // can split an entry.
  EXPECT_EQ(store.SetValue(Root::kLocalMachine, "Software\\A", "bad\nname", kRegDword, Dword(1), nullptr),
            kErrorInvalidParameter);
  // The doubled separator leaves an empty name between Software and A. That is a malformed path,
  // not a missing key and not another way to write Software\A.
  EXPECT_EQ(store.Open(Root::kLocalMachine, "Software\\\\A", &view), kErrorBadKey);

  EXPECT_EQ(store.DeleteValue(Root::kLocalMachine, "Software\\A", "nope", nullptr), kErrorFileNotFound);
  EXPECT_EQ(store.DeleteValue(Root::kLocalMachine, "Software\\A", "name", &view), kErrorSuccess);
  EXPECT_TRUE(view.key().values.empty());
  // The empty path names the root of the hive, which cannot be deleted.
  EXPECT_EQ(store.DeleteKey(Root::kLocalMachine, ""), kErrorInvalidParameter);
  // Deletes the whole subtree: B, which was never deleted by name, is gone as well, and a second
  // delete finds nothing.
  EXPECT_EQ(store.DeleteKey(Root::kLocalMachine, "Software\\a"), kErrorSuccess);
  EXPECT_EQ(store.Open(Root::kLocalMachine, "Software\\A\\B", &view), kErrorFileNotFound);
  EXPECT_EQ(store.DeleteKey(Root::kLocalMachine, "Software\\A"), kErrorFileNotFound);

  // Snapshots stay as they were taken.
  KeyView before;
  ASSERT_EQ(store.Create(Root::kLocalMachine, "Software\\Snap", &before, nullptr), kErrorSuccess);
  ASSERT_EQ(store.SetValue(Root::kLocalMachine, "Software\\Snap", "later", kRegDword, Dword(1), nullptr),
            kErrorSuccess);
  EXPECT_EQ(before.FindValue("later"), nullptr);
}

TEST_F(StoreTest, ImportAndExportBothHives) {
  const std::string file =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\X]\n\"a\"=\"1\"\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\X\\Sub]\n@=dword:00000005\n\n"
      "[HKEY_CURRENT_USER\\Software\\Tovarin\\Agents]\n\"MAPIProfile\"=\"QuilletServer\"\n";
  std::string detail;
  // One file carries sections for both roots, and each section goes to the hive its key path
  // names.
  ASSERT_EQ(store.Import(file, "in.reg", &detail), kErrorSuccess) << detail;
  KeyView view;
  ASSERT_EQ(store.Open(Root::kCurrentUser, "Software\\Tovarin\\Agents", &view), kErrorSuccess);
  EXPECT_NE(view.FindValue("mapiprofile"), nullptr);

  std::string text;
  // The path is given in another case, but the text comes back in the stored spelling, with the
  // key first and its subkey after it.
  ASSERT_EQ(store.Export(Root::kLocalMachine, "software\\TOVARIN\\x", &text), kErrorSuccess);
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\X]\n\"a\"=\"1\"\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\X\\Sub]\n@=dword:00000005\n\n");
  EXPECT_EQ(store.Export(Root::kLocalMachine, "Software\\Nope", &text), kErrorFileNotFound);

  // A file with an error changes nothing in either hive.
  const std::string before = TempRegistry::ReadFile(registry.machine_hive());
  const std::string bad =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\X]\n\"a\"=\"2\"\n"
      "[HKEY_CURRENT_USER\\Software\\New]\n\"b\"=dword:zz\n";
  EXPECT_EQ(store.Import(bad, "bad.reg", &detail), kErrorInvalidData);
  EXPECT_EQ(detail, "bad.reg:6: dword: needs 1 to 8 hexadecimal digits");
  EXPECT_EQ(TempRegistry::ReadFile(registry.machine_hive()), before);
  EXPECT_EQ(store.Open(Root::kCurrentUser, "Software\\New", &view), kErrorFileNotFound);
}

TEST_F(StoreTest, UnchangedHiveIsNotParsedAgain) {
  HiveFile& file = store.File(Root::kLocalMachine);
  ASSERT_EQ(store.SetValue(Root::kLocalMachine, "", "a", kRegDword, Dword(1), nullptr), kErrorSuccess);
  std::shared_ptr<const Hive> first, second, third;
  ASSERT_EQ(file.Load(&first, nullptr), kErrorSuccess);
  ASSERT_EQ(file.Load(&second, nullptr), kErrorSuccess);
  // The same address means that the second Load handed out the parsed copy of the first one.
  EXPECT_EQ(first.get(), second.get());

  // An edit in place of the same size is seen once its modification time moves.
  std::string text = TempRegistry::ReadFile(file.path());
  // The 14 characters are "dword:" and eight digits. Old and new text have the same length, so the
  // size of the file cannot give the edit away.
  text.replace(text.find("dword:00000001"), 14, "dword:00000002");
  TempRegistry::WriteFile(file.path(), text);
  struct stat st {};
  ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
  // Entry 0 is the access time, kept as it was, and entry 1 the modification time. Moving it five
  // seconds makes the change visible however coarse the file system's timestamps are.
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 5;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.path().c_str(), times, 0), 0);
  ASSERT_EQ(file.Load(&third, nullptr), kErrorSuccess);
  // `first` still owns the old hive, so its memory cannot have been reused and a different address
  // proves a new parse.
  EXPECT_NE(third.get(), first.get());
  EXPECT_EQ(third->top.FindValue("a")->data, Dword(2));
}

TEST_F(StoreTest, AnotherWritersQuickChangesAreAllSeen) {
  // Same-size rewrites by another process in quick succession: the parsed copy of this
  // process must follow every one, even when the file system reuses an inode.
  ASSERT_EQ(store.SetValue(Root::kLocalMachine, "", "a", kRegDword, Dword(0), nullptr), kErrorSuccess);
  for (uint32_t round = 1; round <= 20; ++round) {
    KeyView view;
    // Opening before the fork makes sure this process holds a parsed copy from the previous round,
    // which the child's writes then make stale.
    ASSERT_EQ(store.Open(Root::kLocalMachine, "", &view), kErrorSuccess);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Two writes per round, so round 3 stores 103 and then 3, and a reader that stopped at the
      // first change would show 103. The child answers through its exit status and leaves by
      // _exit, so it does not run the fixture's destructors on the folder the parent still uses.
      const bool ok =
          Store::Instance().SetValue(Root::kLocalMachine, "", "a", kRegDword, Dword(round + 100), nullptr) ==
              0 &&
          Store::Instance().SetValue(Root::kLocalMachine, "", "a", kRegDword, Dword(round), nullptr) == 0;
      ::_exit(ok ? 0 : 1);
    }
    // Both writes are finished once the child is reaped, so the Open below has no excuse for an
    // older value.
    ASSERT_EQ(Reap(pid), 0);
    ASSERT_EQ(store.Open(Root::kLocalMachine, "", &view), kErrorSuccess);
    ASSERT_EQ(view.FindValue("a")->data, Dword(round));
  }
}

TEST_F(StoreTest, CorruptHiveIsRefusedAndLeftAlone) {
  const std::string corrupt =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\Software]\n"
      "\"ok\"=dword:00000001\n"
      "\"broken\"=dword:nothex\n";
  ::mkdir(registry.folder().c_str(), 0750);
  TempRegistry::WriteFile(registry.machine_hive(), corrupt);

  // The reporter the registry wrapper installs hands the text to the log; here it is kept.
  static std::vector<std::string> reports;
  // The lambda captures nothing and so needs a variable with static storage. That outlives the
  // test, hence the clearing for repeated runs in one process.
  reports.clear();
  SetCorruptHiveReporter([](const std::string& text) { reports.push_back(text); });
  // Takes the reporter out again when the scope is left, also when the ASSERT below returns early.
  struct Restore {
    ~Restore() { SetCorruptHiveReporter(nullptr); }
  } restore;
  KeyView view;
  std::string detail;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(store.Open(Root::kLocalMachine, "Software", &view, &detail), kErrorBadDb);
  EXPECT_EQ(store.Open(Root::kLocalMachine, "Software", &view), kErrorBadDb);
  // Writes have to fail like reads: saving a hive that could not be parsed would replace the
  // operator's file and lose what is in it.
  EXPECT_EQ(store.SetValue(Root::kLocalMachine, "Software", "x", kRegDword, Dword(1), nullptr), kErrorBadDb);
  EXPECT_EQ(store.Create(Root::kLocalMachine, "Software\\New", &view, nullptr), kErrorBadDb);
  EXPECT_EQ(store.Import("Windows Registry Editor Version 5.00\n\n[HKLM\\A]\n", "x.reg"), kErrorBadDb);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // never on standard error

  const std::string where = registry.machine_hive() + ":5:";
  // rfind from position 0 can match only at the start, so this checks that the text begins with
  // the path and ":5:".
  EXPECT_EQ(detail.rfind(where, 0), 0u) << detail;
  // Reported once for this state of the file, not at every open.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind(where, 0), 0u) << reports[0];
  EXPECT_EQ(TempRegistry::ReadFile(registry.machine_hive()), corrupt);
  EXPECT_FALSE(std::filesystem::exists(registry.machine_hive() + ".tmp"));

  // Once repaired it is used again.
  TempRegistry::WriteFile(registry.machine_hive(), corrupt.substr(0, corrupt.find("\"broken\"")));
  // Cutting the text before "broken" leaves the valid entry. No call tells the store about the
  // repair; the next Open has to notice it.
  EXPECT_EQ(store.Open(Root::kLocalMachine, "Software", &view), kErrorSuccess);
}

TEST_F(StoreTest, HiveBeyondItsLargestSizeIsNeitherWrittenNorRead) {
  KeyView view;
  ASSERT_EQ(store.Create(Root::kLocalMachine, "Software", &view, nullptr), kErrorSuccess);
  const std::string before = TempRegistry::ReadFile(registry.machine_hive());
  // Binary data is written as hex, three characters a byte.
  const std::vector<uint8_t> big(HiveFile::kMaxHiveBytes / 3 + 1, 0xAB);
  std::string detail;
  // At two digits and a comma per byte, 16777216 / 3 + 1 = 5592406 bytes need about 16777218
  // characters, just past the limit even without the header.
  EXPECT_EQ(store.SetValue(Root::kLocalMachine, "Software", "big", kRegBinary, big, nullptr, &detail),
            kErrorNotEnoughQuota);
  EXPECT_NE(detail.find("larger than 16777216 bytes"), std::string::npos) << detail;
  EXPECT_EQ(TempRegistry::ReadFile(registry.machine_hive()), before);

  // A file larger than that (written by other means) is refused whole, as a damaged one.
  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n";
  while (text.size() <= HiveFile::kMaxHiveBytes) text += "; padding padding padding padding padding padding\n";
  // The padding consists of comment lines, so the size is the only reason to refuse this file.
  TempRegistry::WriteFile(registry.machine_hive(), text);
  ::testing::internal::CaptureStderr();
  // Reading reports kErrorBadDb where writing reported kErrorNotEnoughQuota; the detail text names
  // the limit in both cases.
  EXPECT_EQ(store.Open(Root::kLocalMachine, "Software", &view, &detail), kErrorBadDb);
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(detail.find("larger than 16777216 bytes"), std::string::npos) << detail;
}

TEST_F(StoreTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kPerProcess = 500;
  KeyView view;
  ASSERT_EQ(store.Create(Root::kLocalMachine, "Software\\Race", &view, nullptr), kErrorSuccess);
  // The pipe is a starting gate and carries no data: the children wait for its end of file.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    if (children[c] == 0) {
      ::close(go[1]);
      char byte;
      // read answers 0 only when no process holds the write end any more, that is, after the
      // parent and both children have closed their copies. A byte or an error means the gate did
      // not work and ends the child with 3.
      if (::read(go[0], &byte, 1) != 0) ::_exit(3);  // wait until both are ready
      for (int k = 0; k < kPerProcess; ++k) {
        const std::string name = "p" + std::to_string(c) + "_" + std::to_string(k);
        if (Store::Instance().SetValue(Root::kLocalMachine, "Software\\Race", name, kRegDword, Dword(k),
                                       nullptr)) {
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
  }
  ::close(go[0]);
  ::close(go[1]);  // both children start now
  EXPECT_EQ(Reap(children[0]), 0);
  EXPECT_EQ(Reap(children[1]), 0);

  ASSERT_EQ(store.Open(Root::kLocalMachine, "Software\\Race", &view), kErrorSuccess);
  // The names differ by process and number, so 2 x 500 writes must leave 1000 values. A writer
  // that saved over a stale copy would drop entries of the other.
  EXPECT_EQ(view.key().values.size(), 2u * kPerProcess);
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < kPerProcess; ++k) {
      const Value* v = view.FindValue("p" + std::to_string(c) + "_" + std::to_string(k));
      ASSERT_NE(v, nullptr) << c << " " << k;
      EXPECT_EQ(v->data, Dword(static_cast<uint32_t>(k)));
    }
  }
}

TEST_F(StoreTest, TwoThreadsWritingAtOnceLoseNothing) {
  constexpr int kPerThread = 100;
  KeyView view;
  ASSERT_EQ(store.Create(Root::kLocalMachine, "Software\\Threads", &view, nullptr), kErrorSuccess);
  // Both threads go through the same Store object in one process, so this covers exclusion between
  // threads, which the test with two processes does not reach.
  auto writer = [&](int t) {
    for (int k = 0; k < kPerThread; ++k) {
      EXPECT_EQ(
          store.SetValue(Root::kLocalMachine, "Software\\Threads",
                         "t" + std::to_string(t) + "_" + std::to_string(k), kRegDword, Dword(k), nullptr),
          kErrorSuccess);
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  ASSERT_EQ(store.Open(Root::kLocalMachine, "Software\\Threads", &view), kErrorSuccess);
  EXPECT_EQ(view.key().values.size(), 2u * kPerThread);
}

TEST_F(StoreTest, WriterKilledMidLoopLeavesAParseableHive) {
  KeyView view;
  ASSERT_EQ(store.Create(Root::kLocalMachine, "Software\\Kill", &view, nullptr), kErrorSuccess);
  std::size_t last_count = 0;
  for (int round = 0; round < 10; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      // The loop has no end of its own; the child is meant to run until the parent kills it. The
      // data length varies from 64 to 263 bytes, so the hive does not grow in equal steps.
      for (uint32_t k = 0;; ++k) {
        const std::string name = "r" + std::to_string(round) + "_" + std::to_string(k);
        Store::Instance().SetValue(Root::kLocalMachine, "Software\\Kill", name, kRegBinary,
                                   std::vector<uint8_t>(64 + k % 200, static_cast<uint8_t>(k)), nullptr);
        // The signal comes later in each round: after 3 writes in round 0 and after 30 in round 9,
        // so the kill meets hives of different sizes.
        if (k == 2 + static_cast<uint32_t>(round) * 3) {
          const char byte = 1;
          if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
        }
      }
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the writer is in its next write now
    ::close(ready[0]);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // SIGKILL is not a normal exit, so -1 is the right answer here; the child had no chance to
    // clean up.
    EXPECT_EQ(Reap(pid), -1);

    std::shared_ptr<const Hive> hive;
    std::string detail;
    // A half-written file would fail to parse here, and `detail` would then show where.
    ASSERT_EQ(store.File(Root::kLocalMachine).Load(&hive, &detail), kErrorSuccess) << detail;
    const std::size_t count = CountValues(hive->top);
    // Names contain the round, so earlier values are not overwritten. At least three writes
    // finished before the signal in round 0, and more in later rounds, so 3 is a lower bound for
    // each.
    EXPECT_GE(count, last_count + 3);
    last_count = count;
    // The lock died with the writer: writing goes on.
    ASSERT_EQ(store.SetValue(Root::kLocalMachine, "Software\\Kill", "after" + std::to_string(round),
                             kRegDword, Dword(1), nullptr),
              kErrorSuccess);
    // Counts the "after" value just written, so the next round measures only what its own child
    // added.
    ++last_count;
  }
}

}  // namespace
}  // namespace platform::registry
