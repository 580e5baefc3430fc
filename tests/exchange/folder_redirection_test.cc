// Folder redirection of the mail store on the embedded mail system and the embedded
// configuration database: the mail folder tree with its redirection marks, storing a
// document in the UserConfig row, the handheld configuration message and the synch
// messages, the registered names of the synch properties, and the demo organisation's
// users on SQLite and PostgreSQL.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The MAPI headers before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro.
#include "platform/mapi/embedded/mail_system_json.h"
#include "platform/mapi/mapi_fixture.h"
#include "platform/mapi/profiles.h"

#include "common/utf.h"
#include "exchange/folder_mgr.h"
#include "exchange/handheld_config_message.h"
#include "exchange/redirection_time.h"
#include "exchange/synch_property_names.h"
#include "mailstore/folder_xml_reader.h"
#include "mailstore/mailstore_test_support.h"
#include "test_support/run_tool.h"

namespace {

using namespace mapi;
using exchange::FolderMgr;
using exchange::MailStoreExchange;
using mailstore::MailStoreResult;
using mapi_test::Narrow;

constexpr std::int32_t kBobId = 17;
constexpr std::int32_t kAliceId = 18;
constexpr char kBob[] = "/o=Demo/ou=Site/cn=Recipients/cn=bob";
constexpr char kServer[] = "/o=Demo/ou=Site/cn=Configuration/cn=Servers/cn=MAIL01";
// 2024-05-01T08:00:00Z, the time of the configuration messages the tests import.
constexpr std::int64_t kImportedTime = 1714550400;

// Widens each character by itself, so the text must be ASCII; other names go through vex::ToUtf16
// or stand as u literals.
std::u16string U(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::string HexOf(std::span<const BYTE> bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (BYTE b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// A handheld configuration message in the JSON form; `sent_items` < 0 leaves that
// property out.
std::string ConfigMessage(int selected, int count, int sent_items) {
  // The low 16 bits of a tag are its MAPI type, 0003 for a long and 0040 for a time, so the first
  // two values are bare numbers and the times are quoted. No comma follows the fourth property;
  // the optional one brings its own in front.
  std::string props = R"({ "tag": "0x60220003", "value": )" + std::to_string(selected) + " }," +
                      R"({ "tag": "0x60240003", "value": )" + std::to_string(count) + " }," +
                      R"({ "tag": "0x60250040", "value": "2024-05-01T08:00:00Z" },)" +
                      R"({ "tag": "0x60710040", "value": "2024-05-01T08:00:00Z" })";
  if (sent_items >= 0) props += R"(,{ "tag": "0x60700003", "value": )" + std::to_string(sent_items) + " }";
  return R"({ "class": "Vex.Quillet.Handheld.Config", "properties": [ )" + props + " ] }";
}

// The JSON escapes of a name registered as its ASCII bytes taken in pairs.
std::string PairedNameJson(const char* name) {
  // Each 16-bit unit becomes six characters, so unit[8] has room for them and the closing null.
  // For ABC the units are 0x4241 and 0x0043, which give the escapes for 4241 and 0043.
  std::string out;
  char unit[8];
  for (char16_t c : exchange::PairedAsciiName(name)) {
    std::snprintf(unit, sizeof(unit), "\\u%04x", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

// A synch message in the JSON form, with the named properties as the suite registers them.
std::string SynchMessage(std::span<const BYTE> key) {
  return R"({ "class": "Vex.Quillet.Synch", "properties": [
      { "name": { "set": "PS_PUBLIC_STRINGS", "string": ")" + PairedNameJson(exchange::kSynchEntryIdName) +
         R"(" }, "type": "PT_BINARY", "value": ")" + HexOf(key) + R"(" },
      { "name": { "set": "PS_PUBLIC_STRINGS", "string": ")" + PairedNameJson(exchange::kSelectTimeName) +
         R"(" }, "type": "PT_SYSTIME", "value": "2024-05-01T08:00:00Z" } ] })";
}

// The body is pasted in as further members of the mailbox object, so it must be a comma-separated
// run of members with no comma at its end. Importing into a mailbox that exists adds to it, which
// lets a test import again after SetUp.
std::string MailboxJson(const std::string& dn, const std::string& body) {
  return R"({ "format": "quillet-mailsys", "version": 1, "mailboxes": [ { "dn": ")" + dn + R"(", "server": ")" +
         std::string(kServer) + R"(", )" + body + " } ] }";
}

// These folders hang from the store's root, not from the folder that holds Inbox. Either list may
// be empty: with an empty config the import keeps the configuration message that is already there.
std::string HiddenFolders(const std::string& config, const std::string& synch_messages = "") {
  return R"("rootFolders": [ { "name": "QuilletHandheldInfo", "hidden": true, "messages": [ )" + config +
         R"( ], "folders": [ { "name": "QuilletSynch", "hidden": true, "messages": [ )" + synch_messages +
         " ] } ] } ]";
}

// Bob's folders beside those every mailbox has; Customers is no mail folder, the
// subfolders of Sent Items and Deleted Items are not walked.
constexpr char kBobFolders[] = R"("folders": [
    { "name": "Inbox", "folders": [
        { "name": "Projects", "class": "ipf.note", "folders": [ { "name": "Deep", "class": "IPF.Note" } ] },
        { "name": "Customers", "class": "IPF.Contact" } ] },
    { "name": "Sent Items", "folders": [ { "name": "Archive", "class": "IPF.Note" } ] },
    { "name": "Deleted Items", "folders": [ { "name": "Old", "class": "IPF.Note" } ] },
    { "name": "Plain" } ])";

// The folders of a redirection document, one line each: two blanks per level below the
// root, the name, and " *" when redirected.
std::vector<std::string> Outline(const std::u16string& xml) {
  // Depth 1 gets no blanks and depth 4 gets 2 * (4 - 1) = 6, as Deep does below the mailbox, Inbox
  // and Projects. The lines keep the order of the document, so tests can address a folder by its
  // position.
  mailstore::MailFolderList folders;
  EXPECT_TRUE(mailstore::LoadFolderXml(xml, folders));
  std::vector<std::string> lines;
  for (const auto& f : folders) {
    lines.push_back(std::string(2 * (mailstore::FolderIdDepth(f->id) - 1), ' ') + Narrow(f->name) +
                    (f->redirected ? " *" : ""));
  }
  return lines;
}

// `document` with the folder named `name` marked redirected or not.
std::u16string Mark(std::u16string document, std::u16string_view name, bool redirected) {
  // The whole element with its CDATA wrapper is searched for, so a name cannot match inside a
  // longer one. Of several folders with the same name, the first is changed.
  const std::u16string at = u"<folderName><![CDATA[" + std::u16string(name) + u"]]></folderName>";
  const auto folder = document.find(at);
  EXPECT_NE(folder, std::u16string::npos) << Narrow(name);
  if (folder == std::u16string::npos) return document;
  // Takes the first mark after the name, which is this folder's own as long as the name is written
  // before it. With its closing bracket the tag does not match isRedirectedSentItems or
  // isRedirectedFromSelectedFolders.
  const auto value = document.find(u"<isRedirected>", folder) + std::char_traits<char16_t>::length(u"<isRedirected>");
  const auto end = document.find(u"</isRedirected>", value);
  return document.replace(value, end - value, redirected ? u"true" : u"false");
}

// `document` with the text of the option element `element` replaced.
std::u16string SetOption(std::u16string document, std::u16string_view element, std::u16string_view text) {
  // The position found is that of the opening tag, so the text begins open.size() further on. With
  // selectedFoldersNumber at position 0 and the text 0, open is 23 long and end is 24, so 24 - 0 -
  // 23 = 1 character is replaced.
  const std::u16string open = u"<" + std::u16string(element) + u">";
  const auto value = document.find(open);
  EXPECT_NE(value, std::u16string::npos) << Narrow(element);
  if (value == std::u16string::npos) return document;
  const auto end = document.find(u"</" + std::u16string(element) + u">", value);
  return document.replace(value + open.size(), end - value - open.size(), text);
}

// The option elements at the head of a document, in a fixed order and with nothing between them,
// because tests search for the whole run. Both times are seconds since 1970, though the
// configuration message holds them as FILETIME values.
std::u16string OptionsFragment(bool selected, std::int64_t time, int count, bool sent, std::int64_t activation) {
  const auto flag = [](bool on) { return std::u16string(on ? u"true" : u"false"); };
  return u"<isRedirectedFromSelectedFolders>" + flag(selected) + u"</isRedirectedFromSelectedFolders>" +
         u"<selectedFolderTime>" + U(std::to_string(time)) + u"</selectedFolderTime>" + u"<selectedFoldersNumber>" +
         U(std::to_string(count)) + u"</selectedFoldersNumber>" + u"<isRedirectedSentItems>" + flag(sent) +
         u"</isRedirectedSentItems>" + u"<redirectedSentActivationTime>" + U(std::to_string(activation)) +
         u"</redirectedSentActivationTime>";
}

// Bob starts out limited to selected folders, with none selected and Sent Items off, both in his
// configuration message and in his row. Alice has a row but no hidden folders. The helpers read
// the mail system and the database directly, so a test sees what a save left behind without asking
// the store under test.
class FolderRedirection : public mapi_test::MailFixture {
 protected:
  FolderRedirection() : db_(database::DbmsType::kSqlite) {}

  void SetUp() override {
    MailFixture::SetUp();
    ASSERT_EQ(WriteProfile("QuilletServer", {WideText(path_), mapi_test::kAliceDn}), S_OK);
    Import(MailboxJson(kBob, std::string(kBobFolders) + ", " + HiddenFolders(ConfigMessage(1, 0, 0))));
    AddUser(kBobId, kBob, "Bob Brandt", 1, 0, 0);
    AddUser(kAliceId, Narrow(mapi_test::kAliceDn), "Alice Arden", 0, 0, 0);
    store_ = db_.NewStore();
  }
  void TearDown() override { store_->Uninitialize(); }

  // A failed ASSERT leaves only this helper; the caller runs on with the failure recorded.
  void Import(const std::string& json) {
    std::string error;
    ASSERT_EQ(ImportMailSystemJson(*ms_, json, &error), S_OK) << error;
  }
  void AddUser(std::int32_t id, const std::string& dn, const std::string& name, int selected, int count, int sent) {
    const std::string row = "INSERT INTO UserConfig (Id, DisplayName, MailboxDN, ServerDN, RedirectFromSelectedFolders, "
                            "NumberOfSelectedFolders, RedirectFromSentItems) VALUES (" +
                            std::to_string(id) + ", '" + name + "', '" + dn + "', '" + kServer + "', " +
                            std::to_string(selected) + ", " + std::to_string(count) + ", " + std::to_string(sent) + ")";
    ASSERT_TRUE(db_.Exec(U(row)));
  }
  std::int64_t Row(const char* column, std::int32_t id = kBobId) {
    return db_.Number(U(std::string("SELECT ") + column + " FROM UserConfig WHERE Id = " + std::to_string(id)));
  }

  // The default argument's string lives until the end of the calling expression, so dn is good
  // during the call and must not be kept.
  StoreRecord Mailbox(std::u16string_view dn = U(kBob)) {
    StoreRecord store;
    EXPECT_EQ(ms_->FindMailbox(dn, &store), S_OK);
    return store;
  }
  // The folder at `path` below the store's root (0 when there is none).
  std::uint64_t Folder(const StoreRecord& store, std::initializer_list<std::u16string_view> path) {
    // Each round lists the children of the folder reached so far and steps into the one whose name
    // matches exactly, case included. A missing name gives 0 without a failure, so a test can use
    // this to show that a folder does not exist. An empty path gives the root itself.
    std::uint64_t at = store.root;
    for (std::u16string_view name : path) {
      std::vector<FolderRecord> children;
      EXPECT_EQ(ms_->GetSubfolders(store, at, &children), S_OK);
      auto found = std::find_if(children.begin(), children.end(), [&](auto& f) { return f.display_name == name; });
      if (found == children.end()) return 0;
      at = found->counter;
    }
    return at;
  }
  std::vector<BYTE> SourceKey(std::initializer_list<std::u16string_view> path_below_top) {
    const StoreRecord store = Mailbox();
    // Unlike Folder, this walk starts below the top folder and records a failure for a missing
    // name, since a key made from 0 would stand for no folder of the test.
    std::uint64_t folder = Folder(store, {u"Top of Information Store"});
    for (std::u16string_view name : path_below_top) {
      std::vector<FolderRecord> children;
      EXPECT_EQ(ms_->GetSubfolders(store, folder, &children), S_OK);
      auto found = std::find_if(children.begin(), children.end(), [&](auto& f) { return f.display_name == name; });
      EXPECT_NE(found, children.end()) << Narrow(name);
      folder = found == children.end() ? 0 : found->counter;
    }
    return MakeSourceKey(store.guid, folder);
  }
  std::vector<MessageRecord> Messages(const StoreRecord& store, std::initializer_list<std::u16string_view> path) {
    std::vector<MessageRecord> messages;
    const std::uint64_t folder = Folder(store, path);
    // A folder that is not there gives an empty list and no failure; Config notices the missing
    // message by its own count.
    if (folder != 0) {
      EXPECT_EQ(ms_->GetMessages(store, folder, false, &messages), S_OK);
    }
    return messages;
  }
  // The value of a property of the configuration message; -1 when it has none.
  std::int64_t Config(mapi::ULONG tag, std::u16string_view dn = U(kBob)) {
    const auto messages = Messages(Mailbox(dn), {exchange::kHandheldInfoFolderName});
    EXPECT_EQ(messages.size(), 1u);
    // The search goes by property id, without the type half of the tag. Longs and times are both
    // read from num, so a time comes back as a raw FILETIME value in units of 100 ns, not as
    // seconds.
    const Prop* p = messages.empty() ? nullptr : FindProp(messages[0].props, PROP_ID(tag));
    return p == nullptr ? -1 : p->num;
  }
  mapi::ULONG NamedId(const StoreRecord& store, std::u16string name) {
    NamedKey key;
    key.guid = PS_PUBLIC_STRINGS;
    key.kind = MNID_STRING;
    key.name = std::move(name);
    std::vector<mapi::ULONG> ids;
    // The false asks for a lookup only: a name not yet registered gives 0 and stays that way. With
    // true the helper would itself create what the tests expect the store to have registered.
    EXPECT_EQ(ms_->GetIDsFromNames(store, std::span<const NamedKey>(&key, 1), false, &ids), S_OK);
    return ids.empty() ? 0 : ids[0];
  }
  // The keys of the synch messages, in their folder's order.
  std::vector<std::vector<BYTE>> SynchKeys() {
    const StoreRecord store = Mailbox();
    // Ids of named properties belong to one mailbox, so the id is looked up in this one. A message
    // without the property still adds an empty key, which keeps the number of keys equal to the
    // number of messages.
    const mapi::ULONG id = NamedId(store, exchange::PairedAsciiName(exchange::kSynchEntryIdName));
    std::vector<std::vector<BYTE>> keys;
    for (const auto& m : Messages(store, {exchange::kHandheldInfoFolderName, exchange::kSynchFolderName})) {
      const Prop* p = FindProp(m.props, id);
      keys.push_back(p == nullptr ? std::vector<BYTE>() : p->bin);
    }
    return keys;
  }
  std::u16string Get(std::int32_t user = kBobId, MailStoreResult expected = MailStoreResult::kSuccess) {
    std::u16string xml;
    EXPECT_EQ(store_->GetPersonalEmailFoldersForRedirection(user, xml), expected) << db_.log().Text();
    return xml;
  }

  // Members are destroyed in reverse order, so with db_ declared first the store goes before the
  // database it was made from.
  mailstore_test::DatabaseFixture db_;
  std::unique_ptr<MailStoreExchange> store_;
};

// Two characters share a unit, the first in the low byte: P is 0x50 and R is 0x52, which gives
// 0x5250. The 18 characters of the state name make 9 units. An odd length leaves the high byte of
// the last unit 0, so ABC ends in 0x0043.
TEST(SynchPropertyNames, AreTheAsciiBytesTakenInPairs) {
  const std::u16string state = exchange::PairedAsciiName(exchange::kSynchStateName);
  EXPECT_EQ(state, u"\x5250\x565F\x5845\x535F\x4E59\x4843\x535F\x4154\x4554");
  EXPECT_EQ(state.size(), 9u);
  EXPECT_EQ(exchange::PairedAsciiName(exchange::kSynchEntryIdName).size(), 10u);
  EXPECT_EQ(exchange::PairedAsciiName("ABC"), u"\x4241\x0043");
}

TEST(FolderRedirectionRules, RootNamesAndTimes) {
  struct Case {
    std::u16string_view store_name, display_name, root;
  };
  // The store's own name wins. Without one, the display name gets the prefix, and with neither the
  // bare word Mailbox remains.
  for (const Case& c : {Case{u"Mailbox - Bob Brandt", u"Robert", u"Mailbox - Bob Brandt"},
                        Case{u"", u"Bob Brandt", u"Mailbox - Bob Brandt"}, Case{u"", u"", u"Mailbox"}}) {
    EXPECT_EQ(FolderMgr::RootFolderName(c.store_name, c.display_name), c.root) << Narrow(c.root);
  }
  // A FILETIME counts steps of 100 ns from 1601, which is 11644473600 seconds before 1970, hence
  // the offset and the factor of ten million.
  const FILETIME ft = exchange::SecondsToFileTime(1286000000);
  EXPECT_EQ(exchange::FileTimeValue(ft), (1286000000ULL + 11644473600ULL) * 10000000ULL);
  EXPECT_EQ(exchange::FileTimeToSeconds(ft), 1286000000);
  // 116444736000000000 is the start of 1970 in FILETIME units. Adding 19999999 units is 1.9999999
  // seconds and must give 1, cut and not rounded. Going back 10000000 units must give -1, so times
  // before 1970 may not wrap round.
  EXPECT_EQ(exchange::FileTimeToSeconds(exchange::MakeFileTime(116444736000000000ULL + 19999999ULL)), 1);
  EXPECT_EQ(exchange::FileTimeToSeconds(exchange::MakeFileTime(116444736000000000ULL - 10000000ULL)), -1);
}

// Projects has its class in lower case and Plain is imported without one, yet both are listed, so
// the case of a class does not matter. Junk E-mail comes with the mailbox and not from the import.
TEST_F(FolderRedirection, ListsTheMailFoldersOnly) {
  const std::u16string xml = Get();
  const std::vector<std::string> expected = {"Mailbox - Bob Brandt", "  Inbox",    "    Projects", "      Deep",
                                             "  Sent Items",         "  Deleted Items", "  Junk E-mail", "  Plain"};
  EXPECT_EQ(Outline(xml), expected);
  // Each variable starts with a value other than the expected one, so an option left unset would
  // fail its check.
  bool selected = false, sent = true;
  std::int32_t count = -1;
  ASSERT_TRUE(mailstore::ReadRedirectionOptions(xml, selected, sent, count));
  EXPECT_TRUE(selected);
  EXPECT_FALSE(sent);
  EXPECT_EQ(count, 0);
  EXPECT_NE(xml.find(u"<selectedFolderTime>" + U(std::to_string(kImportedTime)) + u"</selectedFolderTime>"),
            std::u16string::npos);
}

TEST_F(FolderRedirection, TheInboxCountsAsRedirectedUnlessLimitedToSelectedFolders) {
  StoreRecord bob = Mailbox();
  MessageRecord config = Messages(bob, {exchange::kHandheldInfoFolderName}).at(0);
  // Saving the record that was read changes the message in place. Only this flag differs between
  // the two halves of the test, and Bob has no synch message and Sent Items off, so the mark on
  // Inbox can come from nothing else.
  PutProp(config.props, Prop::Long(exchange::kRedirectFromSelectedTag, 0));
  ASSERT_EQ(ms_->SaveMessage(bob, &config), S_OK);
  std::vector<std::string> all = Outline(Get());
  EXPECT_EQ(all.at(1), "  Inbox *");
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto& l) { return l.ends_with(" *"); }), 1);

  PutProp(config.props, Prop::Long(exchange::kRedirectFromSelectedTag, 1));
  ASSERT_EQ(ms_->SaveMessage(bob, &config), S_OK);
  EXPECT_EQ(Outline(Get()).at(1), "  Inbox");
}

TEST_F(FolderRedirection, AMissingSentItemsValueReadsAsRedirected) {
  ASSERT_EQ(ms_->CreateMailbox({u"/o=Demo/ou=Site/cn=Recipients/cn=carol", mapi_test::kServerDn, u"Carol", u"", u""},
                               nullptr),
            S_OK);
  // The -1 leaves the Sent Items property out of Carol's message, while her row below says 0. The
  // answer is true all the same, so it comes from the message and not from the database.
  Import(MailboxJson("/o=Demo/ou=Site/cn=Recipients/cn=carol", HiddenFolders(ConfigMessage(1, 0, -1))));
  AddUser(19, "/o=Demo/ou=Site/cn=Recipients/cn=carol", "Carol", 1, 0, 0);
  const std::u16string xml = Get(19);
  EXPECT_NE(xml.find(u"<isRedirectedSentItems>true</isRedirectedSentItems>"), std::u16string::npos);
  const std::vector<std::string> outline = Outline(xml);
  EXPECT_NE(std::find(outline.begin(), outline.end(), "  Sent Items *"), outline.end());
}

TEST_F(FolderRedirection, RegistersTheSynchPropertiesUnderTheirPairedNames) {
  // Called for its side effect: reading the folders registers the names. NamedId does not, so
  // without this call the ids below would be 0.
  Get();
  const StoreRecord bob = Mailbox();
  const mapi::ULONG state = NamedId(bob, exchange::PairedAsciiName(exchange::kSynchStateName));
  const mapi::ULONG entry_id = NamedId(bob, exchange::PairedAsciiName(exchange::kSynchEntryIdName));
  const mapi::ULONG select_time = NamedId(bob, exchange::PairedAsciiName(exchange::kSelectTimeName));
  EXPECT_GE(state, 0x8000u);
  EXPECT_EQ(entry_id, state + 1);  // registered in this order
  EXPECT_EQ(select_time, state + 2);
  EXPECT_EQ(NamedId(bob, u"PR_VEX_SYNCH_STATE"), 0u);  // not the UTF-16 form of the text

  std::vector<std::optional<NamedKey>> names;
  const mapi::ULONG ids[] = {state};
  ASSERT_EQ(ms_->GetNamesFromIDs(bob, ids, &names), S_OK);
  ASSERT_TRUE(names.at(0).has_value());
  const std::u16string& registered = names[0]->name;
  const std::string ascii = exchange::kSynchStateName;
  // Nine units hold 18 bytes with no null at the end; the sizes must agree before the bytes are
  // compared.
  ASSERT_EQ(registered.size() * 2, ascii.size());
  EXPECT_EQ(std::memcmp(registered.data(), ascii.data(), ascii.size()), 0);  // little-endian pairs, byte for byte
  EXPECT_EQ(registered[0], 0x5250);
}

TEST_F(FolderRedirection, SentItemsAmongSelectedFoldersIsCountedWithoutASynchMessage) {
  // Sent Items is marked like any other folder but is kept as a flag in the message and the row.
  // Two folders are therefore selected, one synch message exists, and the stored count is 1 + 1 =
  // 2.
  std::u16string document = Mark(Mark(Get(), u"Sent Items", true), u"Projects", true);
  document = SetOption(document, u"selectedFoldersNumber", u"2");
  ASSERT_EQ(store_->SetPersonalEmailFoldersForRedirection(kBobId, document), MailStoreResult::kSuccess);

  EXPECT_EQ(SynchKeys(), std::vector<std::vector<BYTE>>{SourceKey({u"Inbox", u"Projects"})});
  EXPECT_EQ(Row("RedirectFromSentItems"), 1);
  EXPECT_EQ(Row("RedirectFromSelectedFolders"), 1);
  EXPECT_EQ(Row("NumberOfSelectedFolders"), 2);
  EXPECT_EQ(Config(exchange::kRedirectSentItemsTag), 1);
  EXPECT_EQ(Config(exchange::kSelectedFolderCountTag), 2);  // one synch message and Sent Items
  // The message holds FILETIME values and the clock gives seconds, hence the conversion. The match
  // is exact because the store takes its time from the fixture's clock.
  const std::int64_t now = vex::TimeToFileTime(db_.clock().UnixSeconds());
  EXPECT_EQ(Config(exchange::kSelectedFolderTimeTag), now);
  EXPECT_EQ(Config(exchange::kSentItemsActivationTimeTag), now);
  const std::vector<std::string> outline = Outline(Get());
  EXPECT_EQ(outline.at(2), "    Projects *");
  EXPECT_EQ(outline.at(4), "  Sent Items *");
}

TEST_F(FolderRedirection, ASynchMessageNoLongerMatchingARedirectedFolderIsDeletedAtTheNextSave) {
  const std::vector<BYTE> projects = SourceKey({u"Inbox", u"Projects"});
  const std::vector<BYTE> deep = SourceKey({u"Inbox", u"Projects", u"Deep"});
  const std::vector<BYTE> gone = {0xDE, 0xAD, 0xBE, 0xEF};
  // The empty configuration part leaves Bob's existing message alone. Of the four synch messages
  // two are for Projects, one is for Deep and one has a key that fits no folder, which reading
  // must pass over without failing.
  Import(MailboxJson(kBob, HiddenFolders("", SynchMessage(projects) + "," + SynchMessage(gone) + "," +
                                                 SynchMessage(deep) + "," + SynchMessage(projects))));
  const std::u16string before = Get();
  const std::vector<std::string> outline = Outline(before);
  EXPECT_EQ(outline.at(2), "    Projects *");
  EXPECT_EQ(outline.at(3), "      Deep *");

  // Deep loses its mark here, the unknown key has no folder to match, and the second Projects
  // message is one too many. Of four messages one is left, and the stored count becomes 1.
  ASSERT_EQ(store_->SetPersonalEmailFoldersForRedirection(kBobId, Mark(before, u"Deep", false)),
            MailStoreResult::kSuccess);
  EXPECT_EQ(SynchKeys(), std::vector<std::vector<BYTE>>{projects});  // one Projects message stays
  EXPECT_EQ(Config(exchange::kSelectedFolderCountTag), 1);
}

TEST_F(FolderRedirection, GetChangeSetGetGivesTheExpectedDocument) {
  const std::u16string first = Get();
  // Position 0 means that the document begins with this text, so the declaration, the options and
  // the root folder are checked in their order.
  ASSERT_EQ(first.find(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><personalEmailFolderRedirection>" +
                       OptionsFragment(true, kImportedTime, 0, false, kImportedTime) +
                       u"<mailstoreFolder><folderName><![CDATA[Mailbox - Bob Brandt]]></folderName>"),
            0u)
      << Narrow(first);

  // The options say more than the marks: Sent Items is asked for but not marked, and the number
  // says 5 while two folders are marked. The message ends up with what the marks give, 2 and
  // false, and the row keeps the 5 as sent.
  std::u16string change = Mark(Mark(first, u"Deep", true), u"Plain", true);
  change = SetOption(change, u"isRedirectedSentItems", u"true");
  change = SetOption(change, u"selectedFoldersNumber", u"5");
  ASSERT_EQ(store_->SetPersonalEmailFoldersForRedirection(kBobId, change), MailStoreResult::kSuccess);

  const std::int64_t now = db_.clock().UnixSeconds();
  std::u16string expected = Mark(Mark(first, u"Deep", true), u"Plain", true);
  // Limited to selected folders, Sent Items is redirected only when it is selected.
  expected.replace(expected.find(u"<isRedirectedFromSelectedFolders>"),
                   OptionsFragment(true, kImportedTime, 0, false, kImportedTime).size(),
                   OptionsFragment(true, now, 2, false, now));
  EXPECT_EQ(Get(), expected);
  EXPECT_EQ(Row("NumberOfSelectedFolders"), 5);
  EXPECT_EQ(Row("RedirectFromSentItems"), 0);

  // Not limited: the document's Sent Items choice is stored as it stands.
  change = SetOption(expected, u"isRedirectedFromSelectedFolders", u"false");
  change = SetOption(change, u"isRedirectedSentItems", u"true");
  ASSERT_EQ(store_->SetPersonalEmailFoldersForRedirection(kBobId, change), MailStoreResult::kSuccess);
  EXPECT_EQ(Row("RedirectFromSentItems"), 1);
  EXPECT_EQ(Row("RedirectFromSelectedFolders"), 0);
  EXPECT_EQ(Config(exchange::kRedirectSentItemsTag), 1);
  // Inbox is not marked in the document that was saved; its mark follows from the limit being off.
  const std::vector<std::string> outline = Outline(Get());
  EXPECT_EQ(outline.at(1), "  Inbox *");
  EXPECT_EQ(outline.at(4), "  Sent Items *");
}

TEST_F(FolderRedirection, AMailboxWithoutConfigurationMessageIsNeitherReadNorChanged) {
  EXPECT_EQ(Get(kAliceId, MailStoreResult::kRedirectionUnreadable), u"");
  EXPECT_TRUE(db_.log().Contains("MailStoreExchange::GetFolderRedirectionProperties - Error in OpenNamedFolder"));
  EXPECT_TRUE(db_.log().Contains("MailStoreExchange::GetPersonalEmailFoldersForRedirection - "
                                 "GetFolderRedirectionProperties failed."));

  // Bob's document serves for Alice because it only has to be well formed. It limits redirection
  // to selected folders, so a row written in spite of the failure would read 1 below and not 0.
  const std::u16string document = Mark(Get(), u"Projects", true);
  EXPECT_EQ(store_->SetPersonalEmailFoldersForRedirection(kAliceId, document),
            MailStoreResult::kUserDataUnavailable);
  const StoreRecord alice = Mailbox(mapi_test::kAliceDn);
  EXPECT_EQ(Folder(alice, {exchange::kHandheldInfoFolderName}), 0u);  // no hidden folder was made
  EXPECT_EQ(Row("RedirectFromSelectedFolders", kAliceId), 0);

  std::u16string xml = u"unchanged";
  EXPECT_EQ(store_->GetPersonalEmailFoldersForRedirection(99, xml), MailStoreResult::kUserDataUnavailable);
  EXPECT_EQ(xml, u"unchanged");
  EXPECT_TRUE(db_.log().Contains("MailStoreExchange::GetUserForRedir - could not select user record id = 99."));
  EXPECT_EQ(store_->SetPersonalEmailFoldersForRedirection(99, document), MailStoreResult::kUserDataUnavailable);
}

TEST_F(FolderRedirection, ADocumentThatIsNotWellFormedChangesNothing) {
  // A good save comes first, so there is something to lose. The clock then moves on an hour, so
  // that a second write would also show in the selection time.
  ASSERT_EQ(store_->SetPersonalEmailFoldersForRedirection(kBobId, Mark(Get(), u"Projects", true)),
            MailStoreResult::kSuccess);
  const auto keys = SynchKeys();
  const std::int64_t time = Config(exchange::kSelectedFolderTimeTag);
  db_.clock().Advance(std::chrono::hours(1));

  // The second text breaks off after a complete Sent Items element set to true, so options stored
  // before the whole text was parsed would show in the message and the row. The third lacks only
  // its last bracket.
  for (std::u16string_view bad :
       {std::u16string_view(u"<personalEmailFolderRedirection><mailstoreFolder>"),
        std::u16string_view(u"<?xml version=\"1.0\"?><personalEmailFolderRedirection><isRedirectedSentItems>true"
                            u"</isRedirectedSentItems>"),
        std::u16string_view(u"<mailstoreFolderTree></mailstoreFolderTree")}) {
    EXPECT_EQ(store_->SetPersonalEmailFoldersForRedirection(kBobId, bad), MailStoreResult::kUserDataUnavailable);
  }
  EXPECT_TRUE(db_.log().Contains("MailStoreExchange::SetPersonalEmailFoldersForRedirection - failed to load folder "
                                 "xml for user id=17."));
  EXPECT_EQ(SynchKeys(), keys);
  EXPECT_EQ(Config(exchange::kSelectedFolderTimeTag), time);
  EXPECT_EQ(Config(exchange::kRedirectSentItemsTag), 0);
  EXPECT_EQ(Row("RedirectFromSentItems"), 0);
  EXPECT_EQ(Row("NumberOfSelectedFolders"), 0);
}

TEST_F(FolderRedirection, NamedPropertiesThatCannotBeRegisteredFailTheRequest) {
  // Every identifier of named properties of Bob's mailbox taken.
  std::vector<NamedKey> fillers(0xFFFF - 0x8000);
  for (std::size_t i = 0; i < fillers.size(); ++i) {
    fillers[i].guid = PS_PUBLIC_STRINGS;
    fillers[i].kind = MNID_STRING;
    fillers[i].name = U("filler" + std::to_string(i));
  }
  std::vector<mapi::ULONG> ids;
  // There are 0xFFFF - 0x8000 = 32767 names for the ids 0x8000 to 0xFFFE. They must be registered
  // before any call of Get, which would take three ids for the synch names. The last filler having
  // the id 0xFFFE shows that the range is full.
  ASSERT_EQ(ms_->GetIDsFromNames(Mailbox(), fillers, true, &ids), S_OK);
  ASSERT_EQ(ids.back(), 0xFFFEu);

  std::u16string xml = u"unchanged";
  EXPECT_EQ(store_->GetPersonalEmailFoldersForRedirection(kBobId, xml), MailStoreResult::kFailure);
  EXPECT_EQ(xml, u"unchanged");
  EXPECT_TRUE(db_.log().Contains("FolderMgr::ResolveNamedProps - Error in GetIDsFromNames"));
  const std::int64_t time = Config(exchange::kSelectedFolderTimeTag);
  // Small but well formed, so the save gets past the parser and fails on the names: the result is
  // kFailure, where a parse error gives kUserDataUnavailable.
  const std::string document = "<personalEmailFolderRedirection><mailstoreFolder><folderName>x</folderName>"
                               "</mailstoreFolder></personalEmailFolderRedirection>";
  EXPECT_EQ(store_->SetPersonalEmailFoldersForRedirection(kBobId, U(document)), MailStoreResult::kFailure);
  EXPECT_TRUE(SynchKeys().empty());
  EXPECT_EQ(Config(exchange::kSelectedFolderTimeTag), time);
}

TEST_F(FolderRedirection, AMailboxOfTwoThousandFolders) {
  const StoreRecord bob = Mailbox();
  const std::uint64_t inbox = Folder(bob, {u"Top of Information Store", u"Inbox"});
  // The lambda returns a result code, so ASSERT macros, which return nothing, cannot be used
  // inside it. A folder that fails returns E_FAIL, which reaches the assertion around the
  // transaction.
  ASSERT_EQ(ms_->RunInTransaction([&] {
    for (int i = 0; i < 40; ++i) {
      FolderRecord parent;
      if (FAILED(ms_->CreateFolder(bob, inbox, U("Area " + std::to_string(i)), u"IPF.Note", false, &parent)))
        return E_FAIL;
      for (int j = 0; j < 49; ++j) {
        FolderRecord child;
        if (FAILED(ms_->CreateFolder(bob, parent.counter, U("Topic " + std::to_string(j)), u"IPF.Note", false, &child)))
          return E_FAIL;
      }
    }
    return S_OK;
  }),
            S_OK);
  const std::u16string first = Get();
  const std::vector<std::string> outline = Outline(first);
  // 40 areas with 49 topics each make 40 * 50 = 2000 folders, beside the 8 lines that Bob's
  // mailbox has from SetUp.
  ASSERT_EQ(outline.size(), 8u + 2000u);

  // Every tenth topic selected.
  std::u16string document = first;
  // Topic names repeat in every area, so each search starts at its own area, and the closing
  // brackets keep Area 1 from matching Area 10. A replacement shortens the text by one character,
  // but behind the area's position, which stays good for the inner loop and is found anew for the
  // next area.
  for (int i = 0; i < 40; ++i) {
    const auto area = document.find(U("<![CDATA[Area " + std::to_string(i) + "]]>"));
    for (int j = 0; j < 49; j += 10) {
      const auto topic = document.find(U("<![CDATA[Topic " + std::to_string(j) + "]]>"), area);
      const auto value = document.find(u"<isRedirected>false</isRedirected>", topic);
      document.replace(value, std::char_traits<char16_t>::length(u"<isRedirected>false</isRedirected>"),
                       u"<isRedirected>true</isRedirected>");
    }
  }
  ASSERT_EQ(store_->SetPersonalEmailFoldersForRedirection(kBobId, document), MailStoreResult::kSuccess);
  // Topics 0, 10, 20, 30 and 40 in each of 40 areas make 200. The document still gives 0 as its
  // number, so the count in the message comes from the marks.
  EXPECT_EQ(SynchKeys().size(), 200u);
  EXPECT_EQ(Config(exchange::kSelectedFolderCountTag), 200);
  const std::vector<std::string> after = Outline(Get());
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](auto& l) { return l.ends_with(" *"); }), 200);
}

// The demo organisation as an operator loads it: the mail system from the JSON files
// with quillet-mailsys, the UserConfig rows from their SQL file.
class DemoUsers : public ::testing::TestWithParam<database::DbmsType> {};

// Splits at each semicolon, so none may stand inside a quoted value, and only lines that begin
// with two hyphens are dropped as comments. What follows the last semicolon is left out. The text
// is converted from UTF-8, since the names are not all ASCII.
std::vector<std::u16string> SqlStatements(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("--")) text << line << "\n";
  }
  std::vector<std::u16string> statements;
  std::string all = text.str();
  for (std::size_t start = 0, end; (end = all.find(';', start)) != std::string::npos; start = end + 1) {
    statements.push_back(vex::ToUtf16(all.substr(start, end - start)));
  }
  return statements;
}

TEST_P(DemoUsers, EveryDemoUserHasRedirectionSettings) {
  mailstore_test::DatabaseFixture db(GetParam());
  mapi_test::TempDir dir;
  const std::string mailsys = std::string(QUILLET_BUILD_DIR) + "/bin/quillet-mailsys";
  const std::string file = dir.path() + "/demo.db";
  const std::string demo = std::string(QUILLET_SOURCE_DIR) + "/packaging/demo/";
  // The init run makes the file that both imports then write into, so it has to come first.
  for (const auto& args : {std::vector<std::string>{"init", file}, {"import", file, demo + "demo-org.json"},
                           {"import", file, demo + "demo-handheld.json"}}) {
    const test_support::ToolRun run = test_support::RunTool(mailsys, args, "", dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  for (const std::u16string& statement : SqlStatements(demo + "demo-userconfig.sql")) {
    ASSERT_TRUE(db.Exec(statement)) << Narrow(statement);
  }
  ASSERT_EQ(WriteProfile("QuilletServer",
                         {WideText(file), u"/o=Demo Organisation/ou=First Site/cn=Recipients/cn=quilletservice"}),
            S_OK);
  auto store = db.NewStore();
  struct User {
    std::int32_t id;
    std::u16string root;
    std::u16string options;
  };
  // Users 1 and 3 are limited to selected folders with Sent Items off; user 2 is not limited and
  // has it on. The names with letters outside ASCII must come through the import and the XML
  // unchanged.
  const User users[] = {
      {1, u"Mailbox - Anna Berg", OptionsFragment(true, 1709283600, 1, false, 1709283600)},
      {2, u"Mailbox - Carlos Díaz", OptionsFragment(false, 1709547300, 0, true, 1709547300)},
      {3, u"Mailbox - Ελένη Παπαδοπούλου", OptionsFragment(true, 1709625600, 0, false, 1709625600)},
  };
  // Options and root name are searched for as one text, so they must stand next to each other.
  // EXPECT lets the loop go on to the next user and the test reach Uninitialize, which no TearDown
  // would call here.
  for (const User& user : users) {
    std::u16string xml;
    EXPECT_EQ(store->GetPersonalEmailFoldersForRedirection(user.id, xml), MailStoreResult::kSuccess) << user.id;
    EXPECT_NE(xml.find(user.options + u"<mailstoreFolder><folderName><![CDATA[" + user.root + u"]]>"),
              std::u16string::npos)
        << Narrow(xml);
  }
  store->Uninitialize();
}

// Only the database behind UserConfig changes between the runs, so both must give the same
// documents.
INSTANTIATE_TEST_SUITE_P(Databases, DemoUsers,
                         ::testing::Values(database::DbmsType::kSqlite, database::DbmsType::kPostgreSql),
                         mailstore_test::KindName);

}  // namespace
