#pragma once
// What a workload instance may hold of memory: an allowance of its own, a
// pool it may share with other instances, and what it may borrow from what
// this computer lends to workloads. The runtime asks before every growth of
// a linear memory or a table; a refusal fails the guest's grow and keeps
// its reason, so the runner can say why the guest ran out of memory.

#include "wasm/store.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace zemlar_workload {

// What several accounts hold together, bounded by `capacity`.
struct SharedMemoryPool {
    explicit SharedMemoryPool(uint64_t capacity) : capacity(capacity) {}
    const uint64_t capacity;
    std::atomic<uint64_t> in_use{0};
    std::atomic<uint64_t> peak_in_use{0};
};

// The memory ceiling a call shares with its workers: capacity is the
// caller's limit, in_use what the caller and its live workers hold.
using MemoryShare = SharedMemoryPool;

// What this computer lends to workloads.
struct MemoryLender {
    explicit MemoryLender(uint64_t capacity) : capacity(capacity) {}
    const uint64_t capacity;
    std::atomic<uint64_t> in_use{0}; // own allowances of mode-2 accounts and all borrowing
    std::atomic<uint64_t> peak_in_use{0};
    std::atomic<uint64_t> lent{0};
    std::atomic<uint64_t> lent_outside_mode_2{0};
    std::atomic<uint64_t> own_reserved_total{0};
};

// Why the last growth was refused.
enum class MemoryRefusal : uint8_t {
    None = 0,
    OverRunLimit = 1,  // more than this instance may have, or its shared pool is full
    LenderBusy = 2,    // the computer could not lend it just then
    LenderRefuses = 3, // more than the instance may borrow
};

// One instance's account. Only the thread running its store touches it; the
// pool and the lender are changed by compare-and-swap alone. Dropping the
// account gives back everything it reserved in them.
struct MemoryAccount {
    // Modes: the own allowance is a hard limit; the own allowance too is
    // reserved from the lender as it is used; any other value lends only
    // the bytes beyond the own allowance.
    static constexpr uint8_t kNoLending = 3;
    static constexpr uint8_t kReserveOwn = 2;
    static constexpr uint8_t kBorrowBeyondOwn = 0;

    uint64_t own_limit = 0;
    uint64_t held = 0;
    uint64_t peak = 0;
    std::shared_ptr<SharedMemoryPool> shared_pool;
    uint64_t pool_share = 0;
    uint64_t ceiling = 0;
    std::shared_ptr<MemoryLender> lender;
    uint64_t borrow_cap = 0;
    uint64_t own_reserved = 0;
    uint64_t borrowed = 0;
    uint8_t mode = kNoLending;
    MemoryRefusal refusal_reason = MemoryRefusal::None;
    bool refused = false;

    MemoryAccount() = default;
    MemoryAccount(MemoryAccount&&) noexcept = default;
    MemoryAccount(const MemoryAccount&) = delete;
    MemoryAccount& operator=(const MemoryAccount&) = delete;
    MemoryAccount& operator=(MemoryAccount&&) = delete;
    ~MemoryAccount();

    // Sizes in bytes. True when the growth is allowed and accounted; false
    // when it is refused, with the reason kept and every shared counter as
    // it was (a raised peak stays raised).
    [[nodiscard]] bool grow(uint64_t current, uint64_t desired);

  private:
    bool refuse(MemoryRefusal reason, uint64_t pooled);
};

// The resource limiter of every workload store: growths go to the account,
// a table's elements counted as 8 bytes each.
class MemoryLimiter final : public wasm::ResourceLimiter {
  public:
    static constexpr size_t kInstances = 8, kMemories = 4, kTables = 4;

    explicit MemoryLimiter(MemoryAccount account) : account_(std::move(account)) {}

    bool memory_growing(uint64_t current, uint64_t desired, std::optional<uint64_t> maximum) override;
    bool table_growing(uint64_t current, uint64_t desired, std::optional<uint64_t> maximum) override;
    [[nodiscard]] size_t instances() const override { return kInstances; }
    [[nodiscard]] size_t memories() const override { return kMemories; }
    [[nodiscard]] size_t tables() const override { return kTables; }

    [[nodiscard]] MemoryAccount& account() { return account_; }
    [[nodiscard]] const MemoryAccount& account() const { return account_; }

  private:
    MemoryAccount account_;
};

// Counts `account` on `share` from now on: it leaves the pool it was on,
// and what it holds now is added to the new one. None detaches it.
void attach_to_share(MemoryAccount& account, std::shared_ptr<MemoryShare> share);

// A table of `elements` as the account counts it; past 2^61 - 1 elements
// the largest 64-bit value.
[[nodiscard]] uint64_t table_bytes(uint64_t elements);

} // namespace zemlar_workload
