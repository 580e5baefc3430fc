// The writer of the folder documents ("mailstoreFolderTree", "personalEmailFolderRedirection").
//
// The output is appended to a wide text, without line breaks or indentation, as the
// declaration, the root element, and one "mailstoreFolder" element per folder, nested as
// the depths in the folder ids say. Every element is written with start tag, content and
// end tag, also when empty; only folder names are escaped (as CDATA). Stateless; usable
// from any thread on lists it does not share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mailstore/mail_folder.h"

namespace mailstore {

enum class FolderXmlMode {
  kPermission,   // each folder carries "permission"
  kRedirection,  // each folder carries "isRedirected"
};

// Writes `folders` (in document order) under the root element `root`. Always true.
bool BuildXmlFrom(const MailFolderList& folders, std::u16string& text, FolderXmlMode mode,
                  std::u16string_view root);

// Inserts the redirection options, in the order isRedirectedFromSelectedFolders,
// selectedFolderTime, selectedFoldersNumber, isRedirectedSentItems,
// redirectedSentActivationTime, directly before the first "mailstoreFolder" start tag
// (times are seconds since 1970-01-01 UTC). A document without folders gets them before
// its last end tag, so that they still stand inside the root. Always true.
bool AddRedirectionOptions(std::u16string& text, std::int32_t selected_folder_count, bool redirect_sent_items,
                           bool redirect_from_selected_folders, std::int64_t selected_folder_time,
                           std::int64_t sent_items_activation_time);

}  // namespace mailstore
