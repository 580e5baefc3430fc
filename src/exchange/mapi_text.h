// Small conversions of the MAPI calls of this folder: a result code as the unsigned value
// the log lines show in hexadecimal, and the 8-bit form of a name that MAPI takes as char
// text. Private to this folder; pure functions.
#pragma once

#include <string>
#include <string_view>

#include "common/code_page.h"
#include "platform/mapi/mapi_types.h"

namespace exchange {

inline unsigned Hex(mapi::HRESULT hr) { return static_cast<unsigned>(hr); }

// In the process's narrow code page; empty when the name has no form there.
inline std::string Narrow(std::u16string_view text) {
  return vex::ToNarrow(text, vex::DefaultNarrowMode()).value_or(std::string());
}

}  // namespace exchange
