// The recipients text of an outgoing message: SMTP addresses separated by ";". Pure
// functions; any thread.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace exchange {

// Splits at every ";", trims blanks and tabs from both ends of each piece and drops the
// pieces that are then empty; the addresses keep their order. The sender consumes the
// list from the front.
std::deque<std::u16string> SplitRecipients(std::u16string_view text);

}  // namespace exchange
