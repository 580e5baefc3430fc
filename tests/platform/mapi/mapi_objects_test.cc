// The MAPI objects over the embedded mail system, used the way the mail store uses them.
#include <algorithm>
#include <cstring>

#include "platform/mapi/mapi_fixture.h"
#include "platform/mapi/entry_id.h"

namespace mapi_test {
namespace {

using MapiStoreTest = MailFixture;

TEST_F(MapiStoreTest, DefaultStoreAndMailboxOpenedAsAdministrator) {
  auto session = Logon();
  // Starts as a failure, so the test can't pass if the helper never reaches the open.
  HRESULT hr = E_FAIL;
  auto def = OpenDefaultStore(session.get(), &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(TextProp(def.get(), PR_DISPLAY_NAME_W), u"Mailbox - Alice Arden");

  // The session is Alice's; the administrator path lets it open a mailbox that belongs to someone
  // else.
  auto bob = OpenMailbox(session.get(), kBobDn);
  ASSERT_TRUE(bob);
  EXPECT_EQ(TextProp(bob.get(), PR_DISPLAY_NAME_W), u"Mailbox - Bob Brandt");
  // The distinguished names are matched without regard to case; a server DN that names
  // the server's database below it is the same server.
  EXPECT_TRUE(OpenMailbox(session.get(), u"/O=DEMO/OU=SITE/CN=RECIPIENTS/CN=BOB"));
  EXPECT_TRUE(OpenMailbox(session.get(), kBobDn, std::u16string(kServerDn) + u"/cn=Microsoft Private MDB"));
  EXPECT_FALSE(OpenMailbox(session.get(), u"/o=Demo/ou=Site/cn=Recipients/cn=nobody"));
  EXPECT_FALSE(OpenMailbox(session.get(), kBobDn, u"/o=Demo/ou=Site/cn=Configuration/cn=Servers/cn=OTHER"));
}

TEST_F(MapiStoreTest, StorePropertiesNameTheSpecialFolders) {
  auto session = Logon();
  auto store = OpenMailbox(session.get());
  ASSERT_TRUE(store);
  SizedSPropTagArray<6> tags;
  const ULONG wanted[] = {PR_IPM_SUBTREE_ENTRYID, PR_VALID_FOLDER_MASK,         PR_IPM_WASTEBASKET_ENTRYID,
                          PR_DISPLAY_NAME_W,      PR_MAILBOX_OWNER_NAME_A, PR_IPM_PUBLIC_FOLDERS_ENTRYID};
  std::copy(std::begin(wanted), std::end(wanted), tags.aulPropTag);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // One missing property turns the result into a warning, not a failure. The array still has six
  // entries in the order asked for, which is why fixed indexes work below.
  EXPECT_EQ(store->GetProps(tags.get(), 0, &count, &values), MAPI_W_ERRORS_RETURNED);
  MapiBuffer<SPropValue> keep(values);
  ASSERT_EQ(count, 6u);
  EXPECT_EQ(values[0].ulPropTag, PR_IPM_SUBTREE_ENTRYID);
  EXPECT_EQ(values[1].Value.l & FOLDER_IPM_WASTEBASKET_VALID, static_cast<LONG>(FOLDER_IPM_WASTEBASKET_VALID));
  EXPECT_EQ(std::string(values[4].Value.lpszA), "Alice Arden");
  // The missing property keeps its id but has PT_ERROR as its type, and the reason sits in
  // Value.err. A mailbox has no public folder tree, so this is the expected answer here.
  EXPECT_EQ(values[5].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_IPM_PUBLIC_FOLDERS_ENTRYID)));
  EXPECT_EQ(values[5].Value.err, MAPI_E_NOT_FOUND);

  const std::pair<ULONG, const char16_t*> kSpecial[] = {
      {PR_IPM_SUBTREE_ENTRYID, u"Top of Information Store"}, {PR_IPM_OUTBOX_ENTRYID, u"Outbox"},
      {PR_IPM_WASTEBASKET_ENTRYID, u"Deleted Items"},       {PR_IPM_SENTMAIL_ENTRYID, u"Sent Items"}};
  // These four folders are named by properties of the store itself; the ones in the next table are
  // named by properties of the root folder.
  for (auto [tag, name] : kSpecial) {
    auto folder = OpenByStoreProp(store.get(), tag);
    ASSERT_TRUE(folder);
    EXPECT_EQ(TextProp(folder.get(), PR_DISPLAY_NAME_W), name);
  }
  auto root = OpenRoot(store.get());
  const std::tuple<ULONG, const char16_t*, const char16_t*> kRootSpecial[] = {
      {PR_IPM_APPOINTMENT_ENTRYID, u"Calendar", u"IPF.Appointment"},
      {PR_IPM_CONTACT_ENTRYID, u"Contacts", u"IPF.Contact"},
      {PR_IPM_JOURNAL_ENTRYID, u"Journal", u"IPF.Journal"},
      {PR_IPM_NOTE_ENTRYID, u"Notes", u"IPF.StickyNote"},
      {PR_IPM_TASK_ENTRYID, u"Tasks", u"IPF.Task"},
      {PR_IPM_DRAFTS_ENTRYID, u"Drafts", u"IPF.Note"}};
  for (auto [tag, name, cls] : kRootSpecial) {
    auto folder = OpenFolder(store.get(), BinProp(root.get(), tag));
    EXPECT_EQ(TextProp(folder.get(), PR_DISPLAY_NAME_W), name);
    EXPECT_EQ(TextProp(folder.get(), PR_CONTAINER_CLASS_W), cls);
  }
  LPSPropValue ren = nullptr;
  ASSERT_EQ(HrGetOneProp(root.get(), PR_ADDITIONAL_REN_ENTRYIDS, &ren), S_OK);
  MapiBuffer<SPropValue> keep_ren(ren);
  // One property holds five entry ids, and position alone says which folder each belongs to: index
  // 0 is Conflicts and index 4 is Junk E-mail. The loop checks that order.
  ASSERT_EQ(ren->Value.MVbin.cValues, 5u);
  const char16_t* kRen[] = {u"Conflicts", u"Sync Issues", u"Local Failures", u"Server Failures", u"Junk E-mail"};
  for (ULONG i = 0; i < 5; ++i) {
    const SBinary& b = ren->Value.MVbin.lpbin[i];
    auto folder = OpenFolder(store.get(), {b.lpb, b.cb});
    EXPECT_EQ(TextProp(folder.get(), PR_DISPLAY_NAME_W), kRen[i]);
  }

  // The receive folder of every class is the Inbox; the explicit class is the one
  // registered.
  for (const char16_t* cls : {u"", u"IPM.Note", u"ipm.note.custom"}) {
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    void* explicit_class = nullptr;
    ASSERT_EQ(store->GetReceiveFolder(cls, MAPI_UNICODE, &cb, &eid, &explicit_class), S_OK);
    MapiBuffer<ENTRYID> k1(eid);
    MapiBuffer<void> k2(explicit_class);
    auto inbox = OpenFolder(store.get(), {reinterpret_cast<BYTE*>(eid), cb});
    EXPECT_EQ(TextProp(inbox.get(), PR_DISPLAY_NAME_W), u"Inbox");
    // The answer is the registered class that matched, not the one asked for: IPM.Note and
    // ipm.note.custom both fall back to IPM, and the empty class gives an empty string.
    EXPECT_EQ(std::u16string(static_cast<char16_t*>(explicit_class)), *cls ? u"IPM" : u"");
  }
}

TEST_F(MapiStoreTest, HierarchyTableRestrictedToDirectChildrenInTableOrder) {
  auto session = Logon();
  auto store = OpenMailbox(session.get());
  auto top = OpenByStoreProp(store.get(), PR_IPM_SUBTREE_ENTRYID);
  // Non-ASCII names here and below also check that folder names pass through unharmed.
  auto projects = CreateFolder(top.get(), u"Projekte – Übersicht");
  CreateFolder(projects.get(), u"Ελληνικά");
  // The order is neither alphabetical nor by class: the new folder comes after the standard ones,
  // and the row indexes used later rest on that.
  EXPECT_EQ(ChildNames(top.get()),
            (std::vector<std::u16string>{u"Inbox", u"Outbox", u"Sent Items", u"Deleted Items", u"Calendar",
                                         u"Contacts", u"Journal", u"Notes", u"Tasks", u"Drafts", u"Junk E-mail",
                                         u"Sync Issues", u"Projekte – Übersicht"}));

  MapiPtr<IMAPITable> table;
  // Asks for the whole subtree, so the depth restriction below has deeper rows to remove.
  ASSERT_EQ(top->GetHierarchyTable(0x1 /* CONVENIENT_DEPTH */, table.put()), S_OK);
  ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  SizedSPropTagArray<6> cols;
  const ULONG c[] = {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DEPTH, PR_SUBFOLDERS, PR_SOURCE_KEY, PR_CONTAINER_CLASS_W};
  std::copy(std::begin(c), std::end(c), cols.aulPropTag);
  // TBL_BATCH allows the table to put the work off, so an error in the columns or the restriction
  // might not appear until the rows are read.
  ASSERT_EQ(table->SetColumns(cols.get(), TBL_BATCH), S_OK);
  SPropValue one{};
  one.ulPropTag = PR_DEPTH;
  // Depth counts from the folder whose table it is, so 1 means its direct children.
  one.Value.l = 1;
  SRestriction depth{};
  depth.rt = RES_PROPERTY;
  depth.res.resProperty = {RELOP_EQ, PR_DEPTH, &one};
  ASSERT_EQ(table->Restrict(&depth, TBL_BATCH), S_OK);
  RowSetPtr rows;
  ASSERT_EQ(table->QueryRows(1024, 0, rows.put()), S_OK);
  ASSERT_EQ(rows->cRows, 13u);  // Conflicts and the Greek folder are one level deeper
  // Row 11 of 0 to 12 is the last standard folder, row 12 the one made above.
  const SRow& sync = rows->aRow[11];
  EXPECT_EQ(std::u16string(sync.lpProps[1].Value.lpszW), u"Sync Issues");
  EXPECT_TRUE(sync.lpProps[3].Value.b);
  // A source key is a 16-byte GUID followed by a 6-byte counter, 22 bytes in all.
  EXPECT_EQ(sync.lpProps[4].Value.bin.cb, 22u);
  const SRow& mine = rows->aRow[12];
  EXPECT_TRUE(mine.lpProps[3].Value.b);
  // The folder was created without a container class, so its column holds an error value, not an
  // empty string.
  EXPECT_EQ(mine.lpProps[5].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_CONTAINER_CLASS_W)));
  EXPECT_EQ(mine.lpProps[5].Value.err, MAPI_E_NOT_FOUND);
  // The table's entry id is the short-term form of the folder's own.
  auto opened = OpenFolder(store.get(), {mine.lpProps[0].Value.bin.lpb, mine.lpProps[0].Value.bin.cb});
  auto long_term = BinProp(opened.get(), PR_ENTRYID);
  EXPECT_NE(long_term, std::vector<BYTE>(mine.lpProps[0].Value.bin.lpb,
                                         mine.lpProps[0].Value.bin.lpb + mine.lpProps[0].Value.bin.cb));
  // The two forms differ byte for byte, so entry ids must be compared through CompareEntryIDs. The
  // second call, with another folder's id, shows that it can also answer no.
  ULONG same = 0;
  ASSERT_EQ(store->CompareEntryIDs(mine.lpProps[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(mine.lpProps[0].Value.bin.lpb),
                                   static_cast<ULONG>(long_term.size()), reinterpret_cast<LPENTRYID>(long_term.data()),
                                   0, &same),
            S_OK);
  EXPECT_EQ(same, 1u);
  ASSERT_EQ(store->CompareEntryIDs(sync.lpProps[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(sync.lpProps[0].Value.bin.lpb),
                                   static_cast<ULONG>(long_term.size()), reinterpret_cast<LPENTRYID>(long_term.data()),
                                   0, &same),
            S_OK);
  EXPECT_EQ(same, 0u);
  rows.put();
  ASSERT_EQ(table->QueryRows(1024, 0, rows.put()), S_OK);
  EXPECT_EQ(rows->cRows, 0u);  // the end of a table is an empty row set
}

TEST_F(MapiStoreTest, QueryRowsPagesThroughLargeTables) {
  auto session = Logon();
  auto store = OpenMailbox(session.get());
  // This is the top folder of the mailbox, not the Inbox. The loop below finds the same folder by
  // its role at the record level, where the messages are written.
  auto inbox = OpenByStoreProp(store.get(), PR_IPM_SUBTREE_ENTRYID);
  StoreRecord alice;
  ASSERT_EQ(ms_->FindMailbox(kAliceDn, &alice), S_OK);
  std::vector<FolderRecord> children;
  ASSERT_EQ(ms_->GetSubfolders(alice, alice.root, &children), S_OK);
  std::uint64_t top = 0;
  for (auto& c : children) {
    if (c.role == FolderRole::kIpmSubtree) top = c.counter;
  }
  // All 2500 saves share one transaction, which spares a commit for each. A failed save returns
  // its code from the callback, and the ASSERT around the call reports it.
  ASSERT_EQ(ms_->RunInTransaction([&] {
    for (int i = 0; i < 2500; ++i) {
      MessageRecord m;
      m.folder = top;
      m.props.push_back(Prop::Text(PR_MESSAGE_CLASS_W, u"IPM.Note"));
      // The tag is id 0x1000 with the long type 0x0003. It holds the running number, by which the
      // reader can tell a skipped, repeated or misplaced row.
      m.props.push_back(Prop::Long(0x10000003, i));
      if (HRESULT hr = ms_->SaveMessage(alice, &m); FAILED(hr)) return hr;
    }
    return S_OK;
  }), S_OK);
  MapiPtr<IMAPITable> table;
  ASSERT_EQ(inbox->GetContentsTable(0, table.put()), S_OK);
  SizedSPropTagArray<1> cols;
  cols.aulPropTag[0] = 0x10000003;
  ASSERT_EQ(table->SetColumns(cols.get(), 0), S_OK);
  std::vector<ULONG> pages;
  LONG expected = 0;
  for (;;) {
    RowSetPtr rows;
    ASSERT_EQ(table->QueryRows(1024, 0, rows.put()), S_OK);
    pages.push_back(rows->cRows);
    if (rows->cRows == 0) break;
    // expected runs on across pages, so the check covers the joins between them: page two has to
    // begin at 1024 and page three at 2048.
    for (ULONG i = 0; i < rows->cRows; ++i) EXPECT_EQ(rows->aRow[i].lpProps[0].Value.l, expected++);
  }
  // 1024 + 1024 + 452 = 2500, and the final 0 is the empty set that ends the loop.
  EXPECT_EQ(pages, (std::vector<ULONG>{1024, 1024, 452, 0}));
  LONG sought = 0;
  ASSERT_EQ(table->SeekRow(BOOKMARK_END, -10, &sought), S_OK);
  // The distance moved is reported with its sign; ten rows back from the end leaves exactly ten to
  // read.
  EXPECT_EQ(sought, -10);
  RowSetPtr tail;
  ASSERT_EQ(table->QueryRows(1024, 0, tail.put()), S_OK);
  EXPECT_EQ(tail->cRows, 10u);
}

TEST_F(MapiStoreTest, RestrictionsSelectRows) {
  auto session = Logon();
  auto store = OpenMailbox(session.get());
  auto inbox = OpenByStoreProp(store.get(), PR_IPM_SUBTREE_ENTRYID);
  auto folder = CreateFolder(inbox.get(), u"R");
  for (auto [cls, subject] : {std::pair{u"IPM.Note", u"alpha"}, {u"IPM.Contact", u"Beta"}, {u"ipm.note", u"gamma"}})
    SaveMessage(folder.get(), cls, subject);
  SPropValue note{};
  note.ulPropTag = PR_MESSAGE_CLASS_W;
  note.Value.lpszW = const_cast<char16_t*>(u"IPM.NOTE");
  SPropValue beta{};
  // An 8-bit value is compared with a column of wide text, so the restriction has to convert
  // between the two widths.
  beta.ulPropTag = PR_SUBJECT_A;
  beta.Value.lpszA = const_cast<char*>("beta");
  SRestriction is_note{}, is_beta{}, has_body{}, not_note{}, either{};
  is_note.rt = RES_PROPERTY;
  is_note.res.resProperty = {RELOP_EQ, PR_MESSAGE_CLASS_W, &note};
  is_beta.rt = RES_PROPERTY;
  // Greater or equal, ignoring case: alpha sorts before beta and drops out, Beta is equal, gamma
  // follows.
  is_beta.res.resProperty = {RELOP_GE, PR_SUBJECT_W, &beta};
  has_body.rt = RES_EXIST;
  has_body.res.resExist = {0, PR_BODY_W, 0};
  not_note.rt = RES_NOT;
  // Holds a pointer to is_note, not a copy, so is_note has to stay in scope until the last query
  // has run.
  not_note.res.resNot = {0, &is_note};
  SRestriction pair[2] = {has_body, not_note};
  either.rt = RES_OR;
  either.res.resOr = {2, pair};
  SRestriction both_parts[2] = {is_note, is_beta};
  SRestriction both{};
  both.rt = RES_AND;
  both.res.resAnd = {2, both_parts};
  // None of the messages has a body, so either comes down to its not_note half. both keeps what is
  // in {alpha, gamma} and in {Beta, gamma}, which is gamma.
  const std::pair<SRestriction*, std::vector<std::u16string>> kCases[] = {
      {&is_note, {u"alpha", u"gamma"}},  // classes compare without regard to case
      {&is_beta, {u"Beta", u"gamma"}},
      {&has_body, {}},
      {&not_note, {u"Beta"}},
      {&either, {u"Beta"}},
      {&both, {u"gamma"}},
  };
  for (const auto& [r, expected] : kCases) {
    MapiPtr<IMAPITable> table;
    ASSERT_EQ(folder->GetContentsTable(MAPI_UNICODE, table.put()), S_OK);
    SizedSPropTagArray<1> cols;
    cols.aulPropTag[0] = PR_SUBJECT_W;
    RowSetPtr rows;
    ASSERT_EQ(HrQueryAllRows(table.get(), cols.get(), r, nullptr, 0, rows.put()), S_OK);
    std::vector<std::u16string> got;
    for (ULONG i = 0; i < rows->cRows; ++i) got.emplace_back(rows->aRow[i].lpProps[0].Value.lpszW);
    EXPECT_EQ(got, expected);
  }
}

TEST_F(MapiStoreTest, StringPropertiesAnswerInEitherWidth) {
  auto session = Logon();
  auto store = OpenMailbox(session.get());
  auto top = OpenByStoreProp(store.get(), PR_IPM_SUBTREE_ENTRYID);
  MapiPtr<IMAPIFolder> folder;
  // Calls the interface directly because the fixture's helper adds MAPI_UNICODE, and the 8-bit
  // name is the point here.
  ASSERT_EQ(top->CreateFolder(FOLDER_GENERIC, "Narrow Name", nullptr, nullptr, 0, folder.put()), S_OK);
  EXPECT_EQ(TextProp(folder.get(), PR_DISPLAY_NAME_W), u"Narrow Name");
  EXPECT_EQ(TextProp(folder.get(), PR_DISPLAY_NAME_A), u"Narrow Name");
  // Without a tag list the strings come in the width MAPI_UNICODE asks for.
  for (ULONG flags : {0u, MAPI_UNICODE}) {
    ULONG count = 0;
    LPSPropValue values = nullptr;
    ASSERT_EQ(folder->GetProps(nullptr, flags, &count, &values), S_OK);
    MapiBuffer<SPropValue> keep(values);
    // Looks for the display name by id alone, because the type half of the tag is what changes
    // with the flag.
    auto it = std::find_if(values, values + count, [](const SPropValue& v) { return PROP_ID(v.ulPropTag) == 0x3001; });
    ASSERT_NE(it, values + count);
    EXPECT_EQ(PROP_TYPE(it->ulPropTag), flags ? PT_UNICODE : PT_STRING8);
  }
  // A computed property cannot be set; the problem array says so and the rest is set.
  SPropValue props[2] = {};
  props[0].ulPropTag = PR_ENTRYID;
  props[1].ulPropTag = PR_COMMENT_W;
  props[1].Value.lpszW = const_cast<char16_t*>(u"note");
  LPSPropProblemArray problems = nullptr;
  // S_OK does not mean that all was set: a caller has to look at the problem array, where ulIndex
  // gives the position in the array that was passed in.
  ASSERT_EQ(folder->SetProps(2, props, &problems), S_OK);
  MapiBuffer<SPropProblemArray> keep(problems);
  ASSERT_NE(problems, nullptr);
  ASSERT_EQ(problems->cProblem, 1u);
  EXPECT_EQ(problems->aProblem[0].ulIndex, 0u);
  EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_COMPUTED);
  EXPECT_EQ(TextProp(folder.get(), PR_COMMENT_W), u"note");
}

TEST_F(MapiStoreTest, CreateFolderOpenIfExistsGivesTheSameFolder) {
  auto session = Logon();
  auto store = OpenMailbox(session.get());
  auto root = OpenRoot(store.get());
  auto first = CreateFolder(root.get(), u"QuilletHandheldInfo", OPEN_IF_EXISTS);
  // A different spelling of the same name finds the existing folder, which keeps the spelling it
  // was created with.
  auto second = CreateFolder(root.get(), u"quillethandheldinfo", OPEN_IF_EXISTS);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(BinProp(first.get(), PR_ENTRYID), BinProp(second.get(), PR_ENTRYID));
  EXPECT_EQ(TextProp(second.get(), PR_DISPLAY_NAME_W), u"QuilletHandheldInfo");
  MapiPtr<IMAPIFolder> third;
  // Without OPEN_IF_EXISTS the same name is a collision, and the output pointer stays empty.
  EXPECT_EQ(root->CreateFolder(FOLDER_GENERIC, u"QuilletHandheldInfo", nullptr, nullptr, MAPI_UNICODE, third.put()),
            MAPI_E_COLLISION);
  EXPECT_FALSE(third);
  auto names = ChildNames(root.get());
  EXPECT_EQ(std::count(names.begin(), names.end(), u"QuilletHandheldInfo"), 1);
}

TEST_F(MapiStoreTest, MessagesAreInvisibleUntilSavedAndCanBeDeleted) {
  auto session = Logon();
  auto store = OpenMailbox(session.get());
  auto root = OpenRoot(store.get());
  auto info = CreateFolder(root.get(), u"QuilletHandheldInfo", OPEN_IF_EXISTS);
  MapiPtr<IMessage> msg;
  ASSERT_EQ(info->CreateMessage(nullptr, 0, msg.put()), S_OK);
  SPropValue cls{};
  cls.ulPropTag = PR_MESSAGE_CLASS_A;
  cls.Value.lpszA = const_cast<char*>("vex.quillet.handheld.config");
  ASSERT_EQ(HrSetOneProp(msg.get(), &cls), S_OK);
  SPropValue count{};
  // Id 0x6024 with the long type. Its value goes from 3 to 4 below, which shows whose copy of the
  // message is being read.
  count.ulPropTag = 0x60240003;
  count.Value.l = 3;
  ASSERT_EQ(HrSetOneProp(msg.get(), &count), S_OK);

  // Another session (Bob's, opening Alice's mailbox as administrator) sees nothing
  // until the message is saved.
  auto other_session = Logon(kBobDn);
  auto other_store = OpenMailbox(other_session.get());
  auto other_info = CreateFolder(OpenRoot(other_store.get()).get(), u"QuilletHandheldInfo", OPEN_IF_EXISTS);
  EXPECT_EQ(ContentCount(info.get()), 0u);
  EXPECT_EQ(ContentCount(other_info.get()), 0u);
  ASSERT_EQ(msg->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  EXPECT_EQ(ContentCount(info.get()), 1u);
  EXPECT_EQ(ContentCount(other_info.get()), 1u);
  // Same folder name, but in Bob's own mailbox: the saved message must not show up there.
  auto bob_info = CreateFolder(OpenRoot(OpenMailbox(other_session.get(), kBobDn).get()).get(), u"QuilletHandheldInfo",
                               OPEN_IF_EXISTS);
  EXPECT_EQ(ContentCount(bob_info.get()), 0u);

  // An associated message stays out of the ordinary contents table.
  SaveMessage(info.get(), u"IPM.Configuration", u"", MAPI_ASSOCIATED);
  EXPECT_EQ(ContentCount(info.get()), 1u);
  EXPECT_EQ(ContentCount(info.get(), MAPI_ASSOCIATED), 1u);

  // Found as the mail store finds it: class compared by the caller, opened for writing.
  MapiPtr<IMAPITable> table;
  ASSERT_EQ(info->GetContentsTable(MAPI_UNICODE, table.put()), S_OK);
  SizedSPropTagArray<3> cols;
  cols.aulPropTag[0] = PR_ENTRYID;
  cols.aulPropTag[1] = PR_OBJECT_TYPE;
  cols.aulPropTag[2] = PR_MESSAGE_CLASS_A;
  ASSERT_EQ(table->SetColumns(cols.get(), 0), S_OK);
  RowSetPtr rows;
  ASSERT_EQ(table->QueryRows(1, 0, rows.put()), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  EXPECT_EQ(rows->aRow[0].lpProps[1].Value.l, static_cast<LONG>(MAPI_MESSAGE));
  EXPECT_EQ(std::string(rows->aRow[0].lpProps[2].Value.lpszA), "vex.quillet.handheld.config");
  // Copies the length and the pointer but not the bytes, which belong to rows. rows has to live
  // until DeleteMessages below has used them.
  SBinary eid = rows->aRow[0].lpProps[0].Value.bin;
  MapiPtr<IMessage> opened;
  ULONG type = 0;
  ASSERT_EQ(info->OpenEntry(eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), nullptr, MAPI_MODIFY, &type,
                            opened.put_unknown()),
            S_OK);
  ASSERT_TRUE(opened);
  LPSPropValue v = nullptr;
  // A property that isn't there returns MAPI_E_NOT_FOUND and leaves the pointer null, so there is
  // nothing to free.
  EXPECT_EQ(HrGetOneProp(opened.get(), 0x60700003, &v), MAPI_E_NOT_FOUND);
  EXPECT_EQ(v, nullptr);
  ASSERT_EQ(HrGetOneProp(opened.get(), 0x60240003, &v), S_OK);
  EXPECT_EQ(v->Value.l, 3);
  MAPIFreeBuffer(v);
  count.Value.l = 4;
  ASSERT_EQ(HrSetOneProp(opened.get(), &count), S_OK);
  ASSERT_EQ(opened->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  ASSERT_EQ(HrGetOneProp(msg.get(), 0x60240003, &v), S_OK);
  EXPECT_EQ(v->Value.l, 3);  // the first object keeps what it saved
  MAPIFreeBuffer(v);

  // Delete by the table's (short-term) entry id; an unknown id only makes it partial.
  SBinary both[2] = {eid, {4, reinterpret_cast<BYTE*>(const_cast<char*>("junk"))}};
  ENTRYLIST list{2, both};
  // The real message is deleted even though its neighbour in the list is junk; the warning tells
  // that not all entries were handled.
  EXPECT_EQ(info->DeleteMessages(&list, 0, nullptr, 0), MAPI_W_PARTIAL_COMPLETION);
  EXPECT_EQ(ContentCount(info.get()), 0u);
  // A message object that is still open can't bring the deleted message back by saving.
  EXPECT_EQ(opened->SaveChanges(0), MAPI_E_OBJECT_DELETED);
}

TEST_F(MapiStoreTest, NamedPropertiesAreStableAndCreatedOnlyOnRequest) {
  // The mail store hands a wide-string pointer that points at 8-bit text: the name is
  // the code units the bytes make in pairs, and it is kept exactly so.
  static const char kName[] = "PR_VEX_SYNCH_STATE\0";
  std::u16string paired;
  // Joins bytes in pairs, low byte first: P (0x50) and R (0x52) make 0x5250. The 18 letters give 9
  // units. The explicit \0 and the literal's own terminator form the pair of zeros that ends the
  // loop.
  for (size_t i = 0; i + 1 < sizeof kName && (kName[i] || kName[i + 1]); i += 2)
    paired.push_back(static_cast<char16_t>(static_cast<BYTE>(kName[i]) | (static_cast<BYTE>(kName[i + 1]) << 8)));
  ASSERT_EQ(paired.size(), 9u);
  ASSERT_EQ(paired[0], 0x5250);
  GUID set = PS_PUBLIC_STRINGS;
  MAPINAMEID by_string{&set, MNID_STRING, {}};
  by_string.Kind.lpwstrName = paired.data();
  MAPINAMEID by_number{&set, MNID_ID, {}};
  by_number.Kind.lID = 0x8501;
  LPMAPINAMEID names[2] = {&by_string, &by_number};

  std::vector<ULONG> first;
  {
    auto session = Logon();
    auto root = OpenRoot(OpenMailbox(session.get()).get());
    LPSPropTagArray tags = nullptr;
    // Without MAPI_CREATE an unknown name isn't registered: its slot holds an error tag with id 0
    // and the call returns a warning.
    ASSERT_EQ(root->GetIDsFromNames(2, names, 0, &tags), MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ(tags->aulPropTag[0], PROP_TAG(PT_ERROR, 0));
    MAPIFreeBuffer(tags);
    ASSERT_EQ(root->GetIDsFromNames(2, names, MAPI_CREATE, &tags), S_OK);
    first.assign(tags->aulPropTag, tags->aulPropTag + 2);
    MAPIFreeBuffer(tags);
    // Ids from 0x8000 upwards are the range for named properties.
    EXPECT_GE(PROP_ID(first[0]), 0x8000u);
    EXPECT_NE(PROP_ID(first[0]), PROP_ID(first[1]));
  }
  // Another mail system object (as another process would) gets the same ids.
  std::shared_ptr<MailSystem> again;
  ASSERT_EQ(MailSystem::Open(path_, &again), S_OK);
  // Logon uses ms_, so the next session runs on the new object. The ids it finds without
  // MAPI_CREATE must therefore have come from the file and not from the first object's memory.
  ms_ = again;
  auto session = Logon();
  auto root = OpenRoot(OpenMailbox(session.get()).get());
  LPSPropTagArray tags = nullptr;
  ASSERT_EQ(root->GetIDsFromNames(2, names, 0, &tags), S_OK);
  EXPECT_EQ(std::vector<ULONG>(tags->aulPropTag, tags->aulPropTag + 2), first);
  ULONG count = 0;
  LPMAPINAMEID* back = nullptr;
  // tags is input here: since it isn't null, the call answers for these ids in this order.
  ASSERT_EQ(root->GetNamesFromIDs(&tags, nullptr, 0, &count, &back), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::u16string(back[0]->Kind.lpwstrName), paired);
  EXPECT_EQ(back[1]->Kind.lID, 0x8501);
  EXPECT_TRUE(*back[0]->lpguid == PS_PUBLIC_STRINGS);
  // One call frees the array along with the names and GUIDs in it, so they must be read before
  // this.
  MAPIFreeBuffer(back);
  MAPIFreeBuffer(tags);
  // Bob's mailbox has its own map.
  auto bob_root = OpenRoot(OpenMailbox(session.get(), kBobDn).get());
  // Ids hold for a single mailbox. A tag learned in Alice's can't be used in Bob's; the name has
  // to be resolved again there.
  ASSERT_EQ(bob_root->GetIDsFromNames(2, names, 0, &tags), MAPI_W_ERRORS_RETURNED);
  MAPIFreeBuffer(tags);
}

TEST_F(MapiStoreTest, MemoryChainedToABufferIsFreedWithIt) {
  void* parent = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(16, &parent), S_OK);
  for (int i = 0; i < 100; ++i) {
    void* child = nullptr;
    ASSERT_EQ(MAPIAllocateMore(64, parent, &child), S_OK);
    // Fills the full size asked for, so that a memory checker would catch a block that is too
    // short.
    std::memset(child, 0xAB, 64);
    // A child cannot carry children of its own.
    void* grandchild = nullptr;
    EXPECT_EQ(MAPIAllocateMore(8, child, &grandchild), MAPI_E_INVALID_PARAMETER);
  }
  MAPIFreeBuffer(parent);  // the sanitizer build shows a leak if the chain stayed
  EXPECT_EQ(MAPIFreeBuffer(nullptr), 0u);
}

class MapiNoPublicStoreTest : public MailFixture {
 protected:
  // Replaces the fixture's SetUp, so the public store is never created for these tests.
  void SetUp() override { Build(false); }
};

TEST_F(MapiNoPublicStoreTest, DefaultStoreNeedsThePublicStoreOrTheFlag) {
  auto session = Logon(kAliceDn, false);
  // Starts as success so that the expected error can only come from the open itself.
  HRESULT hr = S_OK;
  EXPECT_FALSE(OpenDefaultStore(session.get(), &hr));
  EXPECT_EQ(hr, MAPI_E_FAILONEPROVIDER);
  auto tolerant = Logon(kAliceDn, true);
  EXPECT_TRUE(OpenDefaultStore(tolerant.get(), &hr));
  EXPECT_EQ(hr, S_OK);
  // OpenMailbox goes through the default store, so it too depends on the session tolerating the
  // missing public store.
  EXPECT_TRUE(OpenMailbox(tolerant.get(), kBobDn));
  // The stores table lists only the mailbox.
  MapiPtr<IMAPITable> table;
  ASSERT_EQ(tolerant->GetMsgStoresTable(0, table.put()), S_OK);
  ULONG n = 0;
  ASSERT_EQ(table->GetRowCount(0, &n), S_OK);
  EXPECT_EQ(n, 1u);
}

}  // namespace
}  // namespace mapi_test
