/*
 * Checks Base64 encoding and decoding, the CRC-64 and the file time conversions against fixed
 * values. The Base64 cases cover line breaks, padding, skipped blanks and early stops.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "common/crc64.h"
#include "common/file_time.h"

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodeLinesAndFlags) {
  const auto abc = Bytes("abc");
  EXPECT_EQ(vex::Base64Encode(abc, 0), "YWJj\r\n");
  EXPECT_EQ(vex::Base64Encode(abc, vex::kBase64NoFinalBreak), "YWJj");
  EXPECT_EQ(vex::Base64Encode(Bytes("ab"), 3), "YWI=");
  EXPECT_EQ(vex::Base64Encode(Bytes("a"), 3), "YQ==");
  EXPECT_EQ(vex::Base64Encode({}, 0), "");
  EXPECT_EQ(vex::Base64EncodeWide(abc, 3), u"YWJj");

  std::vector<std::uint8_t> ninety(90, 'x');
  const std::string line(60, 'e');
  // 90 bytes give 120 characters in two lines of 60, each followed by CRLF, 124 in all.
  // kBase64NoLineBreaks drops the inner break but keeps the final one, hence 122; 3 drops both.
  std::string encoded = vex::Base64Encode(ninety, 0);
  EXPECT_EQ(encoded.size(), 124u);
  EXPECT_EQ(encoded.substr(60, 2), "\r\n");
  EXPECT_EQ(encoded.substr(122), "\r\n");
  EXPECT_EQ(vex::Base64Encode(ninety, vex::kBase64NoLineBreaks).size(), 122u);
  EXPECT_EQ(vex::Base64Encode(ninety, 3).size(), 120u);
}

TEST(Base64, DecodeSkipsBlanksAndStopsOutsideAlphabet) {
  // Stopping early still counts as success. In "YW*Jj" the two characters before the star carry 12
  // bits, which yield one whole byte; the other 4 are dropped.
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {{"YW Jj", "abc"},      {"YWJj\r\n", "abc"}, {"\tY W\nJ\rj", "abc"},
               {"YWI=", "ab"},        {"YQ==YWJj", "a"},   {"YW*Jj", "a"},
               {"", ""}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(vex::Base64Decode(c.text, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
  }
  std::vector<std::uint8_t> out;
  vex::Base64Decode(std::u16string_view(u"YW Jj"), out);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
}

TEST(Crc64, KnownValues) {
  EXPECT_EQ(vex::Crc64(Bytes("123456789")), 0x995DC9BBDF1939FAULL);
  EXPECT_EQ(vex::Crc64({}), 0u);
}

TEST(FileTime, Conversions) {
  static_assert(vex::TimeToFileTime(0) == 116444736000000000ULL);
  EXPECT_EQ(vex::FileTimeToTime(116444736000000000ULL), 0);
  // File time counts 100 ns steps, 10,000,000 a second, so adding 9999999 must still round down to
  // the same second.
  EXPECT_EQ(vex::FileTimeToTime(vex::TimeToFileTime(1700000000) + 9999999), 1700000000);
}

}  // namespace
