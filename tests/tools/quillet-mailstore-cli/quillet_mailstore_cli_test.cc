// Runs the built quillet-mailstore-cli against a real server of the mail store interface
// started here, with test manager routines and a registry of the test's own.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/crypto_engine.h"
#include "common/utf.h"
#include "platform/dcerpc/rpc_server.h"
#include "rpc/mail_store_dispatcher.h"
#include "rpc/mail_store_interface.h"
#include "rpc/recording_routines.h"
#include "rpc/service_identity.h"
#include "test_support/run_tool.h"
#include "test_support/temp_registry.h"
#include "transcoder/payload_transcoder.h"

namespace {

using mailstore::MailStoreResult;
using test_support::RunTool;
using test_support::TempRegistry;
using test_support::ToolRun;

// 40 characters: a two-digit key identifier, so that every payload has an odd byte count.
const std::string kPassword(40, 'k');
// The name mixes characters of two, three and four UTF-8 bytes, the last a surrogate pair in
// UTF-16, so a slip in any conversion between service and terminal shows.
const std::u16string kDocument =
    u"<mailstoreFolderTree><folder><name><![CDATA[Inbox \u00e9\u4e2d\U0001F600]]></name></folder></mailstoreFolderTree>";

// The payload as the service hands it out: its bytes as units, the odd last byte padded.
std::vector<char16_t> EncodedUnits(std::u16string_view text) {
  // Bytes go low half first: 41 42 43 becomes the units 0x4241 and 0x0043. Rounding the size up
  // makes room for the odd byte, whose upper half stays zero.
  vex::ByteStream payload = vex::EncodeText(text);
  std::vector<char16_t> units((payload.Size() + 1) / 2, u'\0');
  for (std::size_t i = 0; i < payload.Size(); ++i) {
    units[i / 2] = static_cast<char16_t>(units[i / 2] | (payload.Data()[i] << (i % 2 ? 8 : 0)));
  }
  return units;
}

// The recording routines, with operation 3 answering a transcoded document and noting
// the buffer size of every call.
class DocumentRoutines : public rpc_test::RecordingRoutines {
 public:
  explicit DocumentRoutines(std::vector<char16_t> document) : document_(std::move(document)) {}

  // Overriding the base routine means that operation 3 shows up in sizes() and not in the calls()
  // list the tests compare.
  MailStoreResult GetPersonalEmailFoldersForRedirection(std::int32_t, std::span<char16_t> buffer,
                                                        std::int32_t& length) override {
    {
      // The server may run this on a thread of its own while the test reads the sizes, so both
      // sides take the lock.
      std::lock_guard lock(mutex_);
      sizes_.push_back(buffer.size());
    }
    // The length is set before the size check, so a caller whose buffer is too small still learns
    // how many units to bring. Asking with size 0 relies on this.
    length = static_cast<std::int32_t>(document_.size());
    if (buffer.size() < document_.size()) return MailStoreResult::kBufferTooSmall;
    std::copy(document_.begin(), document_.end(), buffer.begin());
    return MailStoreResult::kSuccess;
  }
  std::vector<std::size_t> sizes() {
    std::lock_guard lock(mutex_);
    return sizes_;
  }
  const std::vector<char16_t>& document() const { return document_; }

 private:
  const std::vector<char16_t> document_;
  std::mutex mutex_;
  std::vector<std::size_t> sizes_;
};

// A server of the mail store interface with the pipe endpoint and TCP on a free port.
struct Server {
  // Each step runs only if the one before succeeded, so status keeps the first failure for the
  // test to assert on. Port "0" leaves the choice to the system; tcp() reports the outcome. Listen
  // has to return while the server goes on serving, as the test then runs the tool from this same
  // thread.
  Server(const std::string& pipe_folder, std::shared_ptr<vex::rpc::MailStoreRoutines> routines,
         std::vector<std::string> tcp_clients = {"127.0.0.1", "::1"}) {
    vex::rpc::RuntimeSettings settings;
    settings.rpc_pipe_folder = pipe_folder;
    settings.rpc_tcp_allowed_clients = std::move(tcp_clients);
    runtime = std::make_unique<vex::rpc::RpcServer>(settings);
    status = runtime->UseProtseqEp(vex::rpc::kMailStoreProtseq, 10, vex::rpc::kMailStoreEndpoint);
    if (status == vex::rpc::RPC_S_OK) status = runtime->UseProtseqEp("ncacn_ip_tcp", 10, "0");
    if (status == vex::rpc::RPC_S_OK) {
      status = runtime->RegisterIf(vex::rpc::MailStoreInterface(),
                                   std::make_shared<vex::rpc::MailStoreDispatcher>(std::move(routines)), 1234);
    }
    if (status == vex::rpc::RPC_S_OK) status = runtime->Listen(1, 1234, true);
  }
  std::string tcp() const { return "127.0.0.1:" + std::to_string(runtime->tcp_port()); }

  std::unique_ptr<vex::rpc::RpcServer> runtime;
  vex::rpc::RpcStatus status = -1;
};

// Gives each test its own registry, pipe folder and server inside the test process, while the tool
// runs as a child. The child inherits QUILLET_REGISTRY_DIR and so sees the same registry file,
// which is how a command without --pipe or --tcp finds the server.
class MailStoreCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TempRegistry::WriteFile(registry_.machine_hive(),
                            "Windows Registry Editor Version 5.00\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher]\r\n"
                            "\"CryptoLibraryPath\"=\"" + std::string(QUILLET_BUILD_DIR) + "/lib\"\r\n"
                            "\"DorlePassword\"=\"" + kPassword + "\"\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\MailStore]\r\n"
                            "\"RpcPipeFolder\"=\"" + PipeFolder() + "\"\r\n");
    ASSERT_TRUE(CE::Initialize());
    routines_ = std::make_shared<DocumentRoutines>(EncodedUnits(kDocument));
    // An even count would need no padding, and the tests would then pass without exercising it.
    ASSERT_EQ(vex::EncodeText(kDocument).Size() % 2, 1u) << "the payload's byte count is meant to be odd";
    server_ = std::make_unique<Server>(PipeFolder(), routines_);
    ASSERT_EQ(server_->status, vex::rpc::RPC_S_OK);
    vex::rpc::SetServiceLabel("Quillet Mail Store Service");
  }
  // The label is set through a free function and not held by the fixture, so it is reset here to
  // keep it from reaching the next test.
  void TearDown() override { vex::rpc::SetServiceLabel(""); }

  std::string PipeFolder() const { return registry_.folder() + "/pipe"; }
  std::string Socket() const { return PipeFolder() + "/KelvMailstore"; }
  std::string Path(const char* name) const { return registry_.folder() + "/" + name; }
  ToolRun Run(std::vector<std::string> args) {
    ToolRun run = RunTool(QUILLET_MAILSTORE_CLI_PATH, std::move(args), "", registry_.folder());
    // Checked on every run, failures and usage errors included: the password in the registry must
    // not appear in either output.
    EXPECT_EQ(run.out.find(kPassword), std::string::npos);
    EXPECT_EQ(run.err.find(kPassword), std::string::npos);
    return run;
  }

  // Declared first and therefore destroyed last: the server, whose pipe lies in this folder, is
  // gone before the folder is removed.
  TempRegistry registry_;
  std::shared_ptr<DocumentRoutines> routines_;
  std::unique_ptr<Server> server_;
};

TEST_F(MailStoreCliTest, SimpleOperationsPrintTheirAnswerAndResult) {
  // The server lives in this process, so the process number it reports is the test's own and not
  // that of the tool.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // The exit status repeats the service's result number, the answer goes to standard output and
  // the result line to standard error. The subject's literal is split before its final "e" because
  // a hexadecimal escape would otherwise swallow that letter as another digit.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string result;
  } cases[] = {
      {{"--pipe", Socket(), "service-name"}, 0, "Quillet Mail Store Service\n", "result: 0 (success)\n"},
      {{"--pipe", Socket(), "service-name", "--length", "200"}, 3, "", "result: 3 (buffer unusable)\n"},
      {{"--tcp", server_->tcp(), "process-id"}, 0, pid, "result: 0 (success)\n"},
      {{"process-id"}, 0, pid, "result: 0 (success)\n"},  // the pipe the registry names
      {{"--pipe", "\\pipe\\KelvMailstore", "process-id"}, 0, pid, "result: 0 (success)\n"},
      {{"--pipe", Socket(), "validate-address-book", "book"}, 5,
       "value: 4242\n" + vex::ToUtf8(rpc_test::ExpectedPayload(13, 0, u"book")) + "\n",
       "result: 5 (not supported)\n"},
      {{"--pipe", Socket(), "send-email", "--to", "a@x;b@y", "--subject", "Gr\xC3\xBC\xC3\x9F" "e"}, 0, "",
       "result: 0 (success)\n"},
  };
  for (const auto& c : cases) {
    ToolRun run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back() << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_EQ(run.err, c.result) << c.args.back();
  }
  auto calls = routines_->calls();
  // The service-name and process-id cases leave no record here, so only the last two cases count.
  ASSERT_EQ(calls.size(), 3u);  // 13 asked with size 0 and with the length, then 5
  EXPECT_EQ(calls[2].opnum, 5);
  // The texts arrive in the order of the interface, subject first and recipients last, not in that
  // of the command line. The middle one is empty because no option supplied it.
  EXPECT_EQ(calls[2].texts, (std::vector<std::u16string>{u"Gr\u00fc\u00dfe", u"", u"a@x;b@y"}));
}

TEST_F(MailStoreCliTest, BufferOperationAsksForTheSizeFirstAndDecodesTheDocument) {
  const std::size_t n = routines_->document().size();
  ToolRun run = Run({"--pipe", Socket(), "get-redirection", "17"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Indented two blanks a level, the folder name as it came.
  EXPECT_EQ(run.out, "<mailstoreFolderTree>\n  <folder>\n    <name><![CDATA[" + vex::ToUtf8(u"Inbox \u00e9\u4e2d\U0001F600") +
                         "]]></name>\n  </folder>\n</mailstoreFolderTree>\n");
  EXPECT_EQ(run.err, "result: 0 (success)\n");
  EXPECT_EQ(routines_->sizes(), (std::vector<std::size_t>{0, n}));

  // --raw: the payload's bytes as they came, in hexadecimal.
  run = Run({"--raw", "--pipe", Socket(), "get-redirection", "17"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string hex;
  char digits[3];
  // Undoes the packing of EncodedUnits: even positions take the low byte of a unit, odd ones the
  // high byte. All 2 * n bytes are expected, the padding included, with a line break after every
  // 32 bytes and after the last.
  for (std::size_t i = 0; i < 2 * n; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", (routines_->document()[i / 2] >> (i % 2 ? 8 : 0)) & 0xFF);
    hex += digits;
    if (i % 32 == 31 || i + 1 == 2 * n) hex += "\n";
  }
  EXPECT_EQ(run.out, hex);

  // --buffer: one call of that size, which here is too small.
  run = Run({"--pipe", Socket(), "--buffer", "5", "get-redirection", "17"});
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.out, "");
  // The needed size comes from the length the routine sets even when it refuses the buffer.
  EXPECT_EQ(run.err, "needed: " + std::to_string(n) + " units\nresult: 7 (buffer too small)\n");
  // The list grows over all three runs: 0 and n for each of the first two, then the single call
  // with 5.
  EXPECT_EQ(routines_->sizes(), (std::vector<std::size_t>{0, n, 0, n, 5}));
}

TEST_F(MailStoreCliTest, XmlFilesTravelEncodedAndAnUndecodableAnswerFails) {
  const std::u16string xml = u"<redirection><folder id=\"7\">Posteingang \u00e4</folder></redirection>";
  TempRegistry::WriteFile(Path("redirection.xml"), vex::ToUtf8(xml));
  ToolRun run = Run({"--pipe", Socket(), "set-redirection", "17", Path("redirection.xml")});
  ASSERT_EQ(run.status, 0) << run.err;

  // Operation 7's test routine answers its input wrapped in plain text, which is no payload.
  run = Run({"--pipe", Socket(), "check-permissions", "18", Path("redirection.xml")});
  // The call itself succeeded here; the tool fails afterwards, on the answer, and so uses a status
  // of its own instead of a result number.
  EXPECT_EQ(run.status, 104);
  EXPECT_NE(run.err.find("the payload cannot be decoded: 1 ("), std::string::npos) << run.err;

  auto calls = routines_->calls();
  ASSERT_EQ(calls.size(), 3u);  // 4, then 7 asked with size 0 and with the length
  for (const auto& call : calls) {
    ASSERT_EQ(call.texts.size(), 1u);
    const std::u16string& payload = call.texts[0];
    int status = -1;
    // Decoding gives back exactly the file's text, so the tool neither reformats the XML nor
    // counts the padding byte as content.
    EXPECT_EQ(vex::DecodeText(payload.data(), payload.size(), &status), xml) << call.opnum;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(payload.back() >> 8, 0);  // the odd byte count padded with one zero byte
  }
  EXPECT_EQ(calls[0].opnum, 4);
  EXPECT_EQ(calls[0].number, 17);

  run = Run({"--pipe", Socket(), "set-redirection", "17", Path("missing.xml")});
  EXPECT_EQ(run.status, 105);
  // The count is unchanged, so the unreadable file stopped the tool before it called the
  // operation.
  EXPECT_EQ(routines_->calls().size(), 3u);
}

TEST_F(MailStoreCliTest, TransportFailuresExitAbove99AndSayWhatFailed) {
  Server refusing(PipeFolder() + "2", routines_, {"192.0.2.1"});
  ASSERT_EQ(refusing.status, vex::rpc::RPC_S_OK);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--pipe", PipeFolder() + "/Nobody", "process-id"}, 100, "cannot connect to " + PipeFolder() + "/Nobody"},
      {{"--tcp", refusing.tcp(), "process-id"}, 101, "bind refused"},
      // Above the service's out buffer limit: the runtime refuses the call with a fault.
      {{"--pipe", Socket(), "--buffer", "100000000", "get-redirection", "1"}, 102, "fault 0x1c00001b"},
  };
  for (const auto& c : cases) {
    ToolRun run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // A result line would suggest that the service had answered, which it did not in any of these
    // cases.
    EXPECT_EQ(run.err.find("result:"), std::string::npos) << run.err;
  }
}

TEST_F(MailStoreCliTest, UsageErrorsExit64) {
  const std::vector<std::string> cases[] = {
      {},
      {"bogus"},
      {"--pipe", Socket(), "--tcp", "127.0.0.1:1", "process-id"},
      {"--tcp", "127.0.0.1", "process-id"},
      {"get-redirection"},
      {"get-redirection", "abc"},
      {"send-email", "--subject", "s"},
      {"--buffer", "-1", "get-public-folders"},
      {"process-id", "--length", "5"},
      {"--raw", "--raw", "process-id"},
      {"--to", "a@x", "send-email"},  // an option of one command comes after it
      {"send-email", "--to", "a@x", "--body", "b", "--body-file", "f"},
  };
  for (const auto& args : cases) {
    ToolRun run = Run(args);
    // The first case has no arguments, and back() on an empty vector is undefined, hence the test
    // before it.
    EXPECT_EQ(run.status, 64) << (args.empty() ? "" : args.back());
    EXPECT_NE(run.err.find("usage: quillet-mailstore-cli"), std::string::npos);
  }
  ToolRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
  // Every operation with its number and an example.
  const char* commands[] = {"service-name", "process-id", "refresh-address-lookup", "get-redirection",
                            "set-redirection", "send-email", "get-public-folders", "check-permissions",
                            "get-private-folders", "validate-public-folder", "get-address-books",
                            "validate-server", "add-address", "validate-address-book", "get-available-servers"};
  // The position in `commands` is the operation number, so the order of the array is part of what
  // is checked.
  for (int op = 0; op < 15; ++op) {
    const std::size_t at = help.out.find("\n  " + std::string(commands[op]));
    ASSERT_NE(at, std::string::npos) << commands[op];
    const std::size_t number = help.out.find("op " + std::to_string(op) + ": ", at);
    const std::size_t example = help.out.find("e.g. quillet-mailstore-cli " + std::string(commands[op]), at);
    EXPECT_NE(number, std::string::npos) << commands[op];
    EXPECT_LT(number, example) << commands[op];
    // The next indented line after the command must be the one with its number: a line break and
    // six blanks make the 7 characters before "op". Without this, a number found further down,
    // under another command, would pass.
    EXPECT_EQ(help.out.find("\n  ", at + 1), number - 7) << "the number belongs to " << commands[op];
  }
  // The recorder saw nothing, in keeping with command lines being rejected before a call is made.
  EXPECT_TRUE(routines_->calls().empty());
}

}  // namespace
