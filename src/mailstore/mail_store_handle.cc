/*
 * Keeps one heap block per shared mail store, holding the count and the object, and lets handles
 * point at it. Copying adds one to the count, moving passes the pointer on with the count
 * untouched, and Release takes one off.
 */
#include "mailstore/mail_store_handle.h"

#include <utility>

#include "mailstore/mail_store.h"

namespace mailstore {

struct MailStoreHandle::Shared {
  std::atomic<std::int32_t> count{1};
  std::unique_ptr<MailStore> store;
};

MailStoreHandle::MailStoreHandle(std::unique_ptr<MailStore> store) {
  if (store == nullptr) return;
  auto shared = std::make_unique<Shared>();
  shared->store = std::move(store);
  shared_ = shared.release();
}

MailStoreHandle::MailStoreHandle(const MailStoreHandle& other) : shared_(other.shared_) {
  if (shared_ != nullptr) shared_->count.fetch_add(1, std::memory_order_relaxed);
}

MailStoreHandle::MailStoreHandle(MailStoreHandle&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}

// The by-value argument carries the old block away and releases it.
MailStoreHandle& MailStoreHandle::operator=(MailStoreHandle other) noexcept {
  std::swap(shared_, other.shared_);
  return *this;
}

MailStoreHandle::~MailStoreHandle() { Release(); }

void MailStoreHandle::Release() {
  Shared* shared = std::exchange(shared_, nullptr);
  if (shared == nullptr) return;
  // fetch_sub returns the value before the subtraction, so 1 marks the last copy; acquire-release
  // ordering makes other threads' earlier use of the object happen before its deletion.
  if (shared->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::unique_ptr<Shared> last(shared);  // deletes the object, then the count
  }
}

MailStore* MailStoreHandle::get() const { return shared_ != nullptr ? shared_->store.get() : nullptr; }

std::int32_t MailStoreHandle::use_count() const {
  return shared_ != nullptr ? shared_->count.load(std::memory_order_relaxed) : 0;
}

}  // namespace mailstore
