#include "zemlar-workload/wake.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;

constexpr auto kCeiling = 30s;
constexpr auto kNone = 50ms; // how long a test waits to see that nothing comes

TEST(WakeHandles, AWakeWithoutAHandleOnlyTellsTheSlotsOwnNotifier) {
    auto own = std::make_shared<Broadcast>();
    WakeSlot slot({}, own);
    slot.wake();
    EXPECT_EQ(own->notifications(), 1u);

    auto handle = std::make_shared<WakeHandle>();
    slot.set(handle);
    slot.wake();
    EXPECT_EQ(handle->wakes, 1u);
    EXPECT_EQ(own->notifications(), 2u);
    slot.set(nullptr);
    slot.wake();
    EXPECT_EQ(handle->wakes, 1u);
}

TEST(WakeHandles, WakesStayPendingUntilAnExchangeBeginsAndArmedSlotsShareTheCounters) {
    auto handle = std::make_shared<WakeHandle>();
    auto machine = std::make_shared<WakeSlot>(handle);
    for (int i = 0; i < 3; ++i)
        machine->wake();
    EXPECT_EQ(handle->wakes - handle->seen, 3u);
    EXPECT_TRUE(handle->pending());
    handle->mark_seen();
    EXPECT_FALSE(handle->pending());

    auto a = handle->arm();
    auto b = handle->arm();
    EXPECT_EQ(a->get(), handle);
    a->wake();
    b->wake();
    EXPECT_EQ(handle->wakes, 5u);
    EXPECT_EQ(handle->wakes - handle->seen, 2u);
}

TEST(WakeHandles, TheDriverKeepsOneNotificationWhileWaitersKeepNone) {
    auto handle = std::make_shared<WakeHandle>();
    handle->driver = std::make_shared<Notifier>();
    WakeSlot slot(handle);
    slot.wake();
    slot.wake();
    // Nobody waited: the waiters remember nothing, the driver one notification.
    EXPECT_FALSE(handle->waiters.wait_for(kNone));
    EXPECT_TRUE(handle->driver->wait_for(kCeiling));
    EXPECT_FALSE(handle->driver->wait_for(kNone));
    EXPECT_TRUE(handle->pending());

    // A waiter that is already waiting is woken.
    std::atomic<bool> woke{false};
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        waiting = true;
        woke = handle->waiters.wait_for(kCeiling);
    });
    while (!waiting)
        std::this_thread::yield();
    // Raise wake-ups until the waiter has seen one: it may not be inside its wait yet.
    const auto until = std::chrono::steady_clock::now() + kCeiling;
    while (!woke && std::chrono::steady_clock::now() < until) {
        slot.wake();
        std::this_thread::sleep_for(1ms);
    }
    waiter.join();
    EXPECT_TRUE(woke);
}

} // namespace
} // namespace zemlar_workload
