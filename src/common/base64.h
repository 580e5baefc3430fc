// Base64 of RFC 4648 (standard alphabet, '=' padding) as the service writes and reads it.
//
// Encoding writes lines of 60 characters (45 input bytes). Each line is followed by
// CR LF unless the flags hold kBase64NoLineBreaks; the last line is followed by CR LF
// unless they hold kBase64NoFinalBreak. Decoding skips tab, LF, CR and space and stops at
// the first other character outside the alphabet (so at '='). Stateless, thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vex {

inline constexpr unsigned kBase64NoLineBreaks = 1;
inline constexpr unsigned kBase64NoFinalBreak = 2;

std::string Base64Encode(std::span<const std::uint8_t> bytes, unsigned flags);
std::u16string Base64EncodeWide(std::span<const std::uint8_t> bytes, unsigned flags);

// Appends the decoded bytes to `out`; always answers true.
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& out);
bool Base64Decode(std::u16string_view text, std::vector<std::uint8_t>& out);

}  // namespace vex
