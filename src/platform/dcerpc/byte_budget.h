// ByteBudget: the bytes that all connections of a server may hold at once in requests
// being joined from their fragments, in [out] arrays of running calls and in answers not
// yet sent, so that what many clients ask for together stays within one setting
// ("RpcMaxBufferedBytes"). BudgetLease holds a part of it and gives it back when it is
// reset or destroyed.
//
// The budget belongs to the server and outlives every lease. Any thread may take and give
// (atomic counters); a lease belongs to whoever holds the buffer it stands for.
#pragma once

#include <atomic>
#include <cstdint>

namespace vex::rpc {

class ByteBudget {
 public:
  static constexpr std::uint64_t kUnlimited = static_cast<std::uint64_t>(-1);

  explicit ByteBudget(std::uint64_t limit = kUnlimited) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // A new limit holds for what is taken from now on.
  void set_limit(std::uint64_t limit) { limit_.store(limit, std::memory_order_relaxed); }
  std::uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }
  std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }

  // Takes `bytes` when they fit under the limit with what is held already.
  bool Take(std::uint64_t bytes);
  void Give(std::uint64_t bytes);

 private:
  std::atomic<std::uint64_t> limit_;
  std::atomic<std::uint64_t> used_{0};
};

class BudgetLease {
 public:
  BudgetLease() = default;
  BudgetLease(BudgetLease&& other) noexcept;
  BudgetLease& operator=(BudgetLease&& other) noexcept;
  ~BudgetLease() { Reset(); }

  // Takes `bytes` more from `budget` (always the same budget for one lease; none means no
  // bound); false, and nothing taken, when they do not fit.
  bool Extend(ByteBudget* budget, std::uint64_t bytes);
  // Takes over what `other` holds (of the same budget).
  void Absorb(BudgetLease&& other);
  // Gives back everything held.
  void Reset();

  std::uint64_t bytes() const { return bytes_; }

 private:
  ByteBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

}  // namespace vex::rpc
