/*
 * Keeps the start-up counts of COM and MAPI and wraps common call sequences on tables and
 * properties. The counts are process-wide atomics that do not drop below zero, and nothing is
 * loaded or torn down when they change. The helpers check their pointers, clear the output, then
 * drive the caller's table or object and pass on the first failing result. Returned rows and
 * values belong to the caller.
 */
#include "platform/mapi/mapi.h"

#include <atomic>

#include "common/log_hook.h"

namespace mapi {
namespace {
std::atomic<long> g_com_count{0};
std::atomic<long> g_mapi_count{0};
}  // namespace

HRESULT CoInitializeEx(void*, ULONG) {
  // fetch_add returns the old count, so the first call gets S_OK and later ones S_FALSE, which is
  // still success and still counted.
  return g_com_count.fetch_add(1) == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  long n = g_com_count.load();
  // A failed exchange reloads n and the loop tests it again, so a surplus call leaves the count at
  // 0 rather than -1.
  while (n > 0 && !g_com_count.compare_exchange_weak(n, n - 1)) {
  }
}

HRESULT MAPIInitialize(const MAPIINIT_0* init) {
  if (init && init->ulVersion != MAPI_INIT_VERSION) return MAPI_E_VERSION;
  if (init && (init->ulFlags & ~(MAPI_NO_COINIT | MAPI_MULTITHREAD_NOTIFICATIONS | 0x10 /* MAPI_NT_SERVICE */)))
    return MAPI_E_UNKNOWN_FLAGS;
  g_mapi_count.fetch_add(1);
  return S_OK;
}

void MAPIUninitialize() {
  long n = g_mapi_count.load();
  while (n > 0 && !g_mapi_count.compare_exchange_weak(n, n - 1)) {
  }
}

bool MAPIIsInitialized() { return g_mapi_count.load() > 0; }

HRESULT HrQueryAllRows(IMAPITable* table, LPSPropTagArray columns, LPSRestriction restriction, LPSSortOrderSet sort,
                       LONG max_rows, LPSRowSet* rows) {
  if (!table || !rows) return MAPI_E_INVALID_PARAMETER;
  *rows = nullptr;
  HRESULT hr;
  // A null argument leaves the table's present setting alone. TBL_BATCH lets the table postpone
  // the work, so a bad column or restriction may only show up in a later call.
  if (columns && FAILED(hr = table->SetColumns(columns, TBL_BATCH))) return hr;
  if (restriction && FAILED(hr = table->Restrict(restriction, TBL_BATCH))) return hr;
  if (sort && FAILED(hr = table->SortTable(sort, TBL_BATCH))) return hr;
  // QueryRows reads from the current position, so the cursor goes back to the start first.
  if (FAILED(hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) return hr;
  ULONG count = 0;
  if (FAILED(hr = table->GetRowCount(0, &count))) return hr;
  // Zero or a negative max_rows means no limit. With a limit of 100, 100 rows pass and 101 are
  // refused before any is read.
  if (max_rows > 0 && count > static_cast<ULONG>(max_rows)) return MAPI_E_TABLE_TOO_BIG;
  // QueryRows takes a signed count, and a negative one means reading backwards, so the count is
  // capped at the largest positive LONG.
  return table->QueryRows(static_cast<LONG>(count > 0x7FFFFFFF ? 0x7FFFFFFF : count), 0, rows);
}

HRESULT HrGetOneProp(IMAPIProp* object, ULONG tag, LPSPropValue* value) {
  if (!object || !value) return MAPI_E_INVALID_PARAMETER;
  *value = nullptr;
  SizedSPropTagArray<1> tags;
  tags.aulPropTag[0] = tag;
  ULONG count = 0;
  LPSPropValue props = nullptr;
  HRESULT hr = object->GetProps(tags.get(), 0, &count, &props);
  if (FAILED(hr)) return hr;
  if (count != 1 || !props) {
    MAPIFreeBuffer(props);
    return MAPI_E_NOT_FOUND;
  }
  // GetProps can succeed and still report a missing property, by returning a value of type
  // PT_ERROR that holds the reason.
  if (PROP_TYPE(props[0].ulPropTag) == PT_ERROR) {
    hr = props[0].Value.err;
    MAPIFreeBuffer(props);
    // A stored code that is not a failure is replaced, so success from this function comes only
    // with a value.
    return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
  }
  *value = props;
  return S_OK;
}

HRESULT HrSetOneProp(IMAPIProp* object, LPSPropValue value) {
  if (!object || !value) return MAPI_E_INVALID_PARAMETER;
  LPSPropProblemArray problems = nullptr;
  HRESULT hr = object->SetProps(1, value, &problems);
  // SetProps may succeed as a whole while listing the property as a problem, so the list decides
  // the result.
  if (SUCCEEDED(hr) && problems && problems->cProblem > 0) hr = problems->aProblem[0].scode;
  MAPIFreeBuffer(problems);
  return hr;
}

}  // namespace mapi
