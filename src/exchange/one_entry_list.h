// OneEntryList: an address list of one entry, as ModifyRecipients and ResolveName take
// it, with its property values and their texts in MAPI memory; owned by the call that
// builds it and freed with it. One thread.
#pragma once

#include <span>
#include <string_view>

#include "platform/mapi/mapi.h"

namespace exchange {

class OneEntryList {
 public:
  OneEntryList() = default;
  OneEntryList(const OneEntryList&) = delete;
  OneEntryList& operator=(const OneEntryList&) = delete;
  ~OneEntryList() { mapi::FreePadrlist(list_); }

  // Makes the list with `count` zeroed property values in its entry.
  mapi::HRESULT Make(mapi::ULONG count);
  // A copy of `text` with its terminating zero, freed with the entry's values.
  mapi::HRESULT CopyText(std::u16string_view text, char16_t** out);

  mapi::LPADRLIST get() const { return list_; }
  mapi::SPropValue* values() const { return list_->aEntries[0].rgPropVals; }
  // The first PR_ENTRYID of the entry (as ResolveName fills it in); empty when none.
  std::span<const mapi::BYTE> EntryId() const;

 private:
  mapi::LPADRLIST list_ = nullptr;
};

}  // namespace exchange
