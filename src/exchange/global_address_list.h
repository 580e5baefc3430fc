// Opening the global address list of the shared session for reading: its address book
// (no dialogs), the list found by HrFindExchangeGlobalAddressList and opened with the
// best access, and the list's contents table. The refresh reads the whole table; the
// single-address lookup restricts it. Used by one thread; the objects are released with
// the struct.
#pragma once

#include "platform/mapi/mapi.h"

namespace exchange {

struct GlobalAddressList {
  mapi::MapiPtr<mapi::IAddrBook> address_book;
  mapi::MapiPtr<mapi::IABContainer> container;
  mapi::MapiPtr<mapi::IMAPITable> contents;
};

// S_OK with every object, or the first failure. With `function` each failing MAPI call
// is logged at kLogLevelError ("%s - Error in OpenAddressBook, result=0x%08x." and the like);
// an object that is not an address book container fails with E_FAIL and no message.
mapi::HRESULT OpenGlobalAddressList(mapi::IMAPISession* session, GlobalAddressList& list,
                                    const char16_t* function);

}  // namespace exchange
