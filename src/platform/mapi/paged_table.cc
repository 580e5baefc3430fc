/*
 * Turns cursor moves and row requests into reads on the row source, and copies the answers into
 * row sets allocated by MAPI. QueryRows works out a range from the cursor, lets the source fill in
 * pointers to its own rows, and hands them to MakeRowSet, which converts column by column through
 * ToSPropValue. Those pointers last only until the next call on the source, so the copy is
 * finished while the lock is still held. SeekRow, Restrict and SortTable set the cursor from which
 * the next QueryRows starts.
 */
#include "platform/mapi/paged_table.h"

#include <algorithm>

#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/prop_arrays.h"
#include "platform/mapi/restriction.h"

namespace mapi {
namespace {

// The rows as a row set with the given columns.
HRESULT MakeRowSet(const std::vector<const PropList*>& rows, const std::vector<ULONG>& columns, bool unicode,
                   LPSRowSet* out) {
  *out = nullptr;
  void* mem = nullptr;
  HRESULT hr = MAPIAllocateBuffer(CbNewSRowSet(static_cast<ULONG>(rows.size())), &mem);
  if (FAILED(hr)) return hr;
  auto* set = static_cast<LPSRowSet>(mem);
  set->cRows = 0;
  for (size_t i = 0; i < rows.size() && SUCCEEDED(hr); ++i) {
    SRow& r = set->aRow[i];
    r.ulAdrEntryPad = 0;
    r.cValues = static_cast<ULONG>(columns.size());
    void* values = nullptr;
    // The extra element keeps the request above zero bytes when the column list is empty.
    if (FAILED(hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (columns.size() + 1)), &values)))
      break;
    r.lpProps = static_cast<LPSPropValue>(values);
    // The count grows only once the row has its array, so after a failure FreeProws walks just the
    // rows that were really allocated.
    set->cRows = static_cast<ULONG>(i + 1);
    for (size_t c = 0; c < columns.size(); ++c) {
      // The lookup goes by property id alone; ToSPropValue then deals with a column type that
      // differs from the stored one.
      const Prop* p = FindProp(*rows[i], PROP_ID(columns[c]));
      if (!p) {
        r.lpProps[c] = NotFoundValue(columns[c]);
      } else if (FAILED(hr = ToSPropValue(*p, columns[c], unicode, values, &r.lpProps[c]))) {
        break;
      }
    }
  }
  if (FAILED(hr)) {
    FreeProws(set);
    return hr;
  }
  *out = set;
  return S_OK;
}

}  // namespace

PagedTable::PagedTable(std::unique_ptr<RowSource> source, std::vector<ULONG> columns, bool unicode)
    : source_(std::move(source)), columns_(std::move(columns)), unicode_(unicode) {}

HRESULT PagedTable::QueryInterface(REFIID iid, void** out) {
  return AnswerInterface<IMAPITable>(this, iid, out, {IID_IUnknown, IID_IMAPITable});
}

HRESULT PagedTable::SetColumns(LPSPropTagArray columns, ULONG) {
  if (!columns) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  columns_ = TagsOf(*columns);
  return S_OK;
}

HRESULT PagedTable::QueryColumns(ULONG, LPSPropTagArray* columns) {
  if (!columns) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  return MakeTagArray(columns_, columns);
}

HRESULT PagedTable::GetRowCount(ULONG, ULONG* count) {
  if (!count) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  return source_->Count(count);
}

// Moves the cursor relative to an origin and stops at either end of the view. With 100 rows and
// the cursor at 95, seeking 10 from the current row lands on 100 and reports 5 rows sought.
HRESULT PagedTable::SeekRow(BOOKMARK origin, LONG row_count, LONG* rows_sought) {
  std::lock_guard lock(mutex_);
  ULONG size = 0;
  if (HRESULT hr = source_->Count(&size); FAILED(hr)) return hr;
  long long base;
  switch (origin) {
    case BOOKMARK_BEGINNING: base = 0; break;
    // The source may now report fewer rows than when the cursor was set, so the starting point is
    // held to the present size.
    case BOOKMARK_CURRENT: base = static_cast<long long>(std::min<size_t>(cursor_, size)); break;
    case BOOKMARK_END: base = size; break;
    default: return MAPI_E_INVALID_BOOKMARK;
  }
  long long target = std::clamp(base + row_count, 0LL, static_cast<long long>(size));
  if (rows_sought) *rows_sought = static_cast<LONG>(target - base);
  cursor_ = static_cast<size_t>(target);
  return S_OK;
}

HRESULT PagedTable::QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) {
  if (!row || !numerator || !denominator) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  ULONG size = 0;
  if (HRESULT hr = source_->Count(&size); FAILED(hr)) return hr;
  *row = static_cast<ULONG>(cursor_);
  *numerator = static_cast<ULONG>(cursor_);
  *denominator = size;
  return S_OK;
}

HRESULT PagedTable::Restrict(LPSRestriction restriction, ULONG) {
  if (restriction) {
    if (HRESULT hr = CheckRestriction(restriction); FAILED(hr)) return hr;
  }
  std::lock_guard lock(mutex_);
  HRESULT hr = source_->Restrict(restriction);
  // The old position means nothing in a changed view, so the cursor returns to the first row, even
  // when the source reports a failure.
  cursor_ = 0;
  return hr;
}

HRESULT PagedTable::SortTable(LPSSortOrderSet sort, ULONG) {
  if (!sort) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  HRESULT hr = source_->Sort(*sort);
  cursor_ = 0;
  return hr;
}

HRESULT PagedTable::QueryRows(LONG row_count, ULONG flags, LPSRowSet* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  std::lock_guard lock(mutex_);
  size_t first, count;
  if (row_count >= 0) {
    first = cursor_;
    count = static_cast<size_t>(row_count);
  } else {
    // A negative count reads the rows before the cursor: at cursor 5, a request for -10 gives
    // count 5 and first 0. Negating as a 64-bit value keeps the smallest LONG from overflowing.
    count = std::min(static_cast<size_t>(-static_cast<long long>(row_count)), cursor_);
    first = cursor_ - count;
  }
  std::vector<const PropList*> rows;
  if (count > 0) {
    if (HRESULT hr = source_->Read(first, count, &rows); FAILED(hr)) return hr;
  }
  if (rows.size() > count) rows.resize(count);
  if (HRESULT hr = MakeRowSet(rows, columns_, unicode_, out); FAILED(hr)) return hr;
  // The cursor moves only after the row set was built, so a failed call can be repeated from the
  // same place. A backward read leaves it on the first row returned.
  if (!(flags & TBL_NOADVANCE)) cursor_ = row_count >= 0 ? first + rows.size() : first;
  return S_OK;
}

}  // namespace mapi
