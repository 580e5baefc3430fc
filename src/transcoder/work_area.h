// The heap-held work area of one compression or decompression call. It holds plain text
// of data that is about to be enciphered or has just been deciphered, so it is wiped
// before it is freed. Owned by the call; never shared.
#pragma once

#include <memory>
#include <type_traits>

#include "common/secure_memory.h"

namespace vex {

template <typename T>
class WorkArea {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  WorkArea() : area_(std::make_unique<T>()) {}
  ~WorkArea() { SecureZero(area_.get(), sizeof(T)); }
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  T& operator*() { return *area_; }
  T* operator->() { return area_.get(); }

 private:
  std::unique_ptr<T> area_;
};

}  // namespace vex
