// The fifteen operations' tables: every operation's arguments survive the trip client ->
// server -> client through the stub engine, and the wire layout of the operations with
// buffers is the one the interface definition gives.
#include <gtest/gtest.h>

#include "platform/dcerpc/ndr_engine.h"
#include "rpc/mail_store_interface.h"

namespace rpc_test {
namespace {

using namespace vex::rpc;

// Plays client and server in one process: a client frame is marshalled to bytes, unmarshalled into
// a server frame, answered there and brought back into the same client frame, with no transport
// between. The first test is driven by the operation table, so parameters are filled and compared
// by direction and type. The second compares bytes with layouts written out by hand, which catches
// an error that marshalling and unmarshalling share and that a round trip would hide.
TEST(MailStoreTables, EveryOperationRoundTrips) {
  const RpcInterface& iface = vex::rpc::MailStoreInterface();
  ASSERT_EQ(iface.operations.size(), 15u);
  EXPECT_EQ(iface.syntax.uuid.ToString(), "461e441f-860d-4091-9a95-a51f4222a35a");
  EXPECT_EQ(iface.syntax.major, 0);
  EXPECT_EQ(iface.syntax.minor, 1);
  for (std::uint16_t opnum = 0; opnum < iface.operations.size(); ++opnum) {
    const NdrOperation& op = iface.operations[opnum];
    SCOPED_TRACE(std::string(op.name));
    NdrFrame client;
    client.args.resize(op.params.size());
    for (std::size_t i = 0; i < op.params.size(); ++i) {
      const NdrParam& p = op.params[i];
      if (p.direction != NdrDirection::kIn) continue;
      // The number depends on the position (5 at index 0, 7 at index 2), so two exchanged
      // arguments would not compare equal.
      if (p.type == NdrType::kLong) client.args[i].number = static_cast<std::int32_t>(5 + i);
      // At index 2 the text is "inéé", a NUL and "z", six units: the NUL inside shows that the
      // length travels and the text is not cut at the first zero.
      if (p.type == NdrType::kWideString) client.args[i].text = u"in" + std::u16string(i, u'\u00e9') + std::u16string(1, u'\0') + u"z";
    }
    std::vector<std::uint8_t> request;
    ASSERT_EQ(MarshalRequest(op, client, request), RPC_S_OK);

    NdrFrame server;
    ASSERT_EQ(UnmarshalRequest(op, request, false, {}, server), RPC_S_OK);
    for (std::size_t i = 0; i < op.params.size(); ++i) {
      const NdrParam& p = op.params[i];
      if (p.direction == NdrDirection::kIn) {
        EXPECT_EQ(server.args[i].number, client.args[i].number);
        EXPECT_EQ(server.args[i].text, client.args[i].text);
        continue;
      }
      if (p.type == NdrType::kLong) server.args[i].number = -static_cast<std::int32_t>(100 + i);
      if (p.type == NdrType::kFixedChars) {
        ASSERT_EQ(server.args[i].chars.size(), 200u);
        // Marks at both ends would show a copy that is shifted or short.
        server.args[i].chars[0] = 'Q';
        server.args[i].chars[199] = '!';
      }
      if (p.type == NdrType::kSizedWChars) {
        // UnmarshalRequest has already sized this buffer from the argument that p.count points to:
        // a count at index 2 was sent as 7, so 7 units stand ready to be filled.
        ASSERT_EQ(server.args[i].wide.size(), static_cast<std::size_t>(client.args[p.count].number));
        for (std::size_t k = 0; k < server.args[i].wide.size(); ++k) server.args[i].wide[k] = static_cast<char16_t>(0x4e00 + k);
      }
    }
    // One more than opnum, so that operation 0 too has a result other than zero.
    server.result = static_cast<std::uint16_t>(opnum + 1);
    std::vector<std::uint8_t> response;
    MarshalResponse(op, server, response);

    ASSERT_EQ(UnmarshalResponse(op, response, false, {}, client), RPC_S_OK);
    EXPECT_EQ(client.result, opnum + 1);
    for (std::size_t i = 0; i < op.params.size(); ++i) {
      if (op.params[i].direction != NdrDirection::kOut) continue;
      EXPECT_EQ(client.args[i].number, server.args[i].number);
      EXPECT_EQ(client.args[i].chars, server.args[i].chars);
      EXPECT_EQ(client.args[i].wide, server.args[i].wide);
    }
  }
}

TEST(MailStoreTables, WireLayoutOfABufferOperation) {
  // CheckUserPermissionsOnFolders(userId 1, payload "ab", bufferSize 2) and its answer.
  const NdrOperation& op = vex::rpc::MailStoreInterface().operations[vex::rpc::kCheckUserPermissionsOnFolders];
  NdrFrame frame;
  frame.args.resize(5);
  frame.args[0].number = 1;
  frame.args[1].text = u"ab";
  frame.args[2].number = 2;
  std::vector<std::uint8_t> request;
  ASSERT_EQ(MarshalRequest(op, frame, request), RPC_S_OK);
  // After the user id come the string's maximum count 3, offset 0 and actual count 3, the
  // terminator included. Its 6 bytes end at offset 22, so two zero bytes bring bufferSize to
  // offset 24, a multiple of 4.
  const std::vector<std::uint8_t> want_request = {1, 0, 0, 0,  3, 0, 0, 0,  0, 0, 0, 0,  3, 0, 0, 0,
                                                  'a', 0, 'b', 0, 0, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(request, want_request);

  frame.args[3].wide = {u'x', u'y'};
  frame.args[4].number = 2;
  frame.result = 7;
  std::vector<std::uint8_t> response;
  MarshalResponse(op, frame, response);
  // The unit count 2, the two units, the length at offset 8 and the 16-bit result make 14 bytes;
  // nothing needs padding here.
  const std::vector<std::uint8_t> want_response = {2, 0, 0, 0, 'x', 0, 'y', 0, 2, 0, 0, 0, 7, 0};
  EXPECT_EQ(response, want_response);

  // GetServiceName: 200 chars, then the result.
  const NdrOperation& name = vex::rpc::MailStoreInterface().operations[vex::rpc::kGetServiceName];
  NdrFrame n;
  n.args.resize(2);
  n.args[0].chars.assign(200, 'n');
  std::vector<std::uint8_t> name_response;
  MarshalResponse(name, n, name_response);
  // The 16-bit result starts at the even offset 200, so no padding comes before it.
  EXPECT_EQ(name_response.size(), 202u);
}

}  // namespace
}  // namespace rpc_test
