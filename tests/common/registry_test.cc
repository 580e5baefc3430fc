/*
 * Tests the Registry class, which opens a key in a file-backed registry and reads and writes typed
 * values by narrow or wide names. An object is given a path, opened or created, used and closed; a
 * failed operation leaves its reason in LastError. An open key works on a snapshot, so changes by
 * other processes show only after it is opened again. Values of odd types or sizes are put in
 * through the store beneath the class, and child processes act as the other writers.
 */
#include "common/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/code_page.h"
#include "platform/registry/store.h"
#include "test_support/log_capture.h"
#include "test_support/temp_registry.h"

namespace vex {
namespace {

namespace pr = platform::registry;
using test_support::TempRegistry;

constexpr const char* kKey = "Software\\Tovarin\\Quillet Enterprise Server\\MailStore";

// Goes past the Registry class to plant any type with any bytes, even a mismatched pair. The key
// is created first so that there is one to hold the value.
void Put(const char* path, std::string_view name, uint32_t type, std::vector<uint8_t> data,
         pr::Root root = pr::Root::kLocalMachine) {
  pr::KeyView view;
  ASSERT_EQ(pr::Store::Instance().Create(root, path, &view, nullptr), 0u);
  ASSERT_EQ(pr::Store::Instance().SetValue(root, path, name, type, data, nullptr), 0u);
}

void PutString(const char* path, std::string_view name, std::u16string_view text,
               uint32_t type = pr::kRegSz) {
  Put(path, name, type, pr::UnitsToUtf16LeBytes(text, true));
}

// Runs `body` in a child process and answers its exit status.
template <typename Body>
int InChild(Body body) {
  // The child starts with a copy of this process's memory, so what it changes reaches the parent
  // only through the hive file.
  const pid_t pid = ::fork();
  // _exit skips destructors and exit handlers, so the child does not tear down objects that the
  // parent still uses.
  if (pid == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 marks a child ended by a signal, which cannot be mistaken for a body that answered false
  // (1).
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RegistryTest : public ::testing::Test {
 protected:
  // A test gets its own fixture object and so its own registry, in place before the test body
  // starts.
  TempRegistry registry;
};

TEST_F(RegistryTest, OpenCreateAndAccess) {
  Registry missing(kKey);
  EXPECT_FALSE(missing.Open());
  EXPECT_EQ(missing.LastError(), 2u);
  EXPECT_FALSE(missing.Open(true));  // a write open does not create
  EXPECT_EQ(missing.LastError(), 2u);

  Registry created(kKey);
  ASSERT_TRUE(created.Create());
  EXPECT_TRUE(created.Create());                     // already open: true
  // Without a path the question is whether the key is open, and it is. With one, the object would
  // have to move to another key, which it refuses until it is closed.
  EXPECT_FALSE(created.Create(u"Software\\Other"));  // already open with a path: false
  ASSERT_TRUE(created.WriteDword("DbCheckIntervalSec", 30));
  ASSERT_TRUE(created.WriteBool(u"ServerIsRunning", true));
  // 17 units: nine of name, the zero, and seven more. Read back as zero-terminated text it is just
  // the name.
  ASSERT_TRUE(created.WriteString(u"Name", std::u16string_view(u"QUILLET01\0ignored", 17)));

  // Both flags are off: the local machine hive, and no cache of value names. The write access is
  // chosen at Open, not here.
  Registry reader(std::string(kKey), false, false);
  ASSERT_TRUE(reader.Open());
  uint32_t interval = 0;
  bool running = false;
  char name[32];
  // Value names match in any case, and narrow and wide names reach the same value.
  EXPECT_TRUE(reader.ReadDword(u"dbcheckintervalsec", interval));
  EXPECT_EQ(interval, 30u);
  EXPECT_TRUE(reader.ReadBool("SERVERISRUNNING", running));
  EXPECT_TRUE(running);
  EXPECT_TRUE(reader.ReadString("Name", name));
  EXPECT_STREQ(name, "QUILLET01");
  EXPECT_EQ(reader.LastError(), 0u);

  // Writes through a key opened for reading are refused.
  EXPECT_FALSE(reader.WriteDword("X", 1));
  EXPECT_EQ(reader.LastError(), 5u);
  // A closed key answers false without looking, and without an error of a look.
  reader.Close();
  EXPECT_FALSE(reader.ReadDword("DbCheckIntervalSec", interval));
  EXPECT_EQ(reader.LastError(), 0u);
  EXPECT_FALSE(reader.WriteDword("X", 1));

  Registry by_wide(u"Software\\Tovarin\\Quillet Enterprise Server\\MailStore");
  ASSERT_TRUE(by_wide.Open(true));
  EXPECT_TRUE(by_wide.WriteBool("ServerIsRunning", false));
  EXPECT_TRUE(by_wide.ReadBool("ServerIsRunning", running));
  EXPECT_FALSE(running);

  Registry later(true);
  EXPECT_TRUE(later.Open(u"Software\\Tovarin"));
  EXPECT_FALSE(later.Open(u"Software"));  // already open with a path: false
  // The refused Open must not have changed the path.
  EXPECT_EQ(later.KeyPath(), "Software\\Tovarin");

  Registry user("Software\\Tovarin\\Agents", true);
  ASSERT_TRUE(user.Create());
  ASSERT_TRUE(user.WriteString(u"MAPIProfile", u"QuilletServer"));
  // The text is in the current user's file while the key is still open, so a write does not wait
  // for Close.
  EXPECT_NE(TempRegistry::ReadFile(pr::Store::HivePath(pr::Root::kCurrentUser)).find("QuilletServer"),
            std::string::npos);
  Registry bad_path("Software\\\\Tovarin");
  // The path has two backslashes in a row, an empty key name. That gets its own error and not the
  // 2 of a missing key.
  EXPECT_FALSE(bad_path.Open());
  EXPECT_EQ(bad_path.LastError(), 1010u);
}

TEST_F(RegistryTest, TypedReadsCheckTheType) {
  PutString(kKey, "Text", u"5");
  Put(kKey, "Number", pr::kRegDword, {7, 0, 0, 0});
  Put(kKey, "Blob", pr::kRegBinary, {1, 2, 3});
  // The right type with one byte instead of four; the read has to check the size as well.
  Put(kKey, "Shorty", pr::kRegDword, {7});
  Registry key(kKey);
  ASSERT_TRUE(key.Open());

  uint32_t value = 0;
  EXPECT_FALSE(key.ReadDword("Text", value, 77));
  // The default is stored although the read answers false, so a caller may use the value without
  // looking at the result.
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(key.LastError(), 13u);
  EXPECT_FALSE(key.ReadDword("Shorty", value));
  EXPECT_FALSE(key.ReadDword(u"Missing", value, 9));
  EXPECT_EQ(value, 9u);
  EXPECT_EQ(key.LastError(), 2u);
  bool flag = true;
  EXPECT_FALSE(key.ReadBool("Text", flag, false));
  EXPECT_FALSE(flag);

  char text[8];
  EXPECT_FALSE(key.ReadString("Number", text));
  EXPECT_EQ(key.LastError(), 13u);

  uint8_t bytes[3];
  std::size_t length = 0;
  EXPECT_TRUE(key.ReadBinary("blob", bytes, length));
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(bytes[2], 3);
  uint8_t small[2];
  EXPECT_FALSE(key.ReadBinary("Blob", small, length));
  EXPECT_EQ(key.LastError(), 234u);
  // The length reports the 3 bytes needed even when the buffer of 2 is refused, so a caller can
  // try again with enough room.
  EXPECT_EQ(length, 3u);
  EXPECT_FALSE(key.ReadBinary("Text", bytes, length));
  EXPECT_EQ(key.LastError(), 13u);
}

TEST_F(RegistryTest, ExpandableStringsTakeTheEnvironment) {
  ::setenv("QUILLET_TEST_ROOT", "/srv/quillet", 1);
  // Covers a set variable, an unset one that stays as written with its percent signs, a lone
  // percent sign, and a name in another case that is still found.
  PutString(kKey, "Folder", u"%QUILLET_TEST_ROOT%/logs %QUILLET_NOT_SET% 100% %quillet_test_root%",
            pr::kRegExpandSz);
  PutString(kKey, "Plain", u"%QUILLET_TEST_ROOT%");
  Registry key(kKey);
  ASSERT_TRUE(key.Open());

  char narrow[100];
  ASSERT_TRUE(key.ReadString("Folder", narrow));
  EXPECT_STREQ(narrow, "/srv/quillet/logs %QUILLET_NOT_SET% 100% /srv/quillet");
  char16_t wide[100];
  ASSERT_TRUE(key.ReadString(u"Folder", wide));
  EXPECT_EQ(std::u16string(wide), u"/srv/quillet/logs %QUILLET_NOT_SET% 100% /srv/quillet");
  // The same text stored as an ordinary string is not expanded; the stored type decides, not the
  // content.
  ASSERT_TRUE(key.ReadString("Plain", narrow));
  EXPECT_STREQ(narrow, "%QUILLET_TEST_ROOT%");
  // The expanded text is cut to the buffer.
  char small[10];
  ASSERT_TRUE(key.ReadString("Folder", small));
  // Nine characters and the terminating zero fill the ten bytes.
  EXPECT_STREQ(small, "/srv/quil");
  ::unsetenv("QUILLET_TEST_ROOT");
}

TEST_F(RegistryTest, StringsAreCutToTheBufferWithinTheScratchSize) {
  // Narrow scratch: 512 bytes with the terminating zero, or the caller's size if larger.
  PutString(kKey, "Fits", std::u16string(511, u'a'));
  PutString(kKey, "TooLong", std::u16string(512, u'b'));
  Registry key(kKey);
  ASSERT_TRUE(key.Open());

  char buffer[100];
  ASSERT_TRUE(key.ReadString("Fits", buffer));
  EXPECT_EQ(std::string(buffer), std::string(99, 'a'));
  // Too long for the scratch is an error, while too long for the caller's buffer alone is a silent
  // cut, as in the read above.
  EXPECT_FALSE(key.ReadString("TooLong", buffer));
  EXPECT_EQ(key.LastError(), 234u);
  std::vector<char> large(600);
  ASSERT_TRUE(key.ReadString("TooLong", large));
  EXPECT_EQ(std::string(large.data()), std::string(512, 'b'));
  std::vector<char> exact(512);
  EXPECT_FALSE(key.ReadString("TooLong", exact));  // 513 bytes needed, 512 of scratch

  // Wide scratch: 1024 bytes, or size × 2 when that is at least 1026.
  char16_t wide[100];
  // 511 units and the zero take 1024 bytes and just fit. The 512-unit text needs 1026 and fails
  // below.
  ASSERT_TRUE(key.ReadString(u"Fits", wide));
  EXPECT_EQ(std::u16string(wide), std::u16string(99, u'a'));
  EXPECT_FALSE(key.ReadString(u"TooLong", wide));
  EXPECT_EQ(key.LastError(), 234u);
  // 513 units make 1026 bytes, the first size at which the caller's buffer sets the scratch size.
  std::vector<char16_t> wide_large(513);
  ASSERT_TRUE(key.ReadString(u"TooLong", wide_large));
  EXPECT_EQ(std::u16string(wide_large.data()), std::u16string(512, u'b'));

  // The default form fills in the default on failure and still answers false.
  char16_t with_default[8];
  EXPECT_FALSE(key.ReadString(u"TooLong", with_default, u"fallback text"));
  // The default is cut like any other text: seven characters and the zero in eight units.
  EXPECT_EQ(std::u16string(with_default), u"fallbac");
  EXPECT_FALSE(key.ReadString(u"Missing", with_default, u"dflt"));
  EXPECT_EQ(std::u16string(with_default), u"dflt");
  EXPECT_EQ(key.LastError(), 2u);
}

TEST_F(RegistryTest, OpenKeyIsASnapshotAndTheNameCacheAnswersFirst) {
  Put(kKey, "Existing", pr::kRegDword, {1, 0, 0, 0});
  Registry cached(kKey, false, true);
  Registry plain(kKey);
  // Both are opened before the child writes, so their snapshots hold Existing as 1 and know
  // nothing of Written.
  ASSERT_TRUE(cached.Open());
  ASSERT_TRUE(plain.Open());

  ASSERT_EQ(InChild([] {
              Registry writer(kKey);
              return writer.Open(true) && writer.WriteDword("Written", 42) &&
                     writer.WriteDword("Existing", 2);
            }),
            0);

  uint32_t value = 0;
  EXPECT_FALSE(cached.ReadDword("Written", value));
  EXPECT_EQ(cached.LastError(), 0u);  // the cache answered; nothing was looked up
  // Without the cache the look goes to the snapshot, which does not have the new value either.
  EXPECT_FALSE(plain.ReadDword("Written", value));
  EXPECT_TRUE(plain.ReadDword("Existing", value));
  // Still 1 although the child has stored 2.
  EXPECT_EQ(value, 1u);

  // Opening again takes a new snapshot and a new set of names. The cache, too, matches names in
  // any case.
  cached.Close();
  ASSERT_TRUE(cached.Open());
  EXPECT_TRUE(cached.ReadDword("written", value));
  EXPECT_EQ(value, 42u);

  // The name set is taken at open: the object's own new value stays outside it, while
  // a value it already knew reads back as written.
  Registry own(kKey, false, true);
  ASSERT_TRUE(own.Open(true));
  ASSERT_TRUE(own.WriteDword("Brand New", 5));
  EXPECT_FALSE(own.ReadDword("Brand New", value));
  ASSERT_TRUE(own.WriteDword("Existing", 3));
  EXPECT_TRUE(own.ReadDword("Existing", value));
  EXPECT_EQ(value, 3u);

  // Writing to a key that another process deleted meanwhile.
  ASSERT_EQ(InChild([] { return pr::Store::Instance().DeleteKey(pr::Root::kLocalMachine, kKey) == 0; }), 0);
  EXPECT_FALSE(own.WriteDword("Existing", 4));
  EXPECT_EQ(own.LastError(), 1018u);
}

TEST_F(RegistryTest, SubkeysAreEnumeratedWithTheirPaths) {
  // Creating Deep also creates Gamma above it, which makes three direct subkeys.
  for (const char* path :
       {"Software\\Parent\\beta", "Software\\Parent\\Alpha", "Software\\Parent\\Gamma\\Deep"}) {
    Registry key(path);
    ASSERT_TRUE(key.Create());
  }
  Put("Software\\Parent\\Alpha", "Inside", pr::kRegDword, {9, 0, 0, 0});

  // A trailing backslash must change nothing: the full names below still have a single separator.
  for (const char* path : {"Software\\Parent", "Software\\Parent\\"}) {
    Registry parent(path);
    ASSERT_TRUE(parent.Open());
    uint32_t count = 0;
    ASSERT_TRUE(parent.SubkeyCount(count));
    EXPECT_EQ(count, 3u);
    char full[64], name[16];
    ASSERT_TRUE(parent.EnumSubkey(1, full, name));
    // Subkeys come sorted without regard to case: Alpha, beta, Gamma. By plain character values
    // beta would be last.
    EXPECT_STREQ(full, "Software\\Parent\\beta");
    EXPECT_STREQ(name, "beta");
    char16_t wide_full[64];
    ASSERT_TRUE(parent.EnumSubkey(0, std::span<char16_t>(wide_full)));
    EXPECT_EQ(std::u16string(wide_full), u"Software\\Parent\\Alpha");
    // Room for eleven characters and the zero; a full name that is too long is cut, not refused.
    char cut[12];
    ASSERT_TRUE(parent.EnumSubkey(2, cut));
    EXPECT_STREQ(cut, "Software\\Pa");
    // The indexes run from 0 to 2, and the first one past the end has its own error, by which a
    // loop can stop.
    EXPECT_FALSE(parent.EnumSubkey(3, full));
    EXPECT_EQ(parent.LastError(), 259u);

    Registry child(false);
    // Turns an index into an open key: the child takes over the full path and is open for reading
    // only.
    ASSERT_TRUE(parent.OpenSubkey(0, child));
    uint32_t inside = 0;
    EXPECT_TRUE(child.ReadDword("Inside", inside));
    EXPECT_EQ(inside, 9u);
    EXPECT_EQ(child.KeyPath(), "Software\\Parent\\Alpha");
    EXPECT_FALSE(child.WriteDword("Inside", 1));  // opened for reading
  }

  // A key of the wrapper's own kind as root.
  Registry parent("Software\\Parent");
  ASSERT_TRUE(parent.Open());
  // The path counts from the root key, and KeyPath gives it back just as it was passed, without
  // the root's part.
  Registry relative(parent, "Gamma\\Deep");
  parent.Close();  // the root may close; the child keeps its place
  EXPECT_TRUE(relative.Create());
  EXPECT_EQ(relative.KeyPath(), "Gamma\\Deep");
  Registry sibling(parent, "Alpha");  // made from a closed root
  // Making the object from a closed root does not fail by itself; the error shows at Open.
  EXPECT_FALSE(sibling.Open());
  EXPECT_EQ(sibling.LastError(), 6u);

  Registry top("");
  ASSERT_TRUE(top.Open());
  char full[32];
  ASSERT_TRUE(top.EnumSubkey(0, full));
  EXPECT_STREQ(full, "Software");
}

TEST_F(RegistryTest, NarrowNamesFollowTheCodePage) {
  // The same key and value reached through UTF-8 narrow text, Windows-1252 narrow text
  // and wide text.
  const std::u16string wide_key = u"Software\\Caf\u00e9";
  Registry by_wide(wide_key);
  ASSERT_TRUE(by_wide.Create());
  ASSERT_TRUE(by_wide.WriteDword(u"Gr\u00f6\u00dfe", 12));
  ASSERT_TRUE(by_wide.WriteString(u"Text", u"\u00e9t\u00e9 \u20ac"));

  {
    // Narrow text is read in the active code page, so the guard must be in place before the object
    // is made from a narrow path.
    testing::ScopedACPOverride code_page(kCodePageUtf8, "UTF-8");
    Registry utf8("Software\\Caf\xC3\xA9");
    ASSERT_TRUE(utf8.Open());
    uint32_t value = 0;
    // The name was written with a small ö and is asked for with a capital one, so matching goes
    // beyond ASCII. The literal is split because the E would otherwise count as part of the hex
    // escape before it.
    EXPECT_TRUE(
        utf8.ReadDword("GR\xC3\x96\xC3\x9F"
                       "E",
                       value));
    EXPECT_EQ(value, 12u);
    char text[16];
    ASSERT_TRUE(utf8.ReadString("Text", text));
    EXPECT_STREQ(text, "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
  }
  {
    // The same accented letter is now the single byte E9 instead of C3 A9, and the euro sign in
    // the value comes back as 80.
    testing::ScopedACPOverride code_page(kCodePageWindows1252, "CP1252");
    Registry cp1252("Software\\Caf\xE9");
    ASSERT_TRUE(cp1252.Open());
    uint32_t value = 0;
    EXPECT_TRUE(
        cp1252.ReadDword("gr\xF6\xDF"
                         "e",
                         value));
    EXPECT_EQ(value, 12u);
    char text[16];
    ASSERT_TRUE(cp1252.ReadString("Text", text));
    EXPECT_STREQ(text, "\xE9t\xE9 \x80");
  }
}

TEST_F(RegistryTest, CorruptHiveRefusesOpensAndWrites) {
  const std::string corrupt =
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n\"a\"=\"open\n";
  TempRegistry::WriteFile(registry.machine_hive(), corrupt);
  test_support::LogCapture log;
  ::testing::internal::CaptureStderr();
  Registry key("Software");
  EXPECT_FALSE(key.Open());
  EXPECT_EQ(key.LastError(), 1009u);
  // Create has to refuse as well: starting from an empty hive would overwrite whatever the file
  // holds.
  EXPECT_FALSE(key.Create());
  EXPECT_EQ(key.LastError(), 1009u);
  Registry other("Software\\New");
  // A different key is refused too, because the whole hive is unreadable and not just the broken
  // part.
  EXPECT_FALSE(other.Create());
  // Named once in the log, never on standard error.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const std::string where = registry.machine_hive() + ":4:";
  std::size_t named = 0;
  for (const std::u16string& line : log.Snapshot()) {
    if (line.find(std::u16string(where.begin(), where.end())) != std::u16string::npos) ++named;
  }
  // Three calls have failed by now, yet the file is named once.
  EXPECT_EQ(named, 1u);
  // The damaged file is left byte for byte as it was, so its contents can still be recovered.
  EXPECT_EQ(TempRegistry::ReadFile(registry.machine_hive()), corrupt);
}

}  // namespace
}  // namespace vex
