// Reading the columns of a MAPI table row by their place in the column set: a value is
// there only when its tag is the one asked for (a missing column comes back as an
// error value). Private to this folder; pure functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/mapi/mapi.h"

namespace exchange {

inline const mapi::SPropValue* ColumnValue(const mapi::SRow& row, mapi::ULONG column, mapi::ULONG tag) {
  if (column >= row.cValues || row.lpProps[column].ulPropTag != tag) return nullptr;
  return &row.lpProps[column];
}

// A wide text column, or `fallback` when the row lacks it.
inline std::u16string ColumnText(const mapi::SRow& row, mapi::ULONG column, mapi::ULONG tag,
                                 std::u16string_view fallback) {
  const mapi::SPropValue* value = ColumnValue(row, column, tag);
  if (value == nullptr || value->Value.lpszW == nullptr) return std::u16string(fallback);
  return std::u16string(value->Value.lpszW);
}

}  // namespace exchange
