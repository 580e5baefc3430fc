// MailFolder: one folder of a folder tree, and the folder list that holds a tree.
//
// A tree is kept flat: each folder carries its place in its id, "<depth>-<sequence>"
// (top level is depth 1, sequence numbers count from 1), and its parent's id. A list is
// in document order when every folder is followed directly by all of its subfolders
// (pre-order), so that depth alone tells the nesting.
//
// Folders are shared through reference-counted pointers (the count is atomic); the last
// pointer destroys the folder and its key. A list and its folders belong to one request
// and are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mailstore/data_block.h"
#include "mailstore/folder_vocabulary.h"

namespace mailstore {

struct MailFolder {
  std::u16string id;
  std::u16string parent_id;  // empty at depth 1
  std::u16string name;
  std::unique_ptr<DataBlock> key;                   // the folder's entry identifier; none when unknown
  std::u16string permission{vocabulary::kVisible};  // READ, VISIBLE or NOT_VISIBLE
  bool redirected = false;
  std::int32_t content_count = 0;
  // The container class ("IPF.Note", ...) or, for a folder read from a document, the
  // text of its type element.
  std::u16string folder_class;
};

using MailFolderPtr = std::shared_ptr<MailFolder>;
using MailFolderList = std::vector<MailFolderPtr>;

// "<depth>-<sequence>".
std::u16string MakeFolderId(std::uint32_t depth, std::uint32_t sequence);

// The decimal number at the start of an id; 0 when it starts with no digit. Saturates
// instead of overflowing.
std::uint32_t FolderIdDepth(std::u16string_view id);

// The decimal number after the first "-" of an id; false when there is no "-" or no
// digit after it. Saturates instead of overflowing.
bool FolderIdSequence(std::u16string_view id, std::uint32_t& sequence);

}  // namespace mailstore
