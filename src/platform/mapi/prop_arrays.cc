/*
 * Builds arrays in MAPI memory from values and tags the layer owns. AnswerProps looks up each
 * wanted tag in the full property list and converts what it finds, chaining extra memory to the
 * array so that one MAPIFreeBuffer releases the whole answer. AnswerPropList and MakeProblems need
 * a single block each. The caller's slots receive an array only once it has been filled.
 */
#include "platform/mapi/prop_arrays.h"

#include <algorithm>
#include <cstring>

#include "platform/mapi/mapi_alloc.h"

namespace mapi {

std::vector<ULONG> TagsOf(const SPropTagArray& tags) {
  return std::vector<ULONG>(tags.aulPropTag, tags.aulPropTag + tags.cValues);
}

HRESULT MakeTagArray(std::span<const ULONG> tags, LPSPropTagArray* out) {
  void* mem = nullptr;
  HRESULT hr = MAPIAllocateBuffer(CbNewSPropTagArray(static_cast<ULONG>(tags.size())), &mem);
  if (FAILED(hr)) return hr;
  auto* arr = static_cast<LPSPropTagArray>(mem);
  arr->cValues = static_cast<ULONG>(tags.size());
  std::copy(tags.begin(), tags.end(), arr->aulPropTag);
  *out = arr;
  return S_OK;
}

HRESULT AnswerPropList(const PropList& all, ULONG flags, LPSPropTagArray* tags) {
  if (!tags) return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> list;
  list.reserve(all.size());
  for (const auto& p : all) {
    ULONG t = p.tag;
    if (!(flags & MAPI_UNICODE) && PROP_TYPE(t) == PT_UNICODE) t = CHANGE_PROP_TYPE(t, PT_STRING8);
    list.push_back(t);
  }
  return MakeTagArray(list, tags);
}

HRESULT AnswerProps(const PropList& all, LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* props) {
  if (!count || !props) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  *props = nullptr;
  bool unicode = (flags & MAPI_UNICODE) != 0;
  std::vector<ULONG> wanted;
  if (tags) {
    wanted = TagsOf(*tags);
  } else {
    for (const auto& p : all) {
      // PT_UNSPECIFIED leaves the string width to the MAPI_UNICODE flag when ToSPropValue converts
      // the value.
      if (PROP_TYPE(p.tag) != PT_ERROR) wanted.push_back(CHANGE_PROP_TYPE(p.tag, PT_UNSPECIFIED));
    }
  }
  void* mem = nullptr;
  // An empty request still allocates one slot, so success gives a non-null array even with a count
  // of 0.
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (wanted.empty() ? 1 : wanted.size())), &mem);
  if (FAILED(hr)) return hr;
  auto* values = static_cast<LPSPropValue>(mem);
  bool errors = false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    const Prop* p = FindProp(all, PROP_ID(wanted[i]));
    if (!p) {
      values[i] = NotFoundValue(wanted[i]);
    } else if (FAILED(hr = ToSPropValue(*p, wanted[i], unicode, mem, &values[i]))) {
      // Memory of the values converted so far is chained to this block, so it goes with it.
      MAPIFreeBuffer(mem);
      return hr;
    }
    // Catches a missing property as well as a value that could not take the wanted type. Either
    // one leaves the other values usable, so the result is a warning and not a failure.
    if (PROP_TYPE(values[i].ulPropTag) == PT_ERROR) errors = true;
  }
  *count = static_cast<ULONG>(wanted.size());
  *props = values;
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT MakeProblems(const std::vector<SPropProblem>& problems, LPSPropProblemArray* out) {
  if (!out) return S_OK;
  *out = nullptr;
  if (problems.empty()) return S_OK;
  void* mem = nullptr;
  HRESULT hr = MAPIAllocateBuffer(
      static_cast<ULONG>(sizeof(ULONG) + sizeof(SPropProblem) * problems.size() + sizeof(SPropProblem)), &mem);
  if (FAILED(hr)) return hr;
  auto* arr = static_cast<LPSPropProblemArray>(mem);
  arr->cProblem = static_cast<ULONG>(problems.size());
  std::memcpy(arr->aProblem, problems.data(), sizeof(SPropProblem) * problems.size());
  *out = arr;
  return S_OK;
}

}  // namespace mapi
