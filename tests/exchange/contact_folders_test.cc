// Personal address books and public contact folders on the embedded mail system: which
// folders the contact folder tree keeps, how it numbers them, and the documents.
#include "exchange/exchange_fixture.h"

#include <sqlite3.h>

#include "common/utf.h"
#include "exchange/contact_folder.h"
#include "mailstore/folder_xml_writer.h"

namespace exchange_test {
namespace {

using mailstore::MailFolderList;
using mailstore::MailStoreResult;

// SetUp registers this id for kBobDn. The failure test uses 8 and 99 for other users, so it must
// differ from both.
constexpr std::int32_t kBob = 7;

// One folder as the tree should answer it.
struct Expected {
  // Depth, then position in pre-order over the kept folders: "3-5" is on the third level and is
  // the fifth folder counted. Dropped folders use up no number.
  std::u16string id;
  // Empty for the top. Document() does not copy it, so the parent links are checked in
  // ExpectFlattened.
  std::u16string parent_id;
  std::u16string name;
  std::u16string folder_class;
  std::vector<BYTE> key;
  std::int32_t content_count = 0;
};

// The document the operations should answer for folders given in pre-order.
std::string Document(const std::vector<Expected>& folders) {
  // The expected text comes from mailstore::BuildXmlFrom itself, so a match proves which folders
  // are answered, with what values and in what order, but not the XML format. The literal strings
  // in the tests pin parts of that.
  MailFolderList list;
  for (const Expected& e : folders) {
    auto folder = std::make_shared<mailstore::MailFolder>();
    folder->id = e.id;
    folder->name = e.name;
    folder->folder_class = e.folder_class;
    folder->key = std::make_unique<mailstore::DataBlock>(std::span<const std::uint8_t>(e.key));
    folder->content_count = e.content_count;
    list.push_back(folder);
  }
  std::u16string text;
  mailstore::BuildXmlFrom(list, text, mailstore::FolderXmlMode::kRedirection, u"mailstoreFolderTree");
  return vex::ToUtf8(text);
}

// The list as flattened: each folder's children before the folder.
void ExpectFlattened(const MailFolderList& list, const std::vector<Expected>& pre_order,
                     const std::vector<size_t>& post_order) {
  // Stops before the loop can index past the shorter side. A failed ASSERT leaves only this
  // helper; the calling test goes on.
  ASSERT_EQ(list.size(), post_order.size());
  for (size_t i = 0; i < list.size(); ++i) {
    // post_order holds indexes into pre_order: with {2, 1, ..., 0}, list[0] must be pre_order[2],
    // list[1] its parent pre_order[1], and the last entry the top.
    const Expected& e = pre_order[post_order[i]];
    SCOPED_TRACE(vex::ToUtf8(e.name));
    EXPECT_EQ(list[i]->id, e.id);
    EXPECT_EQ(list[i]->parent_id, e.parent_id);
    EXPECT_EQ(list[i]->name, e.name);
    EXPECT_EQ(list[i]->folder_class, e.folder_class);
    EXPECT_EQ(list[i]->content_count, e.content_count);
    // Must stay ahead of the comparison below, which dereferences the key.
    ASSERT_NE(list[i]->key, nullptr);
    EXPECT_TRUE(std::ranges::equal(list[i]->key->Bytes(), e.key));
    EXPECT_FALSE(list[i]->redirected);
  }
}

// Gives each test the embedded mail system with one user, Bob, whose store and top folder are
// looked up once and kept for building folders and expected rows.
class ContactFolders : public ExchangeFixture {
 protected:
  void SetUp() override {
    ExchangeFixture::SetUp();
    AddUser(kBob, mapi_test::kBobDn);
    bob_ = Mailbox(mapi_test::kBobDn);
    top_ = Role(bob_, FolderRole::kIpmSubtree);
  }
  // A failed call is reported here without ending the test; the caller's comparison then runs on
  // whatever text was left.
  std::string PrivateDocument(std::int32_t user = kBob) {
    std::u16string xml;
    EXPECT_EQ(store_->GetUserPrivateFoldersXml(user, xml), MailStoreResult::kSuccess);
    return vex::ToUtf8(xml);
  }
  // A function rather than a constant, because the key depends on bob_ and top_, which are known
  // only after SetUp.
  Expected Top() { return {u"1-1", u"", u"Top of Information Store", u"", FolderKey(bob_, top_)}; }

  StoreRecord bob_;
  std::uint64_t top_ = 0;
};

TEST_F(ContactFolders, AMailboxWithoutContactFoldersAnswersTheTopAlone) {
  // The default Contacts folder turned into a mail folder.
  const PropList mail_class{Prop::Text(PR_CONTAINER_CLASS_W, u"IPF.Note")};
  // Without this the default Contacts folder would itself count as a contact folder and be listed,
  // so the mailbox would not be the empty case.
  ASSERT_EQ(ms_->UpdateFolder(bob_, Role(bob_, FolderRole::kContacts), mail_class, {}), S_OK);
  // A mail folder below the Inbox keeps neither itself nor the Inbox in the answer.
  NewFolder(bob_, Role(bob_, FolderRole::kInbox), u"Projects", u"IPF.Note");
  EXPECT_EQ(PrivateDocument(), Document({Top()}));
}

TEST_F(ContactFolders, KeepsTheWayToContactFoldersOnlyAndNumbersInPreOrder) {
  const std::uint64_t inbox = Role(bob_, FolderRole::kInbox);
  const std::uint64_t clients = NewFolder(bob_, inbox, u"Clients", u"IPF.Contact");
  NewFolder(bob_, inbox, u"Archive", u"IPF.Note");  // on the way to nothing
  // These three items are the content count of 3 expected in the Clients row and in the document.
  AddItems(bob_, clients, 3);
  const std::uint64_t deleted = Role(bob_, FolderRole::kDeletedItems);
  // Has the contact class, yet is expected to be left out together with Deleted Items above it.
  NewFolder(bob_, deleted, u"Old Contacts", u"IPF.Contact");
  const std::uint64_t calendar = Role(bob_, FolderRole::kCalendar);
  // Its parent, the Calendar, is no contact folder and is kept only because this one lies below
  // it.
  const std::uint64_t birthdays = NewFolder(bob_, calendar, u"Birthdays", u"IPF.Contact");
  const std::uint64_t contacts = Role(bob_, FolderRole::kContacts);
  const std::uint64_t family = NewFolder(bob_, contacts, u"Family", u"IPF.Contact");
  // Neither this folder nor Middle is a contact folder; both stay because Deep, two levels down,
  // is one. An empty class does not cut the way.
  const std::uint64_t empty_class = NewFolder(bob_, top_, u"Unclassed", u"");
  const std::uint64_t middle = NewFolder(bob_, empty_class, u"Middle", u"IPF.Note");
  const std::uint64_t deep = NewFolder(bob_, middle, u"Deep", u"IPF.Contact");
  // The class is matched with regard to case, so this folder must not appear.
  NewFolder(bob_, top_, u"Lower case", u"ipf.contact");

  // Hierarchy-table order is creation order: Inbox, ..., Calendar, Contacts, ..., then
  // the folders made here.
  const std::vector<Expected> pre_order = {
      Top(),
      {u"2-2", u"1-1", u"Inbox", u"IPF.Note", FolderKey(bob_, inbox)},
      {u"3-3", u"2-2", u"Clients", u"IPF.Contact", FolderKey(bob_, clients), 3},
      {u"2-4", u"1-1", u"Calendar", u"IPF.Appointment", FolderKey(bob_, calendar)},
      {u"3-5", u"2-4", u"Birthdays", u"IPF.Contact", FolderKey(bob_, birthdays)},
      {u"2-6", u"1-1", u"Contacts", u"IPF.Contact", FolderKey(bob_, contacts)},
      {u"3-7", u"2-6", u"Family", u"IPF.Contact", FolderKey(bob_, family)},
      {u"2-8", u"1-1", u"Unclassed", u"", FolderKey(bob_, empty_class)},
      {u"3-9", u"2-8", u"Middle", u"IPF.Note", FolderKey(bob_, middle)},
      {u"4-10", u"3-9", u"Deep", u"IPF.Contact", FolderKey(bob_, deep)},
  };
  MailFolderList list;
  ASSERT_EQ(store_->GetUserPrivateFolders(kBob, list), MailStoreResult::kSuccess);
  // Clients, Inbox, Birthdays, Calendar, Family, Contacts, Deep, Middle, Unclassed, top: the list
  // runs children first, while the ids still carry the pre-order numbers.
  ExpectFlattened(list, pre_order, {2, 1, 4, 3, 6, 5, 9, 8, 7, 0});
  const std::string document = PrivateDocument();
  // Unlike the list, the document gives the folders in pre-order.
  EXPECT_EQ(document, Document(pre_order));
  // Types as the documents give them: a mail folder on the way is MEMO, the top MAIL.
  EXPECT_NE(document.find("<mailstoreFolderType>MEMO</mailstoreFolderType>"), std::string::npos);
  EXPECT_NE(document.find("<contentCount>3</contentCount>"), std::string::npos);
  EXPECT_EQ(document.find("Deleted Items"), std::string::npos);
  EXPECT_EQ(document.find("Old Contacts"), std::string::npos);
  EXPECT_EQ(document.find("Lower case"), std::string::npos);
  EXPECT_EQ(document.find("Archive"), std::string::npos);
}

TEST_F(ContactFolders, FailuresOfTheRequestAndTheirResults) {
  // User 8 has a record but no mailbox behind its name, so the call gets past GetDNs and fails in
  // OpenMsgStore; user 99 fails already at the record.
  AddUser(8, u"/o=Demo/ou=Site/cn=Recipients/cn=nobody");
  // A marker that shows whether a failing call touches the caller's text; all three failures must
  // leave it alone.
  std::u16string xml = u"kept";
  EXPECT_EQ(store_->GetUserPrivateFoldersXml(99, xml), MailStoreResult::kDatabaseUnavailable);
  EXPECT_EQ(xml, u"kept");
  EXPECT_TRUE(log().Contains("MailStoreExchange::GetDNs - could not select user record id = 99."));
  EXPECT_TRUE(log().Contains("MailStoreExchange::GetUserPrivateFolders - failed to access database."));

  EXPECT_EQ(store_->GetUserPrivateFoldersXml(8, xml), MailStoreResult::kFailure);
  EXPECT_TRUE(log().Contains("MailStoreExchange::GetUserPrivateFolders - Error in OpenMsgStore, "
                             "result=0x8004010f."));

  // A store whose top of the visible tree is gone (the mail system refuses to delete it,
  // so it goes behind its back).
  sqlite3* file = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &file), SQLITE_OK);
  const std::string remove_top = "DELETE FROM folders WHERE store_id = " + std::to_string(bob_.id) +
                                 " AND counter = " + std::to_string(top_);
  EXPECT_EQ(sqlite3_exec(file, remove_top.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(file);
  EXPECT_EQ(store_->GetUserPrivateFoldersXml(kBob, xml), MailStoreResult::kFailure);
  // Only the start of the message is compared, which leaves the error code open.
  EXPECT_TRUE(log().Contains("MailStoreExchange::GetUserPrivateFolders - Error in OpenEntry, result=0x"));
  EXPECT_EQ(xml, u"kept");
}

TEST_F(ContactFolders, ThePublicTreeAnswersItsContactFoldersAndAlwaysItsRoot) {
  const StoreRecord pub = PublicStore();
  const std::uint64_t root = Role(pub, FolderRole::kIpmSubtree);
  const Expected all{u"1-1", u"", u"All Public Folders", u"", FolderKey(pub, root)};
  const std::uint64_t documents = NewFolder(pub, root, u"Documents", u"IPF.Note");
  std::u16string xml;
  // Documents is a mail folder with no contact folder below it yet, so the root stands alone.
  ASSERT_EQ(store_->GetPublicFoldersListXml(xml), MailStoreResult::kSuccess);
  EXPECT_EQ(vex::ToUtf8(xml), Document({all}));

  // Puts Documents on the way to a contact folder, so the second answer holds both.
  const std::uint64_t phones = NewFolder(pub, documents, u"Phone List", u"IPF.Contact");
  const std::uint64_t partners = NewFolder(pub, root, u"Partners", u"IPF.Contact");
  AddItems(pub, partners, 2);
  xml.clear();
  ASSERT_EQ(store_->GetPublicFoldersListXml(xml), MailStoreResult::kSuccess);
  EXPECT_EQ(vex::ToUtf8(xml), Document({all,
                                        {u"2-2", u"1-1", u"Documents", u"IPF.Note", FolderKey(pub, documents)},
                                        {u"3-3", u"2-2", u"Phone List", u"IPF.Contact", FolderKey(pub, phones)},
                                        {u"2-4", u"1-1", u"Partners", u"IPF.Contact", FolderKey(pub, partners), 2}}));
}

TEST_F(ContactFolders, TraitSixSwitchesPublicFolderListsOff) {
  NewFolder(PublicStore(), Role(PublicStore(), FolderRole::kIpmSubtree), u"Partners", u"IPF.Contact");
  // The values that switch the lists off are matched without regard to case or surrounding white
  // space; an absent row or an unknown word such as "maybe" leaves them on.
  struct Case {
    const char16_t* value;  // null: no trait row
    bool offered;
  } cases[] = {{nullptr, true}, {u"No", false}, {u" \tn\r\n", false}, {u"FALSE", false},
               {u"0", false},   {u"yes", true}, {u"maybe", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? vex::ToUtf8(c.value) : "absent");
    // Removes the row of the previous case, so at most one is present and the null case really has
    // none.
    ASSERT_TRUE(db_->Exec(u"DELETE FROM MervoTraits"));
    if (c.value != nullptr) {
      ASSERT_TRUE(db_->Exec(u"INSERT INTO MervoTraits (PlugInId, TraitId, Value) VALUES (1, 6, '" +
                            std::u16string(c.value) + u"')"));
    }
    MailFolderList list;
    EXPECT_EQ(store_->GetPublicFoldersList(list), MailStoreResult::kSuccess);
    // Two are the root and Partners. Switched off, the call still succeeds but leaves out even the
    // root.
    EXPECT_EQ(list.size(), c.offered ? 2u : 0u);
    std::u16string xml;
    EXPECT_EQ(store_->GetPublicFoldersListXml(xml), MailStoreResult::kSuccess);
    if (!c.offered) {
      EXPECT_EQ(xml, u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><mailstoreFolderTree></mailstoreFolderTree>");
    }
  }
}

}  // namespace
}  // namespace exchange_test
