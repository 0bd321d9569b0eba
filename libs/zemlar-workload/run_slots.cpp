/*
 * Hands out a fixed number of slots as move-only permits, which return their slot when destroyed
 * or overwritten. acquire blocks on a condition variable until a deadline, while try_acquire never
 * waits for a slot; both take from one counter under m_lock, and give_back refills it and wakes
 * the waiters.
 */
#include "zemlar-workload/run_slots.hpp"

#include "wasm/wasi/deadline.hpp"

#include <algorithm>

namespace zemlar_workload {

SlotPermit& SlotPermit::operator=(SlotPermit&& other) noexcept {
    if (this != &other) {
        // The slot held so far goes back first. The move then leaves other empty, so its
        // destructor returns nothing.
        if (m_slots) m_slots->give_back();
        m_slots = std::move(other.m_slots);
    }
    return *this;
}

SlotPermit::~SlotPermit() {
    if (m_slots) m_slots->give_back();
}

std::shared_ptr<RunSlots> RunSlots::make(uint32_t count) { return std::make_shared<RunSlots>(std::max<uint32_t>(count, 1)); }

std::expected<std::optional<SlotPermit>, NoSlot> RunSlots::acquire(const std::shared_ptr<RunSlots>& slots,
                                                                    Clock::time_point deadline) {
    if (!slots) return std::optional<SlotPermit>();
    std::unique_lock lock(slots->m_lock);
    for (;;) {
        // The count comes before the clock: a late call still gets a free slot.
        if (slots->m_free > 0) {
            --slots->m_free;
            lock.unlock();
            return std::optional<SlotPermit>(SlotPermit(slots));
        }
        // Nor does a run whose machine was let go wait for one.
        if (deadline <= Clock::now() || wasm::wasi::stop_raised()) return std::unexpected(NoSlot{});
        // The lock is dropped while asleep and held again on return; an early or spurious wake
        // just means another look at the count.
        slots->m_blocked.wait_until(lock, wasm::wasi::next_look(deadline));
    }
}

std::optional<SlotPermit> RunSlots::try_acquire() {
    std::lock_guard lock(m_lock);
    if (m_free == 0) return std::nullopt;
    --m_free;
    return SlotPermit(shared_from_this());
}

void RunSlots::release(SlotPermit permit) {
    // Dropping the permit gives its slot back.
    SlotPermit gone = std::move(permit);
}

void RunSlots::on_next_release(std::function<void()> wake) {
    std::lock_guard lock(m_lock);
    m_wakes.push_back(std::move(wake));
}

uint32_t RunSlots::free_now() const {
    std::lock_guard lock(m_lock);
    return m_free;
}

void RunSlots::give_back() {
    std::vector<std::function<void()>> wakes;
    {
        std::lock_guard lock(m_lock);
        m_free = std::min(m_free + 1, m_capacity);
        // Taken out under the lock but run after it: a wake that calls try_acquire would otherwise
        // lock m_lock twice on one thread.
        wakes.swap(m_wakes);
    }
    m_blocked.notify_one();
    for (auto& wake : wakes)
        wake();
}

} // namespace zemlar_workload
