// How quillet-reg shows value types and data, and reads the data an operator types.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/hive.h"

namespace quillet_reg {

// "REG_SZ", "REG_DWORD", ...; "0xN" for a type without a name.
std::string TypeName(uint32_t type);

// The types `add` accepts: REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,
// REG_BINARY, REG_NONE, REG_DWORD_BIG_ENDIAN and the _LITTLE_ENDIAN spellings.
std::optional<uint32_t> ParseTypeName(std::string_view name);

// The data as a query line shows it: text for strings (REG_MULTI_SZ joined with \0),
// 0x-hexadecimal numbers, upper-case hexadecimal digits for everything else.
std::string DisplayData(const platform::registry::Value& value);

// The bytes of typed data: text for strings (REG_MULTI_SZ separated by \0), decimal or
// 0x-hexadecimal numbers, hexadecimal digits for binary data. False with a message when
// the text does not fit the type.
bool ParseData(uint32_t type, std::string_view text, std::vector<uint8_t>* data, std::string* error);

// UTF-16 text to UTF-8, replacing what does not convert by U+FFFD.
std::string ShowUtf16(std::u16string_view units);

}  // namespace quillet_reg
