// Feeds a caller's recipients text to the splitter of outgoing mail. Input is UTF-16LE
// code units (so that any unit, unpaired surrogates included, reaches it). Every address
// must be a non-empty piece of the text between semicolons, without a semicolon and
// without blanks or tabs at its ends, and the addresses must appear in the text in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exchange/recipient_list.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));

  std::size_t at = 0;
  for (const std::u16string& address : exchange::SplitRecipients(text)) {
    Check(!address.empty());
    Check(address.find(u';') == std::u16string::npos);
    Check(!IsBlank(address.front()) && !IsBlank(address.back()));
    const std::size_t found = text.find(address, at);
    Check(found != std::u16string::npos);
    at = found + address.size();
  }
  return 0;
}
