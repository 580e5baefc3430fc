// The heap-held work area of one compression or decompression call. It holds plain text
// of data that is about to be enciphered or has just been deciphered, so it is wiped
// before it is freed. Owned by the call; never shared.
//
// An area type that knows which of its entries a call used (a `Wipe()` member) is not
// cleared when it is made, since it writes every entry before reading it, and wipes only
// those entries at the end; any other is cleared when made and wiped whole.
#pragma once

#include <memory>
#include <type_traits>

#include "common/secure_memory.h"

namespace vex {

template <typename T>
class WorkArea {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  WorkArea() {
    if constexpr (kTracksUse) {
      area_ = std::make_unique_for_overwrite<T>();
    } else {
      area_ = std::make_unique<T>();
    }
  }
  ~WorkArea() {
    if constexpr (kTracksUse) {
      area_->Wipe();
    } else {
      SecureZero(area_.get(), sizeof(T));
    }
  }
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  T& operator*() { return *area_; }
  T* operator->() { return area_.get(); }

 private:
  static constexpr bool kTracksUse = requires(T& t) { t.Wipe(); };
  std::unique_ptr<T> area_;
};

}  // namespace vex
