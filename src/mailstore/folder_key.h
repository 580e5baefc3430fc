// The text form of a folder key: Base64 (standard alphabet, "=" padding, no line breaks).
// Stateless; usable from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mailstore/data_block.h"

namespace mailstore {

// Appends the Base64 of the key's bytes; nothing for a missing or empty key.
void AppendFolderKey(const DataBlock* key, std::u16string& out);

// A new key (tag 0) from Base64 text. Blanks, tabs, CR and LF are skipped and decoding
// stops at the first other character outside the alphabet, the "=" padding included.
std::unique_ptr<DataBlock> DecodeFolderKey(std::u16string_view text);
// The same from narrow text (any byte above 0x7F is outside the alphabet).
std::unique_ptr<DataBlock> DecodeFolderKey(std::string_view text);

}  // namespace mailstore
