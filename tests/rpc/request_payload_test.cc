// The payload a client sends with operations 4 and 7: decoded under the bound on its
// text, and a payload beyond the bound or otherwise damaged answered with 4 and one line.
#include "rpc/request_payload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/crypto_engine.h"
#include "rpc/event_log.h"
#include "test_support/temp_registry.h"
#include "transcoder/payload_transcoder.h"

namespace rpc_test {
namespace {

using mailstore::MailStoreResult;

// Runs DecodeRequestPayload on payloads that the project's own EncodeText made, with a crypto
// engine set up from a temporary registry. One payload is tried with a bound that just fits and
// with one a byte smaller, then a cut-off piece of it is tried. The captured log lines pile up
// over the three calls, so the expected counts go 0, 1, 2.
class RequestPayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::TempRegistry::WriteFile(
        registry_.machine_hive(),
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher]\r\n"
        "\"CryptoLibraryPath\"=\"" + std::string(QUILLET_BUILD_DIR) + "/lib\"\r\n"
        "\"DorlePassword\"=\"payload-password\"\r\n");
    // Ends an engine that may still run from before, so that Initialize starts afresh with the
    // hive written above.
    CE::Terminate();
    ASSERT_TRUE(CE::Initialize());
    ASSERT_TRUE(log_.started());
  }
  void TearDown() override { CE::Terminate(); }

  static std::u16string Payload(std::u16string_view text) {
    vex::ByteStream payload = vex::EncodeText(text);
    // A payload travels as 16-bit units, so an odd byte count is rounded up: 5 bytes become 3
    // units, the last byte staying zero.
    std::u16string units((payload.Size() + 1) / 2, u'\0');
    std::memcpy(units.data(), payload.Data(), payload.Size());
    return units;
  }

  test_support::TempRegistry registry_;
  // Keeps only lines that name the operation, so that other log output cannot upset the counts.
  EventLog log_{[](const Line& line) { return line.text.find("SetPersonalEmail") != std::string::npos; }};
};

TEST_F(RequestPayloadTest, TextUpToTheBoundIsDecodedBeyondItTheCallAnswers4) {
  const std::u16string text(20000, u'f');  // 40,000 bytes of text
  const std::u16string payload = Payload(text);
  // Old content shows that the output is replaced on success; the failure below must leave it
  // empty.
  std::u16string decoded = u"stale";
  EXPECT_EQ(vex::rpc::DecodeRequestPayload(u"SetPersonalEmailFoldersForRedirection", payload, 40000, decoded),
            MailStoreResult::kSuccess);
  EXPECT_EQ(decoded, text);
  EXPECT_TRUE(log_.lines().empty());

  // The text is 20,000 units of 2 bytes, so 40000 is the smallest bound that lets it through.
  EXPECT_EQ(vex::rpc::DecodeRequestPayload(u"SetPersonalEmailFoldersForRedirection", payload, 39999, decoded),
            MailStoreResult::kUserDataUnavailable);
  EXPECT_EQ(decoded, u"");
  std::vector<Line> lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, 4);  // a warning: level 2
  EXPECT_EQ(lines[0].text, "SetPersonalEmailFoldersForRedirection - the payload of " +
                               std::to_string(payload.size() * 2) +
                               " bytes decodes to more than 39999 bytes of text (\"MaxPayloadTextBytes\"); it is "
                               "taken as damaged.");

  // Ten units are the 20 bytes that the message reports.
  const std::u16string damaged(payload.begin(), payload.begin() + 10);
  EXPECT_EQ(vex::rpc::DecodeRequestPayload(u"SetPersonalEmailFoldersForRedirection", damaged, 40000, decoded),
            MailStoreResult::kUserDataUnavailable);
  lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "SetPersonalEmailFoldersForRedirection - the payload of 20 bytes does not decode (status 505).");
}

}  // namespace
}  // namespace rpc_test
