/*
 * Picks a folder's type and attribute from the last non-blank piece of its class, looking at the
 * name only when that piece is "mail". The results are views of vocabulary constants, so they do
 * not depend on the arguments' lifetime.
 */
#include "mailstore/folder_kind.h"

#include "common/ascii.h"
#include "mailstore/folder_vocabulary.h"

namespace mailstore {
namespace {

using vex::EqualsIgnoreAsciiCase;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view piece) {
  while (!piece.empty() && IsBlank(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && IsBlank(piece.back())) piece.remove_suffix(1);
  return piece;
}

// Searches from the right, cutting off one blank piece per turn: "IPF.Note. ." drops "" and " ",
// then yields "Note". A class of only dots and blanks yields an empty view.
std::u16string_view LastPiece(std::u16string_view folder_class) {
  while (!folder_class.empty()) {
    const std::size_t dot = folder_class.rfind(u'.');
    const std::u16string_view piece =
        Trim(dot == std::u16string_view::npos ? folder_class : folder_class.substr(dot + 1));
    if (!piece.empty()) return piece;
    if (dot == std::u16string_view::npos) break;
    folder_class = folder_class.substr(0, dot);
  }
  return {};
}

}  // namespace

FolderKind ClassifyFolder(std::u16string_view folder_class, std::u16string_view name) {
  namespace v = vocabulary;
  const std::u16string_view last = LastPiece(folder_class);
  if (EqualsIgnoreAsciiCase(last, u"contact")) return {v::kTypeContact, v::kAttributeOther};
  if (EqualsIgnoreAsciiCase(last, u"task")) return {v::kTypeTask, v::kAttributeOther};
  if (EqualsIgnoreAsciiCase(last, u"note") || EqualsIgnoreAsciiCase(last, u"stickynote"))
    return {v::kTypeMemo, v::kAttributeOther};
  if (EqualsIgnoreAsciiCase(last, u"mail")) {
    // Unlike the class pieces, the name is not trimmed before it is compared.
    if (EqualsIgnoreAsciiCase(name, u"inbox")) return {v::kTypeMail, v::kAttributeInbox};
    if (EqualsIgnoreAsciiCase(name, u"sentitems")) return {v::kTypeMail, v::kAttributeSentItems};
  }
  // An empty class ends up here too.
  return {v::kTypeMail, v::kAttributeOther};
}

}  // namespace mailstore
