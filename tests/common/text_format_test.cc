/*
 * Pins down vex::FormatTo for narrow and wide output. Portable formats are compared with snprintf,
 * in both text and returned length; Windows prefixes, text of the other width, null strings,
 * truncation, unknown conversions and %n have fixed expected results.
 */
#include "common/text_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

// The narrow formatter must give exactly what snprintf gives for portable formats.
template <typename... Args>
void ExpectLikeSnprintf(const char* format, Args... args) {
  char expected[512];
  char actual[512];
  int n = std::snprintf(expected, sizeof(expected), format, args...);
  std::size_t m = vex::FormatTo(actual, sizeof(actual), format, args...);
  EXPECT_EQ(static_cast<std::size_t>(n), m) << format;
  EXPECT_STREQ(actual, expected) << format;
}

TEST(TextFormat, MatchesSnprintf) {
  ExpectLikeSnprintf("%d %i %u", -42, INT_MIN, 4000000000u);
  ExpectLikeSnprintf("[%5d][%-5d][%05d][%+d][% d][%.3d][%.0d]", 42, 42, -42, 7, 7, 5, 0);
  ExpectLikeSnprintf("[%x][%X][%#x][%#o][%08X][%#.0o][%o]", 255u, 255u, 255u, 8u, 0xBEEFu, 0u, 0u);
  // The h prefixes cut the value to the shorter type: 70000 - 65536 = 4464 for %hd and %hu, 300 -
  // 256 = 44 for %hhd.
  ExpectLikeSnprintf("[%hd][%hu][%ld][%lld][%hhd]", 70000, 70000, -5L, LLONG_MIN, 300);
  ExpectLikeSnprintf("[%f][%.2f][%10.3e][%g][%-8.2f|][%G]", 3.25, 2.005, 12345.678, 0.0001, -1.5, 1e20);
  ExpectLikeSnprintf("[%s][%10s][%-10s|][%.2s][%c][%3c][%%]", "abc", "right", "left", "cut", 'x', 'y');
  ExpectLikeSnprintf("[%*d][%-*d][%.*s]", 6, 1, 6, 2, 3, "abcdef");
  ExpectLikeSnprintf("%p %p", reinterpret_cast<void*>(0x1234), static_cast<void*>(nullptr));
}

TEST(TextFormat, WindowsSizePrefixesAndOtherWidthText) {
  char out[128];
  vex::FormatTo(out, sizeof(out), "%I64d %I64u %I64x %I32d", -1234567890123LL, 18446744073709551615ULL,
                0xABCDEF0123ULL, 7);
  EXPECT_STREQ(out, "-1234567890123 18446744073709551615 abcdef0123 7");
  // In a narrow format %S, %ls and %C take UTF-16 text; %5.2S cuts "cut" to two characters, then
  // pads to five.
  vex::FormatTo(out, sizeof(out), "%S|%ls|%hs|%C|%5.2S", u"wide", u"w2", "narrow", static_cast<int>(u'W'), u"cut");
  EXPECT_STREQ(out, "wide|w2|narrow|W|   cu");

  char16_t wide[128];
  // In a wide format the plain letters swap meaning: %s and %c take UTF-16, %S and %C narrow text,
  // while h and l still name the width outright.
  vex::FormatTo(wide, 128, u"%s %S %hs %ls %c %C %d %I64d %hd", u"w\u20AC", "n", "h", u"l", static_cast<int>(u'\u00E9'),
                static_cast<int>('c'), -3, 1LL << 40, 65537);
  EXPECT_EQ(std::u16string(wide), u"w\u20AC n h l \u00E9 c -3 1099511627776 1");
  vex::FormatTo(wide, 128, u"%s", static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(std::u16string(wide), u"(null)");
  vex::FormatTo(out, sizeof(out), "[%s]", static_cast<const char*>(nullptr));
  EXPECT_STREQ(out, "[(null)]");
}

TEST(TextFormat, TruncatesAndTerminates) {
  char out[8];
  // The return value is the full length, 7 + 5 = 12, though the buffer takes only 7 characters and
  // the terminator.
  EXPECT_EQ(vex::FormatTo(out, sizeof(out), "%s-%d", "abcdef", 12345), 12u);
  EXPECT_STREQ(out, "abcdef-");
  // With size 0 nothing is written, so a null buffer serves to measure.
  EXPECT_EQ(vex::FormatTo(nullptr, 0, "%d", 123), 3u);
  // A lone '%' at the end and unknown conversions are copied as they stand.
  vex::FormatTo(out, sizeof(out), "a%");
  EXPECT_STREQ(out, "a%");
  vex::FormatTo(out, sizeof(out), "%q!");
  EXPECT_STREQ(out, "%q!");
}

TEST(TextFormat, PercentNStoresNothing) {
  int target = 77;
  char out[16];
  vex::FormatTo(out, sizeof(out), "ab%nc", &target);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(target, 77);
}

}  // namespace
