/*
 * Tests the UTF-8 and UTF-16 converters in strict and lenient mode, and two stream facets that
 * report partial and failed conversions. The converters move the source and target pointers they
 * are given, so the tests judge a call by its result code, the text written and the place where it
 * stopped.
 */
#include "common/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vex::UtfMode;
using vex::UtfResult;

// dst advances with the output, so out also receives what was written before a failure.
UtfResult Decode(std::string_view bytes, UtfMode mode, std::u16string* out) {
  char16_t buffer[64];
  auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  char16_t* dst = buffer;
  UtfResult r = vex::ConvertUtf8ToUtf16(src, src + bytes.size(), dst, buffer + 64, mode);
  out->assign(buffer, dst);
  return r;
}

TEST(Utf, Utf8ToUtf16Cases) {
  // ED A0 80 spells the surrogate D800: strict mode refuses it, lenient mode puts one U+FFFD in
  // its place. F4 90 80 80 would be 0x110000, one past the last code point, and is refused even in
  // lenient mode. A sequence cut off by the end of input gives kSourceExhausted and keeps the text
  // before it.
  struct Case {
    const char* bytes;
    UtfMode mode;
    UtfResult result;
    std::u16string text;
  } cases[] = {
      {"\xC3\x28", UtfMode::kLenient, UtfResult::kSourceIllegal, u""},
      {"\xC3\x28", UtfMode::kStrict, UtfResult::kSourceIllegal, u""},
      {"\xED\xA0\x80", UtfMode::kStrict, UtfResult::kSourceIllegal, u""},
      {"\xED\xA0\x80", UtfMode::kLenient, UtfResult::kOk, u"\uFFFD"},
      {"a\xE2\x82\xAC", UtfMode::kStrict, UtfResult::kOk, u"a\u20AC"},
      {"\xF0\x9F\x98\x80", UtfMode::kStrict, UtfResult::kOk, u"\U0001F600"},
      {"ab\xE2\x82", UtfMode::kStrict, UtfResult::kSourceExhausted, u"ab"},
      {"\xE0\x80\x80", UtfMode::kLenient, UtfResult::kSourceIllegal, u""},  // overlong
      {"\xF4\x90\x80\x80", UtfMode::kLenient, UtfResult::kSourceIllegal, u""},
      {"\xC0\xAF", UtfMode::kLenient, UtfResult::kSourceIllegal, u""},
      {"\xF4\x0B\x80\x80", UtfMode::kLenient, UtfResult::kSourceIllegal, u""},  // F4 then a non-continuation
  };
  for (const auto& c : cases) {
    std::u16string text;
    EXPECT_EQ(Decode(c.bytes, c.mode, &text), c.result) << c.bytes;
    EXPECT_EQ(text, c.text);
  }
}

TEST(Utf, Utf16ToUtf8Surrogates) {
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  unsigned char buffer[16];
  const char16_t* src = lone;
  unsigned char* dst = buffer;
  EXPECT_EQ(vex::ConvertUtf16ToUtf8(src, lone + 3, dst, buffer + 16, UtfMode::kLenient), UtfResult::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(dst - buffer)), "a\xED\xA0\x80" "b");
  // The first call moved both pointers, so they must be reset. Strict mode then stops with src on
  // the lone surrogate, which lenient mode wrote out as three bytes.
  src = lone;
  dst = buffer;
  EXPECT_EQ(vex::ConvertUtf16ToUtf8(src, lone + 3, dst, buffer + 16, UtfMode::kStrict), UtfResult::kSourceIllegal);
  EXPECT_EQ(src, lone + 1);
  EXPECT_TRUE(vex::IsWellFormedUtf16(u"x\U0001F600"));
  EXPECT_FALSE(vex::IsWellFormedUtf16(std::u16string_view(lone, 3)));
}

TEST(Utf, Utf8FacetReportsPartialAndError) {
  vex::UTF8StreamCodeCvtFacet facet;
  EXPECT_EQ(facet.max_length(), 4);
  const char in[] = "h\xC3\xA9\xE2\x82";  // last sequence cut short
  char16_t out[8];
  const char* from_next;
  char16_t* to_next;
  EXPECT_EQ(facet.in(in, in + 5, from_next, out, out + 8, to_next), vex::CodeCvtResult::kPartial);
  EXPECT_EQ(std::u16string(out, to_next), u"h\u00E9");
  // The source stops at the start of the cut sequence, after 1 + 2 bytes, so a caller can go on
  // from there with more input.
  EXPECT_EQ(from_next, in + 3);
  const char bad[] = "\xC3\x28";
  EXPECT_EQ(facet.in(bad, bad + 2, from_next, out, out + 8, to_next), vex::CodeCvtResult::kError);
  // Output space running out is partial too.
  const char16_t wide[] = u"\u20AC\u20AC";
  const char16_t* wide_next;
  char bytes[4];
  char* bytes_next;
  // Four bytes hold one euro sign of three; the second does not fit, so the source stays on it.
  EXPECT_EQ(facet.out(wide, wide + 2, wide_next, bytes, bytes + 4, bytes_next), vex::CodeCvtResult::kPartial);
  EXPECT_EQ(wide_next, wide + 1);
  const char mixed[] = "\xC3\xA9" "ab";
  // length() counts characters here, not bytes: the four bytes hold three, and the limit of 2 caps
  // the answer.
  EXPECT_EQ(facet.length(mixed, mixed + 4, 2), 2);
  EXPECT_EQ(facet.length(mixed, mixed + 4, 10), 3);
}

TEST(Utf, Utf16LeFacet) {
  vex::UTF16LEStreamCodeCvtFacet facet;
  EXPECT_EQ(facet.encoding(), 2);
  EXPECT_EQ(facet.max_length(), 2);
  const char16_t wide[] = u"A\u20AC";
  const char16_t* wide_next;
  char bytes[8];
  char* bytes_next;
  EXPECT_EQ(facet.out(wide, wide + 2, wide_next, bytes, bytes + 8, bytes_next), vex::CodeCvtResult::kOk);
  EXPECT_EQ(std::string(bytes, bytes_next), std::string("A\0\xAC\x20", 4));
  char16_t back[4];
  char16_t* back_next;
  const char* from_next;
  // Three bytes are one and a half units; the odd byte makes the result partial and gives no
  // output.
  EXPECT_EQ(facet.in(bytes, bytes + 3, from_next, back, back + 4, back_next), vex::CodeCvtResult::kPartial);
  EXPECT_EQ(back_next - back, 1);
  EXPECT_EQ(facet.length(bytes, bytes + 7, 10), 3);
  EXPECT_EQ(facet.length(bytes, bytes + 8, 1), 1);
}

}  // namespace
