// Shared pieces of the runtime's tests: a small test interface with its manager, and a
// builder for hand-made PDUs in either byte order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/dcerpc/ndr_call.h"
#include "platform/dcerpc/pdu.h"
#include "platform/dcerpc/rpc_interface.h"

namespace dcerpc_test {

using namespace vex::rpc;

// Operation 0 Echo([in, string] wchar_t* text, [in] long size, [out, size_is(size)] wchar_t buf[], [out] long* length)
// copies the text into the buffer as far as it fits and answers the text's length.
// Operation 1 Hold() runs the manager's hook (tests make it wait).
inline const RpcInterface& TestInterface() {
  // The positions here are the argument indexes of a call's frame: 0 text, 1 size, 2 buffer, 3
  // length. The 1 on the sized buffer names argument 1 as its element count, so moving a parameter
  // also means changing TestManager::Invoke and the frames that tests fill.
  static const NdrParam echo[] = {{NdrDirection::kIn, NdrType::kWideString},
                                  {NdrDirection::kIn, NdrType::kLong},
                                  {NdrDirection::kOut, NdrType::kSizedWChars, 1},
                                  {NdrDirection::kOut, NdrType::kLong}};
  // The position in this table is the operation number that goes with it in a call. Hold has no
  // parameters, so its frame needs no arguments.
  static const NdrOperation ops[] = {{"Echo", echo}, {"Hold", {}}};
  // The static gives every caller the same object, so the address passed to UnregisterIf is that
  // of the interface a test registered.
  static const RpcInterface iface{{UuidConstant("0b5d1e2a-7c33-4f0e-9a61-2c7d90aa5e10"), 1, 2}, ops};
  return iface;
}

class TestManager : public RpcManager {
 public:
  // Nothing guards this hook, so a test sets it before the call that runs it. An empty hook is
  // skipped.
  std::function<void()> hold;
  void Invoke(std::uint16_t opnum, NdrFrame& frame) override {
    if (opnum == 0) {
      const std::u16string& text = frame.args[0].text;
      auto& buf = frame.args[2].wide;
      // Stops at the shorter of the two and writes no terminator: a buffer of two elements given
      // "head" holds "he".
      for (std::size_t i = 0; i < buf.size() && i < text.size(); ++i) buf[i] = text[i];
      // The full length is answered even when the copy was cut, so "head" in a buffer of two still
      // answers 4.
      frame.args[3].number = static_cast<std::int32_t>(text.size());
      frame.result = 0;
    } else {
      if (hold) hold();
      frame.result = 1;
    }
  }
};

// Writes PDU fields in the byte order a test asks for.
class PduWriter {
 public:
  explicit PduWriter(bool big_endian = false) : be_(big_endian) {}
  PduWriter& u8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  PduWriter& u16(std::uint16_t v) {
    if (be_) {
      u8(static_cast<std::uint8_t>(v >> 8));
      u8(static_cast<std::uint8_t>(v));
    } else {
      u8(static_cast<std::uint8_t>(v));
      u8(static_cast<std::uint8_t>(v >> 8));
    }
    return *this;
  }
  // The halves go out in the same order as the bytes within them: 0x01020304 becomes 01 02 03 04
  // in big-endian order and 04 03 02 01 otherwise.
  PduWriter& u32(std::uint32_t v) {
    if (be_) {
      u16(static_cast<std::uint16_t>(v >> 16));
      u16(static_cast<std::uint16_t>(v));
    } else {
      u16(static_cast<std::uint16_t>(v));
      u16(static_cast<std::uint16_t>(v >> 16));
    }
    return *this;
  }
  // The first three UUID fields follow the byte order; the tail is a plain byte sequence and is
  // the same in both.
  PduWriter& syntax(const SyntaxId& s) {
    u32(s.uuid.time_low).u16(s.uuid.time_mid).u16(s.uuid.time_hi);
    for (auto b : s.uuid.tail) u8(b);
    return u16(s.major).u16(s.minor);
  }
  // Padding counts from the start of the writer's bytes, not from the start of a stub inside a
  // PDU. n must not be zero.
  PduWriter& align(std::size_t n) {
    while (bytes.size() % n) u8(0);
    return *this;
  }
  PduWriter& raw(std::span<const std::uint8_t> b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  // An NDR string is its maximum count, offset and actual count, then the characters. The
  // terminator is counted when written, so "x" has counts of 2.
  PduWriter& wstring(std::u16string_view s, bool terminate = true, std::uint32_t offset = 0) {
    align(4);
    auto n = static_cast<std::uint32_t>(s.size() + (terminate ? 1 : 0));
    u32(n).u32(offset).u32(n);
    for (char16_t c : s) u16(c);
    if (terminate) u16(0);
    return *this;
  }
  // The common header; the fragment length is set by Finish.
  PduWriter& header(std::uint8_t type, std::uint8_t flags, std::uint32_t call_id, std::uint16_t auth_length = 0,
                    std::uint8_t version = 5, std::uint8_t minor = 0) {
    // Must be the first thing written, because Finish patches bytes 8 and 9. The 0x10 marks
    // little-endian integers in the data representation.
    u8(version).u8(minor).u8(type).u8(flags).u8(be_ ? 0x00 : 0x10).u8(0).u8(0).u8(0);
    u16(0).u16(auth_length).u32(call_id);
    return *this;
  }
  std::vector<std::uint8_t> Finish() {
    std::uint16_t n = static_cast<std::uint16_t>(bytes.size());
    if (be_) {
      bytes[8] = static_cast<std::uint8_t>(n >> 8);
      bytes[9] = static_cast<std::uint8_t>(n);
    } else {
      bytes[8] = static_cast<std::uint8_t>(n);
      bytes[9] = static_cast<std::uint8_t>(n >> 8);
    }
    return bytes;
  }
  std::vector<std::uint8_t> bytes;

 private:
  bool be_;
};

struct ContextSpec {
  std::uint16_t id;
  SyntaxId abstract;
  std::vector<SyntaxId> transfers;
};

inline std::vector<std::uint8_t> BindPdu(std::uint32_t call_id, const std::vector<ContextSpec>& contexts,
                                         std::uint16_t max_xmit = 5840, std::uint16_t max_recv = 5840,
                                         bool big_endian = false, std::uint8_t type = pdu::kBind,
                                         bool with_auth = false, std::uint8_t version = 5, std::uint8_t minor = 0) {
  PduWriter w(big_endian);
  // The 8 counts the authentication value alone, not the 8-byte trailer header in front of it.
  w.header(type, pdu::kFirstFrag | pdu::kLastFrag, call_id, with_auth ? 8 : 0, version, minor);
  w.u16(max_xmit).u16(max_recv).u32(0).u8(static_cast<std::uint8_t>(contexts.size())).u8(0).u16(0);
  for (const auto& c : contexts) {
    // A context takes 24 bytes and 20 more per transfer syntax, so the list stays aligned to 4 and
    // the trailer needs no padding.
    w.u16(c.id).u8(static_cast<std::uint8_t>(c.transfers.size())).u8(0).syntax(c.abstract);
    for (const auto& t : c.transfers) w.syntax(t);
  }
  if (with_auth) {
    w.u8(10).u8(2).u8(0).u8(0).u32(0);  // NTLM, connect level
    for (int i = 0; i < 8; ++i) w.u8(0);
  }
  return w.Finish();
}

inline std::vector<std::uint8_t> RequestPdu(std::uint32_t call_id, std::uint16_t context, std::uint16_t opnum,
                                            std::span<const std::uint8_t> stub,
                                            std::uint8_t flags = pdu::kFirstFrag | pdu::kLastFrag,
                                            bool big_endian = false) {
  PduWriter w(big_endian);
  w.header(pdu::kRequest, flags, call_id);
  // The stub is copied as it is, so it must already be in the byte order given here.
  w.u32(static_cast<std::uint32_t>(stub.size())).u16(context).u16(opnum).raw(stub);
  return w.Finish();
}

// The stub of an Echo call.
inline std::vector<std::uint8_t> EchoStub(std::u16string_view text, std::int32_t size, bool big_endian = false) {
  PduWriter w(big_endian);
  // Only the [in] arguments travel. The text "ab" ends at byte 18, so two zeros put the size at
  // 20.
  w.wstring(text).align(4).u32(static_cast<std::uint32_t>(size));
  return w.bytes;
}

inline ContextSpec NdrContext(std::uint16_t id, const SyntaxId& abstract) { return {id, abstract, {NdrTransferSyntax()}}; }

}  // namespace dcerpc_test
