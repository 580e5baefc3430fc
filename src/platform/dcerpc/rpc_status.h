// Status values of the RPC runtime: the results of the server and client calls, and the
// status words carried by fault PDUs. The values are the ones the suite's clients know.
// Plain constants; any thread.
#pragma once

#include <cstdint>

namespace vex::rpc {

using RpcStatus = std::int32_t;

inline constexpr RpcStatus RPC_S_OK = 0;
inline constexpr RpcStatus RPC_S_ACCESS_DENIED = 5;
inline constexpr RpcStatus RPC_S_OUT_OF_MEMORY = 14;
inline constexpr RpcStatus RPC_S_INVALID_ARG = 87;
inline constexpr RpcStatus RPC_S_INVALID_STRING_BINDING = 1700;
inline constexpr RpcStatus RPC_S_PROTSEQ_NOT_SUPPORTED = 1703;
inline constexpr RpcStatus RPC_S_INVALID_RPC_PROTSEQ = 1704;
inline constexpr RpcStatus RPC_S_INVALID_ENDPOINT_FORMAT = 1706;
inline constexpr RpcStatus RPC_S_OUT_OF_RESOURCES = 1721;
inline constexpr RpcStatus RPC_S_SERVER_UNAVAILABLE = 1722;
inline constexpr RpcStatus RPC_S_ALREADY_REGISTERED = 1711;
inline constexpr RpcStatus RPC_S_TYPE_ALREADY_REGISTERED = 1712;
inline constexpr RpcStatus RPC_S_ALREADY_LISTENING = 1713;
inline constexpr RpcStatus RPC_S_NO_PROTSEQS_REGISTERED = 1714;
inline constexpr RpcStatus RPC_S_NOT_LISTENING = 1715;
inline constexpr RpcStatus RPC_S_UNKNOWN_IF = 1717;
inline constexpr RpcStatus RPC_S_CANT_CREATE_ENDPOINT = 1720;
inline constexpr RpcStatus RPC_S_CALL_FAILED = 1726;
inline constexpr RpcStatus RPC_S_PROTOCOL_ERROR = 1728;
inline constexpr RpcStatus RPC_S_DUPLICATE_ENDPOINT = 1740;
inline constexpr RpcStatus RPC_S_CALL_FAILED_DNE = 1727;
inline constexpr RpcStatus RPC_S_INVALID_BOUND = 1734;
inline constexpr RpcStatus RPC_X_INVALID_BOUND = 1734;
inline constexpr RpcStatus RPC_S_UNSUPPORTED_AUTHN_LEVEL = 1821;
inline constexpr RpcStatus RPC_X_BAD_STUB_DATA = 1783;
inline constexpr RpcStatus RPC_S_BINDING_REFUSED = 1779;  // the client's view of a bind_nak

// Status words of fault PDUs that are not runtime status values.
inline constexpr std::uint32_t nca_s_fault_remote_no_memory = 0x1C00001B;
inline constexpr std::uint32_t nca_s_invalid_pres_context_id = 0x1C00001C;
inline constexpr std::uint32_t nca_s_fault_unspec = 0x1C000012;
inline constexpr std::uint32_t nca_s_op_rng_error = 0x1C010002;
inline constexpr std::uint32_t nca_s_unk_if = 0x1C010003;
inline constexpr std::uint32_t nca_s_proto_error = 0x1C01000B;
inline constexpr std::uint32_t nca_s_server_too_busy = 0x1C010014;

// The fault status a refusal of the stub engine travels as.
inline std::uint32_t FaultStatusFor(RpcStatus status) {
  return status == RPC_S_OUT_OF_MEMORY ? nca_s_fault_remote_no_memory : static_cast<std::uint32_t>(status);
}

}  // namespace vex::rpc
