// The connection-oriented PDUs of DCE/RPC 5.0: the common header, and the parsing and
// building of the bodies the runtime receives and sends. Parsers read in the byte order
// the PDU's data representation names and check every length against the PDU; builders
// write little-endian with the data representation of little-endian ASCII IEEE.
// Stateless functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/dcerpc/syntax_id.h"

namespace vex::rpc::pdu {

enum Type : std::uint8_t {
  kRequest = 0,
  kResponse = 2,
  kFault = 3,
  kBind = 11,
  kBindAck = 12,
  kBindNak = 13,
  kAlterContext = 14,
  kAlterContextResp = 15,
  kAuth3 = 16,
  kShutdown = 17,
  kCoCancel = 18,
  kOrphaned = 19,
};

enum Flags : std::uint8_t {
  kFirstFrag = 0x01,
  kLastFrag = 0x02,
  kPendingCancel = 0x04,
  kConcMpx = 0x10,
  kDidNotExecute = 0x20,
  kMaybe = 0x40,
  kObjectUuid = 0x80,
};

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kRequestHeaderSize = 24;
inline constexpr std::size_t kResponseHeaderSize = 24;
inline constexpr std::size_t kAuthTrailerSize = 8;
// Every receiver accepts fragments of this size.
inline constexpr std::uint16_t kMinFragment = 1432;

// Results and reasons of a presentation context.
inline constexpr std::uint16_t kAcceptance = 0;
inline constexpr std::uint16_t kProviderRejection = 2;
inline constexpr std::uint16_t kNegotiateAck = 3;
inline constexpr std::uint16_t kReasonNotSpecified = 0;
inline constexpr std::uint16_t kAbstractSyntaxNotSupported = 1;
inline constexpr std::uint16_t kTransferSyntaxesNotSupported = 2;
inline constexpr std::uint16_t kLocalLimitExceeded = 3;

// Reasons of a bind_nak.
inline constexpr std::uint16_t kNakNotSpecified = 0;
inline constexpr std::uint16_t kNakProtocolVersionNotSupported = 4;
inline constexpr std::uint16_t kNakAuthenticationTypeNotRecognized = 8;

// Bind-time features: the connection stays usable after an orphaned call.
inline constexpr std::uint8_t kKeepConnectionOnOrphan = 0x02;

struct Header {
  std::uint8_t version = 5;
  std::uint8_t version_minor = 0;
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint8_t drep[4] = {0x10, 0, 0, 0};
  std::uint16_t frag_length = 0;
  std::uint16_t auth_length = 0;
  std::uint32_t call_id = 0;
  bool big_endian() const { return (drep[0] & 0xF0) == 0; }
};

// Reads the 16-byte common header; false when fewer bytes are given.
bool ParseHeader(std::span<const std::uint8_t> bytes, Header& header);

struct ContextElement {
  std::uint16_t id = 0;
  SyntaxId abstract;
  std::vector<SyntaxId> transfers;
};

struct BindBody {
  std::uint16_t max_xmit = 0;
  std::uint16_t max_recv = 0;
  std::uint32_t group = 0;
  std::vector<ContextElement> contexts;
};

struct ContextResult {
  std::uint16_t result = 0;
  std::uint16_t reason = 0;
  SyntaxId transfer;
};

// Bind and alter_context (the same body). False when the body does not fit the PDU.
bool ParseBind(std::span<const std::uint8_t> pdu, const Header& header, BindBody& body);

struct RequestBody {
  std::uint32_t alloc_hint = 0;
  std::uint16_t context_id = 0;
  std::uint16_t opnum = 0;
  std::span<const std::uint8_t> stub;
};

// False when the PDU is too short for its header fields and its authentication trailer.
bool ParseRequest(std::span<const std::uint8_t> pdu, const Header& header, RequestBody& body);

// Builders append one or more complete PDUs to `out`.
void BuildBindAck(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint32_t call_id, std::uint16_t max_xmit,
                  std::uint16_t max_recv, std::uint32_t group, std::string_view secondary_address,
                  std::span<const ContextResult> results);
void BuildBindNak(std::vector<std::uint8_t>& out, std::uint32_t call_id, std::uint16_t reason);
void BuildFault(std::vector<std::uint8_t>& out, std::uint32_t call_id, std::uint16_t context_id, std::uint32_t status,
                bool did_not_execute);
// Cuts `stub` into response fragments of at most `max_xmit` bytes.
void BuildResponses(std::vector<std::uint8_t>& out, std::uint32_t call_id, std::uint16_t context_id,
                    std::span<const std::uint8_t> stub, std::uint16_t max_xmit);

// Client side.
void BuildBind(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint32_t call_id, std::uint16_t max_xmit,
               std::uint16_t max_recv, std::uint32_t group, std::span<const ContextElement> contexts);
void BuildRequests(std::vector<std::uint8_t>& out, std::uint32_t call_id, std::uint16_t context_id,
                   std::uint16_t opnum, std::span<const std::uint8_t> stub, std::uint16_t max_xmit);

struct BindAckBody {
  std::uint16_t max_xmit = 0;
  std::uint16_t max_recv = 0;
  std::uint32_t group = 0;
  std::vector<ContextResult> results;
};
bool ParseBindAck(std::span<const std::uint8_t> pdu, const Header& header, BindAckBody& body);

}  // namespace vex::rpc::pdu
