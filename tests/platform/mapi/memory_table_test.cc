// The table over rows held in memory (store, hierarchy and contents tables): sorting with
// missing and equal values, the cursor when reading backwards or without moving, and
// restrictions that a table refuses.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/mapi/mapi.h"
#include "platform/mapi/memory_rows.h"

namespace mapi_test {
namespace {

using namespace mapi;

// The low half of the tag, 0x0003, is PT_LONG, so the value is read through Value.l.
constexpr ULONG kNumber = 0x10000003;

// Rows are numbered in insertion order, so a list of numbers shows both which rows came back and
// in what order. Rows 2 and 4 differ only in case.
MapiPtr<IMAPITable> NamedRows() {
  const std::pair<int, std::optional<std::u16string>> kRows[] = {
      {1, u"beta"}, {2, u"Alpha"}, {3, std::nullopt}, {4, u"alpha"}, {5, u"Gamma"}};
  std::vector<PropList> rows;
  for (const auto& [n, name] : kRows) {
    PropList row{Prop::Long(kNumber, n)};
    // Row 3 gets no name property at all, which is not the same as an empty name.
    if (name) row.push_back(Prop::Text(PR_DISPLAY_NAME_W, *name));
    rows.push_back(std::move(row));
  }
  return MakeMemoryTable(std::move(rows), {kNumber, PR_DISPLAY_NAME_W}, true);
}

// Reads lpProps[0], so it relies on kNumber being the first column. A negative count reads
// backwards from the cursor.
std::vector<LONG> Read(IMAPITable* table, LONG count, ULONG flags = 0) {
  RowSetPtr rows;
  EXPECT_EQ(table->QueryRows(count, flags, rows.put()), S_OK);
  std::vector<LONG> numbers;
  for (ULONG i = 0; rows.get() && i < rows->cRows; ++i) numbers.push_back(rows->aRow[i].lpProps[0].Value.l);
  return numbers;
}

TEST(MemoryTable, SortsWithoutRegardToCaseKeepingTiesAndMissingValuesAtTheLowEnd) {
  struct Case {
    ULONG order;
    std::vector<LONG> expected;
  };
  // Rows 2 and 4 tie and keep insertion order in both directions, so the descending result is not
  // the ascending one reversed, which would put 4 before 2.
  const Case kCases[] = {{TABLE_SORT_ASCEND, {3, 2, 4, 1, 5}}, {TABLE_SORT_DESCEND, {5, 1, 2, 4, 3}}};
  for (const auto& c : kCases) {
    auto table = NamedRows();
    SSortOrderSet sort{1, 0, 0, {{PR_DISPLAY_NAME_W, c.order}}};
    ASSERT_EQ(table->SortTable(&sort, 0), S_OK);
    EXPECT_EQ(Read(table.get(), 10), c.expected) << "order " << c.order;
  }
}

TEST(MemoryTable, CursorMovesBackwardsAndStaysWithNoAdvance) {
  auto table = NamedRows();
  EXPECT_EQ(Read(table.get(), 2), (std::vector<LONG>{1, 2}));
  // The cursor stood at position 2; reading back one row returns number 2 and leaves the cursor at
  // position 1.
  EXPECT_EQ(Read(table.get(), -1), (std::vector<LONG>{2}));
  EXPECT_EQ(Read(table.get(), 1, TBL_NOADVANCE), (std::vector<LONG>{2}));
  ULONG row = 0, numerator = 0, denominator = 0;
  ASSERT_EQ(table->QueryPosition(&row, &numerator, &denominator), S_OK);
  EXPECT_EQ(row, 1u);
  EXPECT_EQ(denominator, 5u);
  LONG sought = 0;
  // Only one row lies before position 1, so the move stops at the start and reports -1 instead of
  // -5.
  ASSERT_EQ(table->SeekRow(BOOKMARK_CURRENT, -5, &sought), S_OK);
  EXPECT_EQ(sought, -1);
  EXPECT_EQ(Read(table.get(), -3), (std::vector<LONG>{}));
  ASSERT_EQ(table->SeekRow(BOOKMARK_END, 0, nullptr), S_OK);
  EXPECT_EQ(Read(table.get(), 5), (std::vector<LONG>{}));
}

TEST(MemoryTable, RestrictsAndRefusesMalformedRestrictionsKeepingTheView) {
  auto table = NamedRows();
  SPropValue two{};
  two.ulPropTag = kNumber;
  two.Value.l = 2;
  SRestriction above{};
  above.rt = RES_PROPERTY;
  above.res.resProperty = {RELOP_GT, kNumber, &two};
  ASSERT_EQ(table->Restrict(&above, 0), S_OK);
  ULONG count = 0;
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 3u);

  SRestriction no_value{};
  no_value.rt = RES_PROPERTY;
  no_value.res.resProperty = {RELOP_EQ, kNumber, nullptr};
  EXPECT_EQ(table->Restrict(&no_value, 0), MAPI_E_INVALID_PARAMETER);
  // The refused call leaves the earlier filter in force, so the rows above 2 remain.
  EXPECT_EQ(Read(table.get(), 10), (std::vector<LONG>{3, 4, 5}));

  // A null restriction removes the filter. The read above ran to the end, so getting row 1 next
  // also shows that the cursor went back to the start.
  ASSERT_EQ(table->Restrict(nullptr, 0), S_OK);
  EXPECT_EQ(Read(table.get(), 10), (std::vector<LONG>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace mapi_test
