/*
 * Decides whether an instance's memory may grow, and books it. A growth passes the account's own
 * limits, then reserves from the shared pool, then from the lender; a refusal at a later step
 * undoes the earlier reservations. The account's held, borrowed and own_reserved change only once
 * nothing can refuse any more. Shared counters are changed by compare-and-swap loops, since other
 * accounts may use them at the same time.
 */
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/saturating.hpp"

#include <algorithm>
#include <limits>

namespace zemlar_workload {

namespace {

constexpr uint64_t kMaxBytes = std::numeric_limits<uint64_t>::max();

// Adds `amount` to `counter` only when the sum neither overflows nor passes
// `cap`; the new value, or none.
std::optional<uint64_t> reserve(std::atomic<uint64_t>& counter, uint64_t amount, uint64_t cap) {
    uint64_t now = counter.load(std::memory_order_relaxed);
    do {
        // The first test keeps now + amount from wrapping. A failed exchange reloads now, so both
        // tests run again on the fresh value.
        if (now > kMaxBytes - amount || now + amount > cap) return std::nullopt;
    } while (!counter.compare_exchange_weak(now, now + amount, std::memory_order_acq_rel, std::memory_order_relaxed));
    return now + amount;
}

// Takes `amount` back, never below 0.
void give_back(std::atomic<uint64_t>& counter, uint64_t amount) {
    if (amount == 0) return;
    uint64_t now = counter.load(std::memory_order_relaxed);
    while (!counter.compare_exchange_weak(now, now > amount ? now - amount : 0, std::memory_order_acq_rel,
                                          std::memory_order_relaxed)) {
    }
}

// Adds `amount`, saturating; the new value.
uint64_t add(std::atomic<uint64_t>& counter, uint64_t amount) {
    uint64_t now = counter.load(std::memory_order_relaxed);
    while (!counter.compare_exchange_weak(now, saturating_add(now, amount), std::memory_order_acq_rel,
                                          std::memory_order_relaxed)) {
    }
    // After the successful exchange now still holds the value that was replaced.
    return saturating_add(now, amount);
}

void raise_peak(std::atomic<uint64_t>& peak, uint64_t value) {
    uint64_t now = peak.load(std::memory_order_relaxed);
    // Stops as soon as another thread has stored a peak at least as high.
    while (now < value &&
           !peak.compare_exchange_weak(now, value, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
}

} // namespace

MemoryAccount::~MemoryAccount() {
    // Moving an account empties its shared pointers, so a moved-from one gives nothing back and no
    // share is returned twice.
    if (shared_pool) give_back(shared_pool->in_use, pool_share);
    if (lender) {
        give_back(lender->own_reserved_total, own_reserved);
        // in_use carries both parts, while own_reserved_total and lent each carry one.
        give_back(lender->in_use, saturating_add(own_reserved, borrowed));
        give_back(lender->lent, borrowed);
        if (mode != kReserveOwn) give_back(lender->lent_outside_mode_2, borrowed);
    }
}

bool MemoryAccount::refuse(MemoryRefusal reason, uint64_t pooled) {
    // `pooled` is what the current growth already took from the pool, 0 if it got no further than
    // the limits. Lender counters are undone by the caller.
    if (shared_pool && pooled > 0) {
        give_back(shared_pool->in_use, pooled);
        pool_share = pool_share > pooled ? pool_share - pooled : 0;
    }
    refused = true;
    refusal_reason = reason;
    return false;
}

bool MemoryAccount::grow(uint64_t current, uint64_t desired) {
    // A shrink counts as a growth of 0, so held does not go down.
    const uint64_t growth = desired > current ? desired - current : 0;
    if (held > kMaxBytes - growth) return refuse(MemoryRefusal::OverRunLimit, 0);
    const uint64_t new_held = held + growth;
    if (new_held > std::max(own_limit, ceiling) || (mode == kNoLending && new_held > own_limit))
        return refuse(MemoryRefusal::OverRunLimit, 0);

    uint64_t pooled = 0;
    if (shared_pool) {
        const auto in_use = reserve(shared_pool->in_use, growth, shared_pool->capacity);
        if (!in_use) return refuse(MemoryRefusal::OverRunLimit, 0);
        raise_peak(shared_pool->peak_in_use, *in_use);
        pooled = growth;
        pool_share = saturating_add(pool_share, growth);
    }

    uint64_t own_part = 0, need = 0;
    if (mode != kNoLending) {
        // With own_limit 100, held 90 and nothing borrowed, growing by 60 gives new_held 150, over
        // 50 and need 50; in kReserveOwn own_part is 10. A further 20 makes over 70, of which 50
        // is already borrowed, so need is 20.
        const uint64_t over = new_held > own_limit ? new_held - own_limit : 0;
        need = over > borrowed ? over - borrowed : 0;
        if (need > 0 && saturating_add(borrowed, need) > borrow_cap)
            return refuse(MemoryRefusal::LenderRefuses, pooled);
        const bool enters_own = held < std::min(own_limit, new_held);
        // Without a lender nothing can be lent: a growth that needs it is refused.
        if (!lender && (need > 0 || (mode == kReserveOwn && enters_own)))
            return refuse(MemoryRefusal::LenderBusy, pooled);
        if (mode == kReserveOwn && enters_own) {
            own_part = std::min(own_limit, new_held) - std::min(own_limit, held);
            if (!reserve(lender->own_reserved_total, own_part, lender->capacity))
                return refuse(MemoryRefusal::LenderBusy, pooled);
            // The own part is capped through own_reserved_total alone, so bytes lent to others do
            // not block it. in_use may then pass capacity, and new borrowing is refused until it
            // falls.
            raise_peak(lender->peak_in_use, add(lender->in_use, own_part));
        }
        if (need > 0) {
            const auto in_use = reserve(lender->in_use, need, lender->capacity);
            if (!in_use) {
                // Both are no-ops when own_part is 0; refuse returns the pool's part.
                give_back(lender->own_reserved_total, own_part);
                give_back(lender->in_use, own_part);
                return refuse(MemoryRefusal::LenderBusy, pooled);
            }
            raise_peak(lender->peak_in_use, *in_use);
            add(lender->lent, need);
            if (mode != kReserveOwn) add(lender->lent_outside_mode_2, need);
        }
    }

    own_reserved = saturating_add(own_reserved, own_part);
    borrowed = saturating_add(borrowed, need);
    held = new_held;
    peak = std::max(peak, held);
    return true;
}

void attach_to_share(MemoryAccount& account, std::shared_ptr<MemoryShare> share) {
    if (account.shared_pool) give_back(account.shared_pool->in_use, account.pool_share);
    account.shared_pool = std::move(share);
    account.pool_share = 0;
    if (!account.shared_pool) return;
    // Added without a capacity check, because the memory is already held. If that overfills the
    // new pool, later growths are refused there.
    raise_peak(account.shared_pool->peak_in_use, add(account.shared_pool->in_use, account.held));
    account.pool_share = account.held;
}

uint64_t table_bytes(uint64_t elements) { return elements > kMaxBytes / 8 ? kMaxBytes : elements * 8; }

bool MemoryLimiter::memory_growing(uint64_t current, uint64_t desired, std::optional<uint64_t>) {
    return account_.grow(current, desired);
}

bool MemoryLimiter::table_growing(uint64_t current, uint64_t desired, std::optional<uint64_t>) {
    // Converting both sizes lets grow book the difference: from 10 to 15 elements is 80 to 120
    // bytes, a growth of 40.
    return account_.grow(table_bytes(current), table_bytes(desired));
}

} // namespace zemlar_workload
