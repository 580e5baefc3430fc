// The root of every object of the MAPI layer: IUnknown with reference counting, the
// RefCounted base that implements the count once for all objects, and MapiPtr, the RAII
// smart pointer through which callers hold objects.
//
// An object starts with one reference, owned by the MapiPtr that MakeObject returns, and
// deletes itself when the last reference goes (RefCounted::Release is the only place
// that does so). Counting is atomic, so references may be taken and dropped from any
// thread; what else an object allows across threads its header says.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "platform/mapi/mapi_constants.h"
#include "platform/mapi/mapi_types.h"

namespace mapi {

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

template <typename Interface>
class RefCounted : public Interface {
 public:
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  RefCounted() = default;
  ~RefCounted() override = default;

 private:
  std::atomic<ULONG> refs_{1};
};

template <typename T>
class MapiPtr {
 public:
  MapiPtr() = default;
  MapiPtr(std::nullptr_t) {}  // NOLINT
  // Takes over the reference the caller holds.
  static MapiPtr Adopt(T* p) {
    MapiPtr r;
    r.p_ = p;
    return r;
  }
  // Takes a reference of its own.
  static MapiPtr Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  MapiPtr(const MapiPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  MapiPtr(MapiPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <typename U>
  MapiPtr(MapiPtr<U>&& o) noexcept : p_(o.detach()) {}  // NOLINT: upcast
  MapiPtr& operator=(MapiPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~MapiPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Drops the current object and answers the slot for an out parameter.
  T** put() {
    reset();
    return &p_;
  }
  T* detach() { return std::exchange(p_, nullptr); }

  // For out parameters typed IUnknown** (OpenEntry): the object lands here when it is a
  // T, and is released otherwise.
  class UnknownSlot {
   public:
    explicit UnknownSlot(MapiPtr& target) : target_(target) {}
    ~UnknownSlot() {
      if (!raw_) return;
      if (T* typed = dynamic_cast<T*>(raw_)) {
        target_.p_ = typed;
      } else {
        raw_->Release();
      }
    }
    operator IUnknown**() { return &raw_; }  // NOLINT

   private:
    MapiPtr& target_;
    IUnknown* raw_ = nullptr;
  };
  UnknownSlot put_unknown() {
    reset();
    return UnknownSlot(*this);
  }

 private:
  template <typename U>
  friend class MapiPtr;
  T* p_ = nullptr;
};

// QueryInterface of an object that is an `Interface` and answers to the interface ids
// `ids`: a reference of its own in `out`, or MAPI_E_INTERFACE_NOT_SUPPORTED.
template <typename Interface>
HRESULT AnswerInterface(Interface* self, REFIID iid, void** out, std::initializer_list<IID> ids) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  for (const auto& id : ids) {
    if (iid == id) {
      self->AddRef();
      *out = self;
      return S_OK;
    }
  }
  return MAPI_E_INTERFACE_NOT_SUPPORTED;
}

// Makes a reference-counted object; the returned pointer holds its first reference.
template <typename T, typename... Args>
MapiPtr<T> MakeObject(Args&&... args) {
  return MapiPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace mapi
