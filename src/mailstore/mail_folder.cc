/*
 * Builds folder ids from a depth and a sequence number and reads the two numbers back, both
 * directions sharing small decimal helpers.
 */
#include "mailstore/mail_folder.h"

#include <limits>

namespace mailstore {
namespace {

void AppendDecimal(std::uint32_t value, std::u16string& out) {
  char16_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

// Reads the digits at the front of `text`; false when there are none.
bool LeadingNumber(std::u16string_view text, std::uint32_t& value) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::size_t i = 0;
  std::uint32_t result = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const std::uint32_t digit = text[i] - u'0';
    // The bound is tested before multiplying, so nothing wraps: at 429496729 a digit 5 still gives
    // 4294967295, while a 6 saturates. Once at the maximum, further digits leave it there.
    result = result > (kMax - digit) / 10 ? kMax : result * 10 + digit;
  }
  value = result;
  return i > 0;
}

}  // namespace

std::u16string MakeFolderId(std::uint32_t depth, std::uint32_t sequence) {
  std::u16string id;
  AppendDecimal(depth, id);
  id.push_back(u'-');
  AppendDecimal(sequence, id);
  return id;
}

std::uint32_t FolderIdDepth(std::u16string_view id) {
  std::uint32_t depth = 0;
  LeadingNumber(id, depth);
  return depth;
}

bool FolderIdSequence(std::u16string_view id, std::uint32_t& sequence) {
  const std::size_t dash = id.find(u'-');
  if (dash == std::u16string_view::npos) return false;
  // For "2-7" this parses "7". Without a dash the out value stays untouched; with a dash but no
  // digit it becomes 0.
  return LeadingNumber(id.substr(dash + 1), sequence);
}

}  // namespace mailstore
