// PagedTable: the IMAPITable of the layer. Its rows come from a RowSource a page at a
// time, as QueryRows asks for them: rows held in memory (MemoryRows, memory_rows.h) for
// the store, hierarchy and contents tables, or the mail system's address list, which may
// hold a hundred thousand entries. The table keeps the columns and the cursor; SeekRow
// and QueryRows work as MAPI's do, a column a row lacks comes back as PT_ERROR
// MAPI_E_NOT_FOUND, and reading past the end gives an empty row set. Restricting and
// sorting are the source's business, after the table checked the restriction.
//
// The table's settings and cursor are guarded by its own mutex, so a table may be used
// from several threads (each call is atomic); the source is called under it, so a source
// serves one call at a time.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/mapi/interfaces.h"
#include "platform/mapi/prop.h"

namespace mapi {

class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual HRESULT Count(ULONG* count) = 0;
  // Rows [first, first + n) of the current view (fewer at its end). The rows stay valid
  // until the next call on the source.
  virtual HRESULT Read(size_t first, size_t n, std::vector<const PropList*>* rows) = 0;
  // Narrows the view; nullptr shows every row again. Checked with CheckRestriction first.
  virtual HRESULT Restrict(const SRestriction* restriction) = 0;
  virtual HRESULT Sort(const SSortOrderSet& sort) = 0;
};

class PagedTable final : public RefCounted<IMAPITable> {
 public:
  PagedTable(std::unique_ptr<RowSource> source, std::vector<ULONG> columns, bool unicode);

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
  std::unique_ptr<RowSource> source_;
  std::vector<ULONG> columns_;
  size_t cursor_ = 0;
  bool unicode_;
};

}  // namespace mapi
