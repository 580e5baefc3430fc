// The property arrays the layer hands out in MAPI memory (MAPIAllocateBuffer), made from
// values it owns: tag arrays (a table's columns, an object's property list, the ids of
// named properties), the values GetProps answers from an object's full property list,
// and the problem arrays of SetProps. Every object and table of the layer answers
// through these.
//
// Stateless functions; thread-agnostic.
#pragma once

#include <span>
#include <vector>

#include "platform/mapi/mapi_types.h"
#include "platform/mapi/prop.h"

namespace mapi {

// The tags of a tag array, in order.
std::vector<ULONG> TagsOf(const SPropTagArray& tags);
// A tag array holding `tags`.
HRESULT MakeTagArray(std::span<const ULONG> tags, LPSPropTagArray* out);

// GetPropList from a full property list: every tag, string tags as PT_STRING8 unless
// `flags` has MAPI_UNICODE.
HRESULT AnswerPropList(const PropList& all, ULONG flags, LPSPropTagArray* tags);
// GetProps from a full property list: the values `tags` asks for (every value but the
// errors when `tags` is null), a missing one as PT_ERROR MAPI_E_NOT_FOUND, and then
// MAPI_W_ERRORS_RETURNED.
HRESULT AnswerProps(const PropList& all, LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* props);

// The problem array of SetProps or DeleteProps; none (a null array) when there is no
// problem, and nothing at all when the caller passed no slot.
HRESULT MakeProblems(const std::vector<SPropProblem>& problems, LPSPropProblemArray* out);

}  // namespace mapi
