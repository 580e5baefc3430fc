// The type and attribute words that the writer gives a folder, derived from its
// container class and its name. Stateless; usable from any thread.
#pragma once

#include <string_view>

namespace mailstore {

struct FolderKind {
  std::u16string_view type;       // MAIL, CONTACT, TASK or MEMO
  std::u16string_view attribute;  // INBOX, SENTITEMS or OTHER
};

// The class is split at every ".", each piece trimmed of blanks and tabs, empty pieces
// dropped; the last piece decides (without regard to case): "contact" is CONTACT, "task"
// TASK, "note" and "stickynote" MEMO, anything else MAIL. Only a MAIL folder whose last
// piece is "mail" and whose name is "inbox" or "sentitems" (any case) gets INBOX or
// SENTITEMS; every other folder is OTHER.
FolderKind ClassifyFolder(std::u16string_view folder_class, std::u16string_view name);

}  // namespace mailstore
