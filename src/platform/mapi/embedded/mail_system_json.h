// The JSON form of a mail system's contents, read and written by quillet-mailsys:
// servers, mailboxes with their folder trees and messages, and the public folder tree
// (format described in docs/mailsys-json.md).
//
// Import is one transaction: a document with any error changes nothing, and the error
// names the place in the document. Existing servers, mailboxes and folders (matched by
// DN or, for folders, by name without regard to case) are merged into, not duplicated.
// The document is outside input: every field is checked, nesting is bounded.
//
// Stateless functions; the mail system serialises their work with other callers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mapi/embedded/mail_system.h"

namespace mapi {

// Deepest folder nesting an import accepts, and deepest JSON nesting it parses.
inline constexpr int kMaxImportFolderDepth = 64;
inline constexpr int kMaxImportJsonDepth = 256;
// Largest document an import parses (its parsed form takes several times as much); a
// larger mail system is imported in parts, which merge.
inline constexpr std::size_t kMaxImportJsonBytes = std::size_t{64} << 20;

HRESULT ImportMailSystemJson(MailSystem& mail_system, std::string_view json, std::string* error);

// The whole mail system, or one mailbox (by legacy DN) without servers or public folders.
HRESULT ExportMailSystemJson(MailSystem& mail_system, const std::optional<std::u16string>& mailbox_dn,
                             std::string* json);

}  // namespace mapi
