// Import and export of the JSON form, with the demo organisation as the large example.
#include <fstream>
#include <sstream>

#include "platform/mapi/mapi_fixture.h"
#include "platform/mapi/embedded/mail_system_json.h"

namespace mapi_test {
namespace {

// Reads the whole file into memory. A file that can't be opened gives an empty string and no error
// here, so the trouble first shows at the import that is handed the text.
std::string DemoJson() {
  std::ifstream in(std::string(QUILLET_SOURCE_DIR) + "/packaging/demo/demo-org.json");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class MapiJsonTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MailSystem::Create(dir_.path() + "/a.db", &ms_), S_OK); }
  // Members are destroyed in reverse order, so ms_ lets go of the database before dir_ goes away.
  // Keep the folder declared first.
  TempDir dir_;
  std::shared_ptr<MailSystem> ms_;
};

TEST_F(MapiJsonTest, DemoOrganisationRoundTrips) {
  std::string error;
  ASSERT_EQ(ImportMailSystemJson(*ms_, DemoJson(), &error), S_OK) << error;
  // Importing again merges: nothing is duplicated except the messages.
  std::string first;
  // std::nullopt asks for the whole mail system; passing a distinguished name instead, as further
  // down, limits the export to one mailbox.
  ASSERT_EQ(ExportMailSystemJson(*ms_, std::nullopt, &first), S_OK);

  std::shared_ptr<MailSystem> copy;
  ASSERT_EQ(MailSystem::Create(dir_.path() + "/b.db", &copy), S_OK);
  ASSERT_EQ(ImportMailSystemJson(*copy, first, &error), S_OK) << error;
  std::string second;
  ASSERT_EQ(ExportMailSystemJson(*copy, std::nullopt, &second), S_OK);
  // Export is compared with export, not with the demo file, whose layout is written by hand. Equal
  // text also means that the order of the exported items has to survive a trip through a new
  // database.
  EXPECT_EQ(first, second);

  // The hidden configuration message is where the mail store looks for it.
  StoreRecord anna;
  // The upper-case name is deliberate: the lookup has to ignore case.
  ASSERT_EQ(copy->FindMailbox(u"/o=Demo Organisation/ou=First Site/cn=Recipients/cn=ANNA.BERG", &anna), S_OK);
  std::vector<FolderRecord> top;
  ASSERT_EQ(copy->GetSubfolders(anna, anna.root, &top), S_OK);
  auto info = std::find_if(top.begin(), top.end(), [](auto& f) { return f.display_name == u"QuilletHandheldInfo"; });
  ASSERT_NE(info, top.end());
  EXPECT_TRUE(info->hidden);
  std::vector<MessageRecord> messages;
  ASSERT_EQ(copy->GetMessages(anna, info->counter, false, &messages), S_OK);
  ASSERT_EQ(messages.size(), 1u);
  // 0x6025 is a property id without its type half; FindProp takes the id alone.
  const Prop* time = FindProp(messages[0].props, 0x6025);
  ASSERT_NE(time, nullptr);
  // Unix seconds become a file time by adding the 11644473600 seconds between 1601 and 1970 and
  // counting in 100 ns units: 1709283600 + 11644473600 = 13353757200, times 10^7 is
  // 133537572000000000.
  EXPECT_EQ(time->num, (1709283600LL + 11644473600LL) * 10000000LL);

  std::string one;
  ASSERT_EQ(ExportMailSystemJson(*copy, u"/o=Demo Organisation/ou=First Site/cn=Recipients/cn=carlos.diaz", &one), S_OK);
  EXPECT_NE(one.find("Contactos personales"), std::string::npos);
  EXPECT_EQ(one.find("Anna Berg"), std::string::npos);
}

TEST_F(MapiJsonTest, NamedPropertiesTravelByName) {
  const char* doc = R"({"format":"quillet-mailsys","version":1,
    "servers":[{"dn":"/o=X/cn=S","name":"S"}],
    "mailboxes":[{"dn":"/o=X/cn=u","server":"/o=X/cn=S","folders":[{"name":"F","messages":[{"class":"Vex.Quillet.Synch",
      "properties":[{"name":{"set":"PS_PUBLIC_STRINGS","string":"PR_VEX_SYNCH_ENTRYID"},"type":"PT_BINARY","value":"00FF"},
                    {"name":{"set":"{00062008-0000-0000-C000-000000000046}","id":34054},"type":"PT_BOOLEAN","value":true}]}]}]}]})";
  std::string error;
  ASSERT_EQ(ImportMailSystemJson(*ms_, doc, &error), S_OK) << error;
  std::string out;
  ASSERT_EQ(ExportMailSystemJson(*ms_, std::nullopt, &out), S_OK);
  // The blank after the colon belongs to the exporter's layout; the document that was imported has
  // none.
  EXPECT_NE(out.find("\"string\": \"PR_VEX_SYNCH_ENTRYID\""), std::string::npos);
  EXPECT_NE(out.find("{00062008-0000-0000-C000-000000000046}"), std::string::npos);
  EXPECT_NE(out.find("\"value\": \"00FF\""), std::string::npos);
}

TEST_F(MapiJsonTest, BadDocumentsChangeNothingAndSayWhere) {
  // An unfinished object with one valid server in it. The cases that start with it fail in their
  // mailboxes, after a good server entry, so a server left behind would reveal a partial import.
  const std::string head = R"({"format":"quillet-mailsys","version":1,"servers":[{"dn":"/o=X/cn=S","name":"S"}],)";
  // The second half is text that the error must contain. Tags are id then type: 0x00370003
  // declares a long but carries text, and 0x80010003 uses an id from the named range, which has to
  // be given by name.
  const std::pair<std::string, const char*> kCases[] = {
      {"not json", "not a JSON document"},
      {R"({"format":"other","version":1})", "format"},
      {head + R"("mailboxes":[{"dn":"/o=X/cn=u","server":"/o=X/cn=NONE"}]})", "mailboxes[0].server"},
      {head + R"("mailboxes":[{"dn":"/o=X/cn=u","server":"/o=X/cn=S","folders":[{"name":""}]}]})",
       "mailboxes[0].folders[0].name"},
      {head + R"("mailboxes":[{"dn":"/o=X/cn=u","server":"/o=X/cn=S","folders":[{"name":"A","messages":[{"properties":[{"tag":"0x0FFF0102","value":"00"}]}]}]}]})",
       "computed"},
      {head + R"("mailboxes":[{"dn":"/o=X/cn=u","server":"/o=X/cn=S","folders":[{"name":"A","messages":[{"properties":[{"tag":"0x80010003","value":1}]}]}]}]})",
       "by name"},
      {head + R"("mailboxes":[{"dn":"/o=X/cn=u","server":"/o=X/cn=S","folders":[{"name":"A","messages":[{"properties":[{"tag":"0x00370003","value":"text"}]}]}]}]})",
       "PT_LONG"},
      {head + R"("mailboxes":[{"dn":"/o=X/cn=u","server":"/o=X/cn=S","folders":[{"name":"A","colour":"red"}]}]})", "unknown member"},
      {std::string(100000, '[') + std::string(100000, ']'), "nested too deeply"},
      {std::string(kMaxImportJsonBytes + 1, ' '), "larger than 67108864 bytes"},
  };
  for (const auto& [doc, where] : kCases) {
    std::string error;
    // The failure message shows the first 80 characters, because one case is more than 64 MiB
    // long.
    EXPECT_EQ(ImportMailSystemJson(*ms_, doc, &error), MAPI_E_INVALID_PARAMETER) << doc.substr(0, 80);
    EXPECT_NE(error.find(where), std::string::npos) << error;
    std::vector<MailSystem::Server> servers;
    ASSERT_EQ(ms_->ListServers(&servers), S_OK);
    EXPECT_TRUE(servers.empty()) << "a failed import kept its servers";
  }
  // Unlike the bare brackets above, this is balanced JSON with a well-formed folder tree, so depth
  // is all that can be wrong with it. Each of the 70 levels opens an array and an object, 140
  // nested containers besides the outer ones.
  std::string deep = head + R"("mailboxes":[{"dn":"/o=X/cn=u","server":"/o=X/cn=S","folders":)";
  for (int i = 0; i < 70; ++i) deep += R"([{"name":"n","folders":)";
  deep += "[]";
  for (int i = 0; i < 70; ++i) deep += "}]";
  deep += "}]}";
  std::string error;
  EXPECT_EQ(ImportMailSystemJson(*ms_, deep, &error), MAPI_E_INVALID_PARAMETER);
  EXPECT_NE(error.find("too deeply"), std::string::npos) << error;
}

}  // namespace
}  // namespace mapi_test
