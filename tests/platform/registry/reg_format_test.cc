/*
 * Checks the .reg text format in both directions: parsing into a tree of keys and values, and
 * serializing that tree back. Small helpers build value bytes, parse text that must succeed or
 * fail, and look up a key by path. Most round trips compare the second serialization with the
 * first, so the written form has to be stable. Further tests cover import with deletions, name
 * comparison, comments, error positions and the limits on key paths.
 */
#include "platform/registry/reg_format.h"

#include <gtest/gtest.h>

#include <sstream>

namespace platform::registry {
namespace {

// Gives the raw bytes of a string value, low byte first: "abc" becomes 61 00 62 00 63 00, followed
// by 00 00 unless terminate is false.
std::vector<uint8_t> Le16(std::u16string_view text, bool terminate = true) {
  return UnitsToUtf16LeBytes(text, terminate);
}

Value Make(uint32_t type, std::vector<uint8_t> data) {
  Value v;
  v.type = type;
  v.data = std::move(data);
  return v;
}

// The root is set before parsing because ParseHive refuses keys that belong to a different root. A
// failure is recorded here, but the hive is still returned.
Hive ParseOk(std::string_view text, Root root = Root::kLocalMachine) {
  Hive hive;
  hive.root = root;
  RegParseError error;
  EXPECT_TRUE(ParseHive(text, &hive, &error)) << error.Format("text");
  return hive;
}

// Leaves the hive at its default root, which is HKEY_LOCAL_MACHINE, as the wrong-root case further
// down shows.
RegParseError ParseFails(std::string_view text) {
  Hive hive;
  RegParseError error;
  EXPECT_FALSE(ParseHive(text, &hive, &error)) << text;
  return error;
}

// Returns a reference into the hive, so the hive must outlive it. For a missing key the failure is
// recorded and a shared empty key is returned, which spares the caller a null check.
const Key& At(const Hive& hive, std::string_view path) {
  std::vector<std::string_view> names;
  EXPECT_EQ(SplitKeyPath(path, &names), 0u);
  const Key* key = FindKey(hive.top, names);
  EXPECT_NE(key, nullptr) << path;
  static const Key empty;
  return key ? *key : empty;
}

TEST(RegFormat, EveryTypeSurvivesWriteAndRead) {
  Hive hive;
  std::vector<uint8_t> long_binary(300);
  // Multiplying by 7 modulo 256 runs through all byte values within the first 256 entries; at 300
  // bytes the list is also long enough to need wrapping.
  for (std::size_t k = 0; k < long_binary.size(); ++k) long_binary[k] = static_cast<uint8_t>(k * 7);
  // Includes data that does not fit its type: a string without terminator, one with an odd byte
  // count, a one-byte dword. Type and bytes must survive unchanged all the same. The multi-string
  // is given its length of 9 explicitly so that its embedded zeros are kept.
  const std::vector<std::pair<std::string, Value>> values = {
      {"", Make(kRegSz, Le16(u"default text"))},
      {"Sz", Make(kRegSz, Le16(u"Gr\u00fc\u00dfe \u20ac \U0001D11E \"quoted\" C:\\path"))},
      {"EmptySz", Make(kRegSz, Le16(u""))},
      {"SzNoTerminator", Make(kRegSz, Le16(u"abc", false))},
      {"SzWithNewline", Make(kRegSz, Le16(u"two\nlines"))},
      {"SzOddBytes", Make(kRegSz, {0x41, 0x00, 0x42})},
      {"Expand", Make(kRegExpandSz, Le16(u"%HOME%\\dir"))},
      {"Multi", Make(kRegMultiSz, Le16(std::u16string(u"one\0two\0\0", 9), false))},
      {"Dword", Make(kRegDword, {0x2a, 0, 0, 0x80})},
      {"ShortDword", Make(kRegDword, {0x01})},
      {"Qword", Make(kRegQword, {1, 2, 3, 4, 5, 6, 7, 8})},
      {"Binary", Make(kRegBinary, long_binary)},
      {"EmptyBinary", Make(kRegBinary, {})},
      {"None", Make(kRegNone, {0xde, 0xad})},
      {"BigEndian", Make(kRegDwordBigEndian, {0, 0, 0, 1})},
      {"Type100", Make(0x100, {0x01, 0x02, 0x03})},
      {"Name \"with\" \\ and = ;", Make(kRegDword, {1, 0, 0, 0})},
  };
  bool created;
  Key* key = CreateKey(hive.top, {"Software", "Types"}, &created);
  // emplace keeps the first of two equal names, so the table's names must differ by more than
  // case.
  for (const auto& [name, value] : values) key->values.emplace(name, value);
  // A key without values or subkeys has nothing but its own section line to preserve it.
  CreateKey(hive.top, {"Software", "Empty Key"}, &created);

  const std::string text = SerializeHive(hive);
  const Hive back = ParseOk(text);
  const Key& read = At(back, "Software\\Types");
  ASSERT_EQ(read.values.size(), values.size());
  for (const auto& [name, value] : values) {
    const Value* got = read.FindValue(name);
    ASSERT_NE(got, nullptr) << name;
    EXPECT_EQ(got->type, value.type) << name;
    EXPECT_EQ(got->data, value.data) << name;
  }
  EXPECT_NE(FindKey(back.top, {"Software", "Empty Key"}), nullptr);
  EXPECT_EQ(SerializeHive(back), text);

  // The forms an operator reads: plain text where it reads back exactly, hex elsewhere,
  // and hex lists wrapped within 80 columns.
  EXPECT_NE(text.find("@=\"default text\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"Sz\"=\"Gr\u00fc\u00dfe \u20ac \U0001D11E \\\"quoted\\\" C:\\\\path\"\n"),
            std::string::npos);
  // The bytes 2a 00 00 80 are read low byte first and printed as one number, 8000002a.
  EXPECT_NE(text.find("\"Dword\"=dword:8000002a\n"), std::string::npos);
  // The quoted form would gain a terminator when read back, so this string has to be written as
  // hex.
  EXPECT_NE(text.find("\"SzNoTerminator\"=hex(1):61,00,62,00,63,00\n"), std::string::npos);
  EXPECT_NE(text.find("\"Qword\"=hex(b):01,02,03,04,05,06,07,08\n"), std::string::npos);
  EXPECT_NE(text.find("\"Type100\"=hex(100):01,02,03\n"), std::string::npos);
  EXPECT_NE(text.find("\"EmptyBinary\"=hex:\n"), std::string::npos);
  std::istringstream lines(text);
  // size() counts UTF-8 bytes, which is at least as strict as counting columns.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(RegFormat, ReadsWindowsExportForms) {
  // Collects the liberties the reader must accept: a byte order mark, CRLF, upper- or lower-case
  // dword with fewer than eight digits, hex lists continued after a backslash, and blanks around
  // commas, around the equals sign and at the end of a line.
  const std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Test]\r\n"
      "@=\"def\"\r\n"
      "\"Path\"=\"C:\\\\Program Files\\\\\\\"x\\\"\"\r\n"
      "\"Count\"=dword:0000002A\r\n"
      "\"Short\"=DWORD:2a\r\n"
      "\"Exp\"=hex(2):25,00,41,00,25,00,\\\r\n"
      "  00,00\r\n"
      "\"Bin\"=hex:01,02,\\\r\n"
      "    03 , 0a,\\\r\n"
      "  ff\r\n"
      "\"Spaced\" = \"x\"   \r\n"
      "\r\n";
  const Hive hive = ParseOk(text);
  const Key& key = At(hive, "Software\\Test");
  EXPECT_EQ(key.FindValue("")->data, Le16(u"def"));
  EXPECT_EQ(key.FindValue("Path")->data, Le16(u"C:\\Program Files\\\"x\""));
  EXPECT_EQ(key.FindValue("Count")->data, (std::vector<uint8_t>{0x2a, 0, 0, 0}));
  EXPECT_EQ(key.FindValue("Short")->data, (std::vector<uint8_t>{0x2a, 0, 0, 0}));
  EXPECT_EQ(key.FindValue("Exp")->type, kRegExpandSz);
  // The two lines join to 25 00 41 00 25 00 00 00, which is "%A%" with its terminator.
  EXPECT_EQ(key.FindValue("Exp")->data, Le16(u"%A%"));
  EXPECT_EQ(key.FindValue("Bin")->data, (std::vector<uint8_t>{1, 2, 3, 10, 255}));
  EXPECT_EQ(key.FindValue("Spaced")->data, Le16(u"x"));
}

TEST(RegFormat, ReadsUtf16LeWithBom) {
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Caf\u00e9]\r\n"
      u"\"\u20acuro\"=\"\U0001D11E clef\"\r\n"
      u"\"N\"=dword:00000007\r\n";
  // FF FE marks UTF-16 with the low byte first; the text follows without a terminator, which would
  // otherwise become part of the file.
  std::string bytes = "\xFF\xFE";
  for (uint8_t b : Le16(text, false)) bytes.push_back(static_cast<char>(b));
  const Hive hive = ParseOk(bytes, Root::kCurrentUser);
  const Key& key = At(hive, "Software\\Caf\u00e9");
  EXPECT_EQ(key.FindValue("\u20acuro")->data, Le16(u"\U0001D11E clef"));
  // The value was written as "N"; lookup ignores case.
  EXPECT_EQ(key.FindValue("n")->data, (std::vector<uint8_t>{7, 0, 0, 0}));

  std::string unpaired = "\xFF\xFE";
  for (uint8_t b : Le16(u"Windows Registry Editor Version 5.00\r\n\r\n\xD800", false)) {
    unpaired.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(ParseFails(unpaired).line, 3);
}

TEST(RegFormat, ImportDeletesKeysAndValues) {
  // Parsing gives the starting state; the document below is then applied on top of it, with some
  // names spelled in a different case on purpose.
  Hive hive = ParseOk(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\A]\n\"keep\"=\"1\"\n\"drop\"=\"2\"\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\A\\Sub\\Deeper]\n\"x\"=\"y\"\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\B]\n");
  RegDocument doc;
  RegParseError error;
  ASSERT_TRUE(
      ParseRegText("Windows Registry Editor Version 5.00\n\n"
                   "[-HKEY_LOCAL_MACHINE\\Software\\a\\SUB]\n"
                   "[-HKEY_LOCAL_MACHINE\\Software\\Missing]\n"
                   "[HKLM\\software\\A]\n\"DROP\"=-\n\"absent\"=-\n\"new\"=dword:1\n"
                   "[HKEY_CURRENT_USER\\Software\\Elsewhere]\n\"u\"=\"v\"\n",
                   &doc, &error))
      << error.message;
  // Deleting a key or value that does not exist is no error. With false as the third argument, the
  // HKEY_CURRENT_USER section is skipped, whereas ParseHive would refuse it.
  ASSERT_TRUE(ApplyDocument(doc, &hive, false, &error));
  const Key& a = At(hive, "Software\\A");
  EXPECT_NE(a.FindValue("keep"), nullptr);
  EXPECT_EQ(a.FindValue("drop"), nullptr);
  EXPECT_NE(a.FindValue("new"), nullptr);
  // Only Sub was named for deletion, so Deeper must have gone with it.
  EXPECT_TRUE(a.subkeys.empty());
  EXPECT_NE(FindKey(hive.top, {"Software", "B"}), nullptr);
  EXPECT_EQ(FindKey(hive.top, {"Software", "Elsewhere"}), nullptr);  // the other hive's
}

TEST(RegFormat, NamesIgnoreCaseAndKeepSpelling) {
  Hive hive = ParseOk(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\MixedCase]\n\"ValueName\"=dword:1\n\"\u00c4rger\"=dword:2\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\mixedcase]\n\"VALUENAME\"=dword:3\n\"\u00e4RGER\"=dword:4\n"
      "\"\u0414\u043e\u043c\"=dword:5\n");
  ASSERT_EQ(hive.top.subkeys.size(), 1u);
  EXPECT_EQ(hive.top.subkeys.begin()->first, "Software");
  const Key& key = At(hive, "software\\MIXEDCASE");
  EXPECT_EQ(key.values.size(), 3u);
  EXPECT_EQ(key.values.find("valuename")->first, "ValueName");
  EXPECT_EQ(key.FindValue("VALUENAME")->data[0], 3);
  EXPECT_EQ(key.values.find("\u00c4RGER")->first, "\u00c4rger");
  EXPECT_EQ(key.FindValue("\u00e4rger")->data[0], 4);
  EXPECT_NE(key.FindValue("\u0434\u041e\u041c"), nullptr);
  EXPECT_EQ(key.FindValue("ValueNam"), nullptr);
  EXPECT_NE(SerializeHive(hive).find("[HKEY_LOCAL_MACHINE\\Software\\MixedCase]\n"), std::string::npos);

  // By plain byte order "Banana" would come first, since B is 0x42 and a is 0x61.
  EXPECT_LT(CompareNames("apple", "Banana"), 0);
  EXPECT_EQ(CompareNames("\u0101bc", "\u0100BC"), 0);
  // Case folding maps one character to one character, so the sharp s never equals a double S.
  EXPECT_NE(CompareNames("stra\u00dfe", "STRASSE"), 0);
}

TEST(RegFormat, CommentsTravelWithTheirLines) {
  const std::string text =
      "Windows Registry Editor Version 5.00\n\n"
      "; header of the file\n; second line\n\n"
      "; about the key\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tovarin]\n"
      "; about a\n"
      "\"a\"=dword:00000001\n"
      "\"b\"=\"x\"\n\n"
      "; the end\n";
  Hive hive = ParseOk(text);
  // The blank line decides: the block before it belongs to the file, the block directly above a
  // section belongs to that key.
  EXPECT_EQ(hive.header_comment, "; header of the file\n; second line");
  EXPECT_EQ(At(hive, "Software\\Tovarin").comment, "; about the key");
  EXPECT_EQ(At(hive, "Software\\Tovarin").FindValue("a")->comment, "; about a");
  EXPECT_EQ(hive.trailing_comment, "; the end");
  const std::string written = SerializeHive(hive);
  // The parent key Software had no section in the input but gets one in the output. The comment
  // must stay with Tovarin and not move up to the parent.
  EXPECT_NE(written.find("; header of the file\n; second line\n\n[HKEY_LOCAL_MACHINE\\Software]\n"),
            std::string::npos);
  EXPECT_NE(
      written.find(
          "; about the key\n[HKEY_LOCAL_MACHINE\\Software\\Tovarin]\n; about a\n\"a\"=dword:00000001\n"),
      std::string::npos);
  // Compared with the written text, not the input, because the input lacks the parent's section.
  EXPECT_EQ(SerializeHive(ParseOk(written)), written);
}

TEST(RegFormat, RefusesBrokenTextWithItsLine) {
  const std::string h = "Windows Registry Editor Version 5.00\n\n";
  const struct {
    std::string text;
    int line;
    std::string message;
  } cases[] = {
      {"REGEDIT4\n", 1, "REGEDIT4"},
      {"Windows Registry Editor Version 4.00\n", 1, "first line"},
      {"", 0, "empty"},
      {h + "\"a\"=\"b\"\n", 3, "before the first [key]"},
      {h + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"unterminated\n", 4, "unterminated"},
      {h + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"C:\\temp\"\n", 4, "unknown escape"},
      {h + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:123456789\n", 4, "dword"},
      {h + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:xyz\n", 4, "dword"},
      {h + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,zz\n", 4, "bad byte"},
      {h + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,,02\n", 4, "empty byte"},
      {h + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex(2:01\n", 4, "hex(N)"},
      {h + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,\\\n", 4, "past the end"},
      {h + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,\\\n\n\"b\"=\"c\"\n", 5, "continuation"},
      {h + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=text\n", 4, "unknown value data"},
      {h + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"\n", 4, "expected ="},
      {h + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\" trailing\n", 4, "after the string"},
      {h + "[HKEY_CLASSES_ROOT\\A]\n", 3, "unknown root"},
      {h + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 3, "empty key name"},
      {h + "[HKEY_LOCAL_MACHINE\\A\n", 3, "end with ]"},
      {h + "[-HKEY_LOCAL_MACHINE]\n", 3, "root key"},
      {h + "[-HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\"\n", 4, "deleted key"},
      {h + "[HKEY_CURRENT_USER\\A]\n", 3, "HKEY_CURRENT_USER in the HKEY_LOCAL_MACHINE hive"},
      {h + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"\xC3\x28\"\n", 4, "not UTF-8"},
      {h + "garbage\n", 3, "unexpected text"},
  };
  for (const auto& c : cases) {
    const RegParseError error = ParseFails(c.text);
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
  }
  RegParseError error;
  error.line = 7;
  error.message = "bad";
  // The form is path, line and message separated by colons.
  EXPECT_EQ(error.Format("/x/HKEY_LOCAL_MACHINE.reg"), "/x/HKEY_LOCAL_MACHINE.reg:7: bad");
}

TEST(RegFormat, KeyPathsAreChecked) {
  std::vector<std::string_view> names;
  EXPECT_EQ(SplitKeyPath("", &names), 0u);
  EXPECT_TRUE(names.empty());
  // One trailing backslash is tolerated, but a leading or doubled one leaves an empty name and
  // gives 1010. Names with unacceptable content or size give 87.
  EXPECT_EQ(SplitKeyPath("A\\B\\", &names), 0u);
  EXPECT_EQ(names, (std::vector<std::string_view>{"A", "B"}));
  EXPECT_EQ(SplitKeyPath("\\A", &names), 1010u);
  EXPECT_EQ(SplitKeyPath("A\\\\B", &names), 1010u);
  EXPECT_EQ(SplitKeyPath("A\nB", &names), 87u);
  // The views in names point into the path passed in, here a temporary, so they must not be read
  // after this call.
  EXPECT_EQ(SplitKeyPath(std::string(256, 'k'), &names), 87u);
  std::string deep;
  // Yields 513 names; the backslash at the end is allowed, as shown above, so it is not what
  // causes the refusal.
  for (int k = 0; k < 513; ++k) deep += "k\\";
  EXPECT_EQ(SplitKeyPath(deep, &names), 87u);
  // A line break would split the value's line in the file. Blanks and equals signs are harmless,
  // because names are written in quotes.
  EXPECT_EQ(CheckValueName("line\nbreak"), 87u);
  EXPECT_EQ(CheckValueName("fine name = ok"), 0u);
}

}  // namespace
}  // namespace platform::registry
