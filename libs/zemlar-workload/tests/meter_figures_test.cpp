/*
 * Checks how spending under a grant is measured against its budget, and with what words it is
 * refused. A meter keeps counts by the second for the minute and by the hour for the day; a grant
 * context pairs such a meter with the grant whose figures apply. Spending is first booked at
 * chosen times on a hand-set clock, then the grant's functions are asked at a fixed moment.
 * Further tests read the meter's slots and totals directly, under its lock, to see what was booked
 * and what was only counted as refused.
 */
#include "zemlar-workload/meter_figures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;

// The start of an hour, so that day windows read in whole hours from here.
constexpr uint64_t kNow = 472'222ull * 3600;

// Time moves only when a test sets `now`, so reset times come out exact. The monotonic reading
// stands still throughout.
struct ManualClock final : ClockSource {
    SystemInstant now{std::chrono::seconds(kNow)};
    MonotonicInstant monotonic() const override { return {}; }
    SystemInstant system() const override { return now; }
};

// A meter on a clock the test sets, and signed grants on it.
struct MeteredFigures {
    // Declared before the meter, whose initialiser takes it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>(clock);

    // All contexts made from one MeteredFigures share its meter, so what is booked through one
    // counts for the others.
    GrantContext with(Grant g) const { return {.grant = std::make_shared<const Grant>(std::move(g)), .meter = meter}; }
    // The grant is signed and lists this one rung, so any other kind is missing from it.
    GrantContext holding(RungKind kind, Budget budget) const {
        Grant g{.label = "m", .is_signed = true};
        g.rungs.push_back(Rung{.name = std::string(rung_name(kind)), .budget = budget});
        return with(std::move(g));
    }
    void at(uint64_t second) { clock->now = SystemInstant(std::chrono::seconds(second)); }
    // Books straight into the meter `ago` seconds before kNow, unchecked.
    void booked(RungKind kind, uint64_t ago, uint32_t calls, uint64_t units) {
        // The clock is set back for the booking and then to kNow again, whatever it stood at
        // before.
        at(kNow - ago);
        meter->lock().book(kind, calls, units, 0);
        at(kNow);
    }
    // The lock is held until the sum is made, so the window and the time it is read at belong
    // together.
    uint64_t minute_units(RungKind kind) const {
        auto locked = meter->lock();
        return locked.window(kind).minute_units(locked.now());
    }
};

// A figure is spent once the sum in its window reaches it. An amount is let through whole while
// the sum is still below: with 90 of 100 booked, 50 more pass and make 140, and the next byte is
// refused. Calls are judged before the minute's units, and those before the day's, so the first
// spent figure supplies the text.
TEST(BudgetFigures, AreCheckedCallsFirstThenTheMinuteThenTheDay) {
    struct Spent {
        uint64_t ago;
        uint32_t calls;
        uint64_t units;
    };
    struct Step {
        // True goes through admit_call, which counts a call as well as the amount; false through
        // charge_amount, which leaves calls out of both the check and the count.
        bool count_call;
        uint64_t amount;
        std::string refusal; // empty: admitted
    };
    struct Case {
        const char* name;
        RungKind kind;
        Budget budget;
        std::vector<Spent> spent;
        std::vector<Step> steps;
        uint64_t minute_units_after;
    };
    // A reset is the time until enough old slots have left for the sum to fall below the figure.
    // With 10, 10 and 90 booked 50, 30 and 10 s ago against 100, losing the first leaves exactly
    // 100, still spent; losing the second leaves 90, so the wait is 30 s. The day goes by whole
    // hours: units booked at 10:59:59 belong to the hour from 10:00 and leave 24 hours after it
    // began, which from 11:00 is 23 hours or 82800 s.
    const Case cases[] = {
        {"the 10th call of 10", RungKind::Exec, {.calls_per_minute = 10}, {{30, 5, 0}, {10, 4, 0}}, {{true, 0, ""}}, 0},
        {"the 11th call of 10",
         RungKind::Exec,
         {.calls_per_minute = 10},
         {{30, 5, 0}, {10, 5, 0}},
         {{true, 0, "exec_budget: 10 programs a minute; resets in 30 s"}},
         0},
        {"12 calls over three seconds",
         RungKind::Exec,
         {.calls_per_minute = 10},
         {{50, 4, 0}, {30, 4, 0}, {10, 4, 0}},
         {{true, 0, "exec_budget: 10 programs a minute; resets in 10 s"}},
         0},
        {"90 of 100 bytes: 50 let through, then refused",
         RungKind::Egress,
         {.units_per_minute = 100},
         {{5, 0, 90}},
         {{true, 50, ""}, {true, 1, "egress_budget: 100 bytes a minute; resets in 55 s"}},
         140},
        {"99 of 100: a million booked whole",
         RungKind::Egress,
         {.units_per_minute = 100},
         {{20, 0, 99}},
         {{false, 1'000'000, ""}, {false, 1, "egress_budget: 100 bytes a minute; resets in 60 s"}},
         1'000'099},
        {"the rest must fall below the figure, not to it",
         RungKind::Mail,
         {.units_per_minute = 100},
         {{50, 0, 10}, {30, 0, 10}, {10, 0, 90}},
         {{true, 1, "mail_budget: 100 messages a minute; resets in 30 s"}},
         110},
        {"calls and units both spent: the calls text",
         RungKind::Mail,
         {.calls_per_minute = 2, .units_per_minute = 10, .units_per_day = 10},
         {{15, 2, 10}},
         {{true, 1, "mail_budget: 2 calls a minute; resets in 45 s"}},
         10},
        {"an amount alone ignores the calls figure",
         RungKind::Mail,
         {.calls_per_minute = 2},
         {{15, 2, 0}},
         {{false, 5, ""}},
         5},
        {"the minute before the day",
         RungKind::Fabric,
         {.units_per_minute = 5, .units_per_day = 5},
         {{3, 0, 5}},
         {{true, 1, "fabric_budget: 5 bytes a minute; resets in 57 s"}},
         5},
        {"the graphics card's calls",
         RungKind::Gpu,
         {.calls_per_minute = 2},
         {{1, 2, 0}},
         {{true, 0, "gpu_budget: 2 dispatches a minute; resets in 59 s"}},
         0},
        {"a day spent two hours ago",
         RungKind::Fabric,
         {.units_per_day = 5},
         {{7200, 0, 5}},
         {{true, 1, "fabric_budget: 5 bytes a day; resets in 79200 s"}},
         0},
        {"spent at 10:59:59, asked at 11:00:00",
         RungKind::Infer,
         {.units_per_day = 1000},
         {{1, 0, 1000}},
         {{false, 3, "infer_token_budget: 1000 tokens a day; resets in 82800 s"}},
         1000},
        {"the day's oldest hour leaves first",
         RungKind::Infer,
         {.units_per_day = 100},
         {{20 * 3600, 0, 30}, {5 * 3600, 0, 80}},
         {{true, 0, "infer_token_budget: 100 tokens a day; resets in 14400 s"}},
         0},
        {"a day's spending 24 hours old no longer counts",
         RungKind::Infer,
         {.units_per_day = 100},
         {{24 * 3600, 0, 500}},
         {{true, 0, ""}},
         0},
        {"a figure of 0 is no figure",
         RungKind::App,
         {.calls_per_minute = 0, .units_per_minute = 0, .units_per_day = 7},
         {{5, 900, 6}},
         {{true, 1, ""}, {true, 1, "exec_budget: 7 units a day; resets in 82800 s"}},
         7},
    };
    for (const Case& c : cases) {
        // A new meter for each case, so that no spending carries over.
        MeteredFigures m;
        for (const Spent& s : c.spent)
            m.booked(c.kind, s.ago, s.calls, s.units);
        const GrantContext ctx = m.holding(c.kind, c.budget);
        for (const Step& step : c.steps) {
            auto got = step.count_call ? Grant::admit_call(ctx, c.kind, step.amount)
                                       : Grant::charge_amount(ctx, c.kind, step.amount);
            if (step.refusal.empty()) {
                ASSERT_TRUE(got) << c.name << ": " << got.error();
                EXPECT_EQ(got->amount, step.amount) << c.name;
                // The receipt names the second it was booked in, which is kNow because the clock
                // doesn't move between steps.
                EXPECT_EQ(got->second, kNow) << c.name;
            } else {
                ASSERT_FALSE(got) << c.name;
                EXPECT_EQ(got.error(), step.refusal) << c.name;
            }
        }
        // Refused steps add nothing to this sum, while an admitted one counts in full even where
        // it went past the figure.
        EXPECT_EQ(m.minute_units(c.kind), c.minute_units_after) << c.name;
    }
}

TEST(BudgetFigures, AnAllZeroBudgetNeverRefusesAndBooksEverything) {
    MeteredFigures m;
    const GrantContext ctx = m.holding(RungKind::Mail, Budget{});
    for (int i = 0; i < 1000; ++i) {
        // The clock moves on one second after each hundred calls. All ten seconds lie within one
        // minute, so the minute's count must still reach 1,000.
        if (i % 100 == 0) m.at(kNow + uint64_t(i / 100)); // spread over a few seconds
        ASSERT_TRUE(Grant::admit_call(ctx, RungKind::Mail, 3)) << i;
    }
    auto locked = m.meter->lock();
    const RateWindow& w = locked.window(RungKind::Mail);
    EXPECT_EQ(w.minute_calls(locked.now()), 1000u);
    EXPECT_EQ(w.calls, 1000u);
    EXPECT_EQ(w.units, 3000u);
    EXPECT_EQ(w.refused, 0u);
}

TEST(BudgetFigures, ARefusedCallCountsOnlyAsRefused) {
    MeteredFigures m;
    // This one booked call already spends the figure of 1, so both calls below are refused.
    m.booked(RungKind::Fabric, 0, 1, 40);
    const GrantContext ctx = m.holding(RungKind::Fabric, {.calls_per_minute = 1});
    ASSERT_FALSE(Grant::admit_call(ctx, RungKind::Fabric, 25));
    ASSERT_FALSE(Grant::admit_call(ctx, RungKind::Fabric, 25));

    auto locked = m.meter->lock();
    const RateWindow& w = locked.window(RungKind::Fabric);
    // Slots are found by remainder: the second modulo 60, the hour modulo 25. A refusal is noted
    // in both slots and in the running totals, while the 25 units asked for appear in none of
    // them.
    const RateSlot& second = w.seconds[kNow % 60];
    const RateSlot& hour = w.hours[(kNow / 3600) % 25];
    for (const RateSlot* s : {&second, &hour}) {
        EXPECT_EQ(s->refused, 2u);
        EXPECT_EQ(s->calls, 1u);
        EXPECT_EQ(s->units, 40u);
    }
    EXPECT_EQ(w.refused, 2u);
    EXPECT_EQ(w.calls, 1u);
    EXPECT_EQ(w.units, 40u);
}

// 8 threads make 400 attempts, of which 100 may pass. Check and booking have to happen under one
// lock: otherwise two threads could both see 99 calls and both be admitted. The clock stands
// still, so no slot leaves the window meanwhile.
TEST(BudgetFigures, ThreadsChargingAtOnceNeverPassTheCallsFigure) {
    MeteredFigures m;
    const GrantContext ctx = m.holding(RungKind::Fabric, {.calls_per_minute = 100});
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (Grant::admit_call(ctx, RungKind::Fabric, 1)) admitted.fetch_add(1);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(admitted.load(), 100);
    auto locked = m.meter->lock();
    EXPECT_EQ(locked.window(RungKind::Fabric).calls, 100u);
    EXPECT_EQ(locked.window(RungKind::Fabric).refused, 300u);
}

// Spending from an hour ago counts for the day but not for the minute. In the first row the minute
// has 80 left and the day 150 - 120 = 30, and the smaller one is what remains. In the last row
// only the minute is spent, so check_day answers nothing while peek_budget gives the minute's
// text.
TEST(BudgetFigures, AreReadBeforeASpendWithoutCountingAnything) {
    const Budget both{.units_per_minute = 100, .units_per_day = 150};
    const std::string day_text = "egress_budget: 150 bytes a day; resets in 82800 s";
    struct Case {
        const char* name;
        uint64_t today_earlier; // booked an hour ago
        uint64_t this_minute;
        std::optional<std::string> check_day, peek;
        uint64_t remaining;
    } cases[] = {
        {"room in both", 100, 20, std::nullopt, std::nullopt, 30},
        {"the day spent", 130, 20, day_text, day_text, 0},
        {"the minute spent first", 0, 100, std::nullopt, "egress_budget: 100 bytes a minute; resets in 60 s", 0},
    };
    for (const Case& c : cases) {
        MeteredFigures m;
        m.booked(RungKind::Egress, 3600, 0, c.today_earlier);
        m.booked(RungKind::Egress, 0, 0, c.this_minute);
        const GrantContext ctx = m.holding(RungKind::Egress, both);
        EXPECT_EQ(Grant::check_day(ctx, RungKind::Egress), c.check_day) << c.name;
        EXPECT_EQ(Grant::peek_budget(ctx, RungKind::Egress), c.peek) << c.name;
        EXPECT_EQ(Grant::remaining(ctx, RungKind::Egress), c.remaining) << c.name;
        auto locked = m.meter->lock();
        const RateWindow& w = locked.window(RungKind::Egress);
        // Even the rows that answer with a refusal text leave this at 0; asking ahead is not an
        // attempt.
        EXPECT_EQ(w.refused, 0u) << c.name;
        EXPECT_EQ(w.calls, 0u) << c.name;
        EXPECT_EQ(w.units, c.today_earlier + c.this_minute) << c.name;
    }
}

TEST(BudgetFigures, AreNoneWhereNoFigureOrNoSignedGrantApplies) {
    MeteredFigures m;
    // With 1,000 units already booked, any unit figure wrongly applied below would show as spent.
    m.booked(RungKind::Egress, 0, 0, 1'000);
    const GrantContext none;
    const GrantContext unsigned_grant = m.with(Grant::open());
    const GrantContext calls_only = m.holding(RungKind::Egress, {.calls_per_minute = 1});
    const GrantContext other_rung = m.holding(RungKind::Mail, {.units_per_minute = 1});
    // No grant, an unsigned one, one with only a calls figure, and one that doesn't list the rung.
    // Here nullopt means that no figure applies, which differs from a remaining amount of 0.
    for (const GrantContext* ctx : {&none, &unsigned_grant, &calls_only, &other_rung}) {
        EXPECT_EQ(Grant::remaining(*ctx, RungKind::Egress), std::nullopt);
        EXPECT_EQ(Grant::peek_budget(*ctx, RungKind::Egress), std::nullopt);
        EXPECT_EQ(Grant::check_day(*ctx, RungKind::Egress), std::nullopt);
    }
}

// nullopt says the rung isn't granted, an all-zero Budget that it is granted without figures.
// Without a signed grant, Owner is the first kind, while Egress and Gpu are the second.
TEST(RungBudget, IsTheListedBudgetOrAllZeroWithoutASignedGrant) {
    MeteredFigures m;
    const GrantContext none;
    EXPECT_EQ(Grant::rung_budget(none, RungKind::Owner), std::nullopt);
    EXPECT_EQ(Grant::rung_budget(none, RungKind::Egress), Budget{});
    EXPECT_EQ(Grant::rung_budget(m.with(Grant::open()), RungKind::Owner), std::nullopt);
    EXPECT_EQ(Grant::rung_budget(m.with(Grant::open()), RungKind::Gpu), Budget{});

    const Budget listed{.calls_per_minute = 3, .concurrent = 2, .units_out_per_minute = 9};
    const GrantContext ctx = m.holding(RungKind::Egress, listed);
    EXPECT_EQ(Grant::rung_budget(ctx, RungKind::Egress), listed);
    // A signed grant gives only what it lists, so a rung left out is missing, not unlimited.
    EXPECT_EQ(Grant::rung_budget(ctx, RungKind::Mail), std::nullopt);
}

TEST(CurrentArc, WithoutAGrantIsAFreshOpenGrant) {
    const GrantContext none;
    const auto first = Grant::current_arc(none);
    const auto second = Grant::current_arc(none);
    ASSERT_TRUE(first && second);
    // Each call builds a new object, so callers must compare contents, not pointers, to recognise
    // the open grant.
    EXPECT_NE(first, second);
    EXPECT_EQ(*first, Grant::open());
    EXPECT_EQ(first->generation, 0u);
    EXPECT_FALSE(first->is_signed);
    EXPECT_EQ(first->grid, GrantGrid{});

    MeteredFigures m;
    const GrantContext ctx = m.holding(RungKind::Mail, {});
    // A grant that is present comes back as the same object, not as a copy.
    EXPECT_EQ(Grant::current_arc(ctx), ctx.grant);
}

TEST(HostRecordBooking, BooksUncheckedAndSumsTheGraphicsCardsMinute) {
    MeteredFigures m;
    m.meter->book(RungKind::Gpu, 30);
    m.at(kNow + 59);
    m.meter->book(RungKind::Gpu, 40);
    // The window covers the current second and the 59 before it, so the booking at kNow still
    // counts at kNow + 59. Two seconds later it has left, and 40 remain.
    EXPECT_EQ(m.meter->gpu_ms_this_minute(), 70u);
    m.at(kNow + 61);
    EXPECT_EQ(m.meter->gpu_ms_this_minute(), 40u);

    m.meter->note_refused(RungKind::Gpu);
    auto locked = m.meter->lock();
    const RateWindow& w = locked.window(RungKind::Gpu);
    // The running total never loses old bookings, so it keeps 70 after the minute has dropped to
    // 40. Booking units this way counts no call.
    EXPECT_EQ(w.units, 70u);
    EXPECT_EQ(w.calls, 0u);
    EXPECT_EQ(w.refused, 1u);
}

TEST(HostRecordBooking, AnUnsignedGrantCountsTheOwnersRefusal) {
    MeteredFigures m;
    const GrantContext ctx = m.with(Grant::open());
    // Owner is refused without any figure being involved, because an open grant doesn't give it.
    // The meter counts the refusal, but not the 4 units asked for.
    EXPECT_EQ(Grant::admit_call(ctx, RungKind::Owner, 4).error(),
              "owner_none: this machine may not act as its owner in their apps");
    auto locked = m.meter->lock();
    EXPECT_EQ(locked.window(RungKind::Owner).refused, 1u);
    EXPECT_EQ(locked.window(RungKind::Owner).units, 0u);
}

} // namespace
} // namespace zemlar_workload
