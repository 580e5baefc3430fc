/*
 * Converts call arguments between an NdrFrame and NDR stub bytes by walking an operation's
 * parameter table. A server call runs UnmarshalRequest, which fills the [in] values and sizes the
 * [out] ones, then MarshalResponse on the same frame. A client call runs MarshalRequest, then
 * UnmarshalResponse, which needs that same frame because array sizes are taken from its [in]
 * values. Slot i of frame.args belongs to entry i of op.params throughout, and values travel in
 * table order, with the result last in a response.
 */
#include "platform/dcerpc/ndr_engine.h"

#include <new>

#include "platform/dcerpc/ndr_stream.h"

namespace vex::rpc {
namespace {

// The size an [out] sized array gets from its [in] size parameter.
RpcStatus ArraySize(const NdrOperation& op, const NdrParam& p, const NdrFrame& frame, const NdrLimits& limits,
                    std::uint32_t& units) {
  // For a sized array, p.count is not a length but the index of the kLong parameter that holds it,
  // so it is checked against both lists before use. While a request is being read, that parameter
  // must come earlier in the table than the array, because its value is taken from the frame as
  // decoded so far.
  if (p.count >= op.params.size() || p.count >= frame.args.size() || op.params[p.count].type != NdrType::kLong) {
    return RPC_X_BAD_STUB_DATA;
  }
  std::int32_t size = frame.args[p.count].number;
  if (size < 0) return RPC_X_INVALID_BOUND;
  // The limit is in bytes and a unit takes two, so the product is formed in 64 bits: a size of
  // 2147483647 becomes 4294967294 instead of overflowing.
  if (static_cast<std::uint64_t>(size) * 2 > limits.max_out_array_bytes) return RPC_S_OUT_OF_MEMORY;
  units = static_cast<std::uint32_t>(size);
  return RPC_S_OK;
}

// A conformant varying string of 16-bit units: maximum count, offset, actual count, units.
// The offset is 0, the actual count at least 1 and at most the maximum, the last unit 0.
bool ReadWideString(NdrReader& r, std::u16string& text) {
  std::uint32_t max_count = 0, offset = 0, actual = 0;
  if (!r.Align(4) || !r.ReadU32(max_count) || !r.ReadU32(offset) || !r.ReadU32(actual)) return false;
  if (offset != 0 || actual == 0 || actual > max_count) return false;
  // Halving what remains avoids doubling an unchecked count, and testing before the resize keeps a
  // false count from causing a large allocation. With 7 bytes left, 7 / 2 = 3, so a count of 4 is
  // refused.
  if (actual > r.remaining() / 2) return false;
  std::span<const std::uint8_t> bytes;
  if (!r.ReadBytes(std::size_t{actual} * 2, bytes)) return false;
  // The terminator is counted on the wire but not stored: an actual count of 3 gives a text of 2
  // units, and the third is only tested for 0.
  text.resize(actual - 1);
  for (std::uint32_t i = 0; i < actual; ++i) {
    const std::uint8_t* u = bytes.data() + 2 * i;
    char16_t c = r.big_endian() ? static_cast<char16_t>((u[0] << 8) | u[1]) : static_cast<char16_t>((u[1] << 8) | u[0]);
    if (i + 1 == actual) {
      if (c != 0) return false;
    } else {
      text[i] = c;
    }
  }
  return true;
}

void WriteWideString(NdrWriter& w, std::u16string_view text) {
  // Both counts include the terminator, so "ab" goes out as 3, 0, 3 and three units, 18 bytes in
  // all. An empty text still has a count of 1, as ReadWideString refuses 0.
  auto count = static_cast<std::uint32_t>(text.size() + 1);
  w.Align(4);
  w.WriteU32(count);
  w.WriteU32(0);
  w.WriteU32(count);
  for (char16_t c : text) w.WriteU16(c);
  w.WriteU16(0);
}

RpcStatus Unmarshal(const NdrOperation& op, std::span<const std::uint8_t> stub, bool big_endian,
                    const NdrLimits& limits, NdrFrame& frame) {
  // Fresh values replace whatever the frame held, so no argument of an earlier call can reach this
  // one's response.
  frame.args.assign(op.params.size(), NdrValue{});
  NdrReader r(stub, big_endian);
  for (std::size_t i = 0; i < op.params.size(); ++i) {
    const NdrParam& p = op.params[i];
    NdrValue& v = frame.args[i];
    if (p.direction == NdrDirection::kIn) {
      switch (p.type) {
        case NdrType::kLong: {
          std::uint32_t n = 0;
          if (!r.Align(4) || !r.ReadU32(n)) return RPC_X_BAD_STUB_DATA;
          v.number = static_cast<std::int32_t>(n);
          break;
        }
        case NdrType::kWideString:
          if (!ReadWideString(r, v.text)) return RPC_X_BAD_STUB_DATA;
          break;
        default:
          return RPC_X_BAD_STUB_DATA;  // no [in] form in this engine
      }
    } else {
      switch (p.type) {
        case NdrType::kLong:
          break;
        case NdrType::kFixedChars:
          v.chars.assign(p.count, '\0');
          break;
        case NdrType::kSizedWChars: {
          std::uint32_t units = 0;
          RpcStatus s = ArraySize(op, p, frame, limits, units);
          if (s != RPC_S_OK) return s;
          // The lease is extended before the array is allocated, so a refusal returns while v.wide
          // is still empty.
          if (!frame.out_lease.Extend(limits.budget, std::uint64_t{units} * 2)) return RPC_S_OUT_OF_MEMORY;
          v.wide.assign(units, u'\0');
          break;
        }
        default:
          return RPC_X_BAD_STUB_DATA;
      }
    }
  }
  return RPC_S_OK;
}

}  // namespace

RpcStatus UnmarshalRequest(const NdrOperation& op, std::span<const std::uint8_t> stub, bool big_endian,
                           const NdrLimits& limits, NdrFrame& frame) {
  try {
    return Unmarshal(op, stub, big_endian, limits, frame);
  } catch (const std::bad_alloc&) {
    return RPC_S_OUT_OF_MEMORY;
  }
}

void MarshalResponse(const NdrOperation& op, const NdrFrame& frame, std::vector<std::uint8_t>& out) {
  NdrWriter w(out);
  for (std::size_t i = 0; i < op.params.size() && i < frame.args.size(); ++i) {
    const NdrParam& p = op.params[i];
    const NdrValue& v = frame.args[i];
    if (p.direction != NdrDirection::kOut) continue;
    switch (p.type) {
      case NdrType::kLong:
        w.Align(4);
        w.WriteU32(static_cast<std::uint32_t>(v.number));
        break;
      case NdrType::kFixedChars:
        // The field takes exactly p.count bytes with no length in front, so shorter contents are
        // padded with zeros and longer ones are cut.
        for (std::uint32_t k = 0; k < p.count; ++k) w.WriteU8(k < v.chars.size() ? static_cast<std::uint8_t>(v.chars[k]) : 0);
        break;
      case NdrType::kSizedWChars:
        w.Align(4);
        w.WriteU32(static_cast<std::uint32_t>(v.wide.size()));
        for (char16_t c : v.wide) w.WriteU16(c);
        break;
      case NdrType::kWideString:
        WriteWideString(w, v.text);
        break;
    }
  }
  w.Align(2);
  w.WriteU16(frame.result);
}

RpcStatus MarshalRequest(const NdrOperation& op, const NdrFrame& frame, std::vector<std::uint8_t>& out) {
  if (frame.args.size() < op.params.size()) return RPC_X_BAD_STUB_DATA;
  NdrWriter w(out);
  for (std::size_t i = 0; i < op.params.size(); ++i) {
    const NdrParam& p = op.params[i];
    const NdrValue& v = frame.args[i];
    if (p.direction != NdrDirection::kIn) continue;
    switch (p.type) {
      case NdrType::kLong:
        w.Align(4);
        w.WriteU32(static_cast<std::uint32_t>(v.number));
        break;
      case NdrType::kWideString:
        WriteWideString(w, v.text);
        break;
      default:
        return RPC_X_BAD_STUB_DATA;
    }
  }
  // The [out] arrays put nothing in the request, but their sizes are checked here so that a bad
  // one is reported before the call is sent rather than when the response is read. By now `out`
  // already holds the [in] values, so on an error the caller must discard what was appended.
  for (std::size_t i = 0; i < op.params.size(); ++i) {
    const NdrParam& p = op.params[i];
    if (p.direction == NdrDirection::kOut && p.type == NdrType::kSizedWChars &&
        (p.count >= frame.args.size() || frame.args[p.count].number < 0)) {
      return RPC_X_INVALID_BOUND;
    }
  }
  return RPC_S_OK;
}

RpcStatus UnmarshalResponse(const NdrOperation& op, std::span<const std::uint8_t> stub, bool big_endian,
                            const NdrLimits& limits, NdrFrame& frame) {
  if (frame.args.size() < op.params.size()) return RPC_X_BAD_STUB_DATA;
  NdrReader r(stub, big_endian);
  try {
    for (std::size_t i = 0; i < op.params.size(); ++i) {
      const NdrParam& p = op.params[i];
      NdrValue& v = frame.args[i];
      if (p.direction != NdrDirection::kOut) continue;
      switch (p.type) {
        case NdrType::kLong: {
          std::uint32_t n = 0;
          if (!r.Align(4) || !r.ReadU32(n)) return RPC_X_BAD_STUB_DATA;
          v.number = static_cast<std::int32_t>(n);
          break;
        }
        case NdrType::kFixedChars: {
          std::span<const std::uint8_t> bytes;
          if (!r.ReadBytes(p.count, bytes)) return RPC_X_BAD_STUB_DATA;
          v.chars.assign(bytes.begin(), bytes.end());
          break;
        }
        case NdrType::kSizedWChars: {
          std::uint32_t units = 0, max_count = 0;
          RpcStatus s = ArraySize(op, p, frame, limits, units);
          if (s != RPC_S_OK) return s;
          // The server must return exactly the count the request asked for, neither more nor less:
          // if the size sent was 260, the count has to be 260, followed by 520 bytes.
          if (!r.Align(4) || !r.ReadU32(max_count) || max_count != units) return RPC_X_BAD_STUB_DATA;
          if (units > r.remaining() / 2) return RPC_X_BAD_STUB_DATA;
          std::span<const std::uint8_t> bytes;
          // The check above already proved that these bytes are there, so the result needs no
          // test.
          r.ReadBytes(std::size_t{units} * 2, bytes);
          v.wide.resize(units);
          for (std::uint32_t k = 0; k < units; ++k) {
            const std::uint8_t* u = bytes.data() + 2 * k;
            v.wide[k] = big_endian ? static_cast<char16_t>((u[0] << 8) | u[1]) : static_cast<char16_t>((u[1] << 8) | u[0]);
          }
          break;
        }
        case NdrType::kWideString:
          if (!ReadWideString(r, v.text)) return RPC_X_BAD_STUB_DATA;
          break;
      }
    }
    std::uint16_t result = 0;
    if (!r.Align(2) || !r.ReadU16(result)) return RPC_X_BAD_STUB_DATA;
    // The result is stored last, so a response that fails to parse leaves the old one in place,
    // though earlier [out] values may have changed.
    frame.result = result;
  } catch (const std::bad_alloc&) {
    return RPC_S_OUT_OF_MEMORY;
  }
  return RPC_S_OK;
}

}  // namespace vex::rpc
