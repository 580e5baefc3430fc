/*
 * Moves the folder pointers into pairs with their sort keys, sorts those, and moves the pointers
 * back into the same list slots.
 */
#include "mailstore/folder_sort.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace mailstore {

void SortFoldersBySequence(MailFolderList& folders) {
  // Keys are read once; a missing number sorts after every real one.
  std::vector<std::pair<std::uint64_t, MailFolderPtr>> keyed;
  keyed.reserve(folders.size());
  for (MailFolderPtr& folder : folders) {
    std::uint32_t sequence = 0;
    // The key is 64 bits wide so that UINT64_MAX stays above even sequence 4294967295.
    const std::uint64_t key = FolderIdSequence(folder->id, sequence) ? sequence : UINT64_MAX;
    keyed.emplace_back(key, std::move(folder));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) folders[i] = std::move(keyed[i].second);
}

}  // namespace mailstore
