// quillet-mailsys run as the operator runs it.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>

#include "platform/mapi/mapi_fixture.h"

namespace mapi_test {
namespace {

// status is the exit code, or -1 when the tool could not be started or did not exit by itself.
struct ToolRun {
  int status;
  std::string out;
};

// Runs the tool through bash, since popen uses sh, which need not know the <<< used below. The
// arguments end up inside double quotes: callers quote with single quotes, and a double quote or
// dollar sign in args would be taken by the outer shell. Error output is merged into out so that
// tests can match messages from either stream.
ToolRun Mailsys(const std::string& args) {
  std::string cmd = "/bin/bash -c \"" + std::string(QUILLET_BUILD_DIR) + "/bin/quillet-mailsys " + args + " 2>&1\"";
  ToolRun r{-1, {}};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(MapiMailsysToolTest, InitImportTreeExport) {
  TempDir dir;
  // The quotes are part of the string, which suits the command line; code that reads the file
  // directly has to build the path again without them.
  std::string db = "'" + dir.path() + "/org.db'";
  std::string demo = std::string("'") + QUILLET_SOURCE_DIR + "/packaging/demo/demo-org.json'";
  ASSERT_EQ(Mailsys("init " + db).status, 0);
  // Exit codes as the tests expect them: 0 for success, 1 for an operation that failed, such as
  // init on a file that exists, and 2 for an unknown command.
  ToolRun again = Mailsys("init " + db);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("left untouched"), std::string::npos);
  ToolRun imported = Mailsys("import " + db + " " + demo);
  ASSERT_EQ(imported.status, 0) << imported.out;

  ToolRun tree = Mailsys("tree " + db + " '/o=Demo Organisation/ou=First Site/cn=Recipients/cn=anna.berg'");
  ASSERT_EQ(tree.status, 0) << tree.out;
  // The leading blanks count: they are the indentation that shows the folder's depth in the tree.
  EXPECT_NE(tree.out.find("      Inbox  [IPF.Note]  2 items  00000000"), std::string::npos) << tree.out;
  EXPECT_NE(tree.out.find("Løvåsen Tunnel"), std::string::npos);
  EXPECT_NE(tree.out.find("QuilletHandheldInfo  [-]  1 item  (hidden)"), std::string::npos) << tree.out;
  // --public takes the place of the mailbox name and lists the public folders.
  ToolRun pub = Mailsys("tree " + db + " --public");
  EXPECT_NE(pub.out.find("Key Accounts  [IPF.Contact]"), std::string::npos) << pub.out;

  std::string out = dir.path() + "/out.json";
  ASSERT_EQ(Mailsys("export " + db + " -o '" + out + "'").status, 0);
  EXPECT_NE(ReadFile(out).size(), 0u);
  ToolRun bad = Mailsys("import " + db + " '" + dir.path() + "/missing.json'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(Mailsys("frobnicate").status, 2);
}

TEST(MapiMailsysToolTest, AddressListRightsRelayAndOutbox) {
  TempDir dir;
  std::string db = "'" + dir.path() + "/org.db'";
  std::string demo = std::string("'") + QUILLET_SOURCE_DIR + "/packaging/demo/demo-org.json'";
  ASSERT_EQ(Mailsys("init " + db).status, 0);
  ASSERT_EQ(Mailsys("import " + db + " " + demo).status, 0);

  ToolRun gal = Mailsys("gal " + db);
  ASSERT_EQ(gal.status, 0) << gal.out;
  EXPECT_NE(gal.out.find("list     All Staff"), std::string::npos) << gal.out;
  EXPECT_NE(gal.out.find("contact  Reception Fax"), std::string::npos) << gal.out;
  EXPECT_LT(gal.out.find("Anna Berg"), gal.out.find("Quillet Service"));  // address-list order
  // The search ignores case, and finding nobody is reported as exit code 1, as the zzz search
  // shows.
  ToolRun anr = Mailsys("gal " + db + " --anr BERG");
  EXPECT_EQ(anr.status, 0);
  EXPECT_NE(anr.out.find("anna.berg@demo.example"), std::string::npos);
  EXPECT_EQ(anr.out.find("carlos"), std::string::npos);
  EXPECT_EQ(Mailsys("gal " + db + " --anr zzz").status, 1);

  std::string folder = "'/Company Contacts/Zürich Office'";
  // The quotes keep the shell from reading | as a pipe. Rights given as single flags come back as
  // the role they add up to, here Reviewer, and the other entries of the folder stay.
  ToolRun rights = Mailsys("rights " + db + " " + folder + " --set carlos.diaz@demo.example 'ReadAny|Visible'");
  ASSERT_EQ(rights.status, 0) << rights.out;
  EXPECT_NE(rights.out.find("cn=carlos.diaz Reviewer"), std::string::npos) << rights.out;
  EXPECT_NE(rights.out.find("cn=anna.berg Author"), std::string::npos) << rights.out;
  // The same person was set by mail address and is now removed by display name; the command
  // resolves both.
  ToolRun removed = Mailsys("rights " + db + " " + folder + " --remove 'Carlos Díaz'");
  EXPECT_EQ(removed.status, 0) << removed.out;
  EXPECT_EQ(removed.out.find("carlos"), std::string::npos);
  EXPECT_EQ(Mailsys("rights " + db + " '/No Such Folder'").status, 1);
  EXPECT_EQ(Mailsys("rights " + db + " / --set nobody@nowhere Reviewer").status, 1);
  EXPECT_EQ(Mailsys("rights " + db + " / --set Default NotARole").status, 1);

  ToolRun relay = Mailsys("relay " + db);
  EXPECT_NE(relay.out.find("no relay: messages are written to"), std::string::npos) << relay.out;
  // Standard input is where the password comes from. /dev/null ends it at once, so the tool can't
  // wait on the terminal of whoever runs the tests.
  ToolRun set = Mailsys("relay " + db + " --host smtp.demo.example --port 587 --starttls --user svc < /dev/null");
  ASSERT_EQ(set.status, 0) << set.out;
  set = Mailsys("relay " + db + " --host smtp.demo.example --port 587 --starttls --user svc <<< 'Tr1cky pass'");
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_NE(set.out.find("relay smtp.demo.example port 587 starttls user svc (password set, enciphered)"),
            std::string::npos)
      << set.out;
  std::vector<BYTE> file = ReadFile(dir.path() + "/org.db");
  std::string pass = "Tr1cky pass";
  // std::search returns the end iterator when nothing matches, so equality means that the
  // password's plain bytes don't occur in the database file.
  EXPECT_EQ(std::search(file.begin(), file.end(), pass.begin(), pass.end()), file.end());
  // The key is kept in a file of its own beside the database and is 32 bytes long.
  EXPECT_EQ(ReadFile(dir.path() + "/org.db.relay-key").size(), 32u);
  ToolRun none = Mailsys("relay " + db + " --none");
  EXPECT_NE(none.out.find("no relay"), std::string::npos);

  ToolRun outbox = Mailsys("outbox " + db);
  EXPECT_EQ(outbox.status, 0);
  EXPECT_NE(outbox.out.find("no messages in"), std::string::npos) << outbox.out;
}

}  // namespace
}  // namespace mapi_test
