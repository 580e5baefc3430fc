/*
 * Serves a table from rows held in memory, through a vector of row indexes, so that restricting
 * and sorting rearrange the indexes and leave the rows where they are. Restrict rebuilds that
 * vector from all rows, which drops an earlier sort order, so Sort has to follow Restrict.
 */
#include "platform/mapi/memory_rows.h"

#include <algorithm>
#include <memory>

#include "platform/mapi/restriction.h"
#include "platform/mapi/sort_order.h"

namespace mapi {

MemoryRows::MemoryRows(std::vector<PropList> rows) : rows_(std::move(rows)) {
  view_.resize(rows_.size());
  for (size_t i = 0; i < view_.size(); ++i) view_[i] = i;
}

HRESULT MemoryRows::Count(ULONG* count) {
  *count = static_cast<ULONG>(view_.size());
  return S_OK;
}

HRESULT MemoryRows::Read(size_t first, size_t n, std::vector<const PropList*>* rows) {
  rows->clear();
  if (first >= view_.size()) return S_OK;
  // Capping n by the rows left keeps a huge n from overflowing: with 10 rows, first 8 and n 5, end
  // is 8 + 2 = 10.
  size_t end = first + std::min(n, view_.size() - first);
  rows->reserve(end - first);
  for (size_t i = first; i < end; ++i) rows->push_back(&rows_[view_[i]]);
  return S_OK;
}

HRESULT MemoryRows::Restrict(const SRestriction* restriction) {
  view_.clear();
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!restriction || RowMatches(*restriction, rows_[i])) view_.push_back(i);
  }
  return S_OK;
}

HRESULT MemoryRows::Sort(const SSortOrderSet& sort) {
  std::span<const SSortOrder> keys(sort.aSort, sort.cSorts);
  std::stable_sort(view_.begin(), view_.end(),
                   [&](size_t a, size_t b) { return SortsBefore(keys, rows_[a], rows_[b]); });
  return S_OK;
}

MapiPtr<IMAPITable> MakeMemoryTable(std::vector<PropList> rows, std::vector<ULONG> columns, bool unicode) {
  return MakeObject<PagedTable>(std::make_unique<MemoryRows>(std::move(rows)), std::move(columns), unicode);
}

}  // namespace mapi
