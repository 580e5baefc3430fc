/*
 * Converts the property values of a SetProps call and maps between property names and ids for the
 * objects of a store. SettableValues separates usable values from problems, so one bad value does
 * not stop the rest. NamedPropIds and NamedPropNames check the caller's arrays, ask the provider
 * in the StoreContext, and build the answer in MAPI memory with one entry per request in the same
 * order.
 */
#include "platform/mapi/prop_object.h"

#include <cstring>
#include <optional>

#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/prop_arrays.h"
#include "platform/mapi/store_props.h"

namespace mapi {

PropList SettableValues(ULONG count, const SPropValue* props, std::vector<SPropProblem>* problems) {
  PropList set;
  for (ULONG i = 0; i < count; ++i) {
    Prop p;
    // The computed check comes first, so such a value is refused without being converted.
    HRESULT hr = IsComputedProperty(PROP_ID(props[i].ulPropTag)) ? MAPI_E_COMPUTED : FromSPropValue(props[i], &p);
    // An error value converts without failure but is nothing an object could store, so it is
    // refused here.
    if (SUCCEEDED(hr) && PROP_TYPE(p.tag) == PT_ERROR) hr = MAPI_E_INVALID_TYPE;
    if (FAILED(hr)) {
      // The index is the position in the caller's array, not in the result: if the second of three
      // values is computed, the problem has index 1 and the result holds two values.
      problems->push_back({i, props[i].ulPropTag, hr});
      continue;
    }
    set.push_back(std::move(p));
  }
  return set;
}

HRESULT NamedPropIds(const StoreContext& ctx, ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) {
  if (!tags || !names || count == 0) return MAPI_E_INVALID_PARAMETER;
  *tags = nullptr;
  std::vector<NamedKey> keys(count);
  for (ULONG i = 0; i < count; ++i) {
    if (!names[i] || !names[i]->lpguid) return MAPI_E_INVALID_PARAMETER;
    keys[i].guid = *names[i]->lpguid;
    keys[i].kind = names[i]->ulKind;
    if (keys[i].kind == MNID_ID) {
      keys[i].id = names[i]->Kind.lID;
    } else if (keys[i].kind == MNID_STRING) {
      if (!names[i]->Kind.lpwstrName) return MAPI_E_INVALID_PARAMETER;
      keys[i].name = names[i]->Kind.lpwstrName;
    } else {
      return MAPI_E_INVALID_PARAMETER;
    }
  }
  bool create = (flags & MAPI_CREATE) != 0;
  // Asking to create needs a writable store even if every name already has an id.
  if (create && !ctx.writable) return MAPI_E_NO_ACCESS;
  std::vector<ULONG> ids;
  if (HRESULT hr = ctx.provider->GetIDsFromNames(ctx.store, keys, create, &ids); FAILED(hr)) return hr;
  std::vector<ULONG> answer(count);
  bool missing = false;
  for (ULONG i = 0; i < count; ++i) {
    // A name without an id keeps its place as a PT_ERROR tag with id 0, so answers still line up
    // with the names.
    answer[i] = ids[i] ? PROP_TAG(PT_UNSPECIFIED, ids[i]) : PROP_TAG(PT_ERROR, 0);
    missing |= ids[i] == 0;
  }
  if (HRESULT hr = MakeTagArray(answer, tags); FAILED(hr)) return hr;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT NamedPropNames(const StoreContext& ctx, LPSPropTagArray* tags, ULONG* count, LPMAPINAMEID** names) {
  if (!tags || !*tags || !count || !names) return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> ids;
  for (ULONG i = 0; i < (*tags)->cValues; ++i) ids.push_back(PROP_ID((*tags)->aulPropTag[i]));
  std::vector<std::optional<NamedKey>> keys;
  if (HRESULT hr = ctx.provider->GetNamesFromIDs(ctx.store, ids, &keys); FAILED(hr)) return hr;
  void* mem = nullptr;
  // The extra slot keeps the size above zero for an empty tag array.
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(LPMAPINAMEID) * (ids.size() + 1)), &mem);
  if (FAILED(hr)) return hr;
  auto* out = static_cast<LPMAPINAMEID*>(mem);
  bool missing = false;
  for (size_t i = 0; i < ids.size(); ++i) {
    out[i] = nullptr;
    if (!keys[i]) {
      missing = true;
      continue;
    }
    void* n = nullptr;
    void* g = nullptr;
    // Each name, GUID and string is chained to the outer array, so freeing that array on a failure
    // releases the entries made so far.
    if (FAILED(hr = MAPIAllocateMore(sizeof(MAPINAMEID), mem, &n)) ||
        FAILED(hr = MAPIAllocateMore(sizeof(GUID), mem, &g))) {
      MAPIFreeBuffer(mem);
      return hr;
    }
    auto* name = static_cast<LPMAPINAMEID>(n);
    std::memcpy(g, &keys[i]->guid, sizeof(GUID));
    name->lpguid = static_cast<LPGUID>(g);
    name->ulKind = keys[i]->kind;
    if (keys[i]->kind == MNID_ID) {
      name->Kind.lID = keys[i]->id;
    } else {
      void* s = nullptr;
      // Two bytes for each UTF-16 unit plus the terminator: a name of 3 units takes 8 bytes.
      if (FAILED(hr = MAPIAllocateMore(static_cast<ULONG>((keys[i]->name.size() + 1) * 2), mem, &s))) {
        MAPIFreeBuffer(mem);
        return hr;
      }
      std::memcpy(s, keys[i]->name.c_str(), (keys[i]->name.size() + 1) * 2);
      name->Kind.lpwstrName = static_cast<char16_t*>(s);
    }
    out[i] = name;
  }
  *count = static_cast<ULONG>(ids.size());
  *names = out;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

}  // namespace mapi
