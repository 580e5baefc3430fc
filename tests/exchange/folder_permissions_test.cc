// The permission check of public folders on the embedded mail system: each folder of a
// client's document answered READ, VISIBLE or NOT_VISIBLE from the user's rights, with
// item counts of readable public contact folders, and the answers to bad requests.
#include "exchange/exchange_fixture.h"

#include "common/utf.h"
#include "exchange/folder_permissions.h"
#include "mailstore/folder_xml_writer.h"

namespace exchange_test {
namespace {

using mailstore::MailFolderList;
using mailstore::MailStoreResult;

constexpr std::int32_t kBob = 7;

// One folder of a document, as sent or as expected back. In an id the first number is the depth
// and the second runs on through the whole document, so 3-3 is followed by 2-4 when the next
// folder is one level up. A contact folder without items can leave the last fields out.
struct DocFolder {
  std::u16string id;
  std::u16string name;
  std::vector<BYTE> key;
  std::u16string permission;
  std::int32_t content_count = 0;
  std::u16string type = u"CONTACT";
};

// Request and expected answer both come from the same XML writer, so comparing the texts compares
// folder data and not formatting. The list is flat; the level of a folder is carried by its id
// alone.
std::u16string PermissionDocument(const std::vector<DocFolder>& folders) {
  MailFolderList list;
  for (const DocFolder& f : folders) {
    auto folder = std::make_shared<mailstore::MailFolder>();
    folder->id = f.id;
    folder->name = f.name;
    folder->key = std::make_unique<mailstore::DataBlock>(std::span<const std::uint8_t>(f.key));
    folder->permission = f.permission;
    folder->content_count = f.content_count;
    folder->folder_class = f.type;
    list.push_back(folder);
  }
  std::u16string text;
  mailstore::BuildXmlFrom(list, text, mailstore::FolderXmlMode::kPermission, u"mailstoreFolderTree");
  return text;
}

// A public tree seen by Bob: Partners with Secret below it, and Hidden and Notice Board beside
// Partners. The grants take three routes, a Default entry, an entry in Bob's own name and one for
// Anonymous, so the answers show which of them count for him.
class FolderPermissions : public ExchangeFixture {
 protected:
  void SetUp() override {
    ExchangeFixture::SetUp();
    AddUser(kBob, mapi_test::kBobDn);
    pub_ = PublicStore();
    root_ = Role(pub_, FolderRole::kIpmSubtree);
    partners_ = NewFolder(pub_, root_, u"Partners", u"IPF.Contact");
    secret_ = NewFolder(pub_, partners_, u"Secret", u"IPF.Contact");
    hidden_ = NewFolder(pub_, root_, u"Hidden", u"IPF.Contact");
    board_ = NewFolder(pub_, root_, u"Notice Board", u"IPF.Note");
    AddItems(pub_, partners_, 4);
    AddItems(pub_, board_, 5);
    ASSERT_EQ(ms_->SetPermission(pub_, root_, u"Default", frightsVisible), S_OK);
    ASSERT_EQ(ms_->SetPermission(pub_, partners_, u"Default", frightsVisible | frightsReadAny), S_OK);
    ASSERT_EQ(ms_->SetPermission(pub_, secret_, mapi_test::kBobDn, frightsVisible), S_OK);
    ASSERT_EQ(ms_->SetPermission(pub_, board_, u"Default", frightsVisible | frightsReadAny), S_OK);
    // Bob is a known user and the answer expected for this folder is NOT_VISIBLE, so rights given
    // to Anonymous must not reach him.
    ASSERT_EQ(ms_->SetPermission(pub_, hidden_, u"Anonymous", frightsVisible | frightsReadAny), S_OK);
  }

  StoreRecord pub_;
  std::uint64_t root_ = 0, partners_ = 0, secret_ = 0, hidden_ = 0, board_ = 0;
};

TEST_F(FolderPermissions, RightsDecideEachFolderAndReadableContactFoldersGetTheirCounts) {
  // An entry id of the right form in the public store, whose counter belongs to no folder made
  // here.
  const std::vector<BYTE> unknown = MakeObjectEntryId(EntryKind::kFolder, pub_.guid, 999999);
  // Permissions and counts a client sends are not what decides the answer.
  const std::u16string request = PermissionDocument({
      {u"1-1", u"All Public Folders", FolderKey(pub_, root_), u"NOT_VISIBLE", 0, u"MAIL"},
      {u"2-2", u"Partners", FolderKey(pub_, partners_), u"NOT_VISIBLE", 77},
      {u"3-3", u"Secret", FolderKey(pub_, secret_), u"READ"},
      {u"2-4", u"Hidden", FolderKey(pub_, hidden_), u"READ"},
      {u"2-5", u"Notice Board", FolderKey(pub_, board_), u"NOT_VISIBLE", 0, u"MEMO"},
      {u"2-6", u"partners", FolderKey(pub_, partners_), u"NOT_VISIBLE"},
      {u"2-7", u"Gone", unknown, u"READ"},
      {u"2-8", u"all public folders", unknown, u"NOT_VISIBLE", 0, u"MAIL"},
  });
  std::u16string answer;
  // Partners is sent as NOT_VISIBLE with 77 items and comes back as READ with 4. Its second entry
  // has the same key, but the name in lower case costs it the count. The last two entries share a
  // key that leads nowhere: Gone becomes NOT_VISIBLE, while the other is VISIBLE because its name
  // is that of the public root, whatever the case. Notice Board is sent as MEMO and returns as
  // MAIL.
  ASSERT_EQ(store_->CheckUserPermissionsOnFolders(kBob, request, answer), MailStoreResult::kSuccess);
  EXPECT_EQ(vex::ToUtf8(answer), vex::ToUtf8(PermissionDocument({
                                     {u"1-1", u"All Public Folders", FolderKey(pub_, root_), u"VISIBLE", 0, u"MAIL"},
                                     {u"2-2", u"Partners", FolderKey(pub_, partners_), u"READ", 4},
                                     {u"3-3", u"Secret", FolderKey(pub_, secret_), u"VISIBLE"},
                                     {u"2-4", u"Hidden", FolderKey(pub_, hidden_), u"NOT_VISIBLE"},
                                     // Readable, but no contact folder of the public list.
                                     {u"2-5", u"Notice Board", FolderKey(pub_, board_), u"READ", 0, u"MAIL"},
                                     // The name differs from the public folder's in case.
                                     {u"2-6", u"partners", FolderKey(pub_, partners_), u"READ"},
                                     {u"2-7", u"Gone", unknown, u"NOT_VISIBLE"},
                                     {u"2-8", u"all public folders", unknown, u"VISIBLE", 0, u"MAIL"},
                                 })));
}

// The row exists but its DN has no mailbox, and the request still succeeds. The document's own
// words then decide: read in lower case becomes READ, a missing property becomes VISIBLE, and an
// unknown word becomes NOT_VISIBLE. The request has no ids, so they are numbered from the nesting:
// 1-1 for the outer folder, then 2-2 and 2-3.
TEST_F(FolderPermissions, AUserTheAddressBookDoesNotKnowKeepsThePermissionsOfTheDocument) {
  AddUser(9, u"/o=Demo/ou=Site/cn=Recipients/cn=nobody");
  const std::u16string request =
      u"<mailstoreFolderTree>"
      u"<mailstoreFolder><folderName>Partners</folderName><folderKey></folderKey>"
      u"<mailstoreFolderProperty><permission>read</permission></mailstoreFolderProperty>"
      u"<mailstoreFolder><folderName>No property</folderName></mailstoreFolder>"
      u"<mailstoreFolder><folderName>Odd word</folderName>"
      u"<mailstoreFolderProperty><permission>SOMETIMES</permission></mailstoreFolderProperty></mailstoreFolder>"
      u"</mailstoreFolder></mailstoreFolderTree>";
  std::u16string answer;
  ASSERT_EQ(store_->CheckUserPermissionsOnFolders(9, request, answer), MailStoreResult::kSuccess);
  EXPECT_EQ(vex::ToUtf8(answer), vex::ToUtf8(PermissionDocument({
                                     {u"1-1", u"Partners", {}, u"READ", 0, u""},
                                     {u"2-2", u"No property", {}, u"VISIBLE", 0, u""},
                                     {u"2-3", u"Odd word", {}, u"NOT_VISIBLE", 0, u""},
                                 })));
}

TEST_F(FolderPermissions, BadRequestsAnswerWithoutADocument) {
  // Sound in itself, so for user 42, who has no row, the user is the only reason to fail.
  const std::u16string good = PermissionDocument({{u"1-1", u"Partners", FolderKey(pub_, partners_), u"READ"}});
  struct Case {
    const char* what;
    std::int32_t user;
    std::u16string xml;
    MailStoreResult result;
    const char* line;
  } cases[] = {
      {"not well-formed", kBob, u"<mailstoreFolderTree><mailstoreFolder>", MailStoreResult::kUserDataUnavailable,
       "MailStoreExchange::CheckUserPermissionsOnFolders - failed to load folder xml for user id=7."},
      {"another root", kBob, u"<personalEmailFolders/>", MailStoreResult::kUserDataUnavailable,
       "failed to load folder xml for user id=7."},
      {"unknown user", 42, good, MailStoreResult::kDatabaseUnavailable,
       "MailStoreExchange::CheckUserPermissionsOnFolders - failed to access database for user id=42."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A failed request must leave the caller's string as it was, so it starts with a text to
    // recognise.
    std::u16string answer = u"untouched";
    EXPECT_EQ(store_->CheckUserPermissionsOnFolders(c.user, c.xml, answer), c.result);
    EXPECT_EQ(answer, u"untouched");
    EXPECT_TRUE(log().Contains(c.line));
  }
}

}  // namespace
}  // namespace exchange_test
