/*
 * Checks the string class through its public calls: text access, narrow copies, assignment,
 * trimming, formatting and comparison. The tests build their own strings and check the wide or
 * narrow text after a change. The last one also sends freed buffers through a hook into a shared
 * list, which it has to clear before the hook goes in.
 */
#include "common/vex_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/secure_memory.h"

namespace {

using vex::VexString;

TEST(VexString, EmptyStringHasNoText) {
  VexString s;
  EXPECT_EQ(s.GetWide(), nullptr);
  EXPECT_EQ(s.GetNarrow(), nullptr);
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_EQ(*s.At(0), 0);
}

TEST(VexString, AtOutsideTextGivesEmptyCharacterNotTerminator) {
  VexString s(u"abc");
  EXPECT_EQ(*s.At(2), u'c');
  EXPECT_EQ(*s.At(3), 0);
  // The terminator reads as 0 too, so only the address shows that At returned a separate empty
  // character.
  EXPECT_NE(s.At(3), s.GetWide() + 3);
  EXPECT_EQ(*s.At(-1), 0);
}

TEST(VexString, NarrowCachesFollowChanges) {
  VexString s(u"M\u00FCller");
  EXPECT_STREQ(s.GetNarrow(vex::CodePageMode::Table), "M\xFCller");
  EXPECT_EQ(s.GetNarrowLength(vex::CodePageMode::Table), 6);
  // The narrow text was already fetched above, so a cache not renewed by Append would show up
  // here.
  s.Append(u" \u20AC");
  EXPECT_STREQ(s.GetNarrow(vex::CodePageMode::Table), "M\xFCller \x80");
  VexString copy(s);
  s.Assign(u"x");
  EXPECT_STREQ(copy.GetNarrow(vex::CodePageMode::Table), "M\xFCller \x80");
  EXPECT_STREQ(s.GetNarrow(vex::CodePageMode::Table), "x");
}

TEST(VexString, AssignForms) {
  VexString s;
  s.AssignNarrowCount("abcdef", 3, vex::CodePageMode::Table);
  EXPECT_EQ(s.View(), u"abc");
  const char16_t raw[] = u"xyz";
  s.AssignRaw(raw, 2);
  EXPECT_EQ(s.View(), u"xy");
  VexString empty;
  empty.Append(u"first");
  EXPECT_EQ(empty.View(), u"first");
}

TEST(VexString, Trim) {
  // Bit 1 strips the front and bit 2 the back, so 3 strips both and 0 neither.
  struct Case {
    int flags;
    const char16_t* expected;
  } cases[] = {{3, u"a b"}, {1, u"a b  "}, {2, u"  a b"}, {0, u"  a b  "}};
  for (const auto& c : cases) {
    VexString s(u"  a b  ");
    s.Trim(c.flags);
    EXPECT_EQ(s.View(), c.expected) << c.flags;
  }
  VexString blank(u" \t\r\n\u3000");
  blank.Trim(3);
  EXPECT_EQ(blank.GetLength(), 0);
}

TEST(VexString, FormatIsCutAtTheLimit) {
  VexString s;
  std::u16string long_text(3000, u'x');
  s.Format(u"%s!", long_text.c_str());
  EXPECT_EQ(s.GetLength(), VexString::kFormatLimit - 1);
  // Format takes wide text for %s and narrow for %S; FormatNarrow below has them the other way
  // round.
  s.Format(u"%d-%s-%S", 42, u"w", "n");
  EXPECT_EQ(s.View(), u"42-w-n");
  s.AppendFormat(u"/%04x", 255);
  EXPECT_EQ(s.View(), u"42-w-n/00ff");
  s.FormatNarrow("%s=%S", "k", u"v");
  EXPECT_EQ(s.View(), u"k=v");
}

TEST(VexString, CompareWithNarrow) {
  VexString s(u"abc");
  EXPECT_EQ(s.Compare("abc"), 0);
  EXPECT_TRUE(s.Equals("abc"));
  EXPECT_LT(s.Compare("abd"), 0);
  EXPECT_GT(s.Compare("ab"), 0);
  // Null compares like an empty string: less than "abc" and equal to an empty VexString.
  EXPECT_GT(s.Compare(nullptr), 0);
  EXPECT_LT(VexString().Compare("a"), 0);
  EXPECT_EQ(VexString().Compare(nullptr), 0);
}

// Every buffer the string frees must hold only zeros by then.
std::vector<std::vector<unsigned char>> g_freed;
// Copies the bytes at once, because the memory is gone after the call.
void Record(const void* data, std::size_t size) {
  auto* p = static_cast<const unsigned char*>(data);
  g_freed.emplace_back(p, p + size);
}

TEST(VexString, EveryFreedBufferIsWiped) {
  g_freed.clear();
  {
    // Declared before the strings, so it is destroyed after them and still sees the buffers their
    // destructors free.
    vex::testing::ScopedSecureFreeHook hook(Record);
    VexString s(u"secret password");
    s.GetNarrow(vex::CodePageMode::Table);
    s.GetNarrow(vex::CodePageMode::System);
    s.Append(u" more");
    s.Format(u"%s and %S", u"wide secret", "narrow secret");
    s.FormatNarrow("%s", "narrow again");
    s.Trim(3);
    VexString from_narrow("pass\xC3\xA9", vex::CodePageMode::System);
    from_narrow.GetNarrow();
  }
  // Without a minimum count the loop below would pass on an empty list.
  ASSERT_GE(g_freed.size(), 6u);
  for (const auto& buffer : g_freed) {
    for (unsigned char b : buffer) ASSERT_EQ(b, 0);
  }
}

}  // namespace
