// The named properties of the synch messages: their names, their property set and the
// form in which the names are registered in a mailbox.
//
// The suite's components hand MAPI each name as a wide-string pointer that points at the
// name's 8-bit ASCII text, so a mailbox holds, for "PR_VEX_SYNCH_STATE", the nine UTF-16
// code units made of the ASCII bytes taken in pairs (first byte low: 0x5250 from "P" and
// "R", ...), not the UTF-16 form of the text. Every component finds the synch messages by
// those registered names, so this service registers and looks them up in the same form.
// Values only; any thread.
#pragma once

#include <string>
#include <string_view>

namespace exchange {

inline constexpr char kSynchStateName[] = "PR_VEX_SYNCH_STATE";
inline constexpr char kSynchEntryIdName[] = "PR_VEX_SYNCH_ENTRYID";
inline constexpr char kSelectTimeName[] = "PR_VEX_SELECT_TIME";

// The message class of a synch message.
inline constexpr char16_t kSynchMessageClass[] = u"Vex.Quillet.Synch";

// The code units a mailbox registers for the ASCII name `name` read as wide text: each
// pair of bytes becomes one unit, the first byte low. A name of odd length ends with its
// last byte alone (the terminating zero byte is its high half).
std::u16string PairedAsciiName(std::string_view name);

}  // namespace exchange
