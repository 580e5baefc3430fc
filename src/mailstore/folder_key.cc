#include "mailstore/folder_key.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "common/base64.h"

namespace mailstore {

void AppendFolderKey(const DataBlock* key, std::u16string& out) {
  if (key == nullptr || key->Size() == 0) return;
  out += vex::Base64EncodeWide(key->Bytes(), vex::kBase64NoLineBreaks | vex::kBase64NoFinalBreak);
}

namespace {

template <typename Text>
std::unique_ptr<DataBlock> Decode(Text text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  vex::Base64Decode(text, bytes);
  return std::make_unique<DataBlock>(std::move(bytes));
}

}  // namespace

std::unique_ptr<DataBlock> DecodeFolderKey(std::u16string_view text) { return Decode(text); }

std::unique_ptr<DataBlock> DecodeFolderKey(std::string_view text) { return Decode(text); }

}  // namespace mailstore
