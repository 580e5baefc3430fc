/*
 * Counts bytes against a shared limit without a lock. Take reserves them in a compare-and-swap
 * loop and Give subtracts them. BudgetLease remembers what it took, and moving or absorbing
 * empties the source, so that Reset returns each byte once.
 */
#include "platform/dcerpc/byte_budget.h"

#include <utility>

namespace vex::rpc {

bool ByteBudget::Take(std::uint64_t bytes) {
  const std::uint64_t limit = limit_.load(std::memory_order_relaxed);
  std::uint64_t used = used_.load(std::memory_order_relaxed);
  do {
    // Comparing with limit - used avoids overflow, and the first test covers a limit lowered below
    // what is held. With limit 100 and 80 used, 20 fits and 21 does not.
    if (used > limit || bytes > limit - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

void ByteBudget::Give(std::uint64_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

BudgetLease::BudgetLease(BudgetLease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

BudgetLease& BudgetLease::operator=(BudgetLease&& other) noexcept {
  if (this != &other) {
    Reset();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool BudgetLease::Extend(ByteBudget* budget, std::uint64_t bytes) {
  if (budget == nullptr || bytes == 0) return true;
  if (!budget->Take(bytes)) return false;
  budget_ = budget;
  bytes_ += bytes;
  return true;
}

void BudgetLease::Absorb(BudgetLease&& other) {
  if (other.bytes_ == 0) return;
  if (budget_ == nullptr) budget_ = other.budget_;
  bytes_ += std::exchange(other.bytes_, 0);
  other.budget_ = nullptr;
}

void BudgetLease::Reset() {
  if (budget_ != nullptr && bytes_ > 0) budget_->Give(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

}  // namespace vex::rpc
