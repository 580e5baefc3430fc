// Restrictions on table rows: the check a table makes before it takes a restriction, and
// the evaluation of one on a row. Values compare as CompareProps orders them; a property
// that a row lacks, or holds as an error, satisfies no comparison.
//
// Stateless functions; thread-agnostic.
#pragma once

#include "platform/mapi/mapi_types.h"
#include "platform/mapi/prop.h"

namespace mapi {

// Whether a table can take `r`: MAPI_E_INVALID_PARAMETER for a malformed restriction,
// MAPI_E_TOO_COMPLEX for a kind the layer does not evaluate or for nesting deeper than
// 64 levels.
HRESULT CheckRestriction(const SRestriction* r, int depth = 0);

// Does `row` satisfy `r` (a restriction CheckRestriction accepted)?
bool RowMatches(const SRestriction& r, const PropList& row);

}  // namespace mapi
