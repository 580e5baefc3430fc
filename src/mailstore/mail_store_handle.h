// MailStoreHandle: a shared handle to one mail store object — a separately allocated
// 32-bit count, changed only with atomic increments and decrements, and the object
// (which may be absent). Whoever brings the count to zero frees the count and deletes the
// object through its virtual destructor, exactly once however many threads release
// their copies at the same time. A handle object itself belongs to one thread; its
// copies may live on any threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace mailstore {

class MailStore;

class MailStoreHandle {
 public:
  // Empty.
  MailStoreHandle() = default;
  // Owns `store` with count 1 (empty when `store` is null).
  explicit MailStoreHandle(std::unique_ptr<MailStore> store);
  MailStoreHandle(const MailStoreHandle& other);
  MailStoreHandle(MailStoreHandle&& other) noexcept;
  MailStoreHandle& operator=(MailStoreHandle other) noexcept;
  ~MailStoreHandle();

  // Drops this copy; the last copy deletes the object.
  void Release();
  bool IsEmpty() const { return shared_ == nullptr; }
  explicit operator bool() const { return !IsEmpty(); }
  MailStore* get() const;
  MailStore* operator->() const { return get(); }
  // The count of copies (0 for an empty handle).
  std::int32_t use_count() const;

 private:
  struct Shared;
  Shared* shared_ = nullptr;
};

}  // namespace mailstore
