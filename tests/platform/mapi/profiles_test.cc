// Profiles in the registry of the process's user, logon through them, and the setting
// that lets a session go without public folders.
#include <cstdlib>

#include "common/registry.h"
#include "platform/mapi/mapi_fixture.h"
#include "platform/mapi/profiles.h"

namespace mapi_test {
namespace {

// Each test starts with a registry directory of its own under dir_ and one profile, QuilletServer,
// made of the mail file path and Alice's DN. Logging on is left to the test bodies.
class MapiProfileTest : public MailFixture {
 protected:
  void SetUp() override {
    MailFixture::SetUp();
    // The variable is set before MAPIInitialize and WriteProfile so that both run with the test's
    // directory in place.
    registry_dir_ = dir_.path() + "/registry";
    ::setenv("QUILLET_REGISTRY_DIR", registry_dir_.c_str(), 1);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(WriteProfile("QuilletServer", {WideText(path_), kAliceDn}), S_OK);
  }
  void TearDown() override {
    // MAPI is shut down while the variable still points at the test's directory; it is cleared
    // only afterwards.
    MAPIUninitialize();
    ::unsetenv("QUILLET_REGISTRY_DIR");
  }
  // The flags add up to 0x10000 + 0x8000 + 0x20 + 0x10 + 0x2 = 0x18032, the number the first test
  // pins.
  static constexpr ULONG kLogonFlags = MAPI_NT_SERVICE | MAPI_NO_MAIL | MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE |
                                       MAPI_NEW_SESSION;
  // An ASSERT in here ends only this helper, so a failed write is recorded but the calling test
  // carries on.
  static void SetIgnoreFlag(bool value) {
    vex::Registry agents(std::u16string_view(kAgentsKey), true);
    ASSERT_TRUE(agents.Create());
    ASSERT_TRUE(agents.WriteBool(std::u16string_view(kIgnoreNoPublicFoldersValue), value));
  }
  std::string registry_dir_;
};

TEST_F(MapiProfileTest, PrivateCopyOfTheProfileAndCopyOverOneInUse) {
  ASSERT_EQ(0x18032u, kLogonFlags);
  MapiPtr<IProfAdmin> admin;
  ASSERT_EQ(MAPIAdminProfiles(0, admin.put()), S_OK);
  const char* kPrivate = "QuilletServer_MailStoreProfile";
  // Nothing has been copied yet, so the first delete must say "not found" and not fail in some
  // other way.
  EXPECT_EQ(admin->DeleteProfile(kPrivate, 0), MAPI_E_NOT_FOUND);
  ASSERT_EQ(admin->CopyProfile("QuilletServer", nullptr, kPrivate, 0, 0), S_OK);
  MapiPtr<IMAPISession> session;
  ASSERT_EQ(MAPILogonEx(0, kPrivate, nullptr, kLogonFlags, session.put()), S_OK);
  HRESULT hr = E_FAIL;
  EXPECT_TRUE(OpenDefaultStore(session.get(), &hr));

  // A second pass while the session lives: the delete is refused, and the copy answers
  // 0x80070005, which the caller accepts and logs on with the profile as it stands.
  EXPECT_EQ(admin->DeleteProfile(kPrivate, 0), MAPI_E_NO_ACCESS);
  EXPECT_EQ(admin->CopyProfile("QuilletServer", nullptr, kPrivate, 0, 0), static_cast<HRESULT>(0x80070005));
  MapiPtr<IMAPISession> second;
  EXPECT_EQ(MAPILogonEx(0, kPrivate, nullptr, kLogonFlags, second.put()), S_OK);

  // The order matters: the profile counts as in use until the second session is released and the
  // first is logged off and released. Only then does the same delete succeed.
  second.reset();
  ASSERT_EQ(session->Logoff(0, 0, 0), S_OK);
  session.reset();
  EXPECT_EQ(admin->DeleteProfile(kPrivate, 0), S_OK);
  EXPECT_EQ(MAPILogonEx(0, kPrivate, nullptr, kLogonFlags, session.put()), MAPI_E_LOGON_FAILED);
}

TEST_F(MapiProfileTest, LogonRefusals) {
  MapiPtr<IMAPISession> session;
  EXPECT_EQ(MAPILogonEx(0, "NoSuchProfile", nullptr, kLogonFlags, session.put()), MAPI_E_LOGON_FAILED);
  EXPECT_EQ(MAPILogonEx(0, "..\\QuilletServer", nullptr, kLogonFlags, session.put()), MAPI_E_LOGON_FAILED);
  EXPECT_EQ(WriteProfile("a\\b", {u"/x", u"/y"}), MAPI_E_INVALID_PARAMETER);
  // The profile exists, so this refusal comes from MAPI_LOGON_UI alone.
  EXPECT_EQ(MAPILogonEx(0, "QuilletServer", nullptr, kLogonFlags | MAPI_LOGON_UI, session.put()),
            MAPI_E_LOGON_FAILED);
  // The logon is tried between shutdown and a new initialization. Initializing again also pairs
  // with the MAPIUninitialize in TearDown.
  MAPIUninitialize();
  EXPECT_EQ(MAPILogonEx(0, "QuilletServer", nullptr, kLogonFlags, session.put()), MAPI_E_NOT_INITIALIZED);
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);

  // A profile whose mail system file is damaged: a clear result, the file untouched.
  std::string bad = dir_.path() + "/bad.db";
  std::vector<BYTE> junk(5000, 0x42);
  WriteFile(bad, junk);
  ASSERT_EQ(WriteProfile("Broken", {WideText(bad), kAliceDn}), S_OK);
  EXPECT_EQ(MAPILogonEx(0, "Broken", nullptr, kLogonFlags, session.put()), MAPI_E_CORRUPT_STORE);
  // Comparing all 5000 bytes shows that the failed open neither repaired nor truncated the file.
  EXPECT_EQ(ReadFile(bad), junk);
}

class MapiProfileNoPublicTest : public MapiProfileTest {
 protected:
  // Replaces the parent's SetUp instead of calling it, because the mail system must come from
  // Build(false) and not from MailFixture::SetUp. The remaining steps repeat the parent's; its
  // TearDown is inherited.
  void SetUp() override {
    Build(false);
    registry_dir_ = dir_.path() + "/registry";
    ::setenv("QUILLET_REGISTRY_DIR", registry_dir_.c_str(), 1);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(WriteProfile("QuilletServer", {WideText(path_), kAliceDn}), S_OK);
  }
};

TEST_F(MapiProfileNoPublicTest, ToggledFlagLetsTheRetryOpenTheDefaultStore) {
  MapiPtr<IMAPISession> session;
  ASSERT_EQ(MAPILogonEx(0, "QuilletServer", nullptr, kLogonFlags, session.put()), S_OK);
  // Starts as S_OK so that the failure code checked below must have been written by the helper.
  HRESULT hr = S_OK;
  EXPECT_FALSE(OpenDefaultStore(session.get(), &hr));
  EXPECT_EQ(hr, MAPI_E_FAILONEPROVIDER);
  // The session stays the same throughout, so the setting has to take effect at the next open, in
  // both directions, without a new logon.
  SetIgnoreFlag(true);
  EXPECT_TRUE(OpenDefaultStore(session.get(), &hr));
  EXPECT_EQ(hr, S_OK);
  SetIgnoreFlag(false);
  EXPECT_FALSE(OpenDefaultStore(session.get(), &hr));
}

}  // namespace
}  // namespace mapi_test
