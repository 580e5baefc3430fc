// Every operation of the interface through the real server and the typed client, and
// operations 0 and 1 as the service answers them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "rpc/mail_store_client.h"
#include "rpc/mail_store_server.h"
#include "rpc/service_identity.h"

namespace rpc_test {
namespace {

using vex::rpc::RPC_S_OK;

class MailStoreCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here keeps the test body from running, so each test can rely on a running
    // server and a bound client.
    ASSERT_EQ(server_.status, RPC_S_OK);
    ASSERT_EQ(connection_.ConnectUnix(server_.socket_path()), RPC_S_OK);
    ASSERT_EQ(client_.Bind(), RPC_S_OK);
  }
  // The label is set without naming a server object, so it would outlive this fixture and leak
  // into the next test.
  void TearDown() override { vex::rpc::SetServiceLabel(""); }

  MailStoreServer server_;
  vex::rpc::RpcClient connection_;
  // Holds on to connection_, so it is declared after it and destroyed before it; the server,
  // declared first, outlives both.
  vex::rpc::MailStoreClient client_{connection_};
};

TEST_F(MailStoreCalls, GetServiceNameAnswersByLengthAndLabel) {
  // The length has to leave room for a terminator: the label has 26 characters, so 26 is refused
  // and 27 is enough. Lengths of zero or less get a different result from those that are too
  // short, and 200 is refused although the label would fit. An empty label has its own result even
  // at a good length.
  struct Case {
    const char* label;
    std::int32_t length;
    MailStoreResult result;
    const char* name;
  } cases[] = {
      {"Quillet Mail Store Service", 0, MailStoreResult::kDatabaseUnavailable, ""},
      {"Quillet Mail Store Service", -5, MailStoreResult::kDatabaseUnavailable, ""},
      {"Quillet Mail Store Service", 200, MailStoreResult::kBufferUnusable, ""},
      {"", 199, MailStoreResult::kValueNotSet, ""},
      {"Quillet Mail Store Service", 26, MailStoreResult::kBufferUnusable, ""},
      {"Quillet Mail Store Service", 27, MailStoreResult::kSuccess, "Quillet Mail Store Service"},
      {"Quillet Mail Store Service", 199, MailStoreResult::kSuccess, "Quillet Mail Store Service"},
  };
  for (const auto& c : cases) {
    vex::rpc::SetServiceLabel(c.label);
    // The starting text shows that a refused call still overwrites the name: those rows expect an
    // empty string, not "untouched".
    std::string name = "untouched";
    MailStoreResult result{};
    ASSERT_EQ(client_.GetServiceName(c.length, name, result), RPC_S_OK);
    EXPECT_EQ(result, c.result) << c.label << " / " << c.length;
    EXPECT_EQ(name, c.name) << c.label << " / " << c.length;
  }
  // 198 characters fit a length of 199.
  std::string longest(198, 'L');
  vex::rpc::SetServiceLabel(longest);
  std::string name;
  MailStoreResult result{};
  ASSERT_EQ(client_.GetServiceName(199, name, result), RPC_S_OK);
  EXPECT_EQ(result, MailStoreResult::kSuccess);
  EXPECT_EQ(name, longest);
}

TEST_F(MailStoreCalls, GetServiceProcessIdAnswersThisProcess) {
  std::int32_t pid = 0;
  MailStoreResult result{};
  ASSERT_EQ(client_.GetServiceProcessId(pid, result), RPC_S_OK);
  EXPECT_EQ(result, MailStoreResult::kSuccess);
  EXPECT_EQ(pid, ::getpid());
}

TEST_F(MailStoreCalls, EveryRoutineGetsItsArgumentsAndItsAnswerComesBack) {
  // The zero unit in the middle would cut the text short if any step treated it as terminated, and
  // the character beyond U+FFFF takes two units, so lengths have to be counted in units.
  const std::u16string payload = u"<x a=\"1\"/>" + std::u16string(1, u'\0') + u"after zero \U0001F600";
  MailStoreResult r{};
  vex::rpc::BufferAnswer a;
  ASSERT_EQ(client_.RefreshAddressLookupEntries(r), RPC_S_OK);
  EXPECT_EQ(r, MailStoreResult::kSuccess);
  // From here on only the status of the call is checked; what the routines received is compared
  // further down with the recorded calls.
  ASSERT_EQ(client_.SetPersonalEmailFoldersForRedirection(17, payload, r), RPC_S_OK);
  ASSERT_EQ(client_.SendEmailMessage(u"Subject", u"", u"a@x;b@y", r), RPC_S_OK);
  ASSERT_EQ(client_.ValidatePublicFolderPresent(u"first", u"second", r), RPC_S_OK);
  ASSERT_EQ(client_.ValidateServerExists(u"srv", r), RPC_S_OK);
  ASSERT_EQ(client_.AddAddressLookupEntry(u"a@x", r), RPC_S_OK);

  // The buffer operations: size 0 asks for the length, the exact length gets the payload,
  // one unit less gets 7 and zeros.
  struct BufferOp {
    int opnum;
    std::function<vex::rpc::RpcStatus(std::int32_t, vex::rpc::BufferAnswer&)> call;
    // What the server's routine works into its payload besides the number: the request for
    // operation 7, the book name for 13.
    std::u16string extra;
  };
  BufferOp ops[] = {
      {3, [&](std::int32_t n, vex::rpc::BufferAnswer& b) { return client_.GetPersonalEmailFoldersForRedirection(3, n, b); }, u""},
      {6, [&](std::int32_t n, vex::rpc::BufferAnswer& b) { return client_.GetPublicFoldersList(u"ignored", n, b); }, u""},
      {7, [&](std::int32_t n, vex::rpc::BufferAnswer& b) { return client_.CheckUserPermissionsOnFolders(7, payload, n, b); }, payload},
      {8, [&](std::int32_t n, vex::rpc::BufferAnswer& b) { return client_.GetUserPrivateFolders(8, n, b); }, u""},
      {10, [&](std::int32_t n, vex::rpc::BufferAnswer& b) { return client_.GetPersonalAddressBookList(10, n, b); }, u""},
      {13, [&](std::int32_t n, vex::rpc::BufferAnswer& b) { return client_.ValidateAddressBookDomain(u"book", n, b); }, u"book"},
      {14, [&](std::int32_t n, vex::rpc::BufferAnswer& b) { return client_.GetAvailableServers(14, n, b); }, u""},
  };
  for (auto& op : ops) {
    SCOPED_TRACE(op.opnum);
    // Operations 6 and 13 take a text where the others take a user number, so their payload is
    // built with 0. The others were called with their own operation number as the user, which
    // shows up if two of them are mixed up.
    std::int32_t user = (op.opnum == 6 || op.opnum == 13) ? 0 : op.opnum;
    std::u16string want = ExpectedPayload(op.opnum, user, op.extra);
    auto n = static_cast<std::int32_t>(want.size());
    // Operation 13 answers kNotSupported at each size, yet its length, buffer and value must still
    // come back as for the rest.
    MailStoreResult ok = op.opnum == 13 ? MailStoreResult::kNotSupported : MailStoreResult::kSuccess;
    MailStoreResult short_result = op.opnum == 13 ? MailStoreResult::kNotSupported : MailStoreResult::kBufferTooSmall;
    ASSERT_EQ(op.call(0, a), RPC_S_OK);
    EXPECT_EQ(a.result, short_result);
    EXPECT_EQ(a.length, n);
    EXPECT_TRUE(a.buffer.empty());
    ASSERT_EQ(op.call(n - 1, a), RPC_S_OK);
    EXPECT_EQ(a.result, short_result);
    EXPECT_EQ(a.buffer, std::vector<char16_t>(n - 1, u'\0'));
    // With room to spare the length stays n and does not become the buffer's size, and the payload
    // sits at the front.
    ASSERT_EQ(op.call(n + 3, a), RPC_S_OK);
    EXPECT_EQ(a.result, ok);
    EXPECT_EQ(a.length, n);
    EXPECT_EQ(std::u16string(a.buffer.begin(), a.buffer.begin() + n), want);
    EXPECT_EQ(a.buffer.size(), static_cast<std::size_t>(n + 3));
    if (op.opnum == 13) {
      EXPECT_EQ(a.value, 4242);
    }
  }

  auto calls = server_.routines->calls();
  // Returns the first recorded call of an operation. The buffer operations arrived three times
  // each with the same text, so the first one will do. A missing call is reported and an empty
  // record returned, which lets the remaining checks run.
  auto find = [&](int opnum) {
    for (const auto& c : calls) {
      if (c.opnum == opnum) return c;
    }
    ADD_FAILURE() << "operation " << opnum << " never arrived";
    return RecordedCall{};
  };
  EXPECT_EQ(find(4).number, 17);
  EXPECT_EQ(find(4).texts, std::vector<std::u16string>{payload});  // not cut at the zero unit
  EXPECT_EQ(find(5).texts, (std::vector<std::u16string>{u"Subject", u"", u"a@x;b@y"}));
  EXPECT_EQ(find(6).texts, std::vector<std::u16string>{u"ignored"});
  EXPECT_EQ(find(7).texts, std::vector<std::u16string>{payload});
  EXPECT_EQ(find(9).texts, (std::vector<std::u16string>{u"first", u"second"}));
  EXPECT_EQ(find(11).texts, std::vector<std::u16string>{u"srv"});
  EXPECT_EQ(find(12).texts, std::vector<std::u16string>{u"a@x"});
}

TEST_F(MailStoreCalls, BufferSizesTheRuntimeRefuses) {
  vex::rpc::BufferAnswer a;
  EXPECT_EQ(client_.GetUserPrivateFolders(1, -1, a), vex::rpc::RPC_X_INVALID_BOUND);  // refused before sending
  // A client that sends them anyway gets faults.
  for (auto [size, fault] : {std::pair<std::int32_t, std::uint32_t>{-1, 0x6C6}, {0x7fffffff, vex::rpc::nca_s_fault_remote_no_memory}}) {
    // The request is built by hand to get past the client's own check: the user number 1, then the
    // size, each as four bytes with the lowest first. 0x7fffffff becomes ff ff ff 7f; the cast to
    // unsigned turns -1 into ff ff ff ff.
    std::vector<std::uint8_t> stub = {1, 0, 0, 0};
    for (int i = 0; i < 4; ++i) stub.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(size) >> (8 * i)));
    std::vector<std::uint8_t> response;
    std::uint32_t got = 0;
    // The status only says that the call failed; the server's reason arrives separately in got.
    EXPECT_EQ(connection_.CallRaw(vex::rpc::kGetUserPrivateFolders, stub, response, &got), vex::rpc::RPC_S_CALL_FAILED);
    EXPECT_EQ(got, fault);
  }
}

TEST(MailStoreWithoutRoutines, OperationsTwoToFourteenFail) {
  // The false leaves the server without routines. Operation 12 stands here for those that need
  // them.
  MailStoreServer server(false);
  ASSERT_EQ(server.status, RPC_S_OK);
  vex::rpc::RpcClient connection;
  ASSERT_EQ(connection.ConnectUnix(server.socket_path()), RPC_S_OK);
  vex::rpc::MailStoreClient client(connection);
  ASSERT_EQ(client.Bind(), RPC_S_OK);
  MailStoreResult r{};
  // The call itself goes through, and the failure is in the operation's result. Operation 1 needs
  // no routines and still succeeds below.
  ASSERT_EQ(client.AddAddressLookupEntry(u"a@x", r), RPC_S_OK);
  EXPECT_EQ(r, MailStoreResult::kFailure);
  std::int32_t pid = 0;
  ASSERT_EQ(client.GetServiceProcessId(pid, r), RPC_S_OK);
  EXPECT_EQ(r, MailStoreResult::kSuccess);
}

}  // namespace
}  // namespace rpc_test
