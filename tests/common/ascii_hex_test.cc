/*
 * Checks case folding that touches only A-Z and a-z, in narrow and UTF-16 text, and the conversion
 * between bytes and hex digits. The comparison, prefix, search and map-order helpers are held to
 * the same folding rule, so text that differs in an accented letter's case stays different. The
 * hex tests go from bytes to text and back, then through malformed input.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "common/hex.h"

namespace {

// The signs next to the letter ranges (@ and [ around A-Z, ` and { around a-z) are in the samples
// because a range one too wide would shift them by 0x20.
TEST(Ascii, OnlyTheLatinLettersFold) {
  EXPECT_EQ(vex::AsciiLower("MiXeD [@Z`] \xC3\x84"), "mixed [@z`] \xC3\x84");
  EXPECT_EQ(vex::AsciiUpper("mixed {az} \xC3\xA4"), "MIXED {AZ} \xC3\xA4");
  EXPECT_EQ(vex::AsciiLower(u"Stra\u00DFe \u00C4 \u0410 Z"), u"stra\u00DFe \u00C4 \u0410 z");
  EXPECT_EQ(vex::AsciiUpper(u"\u00E4 a"), u"\u00E4 A");
  // Bytes of the upper half never fold, whatever the locale says.
  for (int c = 0x80; c < 0x100; ++c) EXPECT_EQ(vex::AsciiLower(static_cast<char>(c)), static_cast<char>(c));
}

// The order is that of the lower-cased text. In "a_" against "AB" the underscore (0x5F) comes
// before b (0x62); folding to upper case would put B (0x42) first and turn the sign. A text that
// is a prefix of the other comes first.
TEST(Ascii, ComparisonIgnoresAsciiCaseOnly) {
  struct Case {
    std::u16string a, b;
    int order;
  } cases[] = {
      {u"Provider", u"pROVIDER", 0},      {u"", u"", 0},      {u"abc", u"ABD", -1}, {u"ab", u"AB ", -1},
      {u"\u00C4rger", u"\u00E4rger", -1}, {u"a_", u"AB", -1}, {u"Z", u"a", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vex::CompareIgnoreAsciiCase(c.a, c.b), c.order);
    // Swapping the arguments must flip the sign, which a sorted container relies on.
    EXPECT_EQ(vex::CompareIgnoreAsciiCase(c.b, c.a), -c.order);
    EXPECT_EQ(vex::EqualsIgnoreAsciiCase(c.a, c.b), c.order == 0);
  }
  EXPECT_TRUE(vex::EqualsIgnoreAsciiCase("\\PIPE\\x", "\\pipe\\X"));
  EXPECT_FALSE(vex::EqualsIgnoreAsciiCase("\xC3\x84", "\xC3\xA4"));
  EXPECT_TRUE(vex::StartsWithIgnoreAsciiCase("DWORD:1", "dword:"));
  EXPECT_FALSE(vex::StartsWithIgnoreAsciiCase("dw", "dword:"));
  EXPECT_EQ(vex::FindIgnoreAsciiCase(u"uid=a;PWD=b;pwd=c", u"pwd="), 6u);
  // Starting at 7 skips the match at 6. The answer still counts from the start of the text, not
  // from the offset.
  EXPECT_EQ(vex::FindIgnoreAsciiCase(u"uid=a;PWD=b;pwd=c", u"pwd=", 7), 12u);
  EXPECT_EQ(vex::FindIgnoreAsciiCase(u"pw", u"pwd="), std::u16string_view::npos);

  std::map<std::string, int, vex::LessIgnoreAsciiCase> names{{"Alpha", 1}, {"beta", 2}};
  EXPECT_EQ(names.count("ALPHA"), 1u);
  // Looks up by string_view without building a std::string, which works only while the comparator
  // is transparent.
  EXPECT_EQ(names.find(std::string_view("Beta"))->second, 2);
  EXPECT_EQ(names.count("gamma"), 0u);
}

TEST(Hex, EncodesAndDecodesBothCases) {
  const std::vector<std::uint8_t> bytes{0x00, 0x1F, 0xA0, 0xFF};
  EXPECT_EQ(vex::HexEncode(bytes), "001FA0FF");
  EXPECT_EQ(vex::HexEncode(bytes, vex::HexCase::kLower), "001fa0ff");
  EXPECT_EQ(vex::HexEncode({}), "");
  std::u16string wide = u"0x";
  // Appends behind what the string already holds, here the prefix.
  vex::AppendHex(bytes, wide);
  EXPECT_EQ(wide, u"0x001FA0FF");

  std::vector<std::uint8_t> out;
  EXPECT_TRUE(vex::HexDecode("001fA0Ff", out));
  EXPECT_EQ(out, bytes);
  // Empty input is valid, and the four bytes of the previous decode must be gone afterwards.
  EXPECT_TRUE(vex::HexDecode("", out));
  EXPECT_TRUE(out.empty());
  // An odd count, a wrong digit in either place, a leading space and a prefix are all refused:
  // nothing is skipped or trimmed.
  for (const char* bad : {"0", "0g", "g0", " 00", "0x00"}) EXPECT_FALSE(vex::HexDecode(bad, out)) << bad;
  EXPECT_EQ(vex::HexDigitValue(u'b'), 11);
  EXPECT_EQ(vex::HexDigitValue('G'), -1);
}

}  // namespace
