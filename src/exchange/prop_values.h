// PropValues: the property values one GetProps call answers, held in their MAPI memory
// and freed with the object, with look-up by position and tag; and the byte views of
// binary values. Private to this folder; belongs to the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/mapi/mapi.h"

namespace exchange {

struct PropValues {
  mapi::ULONG count = 0;
  mapi::MapiBuffer<mapi::SPropValue> values;

  // The value at `index` when it carries `tag` (not an error in its place).
  const mapi::SPropValue* Find(mapi::ULONG index, mapi::ULONG tag) const {
    return index < count && values.get()[index].ulPropTag == tag ? &values.get()[index] : nullptr;
  }
};

// GetProps of `tags`, in that order.
template <std::size_t N>
mapi::HRESULT GetPropsOf(mapi::IMAPIProp* object, const mapi::ULONG (&tags)[N], mapi::ULONG flags, PropValues* out) {
  mapi::SizedSPropTagArray<N> array;
  for (std::size_t i = 0; i < N; ++i) array.aulPropTag[i] = tags[i];
  return object->GetProps(array.get(), flags, &out->count, out->values.put());
}

inline std::span<const std::uint8_t> BinarySpan(const mapi::SPropValue& value) {
  return {value.Value.bin.lpb, value.Value.bin.lpb == nullptr ? 0 : value.Value.bin.cb};
}

// A copy of a binary value; empty for none.
inline std::vector<std::uint8_t> BinaryOf(const mapi::SPropValue* value) {
  if (value == nullptr) return {};
  const auto bytes = BinarySpan(*value);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// An entry identifier as MAPI calls take it.
inline mapi::LPENTRYID EntryIdOf(std::span<const std::uint8_t> bytes) {
  return reinterpret_cast<mapi::LPENTRYID>(const_cast<std::uint8_t*>(bytes.data()));
}

}  // namespace exchange
