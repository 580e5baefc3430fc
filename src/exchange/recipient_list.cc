/*
 * Cuts the text at semicolons through views of the caller's string and copies just the trimmed
 * pieces, so "a; ;b" gives "a" and "b".
 */
#include "exchange/recipient_list.h"

namespace exchange {

std::deque<std::u16string> SplitRecipients(std::u16string_view text) {
  constexpr std::u16string_view kBlanks = u" \t";
  std::deque<std::u16string> addresses;
  for (;;) {
    const std::size_t end = text.find(u';');
    std::u16string_view piece = text.substr(0, end);
    const std::size_t first = piece.find_first_not_of(kBlanks);
    if (first != std::u16string_view::npos) {
      piece = piece.substr(first, piece.find_last_not_of(kBlanks) - first + 1);
      addresses.emplace_back(piece);
    }
    // Without this exit npos + 1 would wrap to 0, remove nothing and loop forever.
    if (end == std::u16string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return addresses;
}

}  // namespace exchange
