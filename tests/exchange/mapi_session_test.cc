// The process-wide MAPI session of the mail store and its mailbox access, on the
// embedded mail system: the private profile copy, the logon, the one toggle of the
// public-folder setting, administrator opens of other mailboxes, folders by name and the
// handheld configuration message.
#include <gtest/gtest.h>

#include "common/registry.h"
#include "database/db_test_support.h"
#include "exchange/mail_store_exchange.h"
#include "platform/mapi/mapi_fixture.h"
#include "platform/mapi/profiles.h"
#include "test_support/temp_registry.h"

namespace {

using namespace mapi;
using exchange::MailStoreExchange;
using exchange::MapiEntryId;
using mailstore::MailStoreResult;

constexpr char kBase[] = "QuilletServer";
// The private copy is named after its base profile plus "_MailStoreProfile", so a base named
// "Custom" gives "Custom_MailStoreProfile".
constexpr char kPrivate[] = "QuilletServer_MailStoreProfile";

class MapiSession : public mapi_test::MailFixture {
 protected:
  // Runs after the constructors, so with_public_folders_ already has the value a derived fixture
  // chose. The base profile is written here because Initialize copies it and fails when it is
  // absent.
  void SetUp() override {
    Build(with_public_folders_);
    ASSERT_TRUE(log_.started());
    ASSERT_EQ(WriteProfile(kBase, {WideText(path_), mapi_test::kAliceDn}), S_OK);
  }
  // The session belongs to the process and not to store_, so it would stay open into the next test
  // if it were not closed here.
  void TearDown() override { store_.Uninitialize(); }

  static bool IgnoreFlag() { return ReadIgnoreNoPublicFoldersFlag(); }
  static bool AgentsKeyExists() {
    vex::Registry agents(std::u16string_view(kAgentsKey), true);
    return agents.Open(false);
  }
  // Walks from the mailbox store to its root folder and then to the folder by name. It needs an
  // open session, so Initialize comes first. ASSERT cannot be used in a function that returns a
  // value; a failed step is therefore recorded and the walk goes on, and a caller that depends on
  // the folder has to check the result.
  MapiPtr<IMAPIFolder> TopOfStore(std::u16string_view mailbox = mapi_test::kBobDn) {
    MapiPtr<IMsgStore> mailbox_store;
    EXPECT_EQ(store_.OpenMsgStore(mailbox, mapi_test::kServerDn, mailbox_store.put()), S_OK);
    MapiPtr<IMAPIFolder> root, top;
    EXPECT_EQ(store_.OpenRootFolder(mailbox_store.get(), root.put()), S_OK);
    EXPECT_EQ(store_.OpenNamedFolder(root.get(), u"Top of Information Store", top.put()), S_OK);
    return top;
  }

  bool with_public_folders_ = true;
  test_support::TempRegistry registry_;
  dbtest::LogFile log_;
  MailStoreExchange store_{mailstore::MailStoreEnvironment{}};
};

class MapiSessionWithoutPublicFolders : public MapiSession {
 protected:
  // Set in the constructor because SetUp, which builds the mail system from this value, runs only
  // after construction.
  MapiSessionWithoutPublicFolders() { with_public_folders_ = false; }
};

// Follows the session through three states: opened from nothing, asked for again while open, and
// asked for again after closing. Deleting the base profile in between makes any second copy
// attempt visible, since it would have to fail.
TEST_F(MapiSession, LogsOnThroughAPrivateCopyOfTheDefaultProfileOnce) {
  ASSERT_TRUE(store_.Initialize());
  EXPECT_TRUE(log_.Contains("MailStoreExchange::GetProfileName - Defaulting Agent MAPI profile to 'QuilletServer' as "
                            "no registry entry found."));
  EXPECT_TRUE(log_.Contains("MailStoreExchange::Initialize - MAPILogonEx succesful for profile "
                            "'QuilletServer_MailStoreProfile'."));
  Profile copy;
  EXPECT_EQ(ReadProfile(kPrivate, &copy), S_OK);
  EXPECT_NE(MailStoreExchange::SessionObject(), nullptr);
  EXPECT_NE(MailStoreExchange::DefaultStore(), nullptr);
  EXPECT_NE(MailStoreExchange::ManageStore(), nullptr);

  // Open: further calls of any object make no MAPI call, so the base profile is not needed.
  MapiPtr<IProfAdmin> admin;
  ASSERT_EQ(MAPIAdminProfiles(0, admin.put()), S_OK);
  ASSERT_EQ(admin->DeleteProfile(kBase, 0), S_OK);
  EXPECT_TRUE(store_.Initialize());
  // A second, temporary object also succeeds without the base profile, which shows that the open
  // session is shared by the process and not held per object.
  EXPECT_TRUE(MailStoreExchange(mailstore::MailStoreEnvironment{}).Initialize());
  // Three successful Initialize calls but a single logon: the second and third found the session
  // open.
  EXPECT_EQ(log_.Count("MAPILogonEx succesful"), 1u);

  // Closed: the next pass runs from the start, and fails without its base profile.
  EXPECT_TRUE(store_.Uninitialize());
  EXPECT_EQ(MailStoreExchange::SessionObject(), nullptr);
  EXPECT_FALSE(store_.Initialize());
  // 0x8004010f is MAPI_E_NOT_FOUND: the profile to copy from was deleted above.
  EXPECT_TRUE(log_.Contains("MailStoreExchange::Initialize - Failed in CopyProfile QuilletServer to profile "
                            "QuilletServer_MailStoreProfile, result=0x8004010f."));
  // The failed pass has also given back its own MAPI initialization; one left over would keep MAPI
  // initialized for the process.
  EXPECT_FALSE(MAPIIsInitialized());
}

// The MAPIProfile value replaces only the base name. The private copy is still made, and its name
// follows the new base.
TEST_F(MapiSession, TheAgentsKeyNamesTheBaseProfile) {
  vex::Registry agents(std::u16string_view(kAgentsKey), true);
  ASSERT_TRUE(agents.Create());
  ASSERT_TRUE(agents.WriteString(u"MAPIProfile", u"Custom"));
  agents.Close();
  // SetUp wrote only the default profile, so the one named in the registry has to be created
  // before it can be copied.
  ASSERT_EQ(WriteProfile("Custom", {WideText(path_), mapi_test::kAliceDn}), S_OK);
  ASSERT_TRUE(store_.Initialize());
  EXPECT_TRUE(log_.Contains("MailStoreExchange::GetProfileName - Using Agent MAPI profile 'Custom' as base profile."));
  EXPECT_FALSE(log_.Contains("Defaulting Agent MAPI profile"));
  Profile copy;
  EXPECT_EQ(ReadProfile("Custom_MailStoreProfile", &copy), S_OK);
}

TEST_F(MapiSession, ACopyOverAPrivateProfileInUseIsAccepted) {
  MapiPtr<IProfAdmin> admin;
  ASSERT_EQ(MAPIAdminProfiles(0, admin.put()), S_OK);
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  // The test makes the private profile itself and logs on with it, so the profile is in use when
  // Initialize tries to copy over it.
  ASSERT_EQ(admin->CopyProfile(kBase, nullptr, kPrivate, 0, 0), S_OK);
  MapiPtr<IMAPISession> holder;
  ASSERT_EQ(MAPILogonEx(0, kPrivate, nullptr, MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE, holder.put()), S_OK);

  EXPECT_TRUE(store_.Initialize());  // the copy answers 0x80070005
  // 0x80070005 is the access-denied code. Initialize goes on with the private profile that is
  // already there and does not log the refusal as a failed copy.
  EXPECT_FALSE(log_.Contains("Failed in CopyProfile"));
  // The session is released before MAPIUninitialize, which balances the MAPIInitialize above; MAPI
  // objects must not outlive the initialization they were made under.
  holder.reset();
  MAPIUninitialize();
}

TEST_F(MapiSessionWithoutPublicFolders, ADefaultStoreThatWillNotOpenTogglesTheSettingOnce) {
  // Without the Agents key there is nothing to toggle, and nothing is created.
  store_.ToggleIgnoreNoPFFlag();
  EXPECT_FALSE(AgentsKeyExists());

  ASSERT_TRUE(store_.Initialize());
  EXPECT_TRUE(IgnoreFlag());
  // Two logons within one Initialize: after the first the default store does not open, the setting
  // is switched on, and the second attempt opens it.
  EXPECT_EQ(log_.Count("MAPILogonEx succesful"), 2u);
  EXPECT_FALSE(log_.Contains("Failed to open default message store"));
  EXPECT_NE(MailStoreExchange::DefaultStore(), nullptr);

  // With the setting already on, the first attempt opens the store and it stays on.
  ASSERT_TRUE(store_.Uninitialize());
  ASSERT_TRUE(store_.Initialize());
  EXPECT_TRUE(IgnoreFlag());
  // One more logon than before, 2 + 1 = 3: the setting is toggled only after a failed open.
  // Toggling on each pass would have switched it off again here.
  EXPECT_EQ(log_.Count("MAPILogonEx succesful"), 3u);
}

TEST_F(MapiSession, OpensOtherMailboxesAsAdministrator) {
  MapiPtr<IMsgStore> mailbox;
  // Without a session the call fails at once; the same arguments succeed after Initialize.
  EXPECT_EQ(store_.OpenMsgStore(mapi_test::kBobDn, mapi_test::kServerDn, mailbox.put()), E_FAIL);  // no session
  ASSERT_TRUE(store_.Initialize());
  ASSERT_EQ(store_.OpenMsgStore(mapi_test::kBobDn, mapi_test::kServerDn, mailbox.put()), S_OK);
  ASSERT_TRUE(mailbox);
  // The profile logs on as Alice, so Bob's name as owner shows that the store opened is the
  // requested one and not the session's default store.
  EXPECT_EQ(TextProp(mailbox.get(), PR_MAILBOX_OWNER_NAME_W), u"Bob Brandt");
  EXPECT_TRUE(log_.Contains("MailStoreExchange::OpenMsgStore - Opening Mailbox; "
                            "Mailbox=/o=Demo/ou=Site/cn=Recipients/cn=bob, "
                            "Server=/o=Demo/ou=Site/cn=Configuration/cn=Servers/cn=MAIL01"));
  EXPECT_TRUE(log_.Contains("MailStoreExchange::OpenMsgStore - OpenMsgStore succeeded."));

  MapiPtr<IMsgStore> missing;
  EXPECT_EQ(store_.OpenMsgStore(u"/o=Demo/ou=Site/cn=Recipients/cn=nobody", mapi_test::kServerDn, missing.put()),
            MAPI_E_NOT_FOUND);
  // A failed open leaves the output pointer empty, so it can be tested as well as the result code.
  EXPECT_FALSE(missing);
  EXPECT_TRUE(log_.Contains("MailStoreExchange::OpenMsgStore - OpenMsgStore failed, result=0x8004010f."));
  EXPECT_EQ(store_.OpenMsgStore(mapi_test::kBobDn, mapi_test::kServerDn, nullptr), E_FAIL);
  EXPECT_TRUE(log_.Contains("MailStoreExchange::OpenMsgStore - Bad parameters."));
  EXPECT_EQ(store_.OpenRootFolder(nullptr, nullptr), E_FAIL);
}

TEST_F(MapiSession, FindsSubfoldersByNameWithoutRegardToCase) {
  ASSERT_TRUE(store_.Initialize());
  MapiPtr<IMAPIFolder> top = TopOfStore();
  ASSERT_TRUE(top);
  MapiPtr<IMAPIFolder> inbox;
  ASSERT_EQ(store_.OpenNamedFolder(top.get(), u"INBOX", inbox.put()), S_OK);
  // The name is read from the folder that was opened: the search for "INBOX" matched a folder that
  // keeps its own spelling, "Inbox".
  EXPECT_EQ(TextProp(inbox.get(), PR_DISPLAY_NAME_W), u"Inbox");
  EXPECT_TRUE(log_.Contains("MailStoreExchange::OpenNamedFolder - Opened folder named 'INBOX'."));

  // Subfolders, none of the name: not found.
  MapiPtr<IMAPIFolder> none;
  EXPECT_EQ(store_.OpenNamedFolder(top.get(), u"No Such Folder", none.put()), MAPI_E_NOT_FOUND);
  EXPECT_FALSE(none);

  // No subfolders at all: a success code without a folder.
  MapiPtr<IMAPIFolder> empty = CreateFolder(top.get(), u"Empty");
  ASSERT_TRUE(empty);
  const HRESULT hr = store_.OpenNamedFolder(empty.get(), u"Anything", none.put());
  // The test accepts any success code here, so a caller cannot rely on the HRESULT alone and must
  // also check that it received a folder.
  EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  EXPECT_FALSE(none);
  EXPECT_TRUE(log_.Contains("MailStoreExchange::OpenNamedFolder - Could not get parent folder contents or folder "
                            "empty; likely no access."));
  EXPECT_EQ(store_.OpenNamedFolder(top.get(), u"Inbox", nullptr), E_FAIL);
}

TEST_F(MapiSession, FindsAndOpensTheHandheldConfigurationMessage) {
  ASSERT_TRUE(store_.Initialize());
  MapiPtr<IMAPIFolder> top = TopOfStore();
  MapiPtr<IMAPIFolder> folder = CreateFolder(top.get(), u"Handheld");
  ASSERT_TRUE(folder);
  std::unique_ptr<MapiEntryId> id;
  HRESULT hr = store_.GetHandheldConfigMessageEntryId(folder.get(), &id);
  // As with the empty folder in OpenNamedFolder, success does not mean found: the null id is what
  // tells the caller that there is no message.
  EXPECT_TRUE(SUCCEEDED(hr));
  EXPECT_EQ(id, nullptr);  // an empty folder

  // An ordinary message is saved beside the configuration message, so the lookup has to choose by
  // message class and cannot simply take whatever is in the folder.
  SaveMessage(folder.get(), u"IPM.Note", u"an ordinary message");
  const std::vector<BYTE> config = SaveMessage(folder.get(), u"vex.quillet.handheld.config", u"configuration");
  ASSERT_EQ(store_.GetHandheldConfigMessageEntryId(folder.get(), &id), S_OK);
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(SameEntry(id->bytes(), config));
  EXPECT_EQ(id->session(), MailStoreExchange::SessionObject());
  // The id owns a copy of its bytes, so it does not depend on the buffer it was read from.
  EXPECT_FALSE(id->borrowed());

  MapiPtr<IMessage> message;
  ASSERT_EQ(store_.DeleteMessageByEntryId(folder.get(), id.get(), message.put()), S_OK);
  EXPECT_EQ(TextProp(message.get(), PR_SUBJECT_W), u"configuration");
  // Both saved messages, the ordinary one and the configuration, are still in the folder after the
  // call.
  EXPECT_EQ(ContentCount(folder.get()), 2u);  // opened, not deleted
  EXPECT_EQ(store_.DeleteMessageByEntryId(folder.get(), nullptr, message.put()), E_FAIL);
  EXPECT_EQ(store_.GetHandheldConfigMessageEntryId(nullptr, &id), E_FAIL);
}

TEST(MapiEntryId, CopiesOrBorrowsAndTakesTheNextSerial) {
  // NextSerial only looks at the counter and does not advance it. The checks are relative because
  // the counter runs across the whole process: if it stands at 5, the two ids get 5 and 6, and the
  // next call answers 7.
  const std::uint32_t next = MapiEntryId::NextSerial();
  const BYTE bytes[] = {0, 0, 0, 0, 7, 8};
  MapiEntryId copy(nullptr, bytes);
  MapiEntryId borrowed(nullptr, bytes, true);
  EXPECT_EQ(copy.serial(), next);
  EXPECT_EQ(borrowed.serial(), next + 1);
  EXPECT_EQ(MapiEntryId::NextSerial(), next + 2);
  EXPECT_NE(copy.data(), bytes);
  // A borrowed id points into the caller's array, which therefore has to outlive it; the copy has
  // a buffer of its own.
  EXPECT_EQ(borrowed.data(), bytes);
  EXPECT_EQ(copy.size(), 6u);
  EXPECT_TRUE(std::equal(copy.bytes().begin(), copy.bytes().end(), bytes));
}

TEST(MailStoreExchangeOperations, StubsAnswerNotSupportedAndLeaveTheirOutputs) {
  MailStoreExchange store{mailstore::MailStoreEnvironment{}};
  // Both outputs start with recognizable values, so a stub that cleared or wrote them would be
  // noticed.
  std::u16string text = u"unchanged";
  std::int32_t value = 42;
  EXPECT_EQ(store.ValidatePublicFolderPresent(u"a", u"b"), MailStoreResult::kNotSupported);
  EXPECT_EQ(store.GetPersonalAddressBookList(1, text), MailStoreResult::kNotSupported);
  EXPECT_EQ(store.ValidateServerExists(u"MAIL01"), MailStoreResult::kNotSupported);
  EXPECT_EQ(store.ValidateAddressBookDomain(u"book", text, value), MailStoreResult::kNotSupported);
  EXPECT_EQ(store.GetAvailableServers(1, text), MailStoreResult::kNotSupported);
  EXPECT_EQ(text, u"unchanged");
  EXPECT_EQ(value, 42);
  // In contrast to the stubs, loading the domain name works, and it needs no session: Initialize
  // is not called in this test.
  EXPECT_TRUE(store.LoadDomainName());
  EXPECT_EQ(store.domain_name(), u"ExchangeUnifiedGAL");
}

}  // namespace
