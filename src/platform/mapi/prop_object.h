// PropObject: the base of the objects of an open store (the store, its folders and its
// messages). It answers the IMAPIProp calls that all of them answer alike — GetProps and
// GetPropList from the object's full property list (AllProps), and the named-property
// maps of the store through its provider — and holds the store's shared StoreContext.
// Each object supplies AllProps and what it may change.
//
// Thread-safe as far as AllProps is: the context never changes.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/mapi/interfaces.h"
#include "platform/mapi/prop.h"
#include "platform/mapi/prop_arrays.h"
#include "platform/mapi/store_context.h"

namespace mapi {

// The values a SetProps call may set, converted, in order; a computed property or a value
// the layer cannot keep becomes a problem instead.
PropList SettableValues(ULONG count, const SPropValue* props, std::vector<SPropProblem>* problems);

// GetIDsFromNames and GetNamesFromIDs of the objects of a store.
HRESULT NamedPropIds(const StoreContext& ctx, ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags);
HRESULT NamedPropNames(const StoreContext& ctx, LPSPropTagArray* tags, ULONG* count, LPMAPINAMEID** names);

template <typename Interface>
class PropObject : public RefCounted<Interface> {
 public:
  explicit PropObject(std::shared_ptr<const StoreContext> ctx) : ctx_(std::move(ctx)) {}

  // Every property of the object as it is now.
  virtual HRESULT AllProps(PropList* all) = 0;

  HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* props) override {
    PropList all;
    if (HRESULT hr = AllProps(&all); FAILED(hr)) return hr;
    return AnswerProps(all, tags, flags, count, props);
  }
  HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) override {
    if (!tags) return MAPI_E_INVALID_PARAMETER;
    PropList all;
    if (HRESULT hr = AllProps(&all); FAILED(hr)) return hr;
    return AnswerPropList(all, flags, tags);
  }
  HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, IUnknown** out) override {
    if (out) *out = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) override {
    return NamedPropIds(*ctx_, count, names, flags, tags);
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray* tags, LPGUID, ULONG, ULONG* count, LPMAPINAMEID** names) override {
    return NamedPropNames(*ctx_, tags, count, names);
  }

 protected:
  std::shared_ptr<const StoreContext> ctx_;
};

}  // namespace mapi
