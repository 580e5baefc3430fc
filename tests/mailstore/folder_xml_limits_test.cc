// Documents a hostile client can send: very deep nesting and very large documents.
#include <gtest/gtest.h>

#include <string>

#include "mailstore/folder_xml_reader.h"
#include "mailstore/folder_xml_writer.h"

namespace mailstore {
namespace {

TEST(FolderXmlLimits, DeeplyNestedFoldersAreReadWithoutRecursion) {
  constexpr std::size_t kDepth = 100000;
  std::u16string text = u"<personalEmailFolderRedirection>";
  for (std::size_t i = 0; i < kDepth; ++i) text += u"<mailstoreFolder><folderName>n</folderName>";
  for (std::size_t i = 0; i < kDepth; ++i) text += u"</mailstoreFolder>";
  text += u"</personalEmailFolderRedirection>";

  MailFolderList folders;
  ASSERT_TRUE(LoadFolderXml(text, folders));
  ASSERT_EQ(folders.size(), kDepth);
  EXPECT_EQ(folders.back()->id, u"100000-100000");
  EXPECT_EQ(folders.back()->parent_id, u"99999-99999");

  bool from_selected = false, sent_items = false;
  std::int32_t count = 0;
  EXPECT_TRUE(ReadRedirectionOptions(text, from_selected, sent_items, count));

  // Writing the tree back nests it the same way.
  std::u16string written;
  BuildXmlFrom(folders, written, FolderXmlMode::kRedirection, u"personalEmailFolderRedirection");
  MailFolderList again;
  ASSERT_TRUE(LoadFolderXml(written, again));
  ASSERT_EQ(again.size(), kDepth);
  EXPECT_EQ(again.back()->id, u"100000-100000");
}

TEST(FolderXmlLimits, FiftyMegabyteDocument) {
  // A flat run of folders, each with a long name, about 50 MB of UTF-16 text in all.
  const std::u16string name(1000, u'\u00e9');
  std::u16string folder = u"<mailstoreFolder><folderName><![CDATA[" + name +
                          u"]]></folderName><folderKey>AAECAwQFBgcICQ==</folderKey><mailstoreFolderProperty>"
                          u"<permission>READ</permission></mailstoreFolderProperty></mailstoreFolder>";
  const std::size_t count = 50u * 1024 * 1024 / (folder.size() * 2) + 1;
  std::u16string text = u"<mailstoreFolderTree>";
  text.reserve(count * folder.size() + 64);
  for (std::size_t i = 0; i < count; ++i) text += folder;
  text += u"</mailstoreFolderTree>";
  ASSERT_GE(text.size() * 2, 50u * 1024 * 1024);

  MailFolderList folders;
  ASSERT_TRUE(LoadFolderXml(text, folders));
  ASSERT_EQ(folders.size(), count);
  EXPECT_EQ(folders.back()->name, name);
  EXPECT_EQ(folders.back()->permission, u"READ");
  EXPECT_EQ(folders.back()->key->Size(), 10u);

  // The same document cut short is not well-formed.
  text.resize(text.size() - 10);
  MailFolderList partial;
  EXPECT_FALSE(LoadFolderXml(text, partial));
}

}  // namespace
}  // namespace mailstore
