// The protocol engine of one connection, fed with hand-made PDUs.
#include "platform/dcerpc/association.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/dcerpc/dcerpc_fixtures.h"
#include "platform/dcerpc/ndr_engine.h"
#include "platform/dcerpc/ndr_stream.h"

namespace dcerpc_test {
namespace {

// One PDU of the answer, header included. A long response arrives as several of these, each with
// its own header.
struct Reply {
  pdu::Header header;
  std::vector<std::uint8_t> bytes;
  // The status follows the 16-byte common header and 8 bytes of response fields, hence the skip of
  // 24.
  std::uint32_t fault_status() const {
    NdrReader r(bytes, false);
    std::uint32_t s = 0;
    r.Skip(24);
    r.ReadU32(s);
    return s;
  }
  pdu::BindAckBody ack() const {
    pdu::BindAckBody b;
    EXPECT_TRUE(pdu::ParseBindAck(bytes, header, b));
    return b;
  }
  // The reason is the first field after the 16-byte header, read low byte first: bytes 04 00 give
  // 4.
  std::uint16_t nak_reason() const { return static_cast<std::uint16_t>(bytes[16] | (bytes[17] << 8)); }
};

// Plays the transport for one Association: it collects incoming bytes, runs the calls the engine
// hands out and cuts the output back into PDUs. Input stays in input_ between calls to Feed, so a
// test may split a PDU wherever it likes.
class Harness {
 public:
  explicit Harness(AssociationConfig config = {}) {
    config.secondary_address = "\\PIPE\\test";
    registry_.Register(TestInterface(), manager_, 100);
    association_ = std::make_unique<Association>(registry_, config);
  }

  // Process is called until it has no further call to run, since one batch of bytes can hold
  // several PDUs. Nothing here removes bytes from input_, so the engine itself has to take away
  // what it has used. The answers of all steps gather in one buffer.
  std::vector<Reply> Feed(std::span<const std::uint8_t> bytes) {
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    std::vector<std::uint8_t> out;
    for (;;) {
      PendingCall call;
      auto step = association_->Process(input_, out, call);
      if (step == Association::Step::kCall) {
        association_->Execute(call, out);
        continue;
      }
      // Set once and not cleared, so a test can look at it after any number of feeds.
      if (step == Association::Step::kClose) closed = true;
      break;
    }
    std::vector<Reply> replies;
    std::size_t pos = 0;
    // The output has no separators: each header's frag_length tells where the next PDU starts. The
    // check after the loop catches a stray tail shorter than a header.
    while (pos + pdu::kHeaderSize <= out.size()) {
      Reply r;
      pdu::ParseHeader(std::span(out).subspan(pos), r.header);
      r.bytes.assign(out.begin() + pos, out.begin() + pos + r.header.frag_length);
      pos += r.header.frag_length;
      replies.push_back(std::move(r));
    }
    EXPECT_EQ(pos, out.size());
    return replies;
  }

  // max_recv is the largest fragment the client accepts, and so the limit on the size of each
  // response fragment. A failed assertion here returns from this helper only, not from the calling
  // test.
  void BindTestInterface(std::uint16_t max_recv = 5840) {
    auto replies = Feed(BindPdu(1, {NdrContext(0, TestInterface().syntax)}, 5840, max_recv));
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].header.type, pdu::kBindAck);
  }

  // Stands for the transport's report that the output has gone out; until then the out buffers of
  // finished calls keep their share of the budget.
  void AnswersSent() { association_->AnswersSent(); }

  bool closed = false;

 private:
  InterfaceRegistry registry_;
  std::shared_ptr<TestManager> manager_ = std::make_shared<TestManager>();
  std::unique_ptr<Association> association_;
  std::vector<std::uint8_t> input_;
};

// Decodes a response of operation 0. The size of the out buffer is an input argument that the
// response does not repeat, so it is put into args[1] before unmarshalling. args[2] then holds the
// text and args[3] its length, which is capped at size so that the copy stays inside the requested
// buffer.
std::u16string EchoedText(const Reply& reply, std::int32_t size) {
  const NdrOperation& op = TestInterface().operations[0];
  NdrFrame frame;
  frame.args.resize(4);
  frame.args[1].number = size;
  std::span<const std::uint8_t> stub(reply.bytes.data() + 24, reply.bytes.size() - 24);
  EXPECT_EQ(UnmarshalResponse(op, stub, false, {}, frame), RPC_S_OK);
  return std::u16string(frame.args[2].wide.begin(), frame.args[2].wide.begin() + std::min<std::int32_t>(frame.args[3].number, size));
}

// The two sizes swap sides in the answer: the client sends up to 2000 and receives up to 1500, so
// the server announces 1500 for sending and 2000 for receiving.
TEST(Association, BindAcceptsNdrAndNegotiatesFragmentSizes) {
  Harness h;
  auto replies = h.Feed(BindPdu(7, {NdrContext(0, TestInterface().syntax)}, 2000, 1500));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].header.type, pdu::kBindAck);
  EXPECT_EQ(replies[0].header.call_id, 7u);
  auto ack = replies[0].ack();
  EXPECT_EQ(ack.max_xmit, 1500);  // what the client can receive
  EXPECT_EQ(ack.max_recv, 2000);
  EXPECT_NE(ack.group, 0u);
  ASSERT_EQ(ack.results.size(), 1u);
  EXPECT_EQ(ack.results[0].result, pdu::kAcceptance);
  EXPECT_EQ(ack.results[0].transfer, NdrTransferSyntax());
  EXPECT_FALSE(h.closed);
}

// Six contexts in one bind, judged one by one and answered in the order they were offered. A
// rejected context spoils neither the others nor the bind itself, which is still acknowledged.
TEST(Association, EachContextGetsItsOwnAnswer) {
  SyntaxId iface = TestInterface().syntax;  // version 1.2
  SyntaxId newer_minor = iface, other_major = iface, older_minor = iface, unknown = iface;
  // The server has version 1.2. A client asking for 1.3 wants more than it offers and 2.2 is
  // another major version, so both are refused; 1.0 is covered by 1.2 and accepted.
  newer_minor.minor = 3;
  other_major.major = 2;
  older_minor.minor = 0;
  // One flipped bit is enough to make an interface that nobody registered.
  unknown.uuid.time_low ^= 1;
  // This is the pseudo transfer syntax for bind time feature negotiation, whose last eight bytes
  // carry the requested feature bits. It is answered by kNegotiateAck, with the granted bits in
  // the reason field, and sets up no usable context.
  SyntaxId negotiation{UuidConstant("6cb71c2c-9812-4540-0300-000000000000"), 1, 0};
  Harness h;
  auto replies = h.Feed(BindPdu(1, {
                                       {0, iface, {Ndr64TransferSyntax()}},
                                       {1, unknown, {NdrTransferSyntax()}},
                                       {2, newer_minor, {NdrTransferSyntax()}},
                                       {3, other_major, {NdrTransferSyntax()}},
                                       {4, older_minor, {Ndr64TransferSyntax(), NdrTransferSyntax()}},
                                       {5, iface, {negotiation}},
                                   }));
  ASSERT_EQ(replies.size(), 1u);
  auto results = replies[0].ack().results;
  ASSERT_EQ(results.size(), 6u);
  struct Want {
    std::uint16_t result, reason;
  };
  const Want want[] = {{pdu::kProviderRejection, pdu::kTransferSyntaxesNotSupported},
                       {pdu::kProviderRejection, pdu::kAbstractSyntaxNotSupported},
                       {pdu::kProviderRejection, pdu::kAbstractSyntaxNotSupported},
                       {pdu::kProviderRejection, pdu::kAbstractSyntaxNotSupported},
                       {pdu::kAcceptance, 0},
                       {pdu::kNegotiateAck, pdu::kKeepConnectionOnOrphan}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(results[i].result, want[i].result) << "context " << i;
    EXPECT_EQ(results[i].reason, want[i].reason) << "context " << i;
  }
  // Context 4 lists NDR64 first and NDR second. The server goes past the one it lacks and names
  // the one it picked.
  EXPECT_EQ(results[4].transfer, NdrTransferSyntax());
}

// The refusal leaves the association unbound, so a plain bind on the same connection still works.
// After a successful bind, a second one closes the connection instead.
TEST(Association, BindWithAuthenticationIsRefusedAndMayBeRetried) {
  Harness h;
  auto replies = h.Feed(BindPdu(1, {NdrContext(0, TestInterface().syntax)}, 5840, 5840, false, pdu::kBind, true));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].header.type, pdu::kBindNak);
  EXPECT_EQ(replies[0].nak_reason(), pdu::kNakAuthenticationTypeNotRecognized);
  EXPECT_FALSE(h.closed);
  h.BindTestInterface();
}

// 5.2 shows that the minor version counts as well as the major. Unlike the refusal of
// authentication, this one ends the connection, but only after the bind_nak has been written.
TEST(Association, OtherProtocolVersionsAreRefused) {
  for (auto [version, minor] : {std::pair<int, int>{4, 0}, {5, 2}, {6, 0}}) {
    Harness h;
    auto replies = h.Feed(BindPdu(1, {NdrContext(0, TestInterface().syntax)}, 5840, 5840, false, pdu::kBind, false,
                                  static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(minor)));
    ASSERT_EQ(replies.size(), 1u) << version << "." << minor;
    EXPECT_EQ(replies[0].header.type, pdu::kBindNak);
    EXPECT_EQ(replies[0].nak_reason(), pdu::kNakProtocolVersionNotSupported);
    EXPECT_TRUE(h.closed);
  }
}

// Both contexts name the same interface, and the one from the bind must go on working after the
// second is added. The same stub is sent through each, as calls 3 and 4.
TEST(Association, AlterContextAddsASecondContext) {
  Harness h;
  h.BindTestInterface();
  auto replies = h.Feed(BindPdu(2, {NdrContext(1, TestInterface().syntax)}, 5840, 5840, false, pdu::kAlterContext));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].header.type, pdu::kAlterContextResp);
  EXPECT_EQ(replies[0].ack().results.at(0).result, pdu::kAcceptance);

  auto stub = EchoStub(u"second", 10);
  for (std::uint16_t context : {0, 1}) {
    replies = h.Feed(RequestPdu(3 + context, context, 0, stub));
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].header.type, pdu::kResponse);
    EXPECT_EQ(EchoedText(replies[0], 10), u"second");
  }
  // Context 7 was not negotiated. That is an error of this call alone, so it is answered by a
  // fault and the connection stays open.
  replies = h.Feed(RequestPdu(9, 7, 0, stub));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].header.type, pdu::kFault);
  EXPECT_EQ(replies[0].fault_status(), nca_s_invalid_pres_context_id);
  EXPECT_FALSE(h.closed);
}

// Each stub is wrong in one respect. A good one holds the string as maximum count, offset, actual
// count and 16-bit units ending in a zero, then padding to four bytes, then the size of the out
// buffer.
TEST(Association, RefusedCallsFaultWithTheirStatus) {
  PduWriter no_terminator, offset, actual_above_max, short_data, zero_count;
  no_terminator.wstring(u"abc", false).u32(4);
  offset.wstring(u"abc", true, 1).u32(4);
  // Maximum 2 but actual 3: the units are all there, so only the comparison of the two counts can
  // reject it.
  actual_above_max.u32(2).u32(0).u32(3).u16('a').u16('b').u16(0).align(4).u32(4);
  // Promises 100 units and delivers two, so the count has to be checked against the bytes that are
  // left before anything is read.
  short_data.u32(100).u32(0).u32(100).u16('a').u16(0);
  zero_count.u32(0).u32(0).u32(0).u32(4);
  // The size argument counts 16-bit units. (16 << 20) / 2 + 1 is 8,388,609 units, or 16 MiB and 2
  // bytes, just above the bound; 0x7fffffff units would be 4,294,967,294 bytes, too many for a
  // signed 32-bit byte count. A negative size is a different error, an invalid bound.
  struct Case {
    const char* name;
    std::uint16_t opnum;
    std::vector<std::uint8_t> stub;
    std::uint32_t status;
  } cases[] = {
      {"unknown opnum", 2, EchoStub(u"x", 1), nca_s_op_rng_error},
      {"negative size", 0, EchoStub(u"x", -1), static_cast<std::uint32_t>(RPC_X_INVALID_BOUND)},
      {"huge size", 0, EchoStub(u"x", 0x7fffffff), nca_s_fault_remote_no_memory},
      {"size above the bound", 0, EchoStub(u"x", (16 << 20) / 2 + 1), nca_s_fault_remote_no_memory},
      {"string without terminator", 0, no_terminator.bytes, static_cast<std::uint32_t>(RPC_X_BAD_STUB_DATA)},
      {"string offset not 0", 0, offset.bytes, static_cast<std::uint32_t>(RPC_X_BAD_STUB_DATA)},
      {"actual count above maximum", 0, actual_above_max.bytes, static_cast<std::uint32_t>(RPC_X_BAD_STUB_DATA)},
      {"string beyond the data", 0, short_data.bytes, static_cast<std::uint32_t>(RPC_X_BAD_STUB_DATA)},
      {"string of no units", 0, zero_count.bytes, static_cast<std::uint32_t>(RPC_X_BAD_STUB_DATA)},
      {"no size", 0, PduWriter().wstring(u"x").bytes, static_cast<std::uint32_t>(RPC_X_BAD_STUB_DATA)},
  };
  Harness h;
  h.BindTestInterface();
  // Incremented before use, so the calls run from 11 to 20 and a fault carrying the id of an
  // earlier call is noticed.
  std::uint32_t call_id = 10;
  for (const auto& c : cases) {
    auto replies = h.Feed(RequestPdu(++call_id, 0, c.opnum, c.stub));
    ASSERT_EQ(replies.size(), 1u) << c.name;
    EXPECT_EQ(replies[0].header.type, pdu::kFault) << c.name;
    EXPECT_EQ(replies[0].header.call_id, call_id) << c.name;
    // The flag tells the client that the manager was not entered, so the call had no effect.
    EXPECT_TRUE(replies[0].header.flags & pdu::kDidNotExecute) << c.name;
    EXPECT_EQ(replies[0].fault_status(), c.status) << c.name;
  }
  EXPECT_FALSE(h.closed);
  // The connection still serves calls after the faults.
  auto replies = h.Feed(RequestPdu(99, 0, 0, EchoStub(u"ok", 2)));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(EchoedText(replies[0], 2), u"ok");
}

// The byte order is given in each PDU's header. The bind and the request are both big-endian here,
// while the answers use the server's own order, which the client must read from their headers.
TEST(Association, BigEndianRequestIsReadInItsOwnOrder) {
  Harness h;
  // Four different bytes in the call id make a missed or doubled swap visible.
  auto replies = h.Feed(BindPdu(0x01020304, {NdrContext(0, TestInterface().syntax)}, 5840, 5840, true));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].header.call_id, 0x01020304u);
  ASSERT_EQ(replies[0].ack().results.at(0).result, pdu::kAcceptance);
  std::u16string text = u"Gr\u00fc\u00dfe \u4e2d";
  replies = h.Feed(RequestPdu(0x0a0b0c0d, 0, 0, EchoStub(text, 20, true), pdu::kFirstFrag | pdu::kLastFrag, true));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].header.call_id, 0x0a0b0c0du);
  EXPECT_EQ(replies[0].bytes[4], 0x10);  // answered little-endian
  EXPECT_EQ(EchoedText(replies[0], 20), text);
}

// The stub is cut into 1000 bytes, 3000 bytes and the rest, so both cuts fall inside the string.
// The marks at its first and last unit show whether the pieces were joined completely and in
// order.
TEST(Association, FragmentedRequestIsReassembledEvenByteByByte) {
  std::u16string text(3000, u'q');
  text[0] = u'A';
  text[2999] = u'Z';
  auto stub = EchoStub(text, 3000);
  std::vector<std::uint8_t> stream;
  std::size_t parts[] = {0, 1000, 4000, stub.size()};
  for (int i = 0; i < 3; ++i) {
    // The middle fragment carries neither flag; the call may run only when the one with kLastFrag
    // has arrived.
    std::uint8_t flags = (i == 0 ? pdu::kFirstFrag : 0) | (i == 2 ? pdu::kLastFrag : 0);
    auto frag = RequestPdu(5, 0, 0, std::span(stub).subspan(parts[i], parts[i + 1] - parts[i]), flags);
    stream.insert(stream.end(), frag.begin(), frag.end());
  }
  // The same stream is sent whole and then one byte per Feed. The second pass makes the engine
  // stop at every possible point, within headers as well as between fragments.
  for (bool byte_by_byte : {false, true}) {
    Harness h;
    h.BindTestInterface();
    std::vector<Reply> replies;
    if (byte_by_byte) {
      for (std::uint8_t b : stream) {
        auto r = h.Feed(std::span(&b, 1));
        replies.insert(replies.end(), r.begin(), r.end());
      }
    } else {
      replies = h.Feed(stream);
    }
    // 3000 units are 6000 bytes, more than the agreed fragment of 5840, so the answer comes in
    // pieces too and their stub parts have to be joined.
    std::vector<std::uint8_t> stub_out;
    for (const auto& r : replies) {
      ASSERT_EQ(r.header.type, pdu::kResponse);
      stub_out.insert(stub_out.end(), r.bytes.begin() + 24, r.bytes.end());
    }
    // EchoedText skips 24 bytes, so the joined stub gets a blank header of that length in front.
    Reply whole;
    whole.bytes.assign(24, 0);
    whole.bytes.insert(whole.bytes.end(), stub_out.begin(), stub_out.end());
    EXPECT_EQ(EchoedText(whole, 3000), text);
  }
}

// With 1432 bytes per fragment, 24 of them header, at most 1408 carry data. The 5000 bytes of text
// cannot fit in three fragments (4224 bytes), hence at least four replies.
TEST(Association, ResponseIsCutToTheClientsFragmentSize) {
  Harness h;
  h.BindTestInterface(1432);
  std::u16string text(2500, u'x');
  auto replies = h.Feed(RequestPdu(2, 0, 0, EchoStub(text, 2500)));
  ASSERT_GE(replies.size(), 4u);
  std::vector<std::uint8_t> stub;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const auto& r = replies[i];
    EXPECT_LE(r.header.frag_length, 1432);
    // The first flag belongs on the first fragment alone and the last flag on the final one alone;
    // a client relies on them to know when the answer is complete.
    EXPECT_EQ(bool(r.header.flags & pdu::kFirstFrag), i == 0);
    EXPECT_EQ(bool(r.header.flags & pdu::kLastFrag), i + 1 == replies.size());
    stub.insert(stub.end(), r.bytes.begin() + 24, r.bytes.end());
  }
  Reply whole;
  whole.bytes.assign(24, 0);
  whole.bytes.insert(whole.bytes.end(), stub.begin(), stub.end());
  EXPECT_EQ(EchoedText(whole, 2500), text);
}

// Two chunks make 4000 bytes, within the 4096 allowed; the third would make 6000. The fault comes
// at that point, without waiting for the last fragment. What still arrives for call 3 is dropped
// silently, so the client gets a single answer, and call 4 starts afresh.
TEST(Association, OversizedRequestFaultsAndItsRestIsSkipped) {
  AssociationConfig config;
  config.max_request_bytes = 4096;
  Harness h(config);
  h.BindTestInterface();
  std::vector<std::uint8_t> chunk(2000, 0);
  EXPECT_TRUE(h.Feed(RequestPdu(3, 0, 0, chunk, pdu::kFirstFrag)).empty());
  EXPECT_TRUE(h.Feed(RequestPdu(3, 0, 0, chunk, 0)).empty());
  auto replies = h.Feed(RequestPdu(3, 0, 0, chunk, 0));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].fault_status(), nca_s_fault_remote_no_memory);
  EXPECT_TRUE(h.Feed(RequestPdu(3, 0, 0, chunk, pdu::kLastFrag)).empty());
  replies = h.Feed(RequestPdu(4, 0, 0, EchoStub(u"after", 5)));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(EchoedText(replies[0], 5), u"after");
  EXPECT_FALSE(h.closed);
}

TEST(Association, ConnectionsShareOneBudgetForRequestsAndOutBuffers) {
  // Declared before the harnesses, which hold a pointer to it through their config, so that it is
  // destroyed after them.
  ByteBudget budget(64 * 1024);
  AssociationConfig config;
  config.ndr.budget = &budget;
  Harness first(config), second(config);
  first.BindTestInterface();
  second.BindTestInterface();

  // An out buffer of 40,000 bytes holds its part of the budget until its answer is sent.
  auto replies = first.Feed(RequestPdu(2, 0, 0, EchoStub(u"one", 20000)));
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies[0].header.type, pdu::kResponse);
  EXPECT_EQ(budget.used(), 40000u);

  // What is left is too little for another such buffer, or for a request of 28,000 bytes.
  replies = second.Feed(RequestPdu(2, 0, 0, EchoStub(u"two", 20000)));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].fault_status(), nca_s_fault_remote_no_memory);
  const std::vector<std::uint8_t> chunk(4000, 0);
  // This fragment and the next five add up to 24,000 bytes and fit; the seventh would make 28,000
  // and draws the only fault.
  std::vector<Reply> faults = second.Feed(RequestPdu(3, 0, 0, chunk, pdu::kFirstFrag));
  for (int i = 0; i < 6; ++i) {
    for (auto& r : second.Feed(RequestPdu(3, 0, 0, chunk, 0))) faults.push_back(std::move(r));
  }
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].fault_status(), nca_s_fault_remote_no_memory);
  EXPECT_TRUE(second.Feed(RequestPdu(3, 0, 0, chunk, pdu::kLastFrag)).empty());
  // Back at exactly 40,000: the refused call and the abandoned request have returned what they had
  // taken, and only the first connection's buffer still counts.
  EXPECT_EQ(budget.used(), 40000u);

  first.AnswersSent();
  EXPECT_EQ(budget.used(), 0u);
  // The call refused above now succeeds, as the first connection's share is free again.
  replies = second.Feed(RequestPdu(4, 0, 0, EchoStub(u"two", 20000)));
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies[0].header.type, pdu::kResponse);
  second.AnswersSent();
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_FALSE(first.closed || second.closed);
}

// These errors leave the engine unable to trust the stream or its own state, so the connection
// ends instead of the single call being faulted.
TEST(Association, MalformedStreamsCloseTheConnection) {
  auto bind = BindPdu(1, {NdrContext(0, TestInterface().syntax)});
  auto request = RequestPdu(2, 0, 0, EchoStub(u"x", 1));
  auto with = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Works on a copy, so bind and request stay intact for the other cases. Offsets are those of the
  // common header: 0 is the version, 2 the PDU type, 8 and 9 the fragment length, low byte first.
  // Both length bytes at 0xff give 65,535; a 10 is less than the 16-byte header itself.
  auto patched = [](std::vector<std::uint8_t> b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  PduWriter truncated_bind;
  // Announces five contexts and ends right after the count.
  truncated_bind.header(pdu::kBind, 3, 1).u16(5840).u16(5840).u32(0).u8(5).u8(0).u16(0);
  PduWriter request_with_auth;
  // The header announces 8 bytes of authentication data on a connection that was bound without
  // any.
  request_with_auth.header(pdu::kRequest, 3, 2, 8).u32(0).u16(0).u16(0).u32(0).u32(0).u32(0).u32(0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
  } cases[] = {
      {"fragment shorter than a header", patched(bind, 8, 10)},
      {"fragment longer than the maximum", patched(patched(bind, 8, 0xff), 9, 0xff)},
      {"request before bind", request},
      {"second bind", with(bind, bind)},
      {"bind body shorter than its context count", truncated_bind.Finish()},
      {"middle fragment first", with(bind, RequestPdu(2, 0, 0, EchoStub(u"x", 1), 0))},
      {"fragment of another call", with(with(bind, RequestPdu(2, 0, 0, EchoStub(u"x", 1), pdu::kFirstFrag)),
                                        RequestPdu(3, 0, 0, EchoStub(u"x", 1), pdu::kLastFrag))},
      {"request with authentication", with(bind, request_with_auth.Finish())},
      {"auth3", with(bind, patched(request, 2, pdu::kAuth3))},
      {"request of another version", with(bind, patched(request, 0, 4))},
  };
  for (const auto& c : cases) {
    // A new association for each stream, since a closed one could not show anything about the next
    // case.
    Harness h;
    h.Feed(c.stream);
    EXPECT_TRUE(h.closed) << c.name;
  }
}

// Ten bytes are less than a header; thirty hold the header but not the whole bind. Neither may
// bring an answer or close the connection, and the remaining bytes complete the PDU.
TEST(Association, PartialPduWaitsForTheRest) {
  Harness h;
  auto bind = BindPdu(1, {NdrContext(0, TestInterface().syntax)});
  EXPECT_TRUE(h.Feed(std::span(bind).first(10)).empty());
  EXPECT_TRUE(h.Feed(std::span(bind).subspan(10, 20)).empty());
  auto replies = h.Feed(std::span(bind).subspan(30));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(h.closed);
}

}  // namespace
}  // namespace dcerpc_test
