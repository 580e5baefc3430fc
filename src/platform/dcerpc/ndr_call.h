// The parameter tables that drive the interpreted stubs, and the argument frame of one
// call. An interface describes each operation as a table of its parameters in the order
// the interface definition gives them; the one engine (ndr_engine.h) marshals and
// unmarshals any operation from its table. Tables are constants; a frame belongs to one
// call on one thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dcerpc/byte_budget.h"

namespace vex::rpc {

enum class NdrDirection : std::uint8_t { kIn, kOut };

enum class NdrType : std::uint8_t {
  kLong,         // [in] long, or [out] long* (a reference: no pointer on the wire)
  kFixedChars,   // [out] char name[count]
  kWideString,   // [in, string] wchar_t* (a reference to a conformant varying string)
  kSizedWChars,  // [out, size_is(parameter `count`)] wchar_t buffer[] (a conformant array)
};

struct NdrParam {
  NdrDirection direction;
  NdrType type;
  // kFixedChars: the element count; kSizedWChars: the index of the [in] long that sizes it.
  std::uint32_t count = 0;
};

// Every operation answers a 16-bit enumeration after its out parameters.
struct NdrOperation {
  std::string_view name;
  std::span<const NdrParam> params;
};

// The value of one parameter; which member is used follows the parameter's type.
struct NdrValue {
  std::int32_t number = 0;     // kLong
  std::u16string text;         // kWideString: the units without the terminator
  std::vector<char16_t> wide;  // kSizedWChars: exactly `size` units
  std::vector<char> chars;     // kFixedChars: exactly `count` chars
};

struct NdrFrame {
  std::vector<NdrValue> args;
  std::uint16_t result = 0;
  // The server's budget held by the call's [out] arrays, until their answer is sent.
  BudgetLease out_lease;
};

// What a client may make the runtime allocate.
struct NdrLimits {
  std::uint32_t max_out_array_bytes = 16u << 20;
  // Shared with every other call of the server; none on a client.
  ByteBudget* budget = nullptr;
};

}  // namespace vex::rpc
