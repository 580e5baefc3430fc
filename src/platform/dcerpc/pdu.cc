/*
 * Translates between connection-oriented PDUs and plain structures. A receiver calls ParseHeader
 * first and hands the result to a body parser, which uses its byte order, flags and lengths;
 * BodyOf then limits reading to the fragment without its authentication trailer. Each builder
 * appends a header through BeginPdu, writes the body, and lets EndPdu fill in the length, so
 * several PDUs can follow one another in the same vector. Long stubs are cut into fragments that
 * share a call id and carry first and last flags.
 */
#include "platform/dcerpc/pdu.h"

#include <algorithm>

#include "platform/dcerpc/ndr_stream.h"

namespace vex::rpc::pdu {
namespace {

// A syntax takes 20 bytes: 4 + 2 + 2 + 8 for the UUID and 2 + 2 for the version. The 8 tail bytes
// are copied as they stand, since byte order applies only to the integer fields.
bool ReadSyntax(NdrReader& r, SyntaxId& s) {
  std::span<const std::uint8_t> tail;
  if (!r.ReadU32(s.uuid.time_low) || !r.ReadU16(s.uuid.time_mid) || !r.ReadU16(s.uuid.time_hi) ||
      !r.ReadBytes(8, tail) || !r.ReadU16(s.major) || !r.ReadU16(s.minor)) {
    return false;
  }
  std::copy(tail.begin(), tail.end(), s.uuid.tail.begin());
  return true;
}

void WriteSyntax(NdrWriter& w, const SyntaxId& s) {
  w.WriteU32(s.uuid.time_low);
  w.WriteU16(s.uuid.time_mid);
  w.WriteU16(s.uuid.time_hi);
  w.WriteBytes(s.uuid.tail);
  w.WriteU16(s.major);
  w.WriteU16(s.minor);
}

// The bytes of a PDU that belong to its body: without the authentication trailer.
bool BodyOf(std::span<const std::uint8_t> pdu, const Header& h, std::size_t fixed, std::span<const std::uint8_t>& body) {
  if (pdu.size() < h.frag_length || h.frag_length < fixed) return false;
  std::size_t end = h.frag_length;
  if (h.auth_length != 0) {
    // The auth length covers only the credentials, so the trailer's own 8 bytes are added. With a
    // frag_length of 100 and an auth_length of 16, 24 bytes go and the body ends at 76. Comparing
    // with end - fixed keeps the trailer from reaching into the fixed fields.
    std::size_t trailer = std::size_t{h.auth_length} + kAuthTrailerSize;
    if (trailer > end - fixed) return false;
    end -= trailer;
  }
  body = pdu.first(end);
  return true;
}

std::size_t BeginPdu(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint8_t flags, std::uint32_t call_id) {
  std::size_t start = out.size();
  // Bytes 8 and 9, the fragment length, stay 0 until EndPdu knows the size, so each BeginPdu needs
  // its EndPdu. Bytes 10 and 11 are the auth length, 0 because no trailer is written.
  const std::uint8_t head[16] = {5, 0, type, flags, 0x10, 0, 0, 0, 0, 0, 0, 0,
                                 static_cast<std::uint8_t>(call_id), static_cast<std::uint8_t>(call_id >> 8),
                                 static_cast<std::uint8_t>(call_id >> 16), static_cast<std::uint8_t>(call_id >> 24)};
  out.insert(out.end(), head, head + 16);
  return start;
}

void EndPdu(std::vector<std::uint8_t>& out, std::size_t start) {
  // The length field has 16 bits, so the caller has to keep a PDU within 65535 bytes.
  PutU16(out, start + 8, static_cast<std::uint16_t>(out.size() - start));
}

}  // namespace

bool ParseHeader(std::span<const std::uint8_t> bytes, Header& h) {
  if (bytes.size() < kHeaderSize) return false;
  h.version = bytes[0];
  h.version_minor = bytes[1];
  h.type = bytes[2];
  h.flags = bytes[3];
  std::copy(bytes.begin() + 4, bytes.begin() + 8, h.drep);
  // drep has to be copied before this line, because big_endian() reads it. The three reads take 2
  // + 2 + 4 bytes, exactly the 8 given, so they cannot fail.
  NdrReader r(bytes.subspan(8, 8), h.big_endian());
  r.ReadU16(h.frag_length);
  r.ReadU16(h.auth_length);
  r.ReadU32(h.call_id);
  return true;
}

bool ParseBind(std::span<const std::uint8_t> pdu, const Header& h, BindBody& body) {
  std::span<const std::uint8_t> bytes;
  // The 28 fixed bytes are the 16 of the header, 2 + 2 + 4 for sizes and group, and 4 for the
  // context count and its padding.
  if (!BodyOf(pdu, h, 28, bytes)) return false;
  NdrReader r(bytes, h.big_endian());
  std::uint8_t count = 0;
  if (!r.Skip(kHeaderSize) || !r.ReadU16(body.max_xmit) || !r.ReadU16(body.max_recv) || !r.ReadU32(body.group) ||
      !r.ReadU8(count) || !r.Skip(3)) {
    return false;
  }
  body.contexts.clear();
  body.contexts.reserve(count);
  for (int i = 0; i < count; ++i) {
    ContextElement e;
    std::uint8_t transfers = 0;
    if (!r.Align(4) || !r.ReadU16(e.id) || !r.ReadU8(transfers) || !r.Skip(1) || !ReadSyntax(r, e.abstract)) return false;
    if (transfers == 0) return false;
    // The count is compared with the bytes left, at 20 for each syntax, before the vector is
    // sized: 3 transfer syntaxes need 60.
    if (std::size_t{transfers} * 20 > r.remaining()) return false;
    e.transfers.resize(transfers);
    for (auto& t : e.transfers) {
      if (!ReadSyntax(r, t)) return false;
    }
    body.contexts.push_back(std::move(e));
  }
  return true;
}

bool ParseRequest(std::span<const std::uint8_t> pdu, const Header& h, RequestBody& body) {
  // The object UUID, when flagged, lies between the fixed fields and the stub. It is not read,
  // only stepped over: the stub then starts at 40 instead of 24.
  std::size_t fixed = kRequestHeaderSize + ((h.flags & kObjectUuid) ? 16 : 0);
  std::span<const std::uint8_t> bytes;
  if (!BodyOf(pdu, h, fixed, bytes)) return false;
  NdrReader r(bytes, h.big_endian());
  // BodyOf has ensured at least `fixed` bytes, enough for these fields, and a failed read would
  // still show in the final ok().
  r.Skip(kHeaderSize);
  r.ReadU32(body.alloc_hint);
  r.ReadU16(body.context_id);
  r.ReadU16(body.opnum);
  body.stub = bytes.subspan(fixed);
  return r.ok();
}

void BuildBindAck(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint32_t call_id, std::uint16_t max_xmit,
                  std::uint16_t max_recv, std::uint32_t group, std::string_view secondary_address,
                  std::span<const ContextResult> results) {
  std::size_t start = BeginPdu(out, type, kFirstFrag | kLastFrag, call_id);
  NdrWriter w(out);
  w.WriteU16(max_xmit);
  w.WriteU16(max_recv);
  w.WriteU32(group);
  if (secondary_address.empty()) {
    w.WriteU16(0);
  } else {
    // The length counts the terminating zero, so "135" is announced as 4. An absent address is a
    // length of 0 with no terminator.
    w.WriteU16(static_cast<std::uint16_t>(secondary_address.size() + 1));
    w.WriteBytes(std::span(reinterpret_cast<const std::uint8_t*>(secondary_address.data()), secondary_address.size()));
    w.WriteU8(0);
  }
  w.Align(4);  // counted from the header's start, which is the writer's base less 16
  w.WriteU8(static_cast<std::uint8_t>(results.size()));
  w.WriteZeros(3);
  for (const auto& res : results) {
    w.WriteU16(res.result);
    w.WriteU16(res.reason);
    WriteSyntax(w, res.transfer);
  }
  EndPdu(out, start);
}

void BuildBindNak(std::vector<std::uint8_t>& out, std::uint32_t call_id, std::uint16_t reason) {
  std::size_t start = BeginPdu(out, kBindNak, kFirstFrag | kLastFrag, call_id);
  NdrWriter w(out);
  w.WriteU16(reason);
  w.WriteU8(1);  // the one protocol version supported: 5.0
  w.WriteU8(5);
  w.WriteU8(0);
  w.WriteZeros(3);
  EndPdu(out, start);
}

void BuildFault(std::vector<std::uint8_t>& out, std::uint32_t call_id, std::uint16_t context_id, std::uint32_t status,
                bool did_not_execute) {
  std::size_t start =
      BeginPdu(out, kFault, static_cast<std::uint8_t>(kFirstFrag | kLastFrag | (did_not_execute ? kDidNotExecute : 0)), call_id);
  NdrWriter w(out);
  w.WriteU32(0);
  w.WriteU16(context_id);
  w.WriteU8(0);
  w.WriteU8(0);
  w.WriteU32(status);
  w.WriteU32(0);
  EndPdu(out, start);
}

void BuildResponses(std::vector<std::uint8_t>& out, std::uint32_t call_id, std::uint16_t context_id,
                    std::span<const std::uint8_t> stub, std::uint16_t max_xmit) {
  // A max_xmit below kMinFragment is raised to it. The room is then rounded down to a multiple of
  // 8 so that every fragment but the last carries a stub length divisible by 8, as DCE/RPC
  // alignment expects; 1432 gives 1432 - 24 = 1408.
  std::size_t room = std::max<std::size_t>(max_xmit, kMinFragment) - kResponseHeaderSize;
  room &= ~std::size_t{7};
  std::size_t pos = 0;
  // Answers to calls sent back to back pile up in `out`: it grows geometrically, never
  // by just what one more answer needs.
  const std::size_t needed = out.size() + stub.size() + (stub.size() / room + 1) * kResponseHeaderSize;
  // The estimate may be one header too high: a stub of 2816 bytes at a room of 1408 counts 3
  // fragments where the loop writes 2.
  if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
  // Testing at the end lets an empty stub still produce one PDU, flagged both first and last. With
  // a room of 1408, a stub of 3000 bytes goes out as 1408, 1408 and 184, with the hints 3000, 1592
  // and 184.
  do {
    std::size_t n = std::min(room, stub.size() - pos);
    std::uint8_t flags = (pos == 0 ? kFirstFrag : 0) | (pos + n == stub.size() ? kLastFrag : 0);
    std::size_t start = BeginPdu(out, kResponse, flags, call_id);
    NdrWriter w(out);
    w.WriteU32(static_cast<std::uint32_t>(stub.size() - pos));
    w.WriteU16(context_id);
    w.WriteU8(0);
    w.WriteU8(0);
    w.WriteBytes(stub.subspan(pos, n));
    EndPdu(out, start);
    pos += n;
  } while (pos < stub.size());
}

void BuildBind(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint32_t call_id, std::uint16_t max_xmit,
               std::uint16_t max_recv, std::uint32_t group, std::span<const ContextElement> contexts) {
  std::size_t start = BeginPdu(out, type, kFirstFrag | kLastFrag, call_id);
  NdrWriter w(out);
  w.WriteU16(max_xmit);
  w.WriteU16(max_recv);
  w.WriteU32(group);
  w.WriteU8(static_cast<std::uint8_t>(contexts.size()));
  w.WriteZeros(3);
  // No alignment is needed between elements: each takes 4 + 20 bytes plus 20 per transfer syntax,
  // and the list starts at offset 28, so each begins on a multiple of 4, where ParseBind looks for
  // it.
  for (const auto& c : contexts) {
    w.WriteU16(c.id);
    w.WriteU8(static_cast<std::uint8_t>(c.transfers.size()));
    w.WriteU8(0);
    WriteSyntax(w, c.abstract);
    for (const auto& t : c.transfers) WriteSyntax(w, t);
  }
  EndPdu(out, start);
}

void BuildRequests(std::vector<std::uint8_t>& out, std::uint32_t call_id, std::uint16_t context_id,
                   std::uint16_t opnum, std::span<const std::uint8_t> stub, std::uint16_t max_xmit) {
  std::size_t room = (std::max<std::size_t>(max_xmit, kMinFragment) - kRequestHeaderSize) & ~std::size_t{7};
  std::size_t pos = 0;
  // As in BuildResponses, an empty stub still yields one request fragment with both flags set.
  do {
    std::size_t n = std::min(room, stub.size() - pos);
    std::uint8_t flags = (pos == 0 ? kFirstFrag : 0) | (pos + n == stub.size() ? kLastFrag : 0);
    std::size_t start = BeginPdu(out, kRequest, flags, call_id);
    NdrWriter w(out);
    w.WriteU32(static_cast<std::uint32_t>(stub.size() - pos));
    w.WriteU16(context_id);
    w.WriteU16(opnum);
    w.WriteBytes(stub.subspan(pos, n));
    EndPdu(out, start);
    pos += n;
  } while (pos < stub.size());
}

bool ParseBindAck(std::span<const std::uint8_t> pdu, const Header& h, BindAckBody& body) {
  std::span<const std::uint8_t> bytes;
  // 26 bytes reach through the address length, the last field at a fixed offset.
  if (!BodyOf(pdu, h, 26, bytes)) return false;
  NdrReader r(bytes, h.big_endian());
  std::uint16_t addr_len = 0;
  std::uint8_t count = 0;
  // The reader starts at the PDU header, so Align(4) counts from there. A 4-byte address ends at
  // offset 30, and 2 bytes of padding put the result count at 32.
  if (!r.Skip(kHeaderSize) || !r.ReadU16(body.max_xmit) || !r.ReadU16(body.max_recv) || !r.ReadU32(body.group) ||
      !r.ReadU16(addr_len) || !r.Skip(addr_len) || !r.Align(4) || !r.ReadU8(count) || !r.Skip(3)) {
    return false;
  }
  body.results.resize(count);
  for (auto& res : body.results) {
    if (!r.ReadU16(res.result) || !r.ReadU16(res.reason) || !ReadSyntax(r, res.transfer)) return false;
  }
  return true;
}

}  // namespace vex::rpc::pdu
