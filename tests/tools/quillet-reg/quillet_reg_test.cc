// Runs the built quillet-reg against a temporary registry folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/run_tool.h"
#include "test_support/temp_registry.h"

namespace {

using test_support::TempRegistry;

using test_support::ToolRun;

// Drives the command-line tool as a user would and checks its exit status, output and error text.
// Each test gets its own fixture and so its own TempRegistry; the runs within one test share that
// folder. State builds up from run to run: an add, import or delete changes what later queries
// find, so the steps of a test can't be reordered freely. Most runs go through ExpectOk or
// ExpectError, which hold the tool to a strict contract on status and standard error.
class QuilletRegTest : public ::testing::Test {
 protected:
  // Runs the tool with `args`; standard input is `input` (not a terminal).
  ToolRun Reg(std::vector<std::string> args, const std::string& input = "") {
    return test_support::RunTool(QUILLET_REG_PATH, std::move(args), input, registry.folder());
  }

  // A failure: exit status 1 and exactly one line on standard error.
  static void ExpectError(const ToolRun& run, const std::string& part) {
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u) << run.err;
    // The first line feed must also be the last character, which rules out a second line and a
    // missing line end. For empty text both sides come to npos, so it is the prefix test above
    // that rejects silence.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
  }

  // Success also means silence on standard error. Standard output is left to the caller, since its
  // content differs by verb.
  static void ExpectOk(const ToolRun& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }

  TempRegistry registry;
  // Uses the short root name on purpose: the tool prints the long one, so expected output is built
  // from a separate string.
  const std::string key = "HKLM\\Software\\Tovarin\\Quillet Enterprise Server\\MailStore";
};

TEST_F(QuilletRegTest, AddsAndQueriesEveryType) {
  ExpectOk(Reg({"add", key, "-v", "Name", "-d", "QUILLET01"}));
  // Verb and options in upper case, with a slash for the dash, must work the same. The number is
  // given in hex here and in decimal further down.
  ExpectOk(Reg({"ADD", key, "/V", "Count", "/T", "REG_DWORD", "/D", "0x2a"}));
  // 4294967296 is 2^32, the first number that needs more than 32 bits, so a truncated value would
  // come back as 0 and not as 0x100000000.
  ExpectOk(Reg({"add", key, "-v", "Big", "-t", "reg_qword", "-d", "4294967296"}));
  // The mixed-case digits come back in upper case as 00FF10AB.
  ExpectOk(Reg({"add", key, "-v", "Bin", "-t", "REG_BINARY", "-d", "00ff10Ab"}));
  // The argument holds a backslash and the digit 0, not a zero byte; that pair separates the two
  // strings here and again in the query output.
  ExpectOk(Reg({"add", key, "-v", "List", "-t", "REG_MULTI_SZ", "-d", "one\\0two words"}));
  ExpectOk(Reg({"add", key, "-v", "Path", "-t", "REG_EXPAND_SZ", "-d", "%HOME%\\x"}));
  const ToolRun added = Reg({"add", key, "-ve", "-d", "default text", "-f"});
  ExpectOk(added);
  EXPECT_EQ(added.out, "The operation completed successfully.\n");
  ExpectOk(Reg({"add", key + "\\Child"}));

  // Long root name and different letter case must reach the same key, and the output must show the
  // spelling used when the key was added.
  const ToolRun all =
      Reg({"query", "HKEY_LOCAL_MACHINE\\software\\tovarin\\quillet enterprise server\\MAILSTORE"});
  ExpectOk(all);
  const std::string full = "HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\MailStore";
  // The values were added as Name, Count, Big and so on, but are expected sorted by name with the
  // default value first. The subkey follows as a bare path after an empty line.
  EXPECT_EQ(all.out, "\n" + full +
                         "\n"
                         "    (Default)    REG_SZ    default text\n"
                         "    Big    REG_QWORD    0x100000000\n"
                         "    Bin    REG_BINARY    00FF10AB\n"
                         "    Count    REG_DWORD    0x2a\n"
                         "    List    REG_MULTI_SZ    one\\0two words\n"
                         "    Name    REG_SZ    QUILLET01\n"
                         "    Path    REG_EXPAND_SZ    %HOME%\\x\n"
                         "\n" +
                         full + "\\Child\n");

  const ToolRun one = Reg({"query", key, "-v", "count"});
  ExpectOk(one);
  EXPECT_EQ(one.out, "\n" + full + "\n    Count    REG_DWORD    0x2a\n\n");
  const ToolRun def = Reg({"query", key, "/ve"});
  EXPECT_NE(def.out.find("    (Default)    REG_SZ    default text\n"), std::string::npos);

  // Gives the subkey a Count of its own, so the search below has exactly two to find: this one and
  // the 0x2a in its parent.
  ExpectOk(Reg({"add", key + "\\Child", "-v", "Count", "-t", "REG_DWORD", "-d", "7"}));
  const ToolRun tree = Reg({"query", "HKLM\\Software\\Tovarin", "-s"});
  ExpectOk(tree);
  EXPECT_NE(tree.out.find(full + "\\Child\n    Count    REG_DWORD    0x7\n\n"), std::string::npos)
      << tree.out;
  const ToolRun search = Reg({"query", "HKLM\\Software", "-v", "Count", "-s"});
  ExpectOk(search);
  EXPECT_NE(search.out.find("End of search: 2 match(es) found.\n"), std::string::npos) << search.out;
}

TEST_F(QuilletRegTest, RefusesWhatIsWrongWithOneLine) {
  // Needed by the refused overwrite further down, which must meet an existing value.
  ExpectOk(Reg({"add", key, "-v", "Name", "-d", "x"}));
  ExpectError(Reg({"query", "HKLM\\Software\\Nope"}), "unable to find");
  ExpectError(Reg({"query", key, "-v", "Nope"}), "unable to find");
  ExpectError(Reg({"query", "HKCR\\Software"}), "Invalid key name");
  ExpectError(Reg({"query"}), "Invalid syntax");
  ExpectError(Reg({"query", key, "-x"}), "unknown option -x");
  ExpectError(Reg({"query", key, "-v"}), "needs a value");
  ExpectError(Reg({"frobnicate", key}), "unknown verb");
  // The largest 32-bit number is 4294967295; this is one more and must be refused, not wrapped to
  // 0.
  ExpectError(Reg({"add", key, "-v", "N", "-t", "REG_DWORD", "-d", "4294967296"}), "REG_DWORD");
  ExpectError(Reg({"add", key, "-v", "N", "-t", "REG_DWORD", "-d", "-1"}), "REG_DWORD");
  // Three hex digits can't be split into whole bytes.
  ExpectError(Reg({"add", key, "-v", "N", "-t", "REG_BINARY", "-d", "abc"}), "even number");
  ExpectError(Reg({"add", key, "-v", "N", "-t", "REG_WHATEVER"}), "unknown type");
  ExpectError(Reg({"add", key, "-v", "Name", "-d", "y"}), "-f");  // exists, no terminal to ask
  ExpectError(Reg({"delete", key}), "-f");
  // Even with -f, a root key can't be deleted.
  ExpectError(Reg({"delete", "HKLM", "-f"}), "root key");
  ExpectError(Reg({"delete", key, "-v", "Nope", "-f"}), "unable to find");

  // Help that was asked for is not an error: status 0, with the text on standard output.
  const ToolRun help = Reg({"-?"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("quillet-reg query"), std::string::npos);
  EXPECT_EQ(Reg({"add", "/?"}).status, 0);
}

TEST_F(QuilletRegTest, Deletes) {
  ExpectOk(Reg({"add", key, "-v", "A", "-d", "1"}));
  ExpectOk(Reg({"add", key, "-v", "B", "-d", "2"}));
  ExpectOk(Reg({"add", key, "-ve", "-d", "3"}));
  ExpectOk(Reg({"add", key + "\\Sub", "-v", "C", "-d", "4"}));

  // Added as A and deleted as a, so the match must ignore case.
  ExpectOk(Reg({"delete", key, "-v", "a", "-f"}));
  ExpectError(Reg({"query", key, "-v", "A"}), "unable to find");
  ExpectOk(Reg({"delete", key, "/ve", "/f"}));
  ExpectError(Reg({"query", key, "-ve"}), "unable to find");
  // Only B is left by now. Removing all values must keep the key itself and its subkey, which the
  // next query shows.
  ExpectOk(Reg({"delete", key, "-va", "-f"}));
  const ToolRun left = Reg({"query", key});
  EXPECT_EQ(left.out.find("REG_SZ"), std::string::npos) << left.out;
  EXPECT_NE(left.out.find("\\Sub"), std::string::npos);

  // Takes the whole tree below the named key, while the parent must still answer a query.
  ExpectOk(Reg({"delete", "HKLM\\Software\\Tovarin", "-f"}));
  ExpectError(Reg({"query", key + "\\Sub"}), "unable to find");
  ExpectOk(Reg({"query", "HKLM\\Software"}));
}

TEST_F(QuilletRegTest, ExportsAndImports) {
  ExpectOk(Reg({"add", key, "-v", "Name", "-d", "Caf\u00e9 \"x\""}));
  ExpectOk(Reg({"add", key + "\\Sub", "-v", "N", "-t", "REG_DWORD", "-d", "5"}));
  // Lies outside the exported key, so it must not show up in the export; the Windows import below
  // deletes it.
  ExpectOk(Reg({"add", "HKCU\\Software\\Tovarin\\Agents", "-v", "MAPIProfile", "-d", "QuilletServer"}));
  const std::string file = registry.folder() + "/out.reg";
  ExpectOk(Reg({"export", key, file}));
  const std::string exported = TempRegistry::ReadFile(file);
  // Compared as a whole, which fixes the header, the empty lines, the escaped quotes and the
  // eight-digit dword.
  EXPECT_EQ(exported,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\MailStore]\n"
            "\"Name\"=\"Caf\u00e9 \\\"x\\\"\"\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\MailStore\\Sub]\n"
            "\"N\"=dword:00000005\n\n");
  // An existing file is kept unless -y or /y is given.
  ExpectError(Reg({"export", key, file}), "-y");
  ExpectOk(Reg({"export", key, file, "/y"}));
  const ToolRun to_stdout = Reg({"export", key, "-"});
  EXPECT_EQ(to_stdout.out, exported);

  // Clears the exported keys first, so whatever the query finds can only have come from the
  // import.
  ExpectOk(Reg({"delete", "HKLM\\Software", "-f"}));
  ExpectOk(Reg({"import", file}));
  const ToolRun back = Reg({"query", key, "-s"});
  EXPECT_NE(back.out.find("    Name    REG_SZ    Caf\u00e9 \"x\"\n"), std::string::npos) << back.out;
  EXPECT_NE(back.out.find("    N    REG_DWORD    0x5\n"), std::string::npos);

  // A file exported on Windows: UTF-16LE with a byte-order mark, CRLF, a deletion.
  const std::u16string windows =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Tovarin\\Agents]\r\n"
      u"\"MAPIProfile\"=-\r\n"
      u"\"UseMAPIConnectIgnoreNoPFFlag\"=dword:00000001\r\n";
  std::string bytes = "\xFF\xFE";
  // Writes each unit low byte first, to match the mark: W, 0x0057, becomes 57 00.
  for (char16_t u : windows) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  TempRegistry::WriteFile(registry.folder() + "/windows.reg", bytes);
  ExpectOk(Reg({"import", registry.folder() + "/windows.reg"}));
  const ToolRun user = Reg({"query", "HKEY_CURRENT_USER\\Software\\Tovarin\\Agents"});
  // The value was added at the start of the test, so its absence shows that the =- line deleted
  // it.
  EXPECT_EQ(user.out.find("MAPIProfile"), std::string::npos) << user.out;
  EXPECT_NE(user.out.find("    UseMAPIConnectIgnoreNoPFFlag    REG_DWORD    0x1\n"), std::string::npos);

  // A dash reads standard input, and the section may use the short root name.
  ExpectOk(Reg({"import", "-"}, "Windows Registry Editor Version 5.00\n\n[HKLM\\Software\\FromPipe]\n"));
  ExpectOk(Reg({"query", "HKLM\\Software\\FromPipe"}));

  // The bad file opens with a valid section, so an import that wrote as it parsed would change the
  // hive. Comparing the file before and after shows that a failed import leaves nothing behind.
  const std::string hive_before = TempRegistry::ReadFile(registry.machine_hive());
  TempRegistry::WriteFile(registry.folder() + "/bad.reg",
                          "Windows Registry Editor Version 5.00\n\n[HKLM\\Software\\X]\n\"a\"=\"C:\\dir\"\n");
  // The value is the fourth line, after the header, an empty line and the section; its single
  // backslash before d is the unknown escape.
  ExpectError(Reg({"import", registry.folder() + "/bad.reg"}), "bad.reg:4: unknown escape");
  EXPECT_EQ(TempRegistry::ReadFile(registry.machine_hive()), hive_before);
  ExpectError(Reg({"import", registry.folder() + "/missing.reg"}), "Cannot read");
}

TEST_F(QuilletRegTest, CorruptHiveIsNamedWithItsLine) {
  TempRegistry::WriteFile(
      registry.machine_hive(),
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n\"a\"=oops\n");
  ExpectError(Reg({"query", "HKLM\\Software"}), registry.machine_hive() + ":4:");
  // Writing must stop at the same line as reading, since an add needs the existing hive parsed
  // first.
  ExpectError(Reg({"add", "HKLM\\Software", "-v", "b", "-d", "x"}), registry.machine_hive() + ":4:");
}

}  // namespace
