/*
 * Builds a small mail system on disk and wraps the MAPI calls that tests repeat. Build creates the
 * file and leaves the opener in ms_; Logon makes a session on whatever ms_ holds at that moment,
 * so a test can swap the opener and log on again. From a session the way leads through the default
 * store to a mailbox, then to folders by entry id, and from there to properties, messages and
 * tables. Most helpers record a failed call as a test failure and carry on, while the ones that
 * open stores leave failure to the caller, who sees an empty pointer.
 */
#include "platform/mapi/mapi_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace mapi_test {

std::string Narrow(std::u16string_view s) { return NarrowText(s); }

// A missing file reads as an empty vector, the same as an empty one.
std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns void because ASSERT needs it; a failed ASSERT leaves this method but not its caller. The
// server comes first since the mailboxes and the public store refer to it by name. Both mailboxes
// are made in either case.
void MailFixture::Build(bool with_public) {
  path_ = dir_.path() + "/mail.db";
  ASSERT_EQ(MailSystem::Create(path_, &ms_), S_OK);
  ASSERT_EQ(ms_->AddServer({kServerDn, u"MAIL01"}), S_OK);
  ASSERT_EQ(ms_->CreateMailbox({kAliceDn, kServerDn, u"Alice Arden", u"alice@demo.example", u"alice"}, nullptr), S_OK);
  ASSERT_EQ(ms_->CreateMailbox({kBobDn, kServerDn, u"Bob Brandt", u"bob@demo.example", u"bob"}, nullptr), S_OK);
  if (with_public) {
    ASSERT_EQ(ms_->CreatePublicStore(kServerDn, nullptr), S_OK);
  }
}

MapiPtr<IMAPISession> MailFixture::Logon(std::u16string_view mailbox, bool ignore_no_pf) {
  MapiPtr<IMAPISession> session;
  SessionOptions options;
  options.profile_name = "test";
  // Captures the flag by value, because the callback is handed on with the options and may run
  // after this method has returned.
  options.ignore_no_public_folders = [ignore_no_pf] { return ignore_no_pf; };
  EXPECT_EQ(OpenMailSystemSession(ms_, mailbox, options, session.put()), S_OK);
  return session;
}

// Picks the row flagged as default from the session's stores table. result is written just when
// such a row is found and opened, so callers should give it a starting value that would fail their
// check.
MapiPtr<IMsgStore> MailFixture::OpenDefaultStore(IMAPISession* session, HRESULT* result) {
  MapiPtr<IMAPITable> table;
  EXPECT_EQ(session->GetMsgStoresTable(0, table.put()), S_OK);
  SizedSPropTagArray<2> cols;
  cols.aulPropTag[0] = PR_DEFAULT_STORE;
  cols.aulPropTag[1] = PR_ENTRYID;
  RowSetPtr rows;
  EXPECT_EQ(HrQueryAllRows(table.get(), cols.get(), nullptr, nullptr, 0, rows.put()), S_OK);
  MapiPtr<IMsgStore> store;
  for (ULONG i = 0; rows.get() && i < rows->cRows; ++i) {
    const SRow& r = rows->aRow[i];
    // A property that a row lacks comes back with an error type in its tag and an error code in
    // its value, so the tags are compared before the values are used.
    if (r.lpProps[0].ulPropTag == PR_DEFAULT_STORE && r.lpProps[0].Value.b && r.lpProps[1].ulPropTag == PR_ENTRYID) {
      HRESULT hr = session->OpenMsgStore(0, r.lpProps[1].Value.bin.cb,
                                         reinterpret_cast<LPENTRYID>(r.lpProps[1].Value.bin.lpb), nullptr,
                                         MDB_NO_DIALOG | MDB_WRITE, store.put());
      if (result) *result = hr;
      break;
    }
  }
  return store;
}

// Needs a default store that opens, since that object makes the entry id. Making the id succeeds
// even for a mailbox or server that doesn't exist; it is OpenMsgStore that refuses it.
MapiPtr<IMsgStore> MailFixture::OpenMailbox(IMAPISession* session, std::u16string_view mailbox,
                                            std::u16string_view server) {
  MapiPtr<IMsgStore> def = OpenDefaultStore(session);
  MapiPtr<IExchangeManageStore> manage;
  if (!def) return {};
  EXPECT_EQ(def->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(manage.put())), S_OK);
  ULONG cb = 0;
  LPENTRYID eid = nullptr;
  EXPECT_EQ(manage->CreateStoreEntryID(Narrow(server).c_str(), Narrow(mailbox).c_str(),
                                       OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_TAKE_OWNERSHIP, &cb, &eid),
            S_OK);
  // Owns the entry id until the method ends, which has to be after OpenMsgStore has used it.
  MapiBuffer<ENTRYID> keep(eid);
  MapiPtr<IMsgStore> store;
  // The result is not checked, because tests ask for unknown mailboxes on purpose and look for an
  // empty pointer.
  session->OpenMsgStore(0, cb, eid, nullptr, MDB_NO_DIALOG | MDB_WRITE | MDB_TEMPORARY | MDB_NO_MAIL, store.put());
  return store;
}

MapiPtr<IMAPIFolder> MailFixture::OpenFolder(IMsgStore* store, std::span<const BYTE> id) {
  MapiPtr<IMAPIFolder> folder;
  ULONG type = 0;
  EXPECT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                             nullptr, MAPI_MODIFY | MAPI_BEST_ACCESS, &type, folder.put_unknown()),
            S_OK);
  EXPECT_EQ(type, MAPI_FOLDER);
  return folder;
}

MapiPtr<IMAPIFolder> MailFixture::OpenRoot(IMsgStore* store) {
  MapiPtr<IMAPIFolder> folder;
  ULONG type = 0;
  // An entry id of length zero stands for the store's root folder.
  EXPECT_EQ(store->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY | MAPI_BEST_ACCESS, &type, folder.put_unknown()), S_OK);
  return folder;
}

MapiPtr<IMAPIFolder> MailFixture::OpenByStoreProp(IMsgStore* store, ULONG tag) {
  return OpenFolder(store, BinProp(store, tag));
}

// Reads the binary member of the value union, so the tag must be a PT_BINARY one. The bytes are
// copied out before keep frees the buffer.
std::vector<BYTE> MailFixture::BinProp(IMAPIProp* object, ULONG tag) {
  LPSPropValue v = nullptr;
  EXPECT_EQ(HrGetOneProp(object, tag, &v), S_OK) << std::hex << tag;
  MapiBuffer<SPropValue> keep(v);
  if (!v) return {};
  return std::vector<BYTE>(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
}

std::u16string MailFixture::TextProp(IMAPIProp* object, ULONG tag) {
  LPSPropValue v = nullptr;
  EXPECT_EQ(HrGetOneProp(object, tag, &v), S_OK) << std::hex << tag;
  MapiBuffer<SPropValue> keep(v);
  if (!v) return {};
  // The type in the tag decides which union member is valid; anything but PT_UNICODE is read as
  // 8-bit text, so pass string tags.
  return PROP_TYPE(tag) == PT_UNICODE ? std::u16string(v->Value.lpszW) : WideText(v->Value.lpszA);
}

// With OPEN_IF_EXISTS in flags this doubles as opening a folder by name, which is how many tests
// use it.
MapiPtr<IMAPIFolder> MailFixture::CreateFolder(IMAPIFolder* parent, std::u16string_view name, ULONG flags) {
  // Copied because a string view need not end in a null, which c_str() guarantees.
  std::u16string n(name);
  MapiPtr<IMAPIFolder> folder;
  EXPECT_EQ(parent->CreateFolder(FOLDER_GENERIC, n.c_str(), nullptr, nullptr, MAPI_UNICODE | flags, folder.put()), S_OK);
  return folder;
}

std::vector<BYTE> MailFixture::SaveMessage(IMAPIFolder* folder, std::u16string_view message_class,
                                           std::u16string_view subject, ULONG flags) {
  MapiPtr<IMessage> msg;
  EXPECT_EQ(folder->CreateMessage(nullptr, flags, msg.put()), S_OK);
  std::u16string cls(message_class), subj(subject);
  SPropValue props[2] = {};
  props[0].ulPropTag = PR_MESSAGE_CLASS_W;
  props[0].Value.lpszW = cls.data();
  props[1].ulPropTag = PR_SUBJECT_W;
  props[1].Value.lpszW = subj.data();
  LPSPropProblemArray problems = nullptr;
  EXPECT_EQ(msg->SetProps(2, props, &problems), S_OK);
  EXPECT_EQ(problems, nullptr);
  // Kept open after the save so that the entry id can still be read from the object.
  EXPECT_EQ(msg->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  return BinProp(msg.get(), PR_ENTRYID);
}

// Names come in the table's own order, which tests compare directly.
std::vector<std::u16string> MailFixture::ChildNames(IMAPIFolder* folder) {
  MapiPtr<IMAPITable> table;
  EXPECT_EQ(folder->GetHierarchyTable(MAPI_UNICODE, table.put()), S_OK);
  SizedSPropTagArray<1> cols;
  cols.aulPropTag[0] = PR_DISPLAY_NAME_W;
  RowSetPtr rows;
  EXPECT_EQ(HrQueryAllRows(table.get(), cols.get(), nullptr, nullptr, 0, rows.put()), S_OK);
  std::vector<std::u16string> names;
  for (ULONG i = 0; i < rows->cRows; ++i) names.emplace_back(rows->aRow[i].lpProps[0].Value.lpszW);
  return names;
}

// Pass MAPI_ASSOCIATED to count the associated messages instead of the ordinary ones.
ULONG MailFixture::ContentCount(IMAPIFolder* folder, ULONG flags) {
  MapiPtr<IMAPITable> table;
  EXPECT_EQ(folder->GetContentsTable(flags, table.put()), S_OK);
  ULONG n = 0;
  EXPECT_EQ(table->GetRowCount(0, &n), S_OK);
  return n;
}

}  // namespace mapi_test
