/*
 * Checks the base64 coding of folder keys in both directions. AppendFolderKey's output is checked
 * by its length and last characters and then decoded back to the starting bytes. DecodeFolderKey,
 * in its UTF-16 and UTF-8 forms, must give the same bytes as vex::Base64Decode for well-formed and
 * odd texts alike.
 */
#include "mailstore/folder_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "common/utf.h"

namespace mailstore {
namespace {

std::vector<std::uint8_t> Bytes(const DataBlock& block) {
  return {block.Bytes().begin(), block.Bytes().end()};
}

TEST(FolderKey, EncodesWithoutLineBreaks) {
  // 100 bytes make 34 groups of three, the last one short, so the text grows by 34 * 4 = 136
  // characters.
  std::vector<std::uint8_t> key(100);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7);
  const DataBlock block(key);
  std::u16string text = u"x";
  AppendFolderKey(&block, text);
  EXPECT_EQ(text.size(), 1u + 136u);
  EXPECT_EQ(text.find(u'\r'), std::u16string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), u"tQ==");  // the last byte, 0xB5, padded
  // A null block and an empty one both append nothing, so the length stays at 1 + 136.
  AppendFolderKey(nullptr, text);
  const DataBlock empty;
  AppendFolderKey(&empty, text);
  EXPECT_EQ(text.size(), 137u);
  EXPECT_EQ(Bytes(*DecodeFolderKey(text.substr(1))), key);
}

TEST(FolderKey, DecodesAsTheGeneralDecoderDoes) {
  // Blanks and line breaks anywhere, including inside a group of four; decoding stops at
  // "=" and at any other character outside the alphabet, non-ASCII ones included.
  const std::u16string texts[] = {
      u"",
      u"AAEC",
      u"//4=",
      u"EA==",
      u"EA",
      u"E",
      u" A\tA\r\nE C ",
      u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g",
      u"AAEC=AAEC",
      u"AAEC-AAEC",
      u"AAE\u00e9AAEC",
      u"AAEC\uff21AAEC",
      u"AA\xd800"
      u"EC",
      u"AAE\x80",
      std::u16string(u"A\0AEC", 5),
      u"abc+/xyz09AB\nCD\tEF GH",
  };
  for (const std::u16string& text : texts) {
    std::vector<std::uint8_t> expected;
    // Only the decoded bytes are compared, so a text that stops early still has to yield what came
    // before the stop.
    vex::Base64Decode(text, expected);
    EXPECT_EQ(Bytes(*DecodeFolderKey(text)), expected);
    std::string narrow;
    vex::Utf16ToUtf8Replacing(text, narrow);
    std::vector<std::uint8_t> expected_narrow;
    vex::Base64Decode(narrow, expected_narrow);
    EXPECT_EQ(Bytes(*DecodeFolderKey(std::string_view(narrow))), expected_narrow);
    EXPECT_EQ(DecodeFolderKey(text)->Tag(), 0u);
  }
}

}  // namespace
}  // namespace mailstore
