/*
 * Checks how folder documents are parsed into a flat folder list and how the redirection options
 * are taken from the same kind of document. Many tests build their text with the writer and read
 * it back, so they depend on both sides agreeing; the others use handwritten documents for input
 * the writer does not produce. Ids are not stored in the document: the reader makes them up as
 * depth, dash, running number, and links each folder to its parent by that id.
 */
#include "mailstore/folder_xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf.h"
#include "test_support/folder_fixtures.h"
#include "mailstore/folder_xml_writer.h"

namespace mailstore {
namespace {

using testing::FolderFields;
using testing::MakeFolder;

// A parse failure is reported together with the document but does not stop the caller, so tests
// check the list's size with ASSERT before they index into it.
MailFolderList Load(std::string_view utf8) {
  MailFolderList folders;
  EXPECT_TRUE(LoadFolderXml(vex::ToUtf16(utf8), folders)) << utf8;
  return folders;
}

// A missing key and an empty one both come out as an empty vector. A test that cares about the
// difference has to look at the key pointer itself.
std::vector<std::uint8_t> KeyBytes(const MailFolder& folder) {
  if (!folder.key) return {};
  return {folder.key->Bytes().begin(), folder.key->Bytes().end()};
}

TEST(FolderXmlReader, ReadsWhatTheWriterWrote) {
  const MailFolderList written = {
      MakeFolder({.id = u"1-1",
                  .name = u"Top of Information Store",
                  .key = {0x00, 0x01, 0x02},
                  .permission = u"NOT_VISIBLE"}),
      MakeFolder({.id = u"2-2",
                  .name = u"Contacts",
                  .folder_class = u"IPF.Contact",
                  .key = {0xFF, 0xFE},
                  .permission = u"READ",
                  .content_count = 12}),
      MakeFolder({.id = u"3-3",
                  .name = u"Suppliers",
                  .folder_class = u"IPF.Contact",
                  .key = {0x10},
                  .permission = u"READ"}),
      MakeFolder({.id = u"1-4", .name = u"Second", .has_key = false}),
  };
  std::u16string text;
  BuildXmlFrom(written, text, FolderXmlMode::kPermission, u"mailstoreFolderTree");
  MailFolderList read;
  ASSERT_TRUE(LoadFolderXml(text, read));
  ASSERT_EQ(read.size(), 4u);
  // The ids come back unchanged only because the written ones already follow the reader's
  // numbering. The class does not survive as it was: "IPF.Contact" is written as the type CONTACT,
  // and that word is what is read into folder_class. A folder without a class comes back as MAIL.
  const struct {
    std::u16string_view id, parent_id, name, permission, folder_class;
    std::vector<std::uint8_t> key;
  } expected[] = {
      {u"1-1", u"", u"Top of Information Store", u"NOT_VISIBLE", u"MAIL", {0x00, 0x01, 0x02}},
      {u"2-2", u"1-1", u"Contacts", u"READ", u"CONTACT", {0xFF, 0xFE}},
      {u"3-3", u"2-2", u"Suppliers", u"READ", u"CONTACT", {0x10}},
      {u"1-4", u"", u"Second", u"VISIBLE", u"MAIL", {}},
  };
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i]->id, expected[i].id);
    EXPECT_EQ(read[i]->parent_id, expected[i].parent_id);
    EXPECT_EQ(read[i]->name, expected[i].name);
    EXPECT_EQ(read[i]->permission, expected[i].permission);
    EXPECT_EQ(read[i]->folder_class, expected[i].folder_class);
    EXPECT_EQ(KeyBytes(*read[i]), expected[i].key);
    EXPECT_EQ(read[i]->content_count, 0);  // the count is not read back
  }
  // The permission check writes what it read: the same document comes back.
  std::u16string again;
  // The second document lacks just the content count, since the reader leaves it at 0 and the
  // writer omits a count of 0. The element removed from the expected text is 14 + 2 + 15 = 31
  // characters long.
  BuildXmlFrom(read, again, FolderXmlMode::kPermission, u"mailstoreFolderTree");
  EXPECT_EQ(vex::ToUtf8(again),
            vex::ToUtf8(text).replace(vex::ToUtf8(text).find("<contentCount>12</contentCount>"), 31, ""));
}

TEST(FolderXmlReader, SequenceNumbersRunAcrossSubtrees) {
  // Client documents may have white space and line breaks between elements.
  const MailFolderList folders = Load(
      "<?xml version=\"1.0\"?>\r\n<mailstoreFolderTree>\n"
      "  <mailstoreFolder><folderName>a</folderName>\n"
      "    <mailstoreFolder><folderName>a1</folderName>\n"
      "      <mailstoreFolder><folderName>a11</folderName></mailstoreFolder>\n"
      "    </mailstoreFolder>\n"
      "    <mailstoreFolder><folderName>a2</folderName></mailstoreFolder>\n"
      "  </mailstoreFolder>\n"
      "  <somethingElse><mailstoreFolder/></somethingElse>\n"
      "  <MAILSTOREFOLDER><folderName>b</folderName><mailstoreFolder/></MAILSTOREFOLDER>\n"
      "</mailstoreFolderTree>\n");
  // The number after the dash counts folders in document order and does not restart in a subtree:
  // a2 is the fourth folder at depth 2, hence "2-4", and its parent is "1-1" although "3-3" came
  // just before it. The folder inside somethingElse is skipped and uses up no number, so b is
  // "1-5". Element names match in any case.
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"1-1", u""}, {u"2-2", u"1-1"}, {u"3-3", u"2-2"}, {u"2-4", u"1-1"}, {u"1-5", u""}, {u"2-6", u"1-5"}};
  ASSERT_EQ(folders.size(), expected.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(folders[i]->id, expected[i].first) << i;
    EXPECT_EQ(folders[i]->parent_id, expected[i].second) << i;
  }
  EXPECT_EQ(folders[0]->name, u"a");
  EXPECT_EQ(folders[3]->name, u"a2");
  EXPECT_EQ(folders[4]->name, u"b");
}

// Without a property element a folder is VISIBLE, but once the element is there, anything other
// than one of the three known words means NOT_VISIBLE, an absent permission included. Words match
// in any case but are not trimmed, so " READ" is not READ. Only "true", in any case, sets the
// redirected flag.
TEST(FolderXmlReader, PermissionWords) {
  const struct {
    const char* property;  // content of mailstoreFolderProperty, or nullptr for none
    std::u16string_view permission;
    bool redirected;
  } cases[] = {
      {nullptr, u"VISIBLE", false},
      {"", u"NOT_VISIBLE", false},
      {"<permission>read</permission>", u"READ", false},
      {"<PERMISSION>Visible</PERMISSION>", u"VISIBLE", false},
      {"<permission>not_visible</permission>", u"NOT_VISIBLE", false},
      {"<permission>WRITE</permission>", u"NOT_VISIBLE", false},
      {"<permission> READ</permission>", u"NOT_VISIBLE", false},
      {"<permission></permission>", u"NOT_VISIBLE", false},
      {"<isRedirected>TRUE</isRedirected><contentCount>7</contentCount>", u"NOT_VISIBLE", true},
      {"<isRedirected>yes</isRedirected>", u"NOT_VISIBLE", false},
  };
  for (const auto& c : cases) {
    std::string doc = "<mailstoreFolderTree><mailstoreFolder>";
    if (c.property)
      doc += std::string("<mailstoreFolderProperty>") + c.property + "</mailstoreFolderProperty>";
    doc += "</mailstoreFolder></mailstoreFolderTree>";
    const MailFolderList folders = Load(doc);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->permission, c.permission) << doc;
    EXPECT_EQ(folders[0]->redirected, c.redirected) << doc;
    EXPECT_EQ(folders[0]->content_count, 0) << doc;
  }
}

// The root name must match as a whole, in any case; one letter more or less is refused, and so is
// a folder element used as the root. Text that is not well-formed, including a second root
// element, is refused too.
TEST(FolderXmlReader, RootElementDecidesAcceptance) {
  const struct {
    const char* doc;
    bool accepted;
  } cases[] = {
      {"<mailstoreFolderTree/>", true},
      {"<MAILSTOREFOLDERTREE><mailstoreFolder/></MAILSTOREFOLDERTREE>", true},
      {"<personalEmailFolderRedirection><mailstoreFolder/></personalEmailFolderRedirection>", true},
      {"<mailstoreFolder><mailstoreFolder/></mailstoreFolder>", false},
      {"<mailstoreFolderTrees/>", false},
      {"<mailstoreFolderTre/>", false},
      {"<mailstoreAddressBookList/>", false},
      {"", false},
      {"   ", false},
      {"<mailstoreFolderTree>", false},
      {"<mailstoreFolderTree><mailstoreFolder></mailstoreFolderTree>", false},
      {"<mailstoreFolderTree/><mailstoreFolderTree/>", false},
      {"<mailstoreFolderTree><folderName><![CDATA[x]]></mailstoreFolderTree>", false},
  };
  for (const auto& c : cases) {
    MailFolderList folders;
    EXPECT_EQ(LoadFolderXml(vex::ToUtf16(c.doc), folders), c.accepted) << c.doc;
    // Some refused documents contain a folder before the error. The list must still be empty, so a
    // caller never sees half a tree.
    if (!c.accepted) {
      EXPECT_TRUE(folders.empty()) << c.doc;
    }
  }
}

// Loading neither clears the list nor takes its entries into account: numbering starts at "1-1"
// again even though "9-9" is already there. A caller that reuses a list for a second document
// would therefore get repeated ids.
TEST(FolderXmlReader, FolderListIsAppendedTo) {
  MailFolderList folders = {MakeFolder({.id = u"9-9"})};
  ASSERT_TRUE(LoadFolderXml(u"<mailstoreFolderTree><mailstoreFolder/></mailstoreFolderTree>", folders));
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0]->id, u"9-9");
  EXPECT_EQ(folders[1]->id, u"1-1");
}

TEST(FolderXmlReader, NamesKeysAndTypes) {
  const MailFolderList folders = Load(
      "<mailstoreFolderTree>"
      "<mailstoreFolder><folderName>Plain &amp; &#x41;</folderName>"
      "<folderKey> AA\r\nE C\t</folderKey><mailstoreFolderType>Task</mailstoreFolderType></mailstoreFolder>"
      "<mailstoreFolder><folderName> <![CDATA[<b>&amp;</b>]]> </folderName>"
      "<folderKey>//4=AAAA</folderKey><mailstoreFolderAttribute>INBOX</mailstoreFolderAttribute></"
      "mailstoreFolder>"
      "<mailstoreFolder><folderName><![CDATA[]]></folderName><folderKey></folderKey></mailstoreFolder>"
      "</mailstoreFolderTree>");
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0]->name, u"Plain & A");
  // The blanks and line break inside the key are skipped, which leaves "AAEC", the bytes 00 01 02.
  EXPECT_EQ(KeyBytes(*folders[0]), (std::vector<std::uint8_t>{0x00, 0x01, 0x02}));
  EXPECT_EQ(folders[0]->folder_class, u"Task");
  // Inside a CDATA section "&amp;" is plain text, and the blanks around the section are not part
  // of the name.
  EXPECT_EQ(folders[1]->name, u"<b>&amp;</b>");
  EXPECT_EQ(KeyBytes(*folders[1]), (std::vector<std::uint8_t>{0xFF, 0xFE}));  // decoding stops at '='
  // This folder has an attribute element but no type element; the attribute is not used as the
  // class.
  EXPECT_EQ(folders[1]->folder_class, u"");
  EXPECT_EQ(folders[2]->name, u"");
  // An empty folderKey element still gives a block, of size 0, rather than a null pointer. ASSERT
  // is needed here because the next line dereferences it.
  ASSERT_NE(folders[2]->key, nullptr);
  EXPECT_EQ(folders[2]->key->Size(), 0u);
}

// The writer splits a name at each "]]>" into several CDATA sections, and the reader has to join
// them again without loss. A name ending in "]]" is the opposite case: "x]]" is followed directly
// by the closing "]]>", so only the last two brackets belong to the end mark. Blanks at the ends
// survive because they are inside the section.
TEST(FolderXmlReader, NamesRoundTripThroughWriter) {
  const std::u16string names[] = {
      u"a]]>b",
      u"]]>",
      u"]]]]>>",
      u"x]]",
      u"<![CDATA[",
      u"\u53d7\u4fe1\u30c8\u30ec\u30a4",                   // CJK
      u"Fotos \U0001F4F7\U0001F600 & Co",                  // emoji as surrogate pairs
      u"\u00dcbersicht \u20ac <tag> \"quoted\" 'single'",  // Latin-1, euro sign, markup characters
      u"  leading and trailing  ",
  };
  for (const std::u16string& name : names) {
    // The modes differ in the property element they write, which must have no effect on the name.
    // The second folder has no key, so the name is also checked next to an empty folderKey.
    for (FolderXmlMode mode : {FolderXmlMode::kPermission, FolderXmlMode::kRedirection}) {
      const MailFolderList written = {MakeFolder({.id = u"1-1", .name = name, .key = {1, 2, 3, 4}}),
                                      MakeFolder({.id = u"2-2", .name = name, .has_key = false})};
      std::u16string text;
      BuildXmlFrom(written, text, mode, u"personalEmailFolderRedirection");
      MailFolderList read;
      ASSERT_TRUE(LoadFolderXml(text, read)) << vex::ToUtf8(text);
      ASSERT_EQ(read.size(), 2u);
      EXPECT_EQ(read[0]->name, name) << vex::ToUtf8(text);
      EXPECT_EQ(read[1]->name, name) << vex::ToUtf8(text);
    }
  }
}

TEST(FolderXmlReader, UnpairedSurrogatesBecomeReplacementCharacters) {
  // Long ASCII runs around the odd units, so that both the quick and the general
  // conversion of the document meet them.
  const std::u16string ascii(37, u'a');
  const std::u16string pair = u"\U0001F600";
  // Each unpaired unit turns into one U+FFFD while proper pairs next to it stay whole. In the
  // second case a low surrogate stands directly before a pair, and a high one ends the name, where
  // the closing markup follows it.
  const struct {
    std::u16string name;
    std::u16string read;
  } cases[] = {
      {ascii + u'\xD800' + ascii, ascii + u'\xFFFD' + ascii},
      {ascii + u'\xDC00' + pair + u'\xD800', ascii + u'\xFFFD' + pair + u'\xFFFD'},
      {u'\xD800' + std::u16string(u"\u00e9") + u'\xD800' + ascii,
       u'\xFFFD' + std::u16string(u"\u00e9") + u'\xFFFD' + ascii},
      {pair + ascii + pair, pair + ascii + pair},
  };
  for (const auto& c : cases) {
    std::u16string text;
    BuildXmlFrom({MakeFolder({.id = u"1-1", .name = c.name})}, text, FolderXmlMode::kPermission,
                 u"mailstoreFolderTree");
    MailFolderList read;
    ASSERT_TRUE(LoadFolderXml(text, read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->name, c.read) << vex::ToUtf8(c.read);
  }
}

TEST(FolderXmlReader, NoEntityIsExpandedOrFetched) {
  // A DOCTYPE may declare entities; none is defined for the document, so a reference to
  // one stays literal text and nothing is read from the file system.
  const MailFolderList folders = Load(
      "<!DOCTYPE mailstoreFolderTree [<!ENTITY e SYSTEM \"file:///etc/passwd\"><!ENTITY big \"xxxxxxxx\">]>"
      "<mailstoreFolderTree><mailstoreFolder><folderName>&e;&big;</folderName></mailstoreFolder>"
      "</mailstoreFolderTree>");
  ASSERT_EQ(folders.size(), 1u);
  // The predefined &amp; and character references such as &#x41; are still decoded, as
  // NamesKeysAndTypes shows; only names declared in the DOCTYPE stay as written.
  EXPECT_EQ(folders[0]->name, u"&e;&big;");
}

// The count is read like a C number: leading blanks are skipped and reading stops at the first
// other character, so " \t 42x7" gives 42 and "none" gives 0. Values beyond 32 bits are clamped to
// the nearest limit. For the flags, anything but "true" in any case is false, "1" included.
TEST(RedirectionOptions, ReadFromRedirectionDocumentsOnly) {
  const struct {
    const char* doc;
    bool ok;
    bool from_selected;
    bool sent_items;
    std::int32_t count;
  } cases[] = {
      // Absent options leave the caller's values (true, true, 99).
      {"<personalEmailFolderRedirection/>", true, true, true, 99},
      {"<PersonalEmailFolderRedirection><isRedirectedFromSelectedFolders>TRUE</"
       "isRedirectedFromSelectedFolders>"
       "<selectedFolderTime>5</selectedFolderTime><selectedFoldersNumber> \t 42x7</selectedFoldersNumber>"
       "<isRedirectedSentItems>false</isRedirectedSentItems><mailstoreFolder/></"
       "PersonalEmailFolderRedirection>",
       true, true, false, 42},
      {"<personalEmailFolderRedirection><isRedirectedFromSelectedFolders>1</isRedirectedFromSelectedFolders>"
       "<ISREDIRECTEDSENTITEMS>True</ISREDIRECTEDSENTITEMS><selectedFoldersNumber>-3</selectedFoldersNumber>"
       "</personalEmailFolderRedirection>",
       true, false, true, -3},
      {"<personalEmailFolderRedirection><selectedFoldersNumber>none</selectedFoldersNumber>"
       "</personalEmailFolderRedirection>",
       true, true, true, 0},
      {"<personalEmailFolderRedirection><selectedFoldersNumber>99999999999</selectedFoldersNumber>"
       "</personalEmailFolderRedirection>",
       true, true, true, INT32_MAX},
      {"<personalEmailFolderRedirection><selectedFoldersNumber>-99999999999</selectedFoldersNumber>"
       "</personalEmailFolderRedirection>",
       true, true, true, INT32_MIN},
      // Options nested in a folder are not options of the document.
      {"<personalEmailFolderRedirection><mailstoreFolder><selectedFoldersNumber>5</selectedFoldersNumber>"
       "</mailstoreFolder></personalEmailFolderRedirection>",
       true, true, true, 99},
      {"<mailstoreFolderTree><selectedFoldersNumber>5</selectedFoldersNumber></mailstoreFolderTree>", false,
       true, true, 99},
      {"<personalEmailFolderRedirection><selectedFoldersNumber>5</selectedFoldersNumber>", false, true, true,
       99},
  };
  for (const auto& c : cases) {
    // The values are set anew for each case, so that an option the document lacks shows up as
    // true, true, 99. A refused document must leave them alone as well: the last case has a count
    // of 5 before its missing end tag, and 99 remains.
    bool from_selected = true;
    bool sent_items = true;
    std::int32_t count = 99;
    EXPECT_EQ(ReadRedirectionOptions(vex::ToUtf16(c.doc), from_selected, sent_items, count), c.ok) << c.doc;
    EXPECT_EQ(from_selected, c.from_selected) << c.doc;
    EXPECT_EQ(sent_items, c.sent_items) << c.doc;
    EXPECT_EQ(count, c.count) << c.doc;
  }
}

TEST(RedirectionOptions, WrittenOptionsReadBack) {
  const MailFolderList written = {MakeFolder({.id = u"1-1", .name = u"Inbox", .redirected = true})};
  std::u16string text;
  BuildXmlFrom(written, text, FolderXmlMode::kRedirection, u"personalEmailFolderRedirection");
  // Mind the order of the two flags: the writer takes sent items first and selected folders
  // second, while ReadRedirectionOptions takes them the other way round. Different values are
  // passed here so that a mix-up would show.
  AddRedirectionOptions(text, 7, true, false, 1286000000, -1);
  // Each variable starts with a value other than the expected one, so a read that changed nothing
  // would fail.
  bool from_selected = true;
  bool sent_items = false;
  std::int32_t count = 0;
  ASSERT_TRUE(ReadRedirectionOptions(text, from_selected, sent_items, count));
  EXPECT_FALSE(from_selected);
  EXPECT_TRUE(sent_items);
  EXPECT_EQ(count, 7);
  MailFolderList read;
  // The options and the folders share one document; loading the folders passes over the option
  // elements beside them.
  ASSERT_TRUE(LoadFolderXml(text, read));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0]->redirected);
}

}  // namespace
}  // namespace mailstore
