// Runs the built quillet-transcode against a temporary registry folder.
#include <gtest/gtest.h>

#include <string>

#include "test_support/run_tool.h"
#include "test_support/temp_registry.h"

namespace {

using test_support::RunTool;
using test_support::TempRegistry;
using test_support::ToolRun;

// Runs the transcoder on files and pipes and checks that encode and decode, and compress and
// decompress, undo each other, and that failures give the right status and message. The key
// material comes from the registry folder, so a test that encodes must first write a hive with
// SetPassword. Changing the password between runs makes the tool face a payload made with another
// key.
class QuilletTranscodeTest : public ::testing::Test {
 protected:
  // Replaces the whole machine hive, so a second call drops the earlier password. The password
  // goes into the quoted string unescaped, so it must hold no quote or backslash.
  void SetPassword(const std::string& password) {
    TempRegistry::WriteFile(registry_.machine_hive(),
                            "Windows Registry Editor Version 5.00\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher]\r\n"
                            "\"CryptoLibraryPath\"=\"" + std::string(QUILLET_BUILD_DIR) + "/lib\"\r\n"
                            "\"DorlePassword\"=\"" + password + "\"\r\n");
  }
  ToolRun Run(std::vector<std::string> args, const std::string& input = "") {
    return RunTool(QUILLET_TRANSCODE_PATH, std::move(args), input, registry_.folder());
  }
  std::string Path(const char* name) const { return registry_.folder() + "/" + name; }

  TempRegistry registry_;
};

TEST_F(QuilletTranscodeTest, RoundTripThroughFilesWithAnOddLengthPayload) {
  SetPassword(std::string(40, 'q'));  // a two-digit identifier: the payload's length is odd
  // The two escaped bytes are one non-ASCII letter in UTF-8, so the round trip also covers
  // conversion beyond ASCII.
  const std::string text = "<mailstoreFolderTree><folder><name><![CDATA[Inbox \xC3\xBC]]></name></folder>"
                           "</mailstoreFolderTree>";
  TempRegistry::WriteFile(Path("doc.xml"), text);
  ToolRun encoded = Run({"encode", Path("doc.xml"), Path("doc.bin")});
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  std::string payload = TempRegistry::ReadFile(Path("doc.bin"));
  // Guards the padding case below: only with an odd length does one added zero byte complete a
  // two-byte unit.
  ASSERT_EQ(payload.size() % 2, 1u);

  ToolRun decoded = Run({"decode", Path("doc.bin")});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(decoded.out, text);
  // As the RPC layer hands it over: one zero byte fills the last unit.
  decoded = Run({"decode", "-"}, payload + std::string(1, '\0'));
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(decoded.out, text);

  // Another password of another length: the identifier differs.
  SetPassword(std::string(41, 'q'));
  // Decodes the file made with the 40-letter password, while the hive now holds 41 letters.
  decoded = Run({"decode", Path("doc.bin")});
  EXPECT_EQ(decoded.status, 1);
  EXPECT_EQ(decoded.err, "decode failed: 604 (no key has the identifier)\n");
  // Another password of the same length: the check value (or the cipher) fails.
  SetPassword(std::string(40, 'r'));
  decoded = Run({"decode", Path("doc.bin")});
  EXPECT_EQ(decoded.status, 1);
  EXPECT_TRUE(decoded.err == "decode failed: 609 (check value missing or different)\n" ||
              decoded.err == "decode failed: 601 (deciphering failed)\n")
      << decoded.err;
}

TEST_F(QuilletTranscodeTest, CompressAndDecompressThroughPipes) {
  const std::string bytes(10000, 'a');
  // Without file names the tool works from standard input to standard output; the decompress run
  // below names both with dashes.
  ToolRun compressed = Run({"compress"}, bytes);
  ASSERT_EQ(compressed.status, 0) << compressed.err;
  // The 10,000 equal bytes must shrink to fewer than 1,000.
  EXPECT_LT(compressed.out.size(), bytes.size() / 10);
  ToolRun restored = Run({"decompress", "-", "-"}, compressed.out);
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, bytes);
  // Bytes that are no compressed stream must fail; only the status is fixed here, not the message.
  ToolRun broken = Run({"decompress"}, std::string("\x7f\x7f\x7f", 3));
  EXPECT_EQ(broken.status, 1);
}

TEST_F(QuilletTranscodeTest, DecodedSizeIsBoundedUnlessRaised) {
  SetPassword("bound-password");
  const std::string text(300000, 'a');  // 600,000 bytes of UTF-16
  TempRegistry::WriteFile(Path("doc.xml"), text);
  ASSERT_EQ(Run({"encode", Path("doc.xml"), Path("doc.bin")}).status, 0);
  // One byte below the 600,000 needed. For decode the bound counts UTF-16 bytes, not the 300,000
  // characters of the document.
  ToolRun decoded = Run({"--max-text-bytes", "599999", "decode", Path("doc.bin")});
  EXPECT_EQ(decoded.status, 1);
  EXPECT_EQ(decoded.err, "decode failed: 610 (plain text larger than the bound); --max-text-bytes raises the bound\n");
  // A bound equal to the size is enough, and the option may also follow the verb and its file.
  decoded = Run({"decode", Path("doc.bin"), "--max-text-bytes", "600000"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(decoded.out, text);

  ToolRun compressed = Run({"compress"}, text);
  ASSERT_EQ(compressed.status, 0) << compressed.err;
  // Decompress counts the restored bytes themselves, so the limit for the same text is 300,000
  // here, half of that for decode.
  ToolRun restored = Run({"--max-text-bytes", "299999", "decompress"}, compressed.out);
  EXPECT_EQ(restored.status, 1);
  EXPECT_EQ(restored.err, "decompress failed: the data grows past 299999 bytes (--max-text-bytes raises it)\n");
  // Output must not be written piecemeal before the bound is hit: a failed run leaves standard
  // output empty.
  EXPECT_TRUE(restored.out.empty());
  restored = Run({"--max-text-bytes", "300000", "decompress"}, compressed.out);
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, text);

  for (const char* bad : {"0", "-1", "12x", ""}) {
    EXPECT_EQ(Run({"--max-text-bytes", bad, "decode"}).status, 1) << bad;
  }
  // The option comes last, with no value after it.
  EXPECT_EQ(Run({"decode", "--max-text-bytes"}).status, 1);
}

TEST_F(QuilletTranscodeTest, UsageAndMissingKey) {
  EXPECT_EQ(Run({}).status, 1);
  EXPECT_EQ(Run({"bogus"}).status, 1);
  // Keeps the library path but leaves out the password, so the run gets as far as looking for a
  // key and fails there with 606.
  TempRegistry::WriteFile(registry_.machine_hive(),
                          "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher]\r\n"
                          "\"CryptoLibraryPath\"=\"" + std::string(QUILLET_BUILD_DIR) + "/lib\"\r\n");
  ToolRun run = Run({"encode"}, "text");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("encode failed: 606 (no usable key)"), std::string::npos) << run.err;
}

}  // namespace
