/*
 * Walks the keys until one decides: a missing property is settled before values are compared, and
 * rows that tie on every key give false, as a strict ordering requires.
 */
#include "platform/mapi/sort_order.h"

namespace mapi {

bool SortsBefore(std::span<const SSortOrder> keys, const PropList& a, const PropList& b) {
  for (const auto& k : keys) {
    const Prop* pa = FindProp(a, PROP_ID(k.ulPropTag));
    const Prop* pb = FindProp(b, PROP_ID(k.ulPropTag));
    if (!pa || !pb) {
      if (pa != pb) return (pa == nullptr) != (k.ulOrder == TABLE_SORT_DESCEND);
      continue;
    }
    auto c = CompareProps(*pa, *pb);
    if (!c || *c == 0) continue;
    return k.ulOrder == TABLE_SORT_DESCEND ? *c > 0 : *c < 0;
  }
  return false;
}

}  // namespace mapi
