#include "common/code_page.h"

#include <gtest/gtest.h>

#include "common/vex_string.h"

namespace {

struct TableCase {
  std::u16string wide;
  std::string narrow;
};

TEST(CodePage, TableModeWideToNarrow) {
  const TableCase cases[] = {
      {u"M\u00FCller", "M\xFCller"},  // u-umlaut keeps its Latin-1 byte
      {u"\u20AC", "\x80"},            // euro sign through the 1252 table
      {u"\u0101", "?"},               // a with macron has no byte
      {u"\u0153\u0178", "\x9C\x9F"},
      {u"\u0081", "\x81"},  // below 256: the byte of the same value
  };
  for (const auto& c : cases) {
    auto narrow = vex::ToNarrow(c.wide, vex::CodePageMode::Table);
    ASSERT_TRUE(narrow);
    EXPECT_EQ(*narrow, c.narrow);
    EXPECT_EQ(vex::WToNString(c.wide), c.narrow);
  }
}

TEST(CodePage, TableModeNarrowToWide) {
  auto wide = vex::ToWide("\x81\x9C\x80\xFC" "a", vex::CodePageMode::Table);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, u"\uFFFD\u0153\u20AC\u00FC" u"a");
}

TEST(CodePage, SystemModeFollowsLocaleCodeSet) {
  const unsigned locale_code_page = vex::GetACP();
  {
    vex::testing::ScopedACPOverride utf8(vex::kCodePageUtf8, "UTF-8");
    EXPECT_EQ(vex::DefaultNarrowMode(), vex::CodePageMode::System);
    EXPECT_EQ(*vex::ToNarrow(u"M\u00FCller \u20AC", vex::CodePageMode::System), "M\xC3\xBCller \xE2\x82\xAC");
    EXPECT_EQ(*vex::ToWide("\xF0\x9F\x98\x80", vex::CodePageMode::System), u"\U0001F600");
    // Ill-formed input is replaced, as the system conversion without flags does.
    EXPECT_EQ(*vex::ToWide("a\xC3(", vex::CodePageMode::System), u"a\uFFFD(");

    vex::testing::ScopedACPOverride latin(vex::kCodePageWindows1252, "ISO-8859-1");
    EXPECT_EQ(vex::DefaultNarrowMode(), vex::CodePageMode::Table);
    EXPECT_EQ(*vex::ToNarrow(u"M\u00FCller\u0101", vex::CodePageMode::System), "M\xFCller?");
    EXPECT_EQ(*vex::ToWide("M\xFCller", vex::CodePageMode::System), u"M\u00FCller");
  }
  // Each guard put back what was there before it.
  EXPECT_EQ(vex::GetACP(), locale_code_page);
}

}  // namespace
