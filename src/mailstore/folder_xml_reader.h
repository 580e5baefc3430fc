// The reader of incoming folder documents: the folder tree a client sends for the
// permission check, and the redirection document with its options.
//
// The text comes from a client and is not trusted. It is parsed as UTF-8 by a DOM parser
// that expands no entities beyond XML's predefined ones and character references, and
// nested folders are read with an explicit stack, so no document can drive the reader's
// own recursion. Element names and value words match without regard to ASCII case.
// Stateless; each call parses on the calling thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "mailstore/mail_folder.h"

namespace mailstore {

// Appends the folders of a "mailstoreFolderTree" or "personalEmailFolderRedirection"
// document to `folders` in document order, with ids "<depth>-<sequence>" whose sequence
// numbers run 1, 2, 3 ... across the whole document. False for text that is not
// well-formed XML, for any other root element, or when memory runs out (folders already
// appended then stay in the list).
bool LoadFolderXml(std::u16string_view text, MailFolderList& folders);

// Reads the options of a "personalEmailFolderRedirection" document. Options absent from
// the document leave their out values as they were. False for text that is not
// well-formed XML or for any other root element.
bool ReadRedirectionOptions(std::u16string_view text, bool& redirect_from_selected_folders,
                            bool& redirect_sent_items, std::int32_t& selected_folder_count);

}  // namespace mailstore
