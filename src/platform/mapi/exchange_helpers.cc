/*
 * Reaches the public folders in two steps: the first routine scans the session's store table for
 * an id with the public flag and opens that store, the second reads the tree root's id from the
 * store and opens it. Both clear the output pointer before they do any work, so a failed lookup
 * leaves it null.
 */
#include "platform/mapi/exchange_helpers.h"

#include "platform/mapi/entry_id.h"
#include "platform/mapi/mapi.h"

namespace mapi {

HRESULT HrOpenExchangePublicStore(IMAPISession* session, IMsgStore** store) {
  if (!session || !store) return MAPI_E_INVALID_PARAMETER;
  *store = nullptr;
  MapiPtr<IMAPITable> table;
  HRESULT hr = session->GetMsgStoresTable(0, table.put());
  if (FAILED(hr)) return hr;
  SizedSPropTagArray<1> cols;
  cols.aulPropTag[0] = PR_ENTRYID;
  RowSetPtr rows;
  if (FAILED(hr = HrQueryAllRows(table.get(), cols.get(), nullptr, nullptr, 0, rows.put()))) return hr;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue& v = rows->aRow[i].lpProps[0];
    // A MAPI table returns a missing column under an error-typed tag, and its value is then no
    // binary to read.
    if (v.ulPropTag != PR_ENTRYID) continue;
    auto id = ParseStoreEntryId({v.Value.bin.lpb, v.Value.bin.cb});
    if (!id || !id->is_public) continue;
    // The first public store decides the result, even if opening it fails. The id still points
    // into `rows`, which lives until the call returns.
    return session->OpenMsgStore(0, v.Value.bin.cb, reinterpret_cast<LPENTRYID>(v.Value.bin.lpb), nullptr,
                                 MDB_NO_DIALOG | MDB_WRITE, store);
  }
  return MAPI_E_NOT_FOUND;
}

HRESULT HrOpenExchangePublicFolders(IMsgStore* public_store, IMAPIFolder** folder) {
  if (!public_store || !folder) return MAPI_E_INVALID_PARAMETER;
  *folder = nullptr;
  LPSPropValue v = nullptr;
  HRESULT hr = HrGetOneProp(public_store, PR_IPM_PUBLIC_FOLDERS_ENTRYID, &v);
  if (FAILED(hr)) return hr;
  // Takes over the property at once, so each later return frees it; the id inside must stay valid
  // through OpenEntry.
  MapiBuffer<SPropValue> keep(v);
  MapiPtr<IMAPIFolder> root;
  ULONG type = 0;
  hr = public_store->OpenEntry(v->Value.bin.cb, reinterpret_cast<LPENTRYID>(v->Value.bin.lpb), nullptr,
                               MAPI_BEST_ACCESS, &type, root.put_unknown());
  if (FAILED(hr)) return hr;
  // Makes sure that S_OK comes with a folder.
  if (!root) return MAPI_E_INVALID_OBJECT;
  *folder = root.detach();
  return S_OK;
}

}  // namespace mapi
