#pragma once
// What one run may use, and the computer-wide slots that admit guest work.
// Program, app and service threads wait for a slot until their call's
// deadline; workers take one only when one is free at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zemlar_workload {

// Each consumer fills a missing field with a default of its own.
struct WorkloadLimits {
    std::optional<uint64_t> fuel_per_call;
    std::optional<uint64_t> memory_bytes;
    std::optional<uint32_t> deadline_ms;
    friend bool operator==(const WorkloadLimits&, const WorkloadLimits&) = default;
};

class RunSlots;

// One taken slot. Given back exactly once: by RunSlots::release, or when the
// permit is dropped without it.
class SlotPermit {
  public:
    SlotPermit(SlotPermit&& other) noexcept = default;
    SlotPermit& operator=(SlotPermit&& other) noexcept;
    SlotPermit(const SlotPermit&) = delete;
    SlotPermit& operator=(const SlotPermit&) = delete;
    ~SlotPermit();

  private:
    friend class RunSlots;
    explicit SlotPermit(std::shared_ptr<RunSlots> slots) : m_slots(std::move(slots)) {}
    std::shared_ptr<RunSlots> m_slots;
};

// The deadline passed, or the thread's stop was raised, before a slot came
// free; the caller words it.
struct NoSlot {};

class RunSlots : public std::enable_shared_from_this<RunSlots> {
  public:
    using Clock = std::chrono::steady_clock;

    // `count` slots; 0 counts as 1.
    [[nodiscard]] static std::shared_ptr<RunSlots> make(uint32_t count);

    // Blocks until a slot is free, `deadline` has passed or the thread's stop
    // is raised (wasm/wasi/deadline.hpp). No slots record (a host without
    // pooling): ok at once, without a permit. A free slot is taken even when
    // the deadline has already passed.
    [[nodiscard]] static std::expected<std::optional<SlotPermit>, NoSlot>
    acquire(const std::shared_ptr<RunSlots>& slots, Clock::time_point deadline);
    // A slot only when one is free now.
    [[nodiscard]] std::optional<SlotPermit> try_acquire();
    static void release(SlotPermit permit);

    // `wake` runs once, on the thread that gives the next slot back: how an
    // asynchronous waiter learns it should look again with try_acquire.
    void on_next_release(std::function<void()> wake);

    [[nodiscard]] uint32_t capacity() const { return m_capacity; }
    [[nodiscard]] uint32_t free_now() const;

    explicit RunSlots(uint32_t count) : m_free(count), m_capacity(count) {}

  private:
    friend class SlotPermit;
    void give_back();

    mutable std::mutex m_lock; // guards m_free and m_wakes only
    std::condition_variable m_blocked;
    uint32_t m_free;
    const uint32_t m_capacity;
    std::vector<std::function<void()>> m_wakes;
};

} // namespace zemlar_workload
