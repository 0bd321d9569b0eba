/*
 * Checks how a limited number of run slots is handed out. acquire waits for a slot until a
 * deadline, try_acquire does not wait, and release gives a permit back, which wakes blocked
 * waiters and runs the callbacks registered for it. A permit owns its slot: destroying it frees
 * the slot just as release does.
 */
#include "zemlar-workload/run_slots.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;
using Clock = RunSlots::Clock;

TEST(RunSlots, AHostWithoutSlotsAdmitsAtOnceAndACountOfZeroIsOneSlot) {
    // The answer has two layers: the outer one says whether the caller was admitted, the inner one
    // holds a permit if there are slots at all. Null slots admit without a permit, even after the
    // deadline.
    auto none = RunSlots::acquire(nullptr, Clock::now() - 1s);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    auto one = RunSlots::make(0);
    EXPECT_EQ(one->capacity(), 1u);
    EXPECT_EQ(one->free_now(), 1u);
}

TEST(RunSlots, APassedDeadlineStillTakesAFreeSlotAndIsRefusedAtOnceWithout) {
    auto slots = RunSlots::make(1);
    const auto past = Clock::now() - 1s;
    auto first = RunSlots::acquire(slots, past);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(slots->free_now(), 0u);

    const auto asked = Clock::now();
    // No slot is free and the deadline has passed, so the answer must come without waiting.
    EXPECT_FALSE(RunSlots::acquire(slots, past));
    EXPECT_LT(Clock::now() - asked, 1s);
    EXPECT_FALSE(slots->try_acquire());

    RunSlots::release(std::move(**first));
    EXPECT_EQ(slots->free_now(), 1u);
    EXPECT_TRUE(slots->try_acquire()); // dropped at once: given back again
    EXPECT_EQ(slots->free_now(), 1u);
}

TEST(RunSlots, AWaiterIsRefusedAtItsDeadlineOrGrantedWhenASlotComesBack) {
    auto slots = RunSlots::make(1);
    auto held = slots->try_acquire();
    ASSERT_TRUE(held);

    auto asked = Clock::now();
    EXPECT_FALSE(RunSlots::acquire(slots, asked + 100ms));
    EXPECT_GE(Clock::now() - asked, 100ms);
    EXPECT_EQ(slots->free_now(), 0u);

    std::thread giver([&] {
        // The pause makes it likely that acquire is already blocked when the slot comes back; the
        // result is the same if it is not.
        std::this_thread::sleep_for(50ms);
        RunSlots::release(std::move(*held));
    });
    asked = Clock::now();
    auto got = RunSlots::acquire(slots, asked + 30s);
    giver.join();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->has_value());
    EXPECT_LT(Clock::now() - asked, 30s);
}

TEST(RunSlots, OneReleaseAdmitsExactlyOneOfThreeBlockedWaiters) {
    auto slots = RunSlots::make(1);
    auto held = slots->try_acquire();
    ASSERT_TRUE(held);
    std::atomic<int> granted{0};
    std::atomic<int> refused{0};
    std::vector<std::optional<SlotPermit>> kept(3);
    const auto deadline = Clock::now() + 3s; // ample for the release below, however loaded the machine
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&, i] {
            auto r = RunSlots::acquire(slots, deadline);
            if (r) {
                kept[size_t(i)] = std::move(**r); // held to the end, so no second waiter gets it
                ++granted;
            } else {
                ++refused;
            }
        });
    // Gives the waiters time to block, so that the release finds all three waiting.
    std::this_thread::sleep_for(100ms);
    RunSlots::release(std::move(*held));
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(refused, 2);
    // Destroying the kept permit is what frees the slot here.
    kept.clear();
    EXPECT_EQ(slots->free_now(), 1u);
}

TEST(RunSlots, AReleaseWakesTheAsynchronousWaitersRegisteredBeforeIt) {
    auto slots = RunSlots::make(1);
    auto held = slots->try_acquire();
    ASSERT_TRUE(held);
    int woken = 0;
    slots->on_next_release([&] { ++woken; });
    // Succeeds only if the slot is already free when callbacks run. The permit is dropped at once,
    // so the slot is free again afterwards.
    slots->on_next_release([&] { EXPECT_TRUE(slots->try_acquire()); });
    RunSlots::release(std::move(*held));
    EXPECT_EQ(woken, 1);
    auto again = slots->try_acquire();
    ASSERT_TRUE(again);
    RunSlots::release(std::move(*again));
    EXPECT_EQ(woken, 1); // once only
}

} // namespace
} // namespace zemlar_workload
