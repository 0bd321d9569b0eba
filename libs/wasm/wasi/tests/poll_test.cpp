/*
 * Checks how poll_list and block end a wait: with the indexes of ready pollables, or with an
 * interrupt trap caused by a deadline or a raised stop flag. Deadlines live in per-thread slots
 * that scope objects set and restore, so each test must keep its scope alive for the whole wait.
 * Clock and random sources are checked at the end. Upper time limits are loose to tolerate slow
 * machines, yet far below the subscribed durations.
 */
#include "wasm/wasi/clocks.hpp"
#include "wasm/wasi/deadline.hpp"
#include "wasm/wasi/poll.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace wasm::wasi;
using namespace std::chrono_literals;

namespace {

// The cast drops fractions, so a wait of 149.9 ms counts as 149 and fails a check for at least 150
// ms.
std::chrono::milliseconds since(Instant start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

bool is_interrupt(const wasm::Result<std::vector<uint32_t>>& r) {
    return !r && r.error().trap_kind() == wasm::TrapKind::Interrupt && r.error().text() == "interrupt";
}

} // namespace

TEST(Deadline, ScopesNestAndRestore) {
    EXPECT_FALSE(effective_deadline());
    Instant a = Clock::now() + 10s, b = Clock::now() + 5s;
    {
        DeadlineScope outer(DeadlineSlot::Call, a);
        EXPECT_EQ(effective_deadline(), a);
        {
            // A scope on an occupied slot replaces its value and puts the old one back on
            // destruction, so the slot holds b here and a again after the block.
            DeadlineScope inner(DeadlineSlot::Call, b);
            EXPECT_EQ(deadline(DeadlineSlot::Call), b);
        }
        EXPECT_EQ(deadline(DeadlineSlot::Call), a);
        // Both slots set: the earlier one bounds, whichever slot holds it.
        DeadlineScope app(DeadlineSlot::AppCall, b);
        EXPECT_EQ(effective_deadline(), b);
    }
    EXPECT_FALSE(deadline(DeadlineSlot::Call));
    EXPECT_FALSE(deadline(DeadlineSlot::AppCall));
    DeadlineScope only_app(DeadlineSlot::AppCall, a);
    EXPECT_EQ(effective_deadline(), a);
}

TEST(Deadline, SlotsBelongToTheirThread) {
    DeadlineScope here(DeadlineSlot::Call, Clock::now());
    // It starts with a value so that an empty result can only come from the assignment on the
    // other thread.
    std::optional<Instant> seen = Clock::now();
    std::thread([&] { seen = effective_deadline(); }).join();
    EXPECT_FALSE(seen);
}

TEST(Poll, EmptyListFailsBeforeAnyWait) {
    // The deadline has already passed, so any attempt to wait would give Interrupt. A different
    // trap kind shows that the empty list is rejected first.
    DeadlineScope d(DeadlineSlot::Call, Clock::now() - 1s);
    auto r = poll_list({});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().trap_kind(), wasm::TrapKind::Interrupt);
}

TEST(Poll, LongSubscriptionStopsAtTheCallDeadline) {
    // Durations are in nanoseconds: 60'000'000'000 is 60 s.
    auto sixty = subscribe_duration(60'000'000'000ull);
    // The list holds plain pointers, so the owner above must outlive the poll.
    Pollable* list[] = {sixty.get()};
    Instant start = Clock::now();
    DeadlineScope d(DeadlineSlot::Call, start + 150ms);
    auto r = poll_list(list);
    EXPECT_TRUE(is_interrupt(r));
    EXPECT_GE(since(start), 150ms);
    EXPECT_LT(since(start), 5s);
}

TEST(Poll, EarlierSlotBoundsTheWait) {
    auto sixty = subscribe_duration(60'000'000'000ull);
    Instant start = Clock::now();
    DeadlineScope call(DeadlineSlot::Call, start + 60s);
    DeadlineScope app(DeadlineSlot::AppCall, start + 100ms);
    auto r = block(*sixty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().trap_kind(), wasm::TrapKind::Interrupt);
    EXPECT_LT(since(start), 5s);
}

TEST(Poll, ShortSubscriptionWithinTheDeadlineReturnsNormally) {
    auto soon = subscribe_duration(50'000'000);
    auto later = subscribe_duration(60'000'000'000ull);
    // The sooner one is placed second on purpose: the answer holds positions in this list, so {1}
    // means soon is ready and later is not.
    Pollable* list[] = {later.get(), soon.get()};
    Instant start = Clock::now();
    DeadlineScope d(DeadlineSlot::Call, start + 30s);
    auto r = poll_list(list);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, std::vector<uint32_t>{1});
    EXPECT_GE(since(start), 50ms);
}

TEST(Poll, PastDeadlineStillAnswersReadyPollablesButNeverWaits) {
    DeadlineScope d(DeadlineSlot::Call, Clock::now() - 1s);
    // Instant 0 lies in the past, so this is ready at once, like the one beside it. Both indexes
    // must be returned, not just the first.
    auto past = subscribe_instant(0);
    ReadyPollable ready;
    Pollable* list[] = {past.get(), &ready};
    auto r = poll_list(list);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<uint32_t>{0, 1}));

    auto later = subscribe_duration(10'000'000'000ull);
    Instant start = Clock::now();
    EXPECT_FALSE(block(*later));
    EXPECT_LT(since(start), 1s);
}

TEST(Poll, WithoutDeadlineWaitsAsLongAsNeeded) {
    auto soon = subscribe_duration(80'000'000);
    Instant start = Clock::now();
    ASSERT_TRUE(block(*soon));
    EXPECT_GE(since(start), 80ms);
}

// Two minutes away, and it tells the test once the wait has looked at it.
class Distant final : public Pollable {
public:
    bool ready() override {
        // A poll may call ready() many times, but a second set_value on the same promise throws,
        // so the exchange lets only the first call through.
        if (!m_looked.exchange(true))
            m_first.set_value();
        return Clock::now() >= m_at;
    }
    WaitHint hint() const override { return {.at = m_at}; }
    // A promise hands out its future once, so this may be called only once per object.
    std::future<void> first_look() { return m_first.get_future(); }

private:
    Instant m_at = Clock::now() + 120s;
    std::atomic<bool> m_looked{false};
    std::promise<void> m_first;
};

// A stop raised while the thread sleeps ends the wait long before anything it
// waits on, with or without a deadline; a stop that stays down changes nothing.
TEST(Poll, ARaisedStopEndsASleepingWait) {
    for (const bool bounded : {false, true}) {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        Distant distant;
        auto looked = distant.first_look();
        // The future is declared after distant and its destructor waits for the task, so the
        // references captured here stay valid even when an assertion leaves the loop early.
        auto waited = std::async(std::launch::async, [&] {
            StopScope held(stop);
            // The optional lets the scope be made conditionally and still last until the poll
            // returns. It is set inside the task because a deadline slot belongs to the thread
            // that sets it.
            std::optional<DeadlineScope> d;
            if (bounded)
                d.emplace(DeadlineSlot::Call, Clock::now() + 120s);
            Pollable* list[] = {&distant};
            return poll_list(list);
        });
        // Waiting for the first look makes sure the stop is raised after the poll has begun, not
        // before it.
        ASSERT_EQ(looked.wait_for(30s), std::future_status::ready) << bounded;
        stop->store(true);
        ASSERT_EQ(waited.wait_for(30s), std::future_status::ready) << "the stop was not seen, bounded=" << bounded;
        EXPECT_TRUE(is_interrupt(waited.get())) << bounded;
    }
    EXPECT_FALSE(stop_flag());

    auto down = std::make_shared<std::atomic<bool>>(false);
    StopScope held(down);
    auto soon = subscribe_duration(30'000'000);
    EXPECT_TRUE(block(*soon));
}

TEST(Clocks, InstantsAndResolution) {
    uint64_t a = monotonic_now(), b = monotonic_now();
    EXPECT_LE(a, b);
    EXPECT_GT(monotonic_resolution(), 0u);
    Datetime w = wall_now();
    EXPECT_GT(w.seconds, 1'600'000'000u);
    EXPECT_LT(w.nanoseconds, 1'000'000'000u);
    // An instant past what the clock can hold is simply never reached.
    EXPECT_FALSE(subscribe_instant(UINT64_MAX)->ready());
    // Added to the current time, UINT64_MAX would wrap round to one nanosecond before now and look
    // ready, so the sum must not be allowed to overflow.
    EXPECT_FALSE(subscribe_duration(UINT64_MAX)->ready());
    EXPECT_TRUE(subscribe_duration(0)->ready());
}

TEST(Random, BytesSeedsAndLimits) {
    auto bytes = random_bytes(32);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 32u);
    EXPECT_NE(*bytes, std::vector<uint8_t>(32, 0));
    EXPECT_NE(random_u64(), random_u64());
    EXPECT_FALSE(random_bytes(kMaxRandomBytes + 1));

    InsecureRandom a, b;
    // A seed is fixed for one object and differs between objects.
    EXPECT_EQ(a.seed(), a.seed());
    EXPECT_NE(a.seed(), b.seed());
    // 13 is not a multiple of 8, so the length must be exact even when the last 64-bit word is
    // only partly used.
    auto ib = a.bytes(13);
    ASSERT_TRUE(ib);
    EXPECT_EQ(ib->size(), 13u);
    EXPECT_NE(a.next_u64(), a.next_u64());
}
