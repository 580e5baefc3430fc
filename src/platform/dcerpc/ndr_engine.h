// The interpreted NDR 2.0 stub engine: marshals and unmarshals the arguments of any
// operation from its parameter table, for the server (requests in, responses out) and
// for the client (the other direction). Every length is checked against the data and the
// limits before it is used. Stateless; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/dcerpc/ndr_call.h"
#include "platform/dcerpc/rpc_status.h"

namespace vex::rpc {

// Server: reads the [in] parameters of `op` from the request's stub data and prepares
// the [out] ones (zero-filled, sized by their [in] sizes). RPC_S_OK, RPC_X_BAD_STUB_DATA,
// RPC_X_INVALID_BOUND (a negative size) or RPC_S_OUT_OF_MEMORY (a size above the limit).
RpcStatus UnmarshalRequest(const NdrOperation& op, std::span<const std::uint8_t> stub, bool big_endian,
                           const NdrLimits& limits, NdrFrame& frame);

// Server: writes the [out] parameters and the result, little-endian.
void MarshalResponse(const NdrOperation& op, const NdrFrame& frame, std::vector<std::uint8_t>& out);

// Client: writes the [in] parameters. RPC_X_INVALID_BOUND when a sized array's size is negative.
RpcStatus MarshalRequest(const NdrOperation& op, const NdrFrame& frame, std::vector<std::uint8_t>& out);

// Client: reads the [out] parameters and the result into `frame`, whose [in] values
// (the sizes) are those the request carried.
RpcStatus UnmarshalResponse(const NdrOperation& op, std::span<const std::uint8_t> stub, bool big_endian,
                            const NdrLimits& limits, NdrFrame& frame);

}  // namespace vex::rpc
