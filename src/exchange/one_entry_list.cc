/*
 * Builds a one-entry address list in MAPI memory and finds the entry identifier in it. Make has to
 * succeed before CopyText, because each text is allocated as part of the entry's value array and
 * is freed along with it.
 */
#include "exchange/one_entry_list.h"

#include <algorithm>

namespace exchange {

using namespace mapi;

HRESULT OneEntryList::Make(ULONG count) {
  HRESULT hr = MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&list_));
  if (FAILED(hr)) return hr;
  ADRENTRY& entry = list_->aEntries[0];
  entry.ulReserved1 = 0;
  entry.cValues = 0;
  entry.rgPropVals = nullptr;
  list_->cEntries = 1;
  // The entry is already counted, with null values, so a failure here leaves a list that the
  // destructor can free.
  hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * count), reinterpret_cast<void**>(&entry.rgPropVals));
  if (FAILED(hr)) return hr;
  std::fill(entry.rgPropVals, entry.rgPropVals + count, SPropValue{});
  entry.cValues = count;
  return S_OK;
}

HRESULT OneEntryList::CopyText(std::u16string_view text, char16_t** out) {
  // Room for the terminating zero is included: "SMTP" takes (4 + 1) * 2 = 10 bytes.
  const HRESULT hr = MAPIAllocateMore(static_cast<ULONG>((text.size() + 1) * sizeof(char16_t)), values(),
                                      reinterpret_cast<void**>(out));
  if (FAILED(hr)) return hr;
  std::copy(text.begin(), text.end(), *out);
  (*out)[text.size()] = u'\0';
  return S_OK;
}

std::span<const BYTE> OneEntryList::EntryId() const {
  if (list_ == nullptr || list_->cEntries == 0) return {};
  const ADRENTRY& entry = list_->aEntries[0];
  for (ULONG i = 0; entry.rgPropVals != nullptr && i < entry.cValues; ++i) {
    const SPropValue& value = entry.rgPropVals[i];
    if (value.ulPropTag == PR_ENTRYID) return {value.Value.bin.lpb, value.Value.bin.cb};
  }
  return {};
}

}  // namespace exchange
