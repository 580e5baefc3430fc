/*
 * Checks the exact text made from a flat folder list, and the words that classify a folder.
 * BuildXmlFrom turns the depth in each id into nested elements, and its mode decides whether the
 * property holds a permission or the redirected flag. AddRedirectionOptions then works on the
 * finished text, so it has to be called after BuildXmlFrom. ClassifyFolder supplies the type and
 * attribute words. Results are compared as whole UTF-8 strings or by searching for a part, which
 * makes element order and spacing part of what is checked.
 */
#include "mailstore/folder_xml_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "common/utf.h"
#include "test_support/folder_fixtures.h"
#include "mailstore/folder_kind.h"

namespace mailstore {
namespace {

using testing::FolderFields;
using testing::MakeFolder;

// Starts from an empty string because BuildXmlFrom appends, so the result is just the document.
// UTF-8 lets the expected text be an ordinary literal and keeps failure messages readable.
std::string Build(const MailFolderList& folders, FolderXmlMode mode,
                  std::u16string_view root = u"mailstoreFolderTree") {
  std::u16string text;
  EXPECT_TRUE(BuildXmlFrom(folders, text, mode, root));
  return vex::ToUtf8(text);
}

// Each folder is one level deeper than the one before, so no folder is closed until the end, where
// three end tags come in a row. The bytes FF FE encode as "//4=" and the single byte 10 as "EA==".
// Only Contacts has a content count, because the other two are at 0.
TEST(FolderXmlWriter, PermissionTreeOfThreeFolders) {
  const MailFolderList folders = {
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
  };
  EXPECT_EQ(Build(folders, FolderXmlMode::kPermission),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mailstoreFolderTree>"
            "<mailstoreFolder><folderName><![CDATA[Top of Information Store]]></folderName>"
            "<folderKey>AAEC</folderKey><mailstoreFolderProperty><permission>NOT_VISIBLE</permission>"
            "</mailstoreFolderProperty><mailstoreFolderAttribute>OTHER</mailstoreFolderAttribute>"
            "<mailstoreFolderType>MAIL</mailstoreFolderType>"
            "<mailstoreFolder><folderName><![CDATA[Contacts]]></folderName><folderKey>//4=</folderKey>"
            "<mailstoreFolderProperty><permission>READ</permission><contentCount>12</contentCount>"
            "</mailstoreFolderProperty><mailstoreFolderAttribute>OTHER</mailstoreFolderAttribute>"
            "<mailstoreFolderType>CONTACT</mailstoreFolderType>"
            "<mailstoreFolder><folderName><![CDATA[Suppliers]]></folderName><folderKey>EA==</folderKey>"
            "<mailstoreFolderProperty><permission>READ</permission></mailstoreFolderProperty>"
            "<mailstoreFolderAttribute>OTHER</mailstoreFolderAttribute>"
            "<mailstoreFolderType>CONTACT</mailstoreFolderType>"
            "</mailstoreFolder></mailstoreFolder></mailstoreFolder></mailstoreFolderTree>");
}

TEST(FolderXmlWriter, RedirectionDocumentWithOptions) {
  const MailFolderList folders = {
      MakeFolder({.id = u"1-1", .name = u"Mailbox - Sales Desk", .has_key = false}),
      MakeFolder({.id = u"2-2", .name = u"Inbox", .has_key = false, .redirected = true, .content_count = 5}),
  };
  std::u16string text;
  ASSERT_TRUE(BuildXmlFrom(folders, text, FolderXmlMode::kRedirection, u"personalEmailFolderRedirection"));
  // The options go directly after the root's start tag, ahead of folders that were written
  // earlier. The first time becomes selectedFolderTime and the second
  // redirectedSentActivationTime, where 0 is written out rather than left out.
  ASSERT_TRUE(AddRedirectionOptions(text, 3, true, true, 1286000000, 0));
  EXPECT_EQ(
      vex::ToUtf8(text),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><personalEmailFolderRedirection>"
      "<isRedirectedFromSelectedFolders>true</isRedirectedFromSelectedFolders>"
      "<selectedFolderTime>1286000000</selectedFolderTime><selectedFoldersNumber>3</selectedFoldersNumber>"
      "<isRedirectedSentItems>true</isRedirectedSentItems>"
      "<redirectedSentActivationTime>0</redirectedSentActivationTime>"
      "<mailstoreFolder><folderName><![CDATA[Mailbox - Sales Desk]]></folderName><folderKey></folderKey>"
      "<mailstoreFolderProperty><isRedirected>false</isRedirected></mailstoreFolderProperty>"
      "<mailstoreFolderAttribute>OTHER</mailstoreFolderAttribute><mailstoreFolderType>MAIL</"
      "mailstoreFolderType>"
      "<mailstoreFolder><folderName><![CDATA[Inbox]]></folderName><folderKey></folderKey>"
      "<mailstoreFolderProperty><isRedirected>true</isRedirected><contentCount>5</contentCount>"
      "</mailstoreFolderProperty><mailstoreFolderAttribute>OTHER</mailstoreFolderAttribute>"
      "<mailstoreFolderType>MAIL</mailstoreFolderType>"
      "</mailstoreFolder></mailstoreFolder></personalEmailFolderRedirection>");
}

// The root keeps separate start and end tags even with nothing between them.
TEST(FolderXmlWriter, EmptyListGivesDeclarationAndRootOnly) {
  EXPECT_EQ(Build({}, FolderXmlMode::kPermission),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mailstoreFolderTree></mailstoreFolderTree>");
}

// Text already in the string stays in front of the declaration, so a caller that wants a document
// alone must pass an empty string. The root name is taken as given.
TEST(FolderXmlWriter, TextIsAppendedNotReplaced) {
  std::u16string text = u"kept";
  BuildXmlFrom({}, text, FolderXmlMode::kPermission, u"r");
  EXPECT_EQ(vex::ToUtf8(text), "kept<?xml version=\"1.0\" encoding=\"UTF-8\"?><r></r>");
}

TEST(FolderXmlWriter, EndTagsFollowDepths) {
  // Depths 1, 2, 2, 1: one end tag before the second depth-2 folder, two before the
  // second top-level folder, one before the root's end tag.
  const MailFolderList folders = {
      MakeFolder({.id = u"1-1", .name = u"a", .has_key = false}),
      MakeFolder({.id = u"2-2", .name = u"b", .has_key = false}),
      MakeFolder({.id = u"2-3", .name = u"c", .has_key = false}),
      MakeFolder({.id = u"1-4", .name = u"d", .has_key = false}),
  };
  // No permission is set on these folders, so they carry the fixture's default, VISIBLE.
  const std::u16string property = u"<permission>VISIBLE</permission>";
  std::u16string expected = testing::kDeclaration + u"<t>";
  // FolderStart gives everything up to but not including the folder's end tag. The end tags are
  // added by hand, which makes the nesting under test visible line by line.
  expected += testing::FolderStart(u"a", u"", property);
  expected += testing::FolderStart(u"b", u"", property);
  expected += testing::kFolderEnd;
  expected += testing::FolderStart(u"c", u"", property);
  expected += testing::kFolderEnd;
  expected += testing::kFolderEnd;
  expected += testing::FolderStart(u"d", u"", property);
  expected += testing::kFolderEnd;
  expected += u"</t>";
  EXPECT_EQ(Build(folders, FolderXmlMode::kPermission, u"t"), vex::ToUtf8(expected));
}

TEST(FolderXmlWriter, ContentCountOnlyAboveZeroAndMissingKeyIsEmpty) {
  // Zero and negative counts leave the element out altogether; they are not written as 0.
  for (std::int32_t count : {0, -1, INT32_MIN}) {
    const MailFolderList folders = {
        MakeFolder({.id = u"1-1", .name = u"n", .has_key = false, .content_count = count})};
    std::u16string expected = testing::kDeclaration + u"<t>" +
                              testing::FolderStart(u"n", u"", u"<isRedirected>false</isRedirected>") +
                              u"</mailstoreFolder></t>";
    EXPECT_EQ(Build(folders, FolderXmlMode::kRedirection, u"t"), vex::ToUtf8(expected)) << count;
  }
  // An empty key gives the same empty folderKey element as no key at all, so the document does not
  // tell the two apart. The largest 32-bit count is written in full.
  const MailFolderList big = {
      MakeFolder({.id = u"1-1", .name = u"n", .key = {}, .content_count = INT32_MAX})};
  EXPECT_NE(Build(big, FolderXmlMode::kRedirection)
                .find("<folderKey></folderKey><mailstoreFolderProperty>"
                      "<isRedirected>false</isRedirected>"
                      "<contentCount>2147483647</contentCount>"),
            std::string::npos);
}

// A CDATA section cannot contain its own end mark, so the writer ends the section after "]]" and
// starts a new one with ">". The name here has the mark twice, once in the middle and once at its
// very end, which gives three sections: "a]]", ">b]]" and ">".
TEST(FolderXmlWriter, NameWithCdataEndIsSplitOverSections) {
  const MailFolderList folders = {MakeFolder({.id = u"1-1", .name = u"a]]>b]]>", .has_key = false})};
  EXPECT_NE(Build(folders, FolderXmlMode::kPermission)
                .find("<folderName><![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]></folderName>"),
            std::string::npos);
}

// Without a folder to go in front of, the options must still land between the root's tags and not
// after them. The numbers are written as they are, with no range check: a count of -2 and both
// 64-bit limits appear digit for digit.
TEST(FolderXmlWriter, OptionsGoInsideRootWhenThereAreNoFolders) {
  std::u16string text;
  BuildXmlFrom({}, text, FolderXmlMode::kRedirection, u"personalEmailFolderRedirection");
  AddRedirectionOptions(text, -2, false, false, INT64_MIN, INT64_MAX);
  EXPECT_EQ(
      vex::ToUtf8(text),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><personalEmailFolderRedirection>"
      "<isRedirectedFromSelectedFolders>false</isRedirectedFromSelectedFolders>"
      "<selectedFolderTime>-9223372036854775808</selectedFolderTime>"
      "<selectedFoldersNumber>-2</selectedFoldersNumber><isRedirectedSentItems>false</isRedirectedSentItems>"
      "<redirectedSentActivationTime>9223372036854775807</redirectedSentActivationTime>"
      "</personalEmailFolderRedirection>");
}

// The type comes from the last piece of the class after splitting at dots, trimmed and compared in
// any case: " \tnote\t " is the last piece with content in its row, so the result is MEMO. Unknown
// or missing pieces give MAIL. The name matters only for the attribute, and only when the last
// piece is "Mail": an Inbox with an empty class or with IPF.Note stays OTHER, and "Sent Items"
// with a blank does not match "SentItems".
TEST(FolderKind, TypeAndAttributeFromClassAndName) {
  struct Case {
    std::u16string_view folder_class;
    std::u16string_view name;
    std::u16string_view type;
    std::u16string_view attribute;
  };
  const Case cases[] = {
      {u"", u"Inbox", u"MAIL", u"OTHER"},
      {u"IPF.Note", u"Inbox", u"MEMO", u"OTHER"},
      {u"IPF.Contact", u"x", u"CONTACT", u"OTHER"},
      {u"ipf.CONTACT", u"x", u"CONTACT", u"OTHER"},
      {u"IPF.Task", u"x", u"TASK", u"OTHER"},
      {u"IPF.StickyNote", u"x", u"MEMO", u"OTHER"},
      {u"IPF.Appointment", u"x", u"MAIL", u"OTHER"},
      {u"IPF.Mail", u"INBOX", u"MAIL", u"INBOX"},
      {u"IPF.Mail", u"SentItems", u"MAIL", u"SENTITEMS"},
      {u"IPF.Mail", u"Sent Items", u"MAIL", u"OTHER"},
      {u"Mail", u"inbox", u"MAIL", u"INBOX"},
      {u"IPF. \tnote\t .. . ", u"x", u"MEMO", u"OTHER"},  // blank and empty pieces dropped
      {u"contact.IPF", u"x", u"MAIL", u"OTHER"},          // only the last piece counts
      {u" . . ", u"x", u"MAIL", u"OTHER"},
      {u"MEMO", u"x", u"MAIL", u"OTHER"},  // a type read from a document is written back as MAIL
      {u"CONTACT", u"x", u"CONTACT", u"OTHER"},
  };
  for (const Case& c : cases) {
    const FolderKind kind = ClassifyFolder(c.folder_class, c.name);
    EXPECT_EQ(kind.type, c.type) << vex::ToUtf8(c.folder_class);
    EXPECT_EQ(kind.attribute, c.attribute) << vex::ToUtf8(c.folder_class) << " " << vex::ToUtf8(c.name);
  }
}

}  // namespace
}  // namespace mailstore
