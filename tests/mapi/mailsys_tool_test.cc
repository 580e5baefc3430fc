// quillet-mailsys run as the operator runs it.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "mapi/mapi_fixture.h"

namespace mapi_test {
namespace {

// The exit code and the combined output of one run; status is -1 when the pipe could not be opened
// or the tool did not exit normally, for example when a signal ended it.
struct ToolRun {
  int status;
  std::string out;
};

ToolRun Mailsys(const std::string& args) {
  // The command goes through the shell, so callers quote their own paths, and 2>&1 brings error
  // messages into the same text as normal output.
  std::string cmd = std::string(QUILLET_BUILD_DIR) + "/bin/quillet-mailsys " + args + " 2>&1";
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
  std::string db = "'" + dir.path() + "/org.db'";
  std::string demo = std::string("'") + QUILLET_SOURCE_DIR + "/packaging/demo/demo-org.json'";
  ASSERT_EQ(Mailsys("init " + db).status, 0);
  // A second init on an existing database must fail with 1 and say that it left the file alone;
  // the import that follows uses that same file.
  ToolRun again = Mailsys("init " + db);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("left untouched"), std::string::npos);
  ToolRun imported = Mailsys("import " + db + " " + demo);
  ASSERT_EQ(imported.status, 0) << imported.out;

  ToolRun tree = Mailsys("tree " + db + " '/o=Demo Organisation/ou=First Site/cn=Recipients/cn=anna.berg'");
  ASSERT_EQ(tree.status, 0) << tree.out;
  // The leading spaces are part of the check: they pin the folder's depth in the tree.
  EXPECT_NE(tree.out.find("      Inbox  [IPF.Note]  2 items  00000000"), std::string::npos) << tree.out;
  EXPECT_NE(tree.out.find("Løvåsen Tunnel"), std::string::npos);
  EXPECT_NE(tree.out.find("QuilletHandheldInfo  [-]  1 item  (hidden)"), std::string::npos) << tree.out;
  ToolRun pub = Mailsys("tree " + db + " --public");
  EXPECT_NE(pub.out.find("Key Accounts  [IPF.Contact]"), std::string::npos) << pub.out;

  std::string out = dir.path() + "/out.json";
  ASSERT_EQ(Mailsys("export " + db + " -o '" + out + "'").status, 0);
  EXPECT_NE(ReadFile(out).size(), 0u);
  ToolRun bad = Mailsys("import " + db + " '" + dir.path() + "/missing.json'");
  EXPECT_EQ(bad.status, 1);
  // An unknown command exits with 2, distinct from the 1 of a known command that failed.
  EXPECT_EQ(Mailsys("frobnicate").status, 2);
}

}  // namespace
}  // namespace mapi_test
