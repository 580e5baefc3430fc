/*
 * Goes from a session to a readable table in four steps, each needing the result of the one
 * before: address book, list identifier, container, contents table. Objects are put into the
 * caller's struct as they are obtained, so after a failure the earlier ones stay there until the
 * struct releases them.
 */
#include "exchange/global_address_list.h"

#include "exchange/mapi_text.h"
#include "logging/log_call.h"
#include "platform/mapi/address_book.h"

namespace exchange {

using namespace mapi;

HRESULT OpenGlobalAddressList(IMAPISession* session, GlobalAddressList& list, const char16_t* function) {
  auto failed = [function](const char16_t* call, HRESULT hr) {
    if (function != nullptr)
      vex::LogMessageW(vex::kLogLevelError, u"%s - Error in %s, result=0x%08x.", function, call, Hex(hr));
    return hr;
  };
  if (session == nullptr) return E_FAIL;
  HRESULT hr = session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, list.address_book.put_unknown());
  if (FAILED(hr)) return failed(u"OpenAddressBook", hr);
  ULONG id_size = 0;
  MapiBuffer<ENTRYID> gal_id;
  hr = HrFindExchangeGlobalAddressList(list.address_book.get(), &id_size, gal_id.put());
  if (FAILED(hr)) return failed(u"HrFindExchangeGlobalAddressList", hr);
  ULONG object_type = 0;
  hr = list.address_book->OpenEntry(id_size, gal_id.get(), nullptr, MAPI_BEST_ACCESS, &object_type,
                                    list.container.put_unknown());
  if (FAILED(hr)) return failed(u"OpenEntry", hr);
  // OpenEntry can succeed with another kind of object, so the type is checked before the pointer
  // is used as a container.
  if (object_type != MAPI_ABCONT || !list.container) return E_FAIL;
  hr = list.container->GetContentsTable(0, list.contents.put());
  if (FAILED(hr)) return failed(u"GetContentsTable", hr);
  return S_OK;
}

}  // namespace exchange
