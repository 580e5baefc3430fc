// Table: the IMAPITable of the layer, over rows that were read when the table was made
// (hierarchy, contents and store tables). Columns, restrictions, sorting, a cursor and
// paged reading work as MAPI's do; a column a row lacks comes back as PT_ERROR
// MAPI_E_NOT_FOUND, and reading past the end gives an empty row set.
//
// The rows are a snapshot; the cursor and settings are guarded by the table's own
// mutex, so a table may be used from several threads (each call is atomic).
#pragma once

#include <mutex>
#include <vector>

#include "platform/mapi/interfaces.h"
#include "platform/mapi/prop.h"

namespace mapi {

// Does `row` satisfy `r`? Restrictions nested deeper than 64 levels are refused.
HRESULT CheckRestriction(const SRestriction* r, int depth = 0);

// QueryColumns of every table kind: the column set in one MAPI allocation.
HRESULT CopyColumnSet(const std::vector<ULONG>& columns, LPSPropTagArray* out);
bool RowMatches(const SRestriction& r, const PropList& row);

class Table final : public RefCounted<IMAPITable> {
 public:
  Table(std::vector<PropList> rows, std::vector<ULONG> columns, bool unicode);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT SetColumns(LPSPropTagArray columns, ULONG flags) override;
  HRESULT QueryColumns(ULONG flags, LPSPropTagArray* columns) override;
  HRESULT GetRowCount(ULONG flags, ULONG* count) override;
  HRESULT SeekRow(BOOKMARK origin, LONG row_count, LONG* rows_sought) override;
  HRESULT QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) override;
  HRESULT Restrict(LPSRestriction restriction, ULONG flags) override;
  HRESULT SortTable(LPSSortOrderSet sort, ULONG flags) override;
  HRESULT QueryRows(LONG row_count, ULONG flags, LPSRowSet* rows) override;

 private:
  std::mutex mutex_;
  std::vector<PropList> rows_;
  std::vector<size_t> view_;  // indexes of rows_ that pass the restriction, in order
  std::vector<ULONG> columns_;
  size_t cursor_ = 0;
  bool unicode_;
};

}  // namespace mapi
