// MAPI's memory: blocks from MAPIAllocateBuffer, further blocks chained to them with
// MAPIAllocateMore, and MAPIFreeBuffer freeing a block together with everything chained
// to it. The layer hands every property value, row and entry id out this way.
//
// Thread-safe: several threads may chain blocks to one parent at once; a block is freed
// by one thread when nobody else uses it.
#pragma once

#include "platform/mapi/mapi_types.h"

namespace mapi {

HRESULT MAPIAllocateBuffer(ULONG size, void** buffer);
HRESULT MAPIAllocateMore(ULONG size, void* parent, void** buffer);
// Frees a block from MAPIAllocateBuffer and its chained blocks; null is fine. A block
// from MAPIAllocateMore goes with its parent, so freeing it alone does nothing.
ULONG MAPIFreeBuffer(void* buffer);
// Frees a row set and the property values of each row.
void FreeProws(LPSRowSet rows);
// Frees an address list and the property values of each entry.
void FreePadrlist(LPADRLIST list);

// Owns one block from MAPIAllocateBuffer (RAII for callers that keep a buffer briefly).
template <typename T>
class MapiBuffer {
 public:
  MapiBuffer() = default;
  explicit MapiBuffer(T* p) : p_(p) {}
  MapiBuffer(const MapiBuffer&) = delete;
  MapiBuffer& operator=(const MapiBuffer&) = delete;
  MapiBuffer(MapiBuffer&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  MapiBuffer& operator=(MapiBuffer&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~MapiBuffer() { reset(); }
  void reset(T* p = nullptr) {
    if (p_) MAPIFreeBuffer(p_);
    p_ = p;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    reset();
    return &p_;
  }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Owns a row set (FreeProws).
class RowSetPtr {
 public:
  RowSetPtr() = default;
  RowSetPtr(const RowSetPtr&) = delete;
  RowSetPtr& operator=(const RowSetPtr&) = delete;
  ~RowSetPtr() { FreeProws(p_); }
  LPSRowSet* put() {
    FreeProws(p_);
    p_ = nullptr;
    return &p_;
  }
  LPSRowSet get() const { return p_; }
  LPSRowSet operator->() const { return p_; }

 private:
  LPSRowSet p_ = nullptr;
};

}  // namespace mapi
