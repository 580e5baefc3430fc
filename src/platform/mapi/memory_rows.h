// MemoryRows: the RowSource of a table whose rows are all read when the table is made
// (the store, hierarchy and contents tables, and the address book's small tables); the
// rows are a snapshot. Restrict chooses, in the rows' own order, those that satisfy the
// restriction (RowMatches); Sort orders the chosen rows, stably (SortsBefore).
//
// Owned by its table and called under the table's mutex only.
#pragma once

#include <vector>

#include "platform/mapi/paged_table.h"
#include "platform/mapi/prop.h"
#include "platform/mapi/unknown.h"

namespace mapi {

class MemoryRows final : public RowSource {
 public:
  explicit MemoryRows(std::vector<PropList> rows);

  HRESULT Count(ULONG* count) override;
  HRESULT Read(size_t first, size_t n, std::vector<const PropList*>* rows) override;
  HRESULT Restrict(const SRestriction* restriction) override;
  HRESULT Sort(const SSortOrderSet& sort) override;

 private:
  std::vector<PropList> rows_;
  std::vector<size_t> view_;  // indexes of rows_ that pass the restriction, in order
};

// A table over `rows`, with `columns` as its first column set.
MapiPtr<IMAPITable> MakeMemoryTable(std::vector<PropList> rows, std::vector<ULONG> columns, bool unicode);

}  // namespace mapi
