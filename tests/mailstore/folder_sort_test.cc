/*
 * Checks SortFoldersBySequence, which reorders a folder list in place by the number after the dash
 * in each id. WithIds builds a list from bare ids and Ids reads them back, so an expected order
 * can be written as plain strings. One test uses a complete run of numbers, the other ids that are
 * out of range, repeated or without a number.
 */
#include "mailstore/folder_sort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/folder_fixtures.h"

namespace mailstore {
namespace {

using testing::MakeFolder;

MailFolderList WithIds(const std::vector<std::u16string>& ids) {
  MailFolderList folders;
  for (const auto& id : ids) folders.push_back(MakeFolder({.id = id, .name = id}));
  return folders;
}

std::vector<std::u16string> Ids(const MailFolderList& folders) {
  std::vector<std::u16string> ids;
  for (const auto& folder : folders) ids.push_back(folder->id);
  return ids;
}

TEST(SortFoldersBySequence, OrdersByTheNumberAfterTheDash) {
  MailFolderList folders =
      WithIds({u"2-3", u"1-1", u"3-10", u"1-4", u"2-2", u"1-5", u"2-6", u"2-7", u"3-8", u"2-9"});
  const MailFolder* third = folders[0].get();
  SortFoldersBySequence(folders);
  EXPECT_EQ(Ids(folders), (std::vector<std::u16string>{u"1-1", u"2-2", u"2-3", u"1-4", u"1-5", u"2-6", u"2-7",
                                                       u"3-8", u"2-9", u"3-10"}));
  EXPECT_EQ(folders[2].get(), third);  // the same folders, moved
  MailFolderList empty;
  SortFoldersBySequence(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(SortFoldersBySequence, KeepsEveryFolderWhateverTheIds) {
  // Numbers beyond the list, zero, repeats, gaps, no number at all: no folder is lost,
  // duplicated or left empty.
  MailFolderList folders =
      WithIds({u"1-4294967295", u"", u"1-0", u"1-2", u"x", u"1-2", u"1-99999999999999999999", u"1-", u"7"});
  SortFoldersBySequence(folders);
  // Numbered folders come first in ascending order; "", "x", "1-" and "7" have no number after a
  // dash and follow in their input order.
  EXPECT_EQ(Ids(folders), (std::vector<std::u16string>{u"1-0", u"1-2", u"1-2", u"1-4294967295",
                                                       u"1-99999999999999999999", u"", u"x", u"1-", u"7"}));
}

}  // namespace
}  // namespace mailstore
