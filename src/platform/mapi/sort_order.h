// The order of table rows under a sort order set: key by key, values as CompareProps
// orders them. A row that lacks a key's property comes before one that has it (after it
// when the key sorts descending); values that cannot be compared tie on that key.
//
// Stateless; thread-agnostic.
#pragma once

#include <span>

#include "platform/mapi/mapi_types.h"
#include "platform/mapi/prop.h"

namespace mapi {

// Does row `a` come before row `b`?
bool SortsBefore(std::span<const SSortOrder> keys, const PropList& a, const PropList& b);

}  // namespace mapi
