// FolderNode: one folder of a mailbox's mail folder tree as the folder manager walks it
// (folder_mgr.h) — its display name, whether it is redirected to the handheld, its
// subfolders in hierarchy-table order, its source key and its entry identifier.
//
// A node owns its subfolders; the tree belongs to the manager that made it, and so to one
// request on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailstore/data_block.h"

namespace exchange {

struct FolderNode {
  std::u16string name;
  bool redirected = false;
  std::vector<std::unique_ptr<FolderNode>> children;
  // PR_SOURCE_KEY; empty when the folder has none.
  mailstore::DataBlock source_key;
  // PR_ENTRYID as the hierarchy table gave it.
  std::vector<std::uint8_t> entry_id;

  // Calls `visit(node, depth)` for this node (at `depth`) and every node below it, each
  // node before its subfolders (pre-order).
  template <class Visit>
  void VisitPreOrder(Visit&& visit, std::uint32_t depth = 1) {
    visit(*this, depth);
    for (auto& child : children) child->VisitPreOrder(visit, depth + 1);
  }
  template <class Visit>
  void VisitPreOrder(Visit&& visit, std::uint32_t depth = 1) const {
    visit(*this, depth);
    for (const auto& child : children) static_cast<const FolderNode&>(*child).VisitPreOrder(visit, depth + 1);
  }
};

}  // namespace exchange
