// The documents of quillet-mailstore-cli: XML files turned into transcoded payloads the
// way the suite's clients send them, and returned payloads turned into UTF-8 text or
// hexadecimal. Uses the transcoder with the registry's key, so the crypto engine must be
// loaded first. Plain text is wiped before its memory is freed. Stateless functions.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret_text.h"

namespace mailstore_cli {

// The text of a file: UTF-16 (little or big endian) when it begins with a byte order
// mark, UTF-8 otherwise (a UTF-8 byte order mark is dropped).
std::u16string TextOfFile(std::string_view bytes);

// EncodeText's payload as 16-bit units (low byte first). A payload of an odd byte count
// is padded with one zero byte to fill its last unit. `status` is the transcoder's.
std::vector<char16_t> EncodeDocument(std::u16string_view text, int* status);

// Decodes a payload received as units into UTF-8 text; false (with the transcoder's
// status) when it cannot be decoded.
bool DecodeDocument(std::span<const char16_t> units, std::string* utf8, int* status);

// The document indented two blanks a level (UTF-8), for reading; false when it is not
// well-formed XML. The parser's memory is wiped before it is freed.
bool IndentXml(std::string_view utf8, vex::SecretText* out);

// The units' bytes (low byte first) in lower-case hexadecimal, 32 bytes to a line.
std::string HexLines(std::span<const char16_t> units);

}  // namespace mailstore_cli
