#include "mailstore/folder_key.h"

#include <cstdint>
#include <vector>

#include "common/base64.h"

namespace mailstore {

void AppendFolderKey(const DataBlock* key, std::u16string& out) {
  if (key == nullptr || key->Size() == 0) return;
  out += vex::Base64EncodeWide(key->Bytes(), vex::kBase64NoLineBreaks | vex::kBase64NoFinalBreak);
}

std::unique_ptr<DataBlock> DecodeFolderKey(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  vex::Base64Decode(text, bytes);
  return std::make_unique<DataBlock>(bytes);
}

}  // namespace mailstore
