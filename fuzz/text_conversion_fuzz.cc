// Narrow text, UTF-8 and Base64 arrive from registry values, files and clients: every
// converter must take any bytes without fault, and UTF-8 must round-trip when well formed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/code_page.h"
#include "common/utf.h"
#include "common/vex_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::u16string wide;
  vex::Utf8ToUtf16Replacing(bytes, wide);
  std::string back;
  vex::Utf16ToUtf8Replacing(wide, back);
  if (vex::IsWellFormedUtf16(wide) && wide.find(u'\uFFFD') == std::u16string::npos && back != bytes) std::abort();

  vex::UTF8StreamCodeCvtFacet facet;
  char16_t units[64];
  const char* from = bytes.data();
  const char* end = bytes.data() + bytes.size();
  while (from < end) {
    const char* next;
    char16_t* to_next;
    auto r = facet.in(from, end, next, units, units + 64, to_next);
    if (next == from) break;
    from = next;
    if (r == vex::CodeCvtResult::kError) break;
  }
  facet.length(bytes.data(), end, 100);

  auto table = vex::ToWide(bytes, vex::CodePageMode::Table);
  if (!table || table->size() != bytes.size()) std::abort();
  vex::VexString s(std::string(bytes).c_str(), vex::CodePageMode::System);
  s.GetNarrow(vex::CodePageMode::Table);
  s.Trim(3);

  std::vector<uint8_t> decoded;
  vex::Base64Decode(bytes, decoded);
  return 0;
}
