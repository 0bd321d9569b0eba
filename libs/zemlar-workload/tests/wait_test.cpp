/*
 * Checks the blocking waits: a job's answer (`Pending`), a `Task` that can be aborted, a
 * `ChangeSignal` with its watches, and a `OneSlot` hand-over. Their waits take a deadline and give
 * either a result or a `WaitEnd` telling why there is none. Promises hold the jobs at known
 * points, so that a timeout or a drop lands while the job is still running. The last tests check
 * that a wait ends early when it is called on a runtime thread or on a thread whose stop is
 * raised.
 */
#include "zemlar-workload/wait.hpp"

#include "zemlar-workload/run_slots.hpp"

#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The ceiling for anything a test waits on; a loaded machine is slow, not red.
constexpr auto kWaitCeiling = 30s;

WaitDeadline in(Clock::duration d) { return Clock::now() + d; }

template <class T> T got(std::future<T>& f) {
    EXPECT_EQ(f.wait_for(kWaitCeiling), std::future_status::ready);
    return f.get();
}

TEST(Pending, AnswersTheJobsValue) {
    auto pending = Pending<std::string>::spawn([](Completer<std::string>& done) { done.complete("ready"); });
    EXPECT_EQ(pending.wait_until(in(kWaitCeiling)), "ready");
    // The value is handed over once. After that the job is over and nothing more can come, which
    // is reported as abandoned, not as timed out; the same goes for a job that returns without
    // completing.
    EXPECT_EQ(pending.wait_until(in(kWaitCeiling)), std::unexpected(WaitEnd::Abandoned));

    auto silent = Pending<int>::spawn([](Completer<int>&) {});
    EXPECT_EQ(silent.wait_until(in(kWaitCeiling)), std::unexpected(WaitEnd::Abandoned));
}

TEST(Pending, AnsweredAfterItsDeadlineTimesOutAndTheLateValueIsDropped) {
    std::promise<void> release;
    std::promise<bool> late_taken;
    auto released = release.get_future().share();
    auto taken = late_taken.get_future();
    // The job is held until `release` is set, which happens only after the wait has timed out. Its
    // `complete` must then return false, telling the job that its value was not taken.
    auto pending = Pending<int>::spawn([released, &late_taken](Completer<int>& done) {
        (void)released.wait_for(kWaitCeiling);
        late_taken.set_value(done.complete(7));
    });
    const auto started = Clock::now();
    EXPECT_EQ(pending.wait_until(started + 50ms), std::unexpected(WaitEnd::TimedOut));
    EXPECT_GE(Clock::now() - started, 50ms);
    release.set_value();
    EXPECT_FALSE(got(taken));
    EXPECT_EQ(pending.wait_until(in(kWaitCeiling)), std::unexpected(WaitEnd::Abandoned));
}

TEST(Pending, DroppedBeforeItsJobEndsIsSeenAtTheJobsNextStep) {
    std::promise<void> release;
    std::promise<bool> stopped_before, stopped_after;
    auto released = release.get_future().share();
    auto before = stopped_before.get_future();
    auto after = stopped_after.get_future();
    {
        auto pending = Pending<int>::spawn([&, released](Completer<int>& done) {
            stopped_before.set_value(done.stopped());
            (void)released.wait_for(kWaitCeiling);
            stopped_after.set_value(done.stopped());
        });
        // Waited for inside the scope, so the job's first look comes before `pending` is dropped.
        // The job is released only after the drop, so its second look comes after it.
        EXPECT_FALSE(got(before));
    }
    release.set_value();
    EXPECT_TRUE(got(after));
}

TEST(Task, AnAbortStopsItAtItsNextStep) {
    // Held by the job too: a task that ignored its abort would outlive the test.
    struct Steps {
        std::atomic<int> count{0};
        std::promise<void> first;
    };
    auto steps = std::make_shared<Steps>();
    auto stepped = steps->first.get_future();
    auto task = Task::spawn([steps](const std::function<bool()>& stopped) {
        const auto ceiling = in(2 * kWaitCeiling);
        while (!stopped() && Clock::now() < ceiling)
            if (steps->count.fetch_add(1) == 0) steps->first.set_value();
    });
    // The abort must hit a task that is already looping; one aborted before its first step would
    // prove less.
    ASSERT_EQ(stepped.wait_for(kWaitCeiling), std::future_status::ready);
    task.abort();
    EXPECT_EQ(task.wait_until(in(kWaitCeiling)), std::unexpected(WaitEnd::Abandoned));

    auto through = Task::spawn([](const std::function<bool()>&) {});
    EXPECT_TRUE(through.wait_until(in(kWaitCeiling)));
}

TEST(ChangeSignal, CoalescesChangesAndTellsWhenClosed) {
    // In an optional so that the signal can be destroyed while its watch lives on.
    std::optional<ChangeSignal> signal(std::in_place);
    auto watch = signal->subscribe();
    EXPECT_EQ(watch.look(), Look::Unchanged);
    for (int i = 0; i < 3; ++i)
        signal->notify();
    EXPECT_EQ(watch.wait_until(in(kWaitCeiling)), Look::Changed);
    EXPECT_EQ(watch.look(), Look::Unchanged);
    EXPECT_EQ(watch.wait_until(in(20ms)), std::unexpected(WaitEnd::TimedOut));

    // A change from another thread wakes a waiting watch.
    std::thread sender([&] { signal->notify(); });
    // The thread may notify before or after this wait begins; the change is kept for the watch, so
    // both orders end in Changed.
    EXPECT_EQ(watch.wait_until(in(kWaitCeiling)), Look::Changed);
    sender.join();

    signal.reset();
    EXPECT_EQ(watch.wait_until(in(kWaitCeiling)), Look::Closed);
    EXPECT_EQ(watch.look(), Look::Closed);
}

TEST(OneSlot, ReceivesAtOnceOrTimesOut) {
    OneSlot<int> slot;
    const auto started = Clock::now();
    EXPECT_EQ(slot.receive_until(started + 50ms), std::unexpected(WaitEnd::TimedOut));
    EXPECT_GE(Clock::now() - started, 50ms);

    EXPECT_TRUE(slot.send(4));
    // The slot is full, so 5 is refused and 4 stays. The last receive below finds nothing, which
    // shows that 5 was not queued.
    EXPECT_FALSE(slot.send(5));
    EXPECT_EQ(slot.receive_until(in(kWaitCeiling)), 4);
    EXPECT_EQ(slot.receive_until(Clock::now()), std::unexpected(WaitEnd::TimedOut));
}

TEST(Waits, AreRefusedOnAnObrixRtThread) {
    std::promise<std::vector<WaitEnd>> ends;
    auto answer = ends.get_future();
    base::rt::runtime().post([&] {
        // Each would wait out its whole deadline if it were not refused.
        std::vector<WaitEnd> seen;
        OneSlot<int> slot;
        seen.push_back(slot.receive_until(in(kWaitCeiling)).error());
        ChangeSignal signal;
        auto watch = signal.subscribe();
        seen.push_back(watch.wait_until(in(kWaitCeiling)).error());
        // Keeps the job running while the wait is tried. A job that had ended could give Abandoned
        // instead of the refusal.
        std::promise<void> never;
        auto hold = never.get_future().share();
        auto pending = Pending<int>::spawn([hold](Completer<int>&) { (void)hold.wait_for(kWaitCeiling); });
        seen.push_back(pending.wait_until(in(kWaitCeiling)).error());
        never.set_value();
        ends.set_value(std::move(seen));
    });
    ASSERT_EQ(answer.wait_for(kWaitCeiling), std::future_status::ready);
    const auto seen = answer.get();
    EXPECT_EQ(seen, std::vector<WaitEnd>(3, WaitEnd::OnRuntime));
    EXPECT_EQ(wait_sentence(WaitEnd::OnRuntime),
              "a wait was called on an obrix-rt thread, where the work it waits for could never run");
}

// A thread whose machine was let go waits for nothing: each of these would
// wait out a deadline past the test's ceiling if its stop were not seen.
TEST(Waits, EndAtOnceOnAThreadWhoseStopIsRaised) {
    std::promise<void> never;
    auto hold = never.get_future().share();
    // On a thread of its own, because the raised stop belongs to the thread that sets the scope.
    auto waited = std::async(std::launch::async, [&] {
        auto raised = std::make_shared<std::atomic<bool>>(true);
        const wasm::wasi::StopScope stop(raised);
        const auto past_ceiling = in(kWaitCeiling + 5s);
        std::vector<WaitEnd> seen;
        OneSlot<int> slot;
        seen.push_back(slot.receive_until(past_ceiling).error());
        ChangeSignal signal;
        auto watch = signal.subscribe();
        seen.push_back(watch.wait_until(past_ceiling).error());
        auto pending = Pending<int>::spawn([hold](Completer<int>&) { (void)hold.wait_for(kWaitCeiling); });
        seen.push_back(pending.wait_until(past_ceiling).error());
        // No deadline here: `hold` is set only at the end, so without the stop this would block
        // until then.
        seen.push_back(wait_on(hold).error());
        // The one slot is taken first, so `acquire` has to wait. It gives no `WaitEnd`, only an
        // empty result, and so four ends are compared below and not five.
        auto slots = RunSlots::make(1);
        auto taken = slots->try_acquire();
        EXPECT_FALSE(RunSlots::acquire(slots, past_ceiling)) << "a slot was taken";
        return seen;
    });
    const auto done = waited.wait_for(kWaitCeiling);
    // Set before the assertion can return early: a future from `std::async` waits for its thread
    // when destroyed, and that thread may be blocked on `hold`.
    never.set_value();
    ASSERT_EQ(done, std::future_status::ready) << "a wait did not look at its thread's stop";
    EXPECT_EQ(waited.get(), std::vector<WaitEnd>(4, WaitEnd::Halted));
    EXPECT_EQ(wait_sentence(WaitEnd::Halted), "the machine was let go while this call waited, so its work was dropped");

    // A stop that stays down changes no wait.
    const auto down = std::make_shared<std::atomic<bool>>(false);
    const wasm::wasi::StopScope stop(down);
    OneSlot<int> slot;
    EXPECT_EQ(slot.receive_until(in(30ms)), std::unexpected(WaitEnd::TimedOut));
    EXPECT_TRUE(slot.send(1));
    EXPECT_EQ(slot.receive_until(in(kWaitCeiling)), 1);
}

} // namespace
} // namespace zemlar_workload
