/*
 * Checks how grants decide which calls a machine may make and how a meter counts them. A test
 * builds a grant context on a meter whose clock it moves by hand, books through Grant::admit_call
 * or Grant::charge_amount, and reads the figures back through Grant::usage_record. The ticket from
 * an admitted call carries the meter, second and amount that Grant::settle later needs to correct
 * the charge. Contexts made by one Metered share its meter, so what is booked under one grant
 * shows up under the next. The last test covers SharedGrant, which swaps the grant while the meter
 * stays.
 */
#include "zemlar-workload/admit.hpp"
#include "zemlar-workload/grant.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;

// Its place in the minute and the hour matters: kStart % 60 is 20, so bookings at the start land
// in second slot 20, and it lies 800 seconds into its hour, so steps of a few seconds stay in the
// same hour.
constexpr uint64_t kStart = 1'700'000'000;

// The monotonic reading never moves, so any change in the figures comes from the system time the
// test sets.
struct MeterClock final : ClockSource {
    SystemInstant now{std::chrono::seconds(kStart)};
    MonotonicInstant monotonic() const override { return {}; }
    SystemInstant system() const override { return now; }
};

// A meter on a clock the test moves, and contexts on it.
struct Metered {
    // Must stay declared before meter: members are initialised in declaration order, and the meter
    // is built from this clock.
    std::shared_ptr<MeterClock> clock = std::make_shared<MeterClock>();
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>(clock);

    // Each context gets a grant of its own but the same meter, which lets a test book under one
    // grant and look at the effect under another.
    GrantContext with(Grant g) const { return {.grant = std::make_shared<const Grant>(std::move(g)), .meter = meter}; }
    GrantContext unsigned_grant() const { return with(Grant::open()); }
    GrantContext signed_grant(std::vector<std::string> rungs) const {
        Grant g{.label = "m", .is_signed = true};
        for (auto& r : rungs)
            g.rungs.push_back(Rung{.name = std::move(r), .budget = {}});
        return with(std::move(g));
    }
    // The ten open rungs' figures, whatever the grant.
    RungUse use(RungKind kind) const {
        // Reads through the open grant, so a rung that a signed grant lacks can still be
        // inspected. Owner is not in that list, so asking for it falls through to a nameless
        // record of zeros.
        for (auto& u : Grant::usage_record(*meter, Grant::open()))
            if (u.name == rung_name(kind)) return u;
        return {};
    }
    // A negative step is allowed and turns the clock back.
    void advance(std::chrono::seconds s) { clock->now += s; }
};

std::vector<std::string> names(const std::vector<RungUse>& uses) {
    std::vector<std::string> out;
    for (const auto& u : uses)
        out.push_back(u.name);
    return out;
}

// The order is part of what is checked: tests below index the usage list by it, with mail at 1 and
// gpu at 9.
const std::vector<std::string> kOpenNames = {"disk", "mail", "fabric",  "edge",   "infer",
                                             "exec", "app",  "publish", "egress", "gpu"};

TEST(RungNames, AreMatchedExactlyAndTheOpenListLeavesOwnerOut) {
    EXPECT_EQ(rung_kind::parse("disk"), RungKind::Disk);
    EXPECT_EQ(rung_kind::parse("owner"), RungKind::Owner);
    EXPECT_EQ(rung_kind::parse("gpu"), RungKind::Gpu);
    // The explicit length of 5 keeps the trailing zero byte in the view, so a parser that stopped
    // at the terminator and saw plain "exec" would be caught.
    for (std::string_view other : {std::string_view("Disk"), std::string_view("disk "), std::string_view(""),
                                   std::string_view("owners"), std::string_view("exec\0", 5)})
        EXPECT_EQ(rung_kind::parse(other), std::nullopt) << other;
    std::vector<std::string> open;
    for (const auto& r : Grant::open_budgets()) {
        open.push_back(r.name);
        EXPECT_EQ(r.budget, Budget{});
    }
    EXPECT_EQ(open, kOpenNames);
}

TEST(GrantUsage, ReportsTheRungsOfTheGrantItIsAskedFor) {
    Metered m;
    auto unsigned_ctx = m.unsigned_grant();
    ASSERT_TRUE(Grant::admit_call(unsigned_ctx, RungKind::Mail, 3));
    ASSERT_TRUE(Grant::admit_call(unsigned_ctx, RungKind::Gpu, 7));
    // Booked on the meter directly, because admit_call refuses Owner under an open grant. The
    // temporary lock is released at the end of this statement, before the meter is read below.
    m.meter->lock().book(RungKind::Owner, 1, 9, 0);

    // No grant: a fresh open grant on a fresh meter.
    HostRecord empty;
    auto none = Grant::usage_record(empty, Grant::open());
    EXPECT_EQ(names(none), kOpenNames);
    for (const auto& u : none)
        EXPECT_EQ(u, RungUse{.name = u.name}) << u.name;

    // Unsigned: the ten open rungs, with what the meter holds, never "owner".
    auto open = Grant::usage_record(*m.meter, *unsigned_ctx.grant);
    EXPECT_EQ(names(open), kOpenNames);
    EXPECT_EQ(open[1], (RungUse{.name = "mail", .calls_this_minute = 1, .units_this_minute = 3, .units_today = 3}));
    EXPECT_EQ(open[9], (RungUse{.name = "gpu", .calls_this_minute = 1, .units_this_minute = 7, .units_today = 7}));

    // Signed: its own rungs in its order; a name outside the vocabulary answers zeros.
    EXPECT_TRUE(Grant::usage_record(*m.meter, *m.signed_grant({}).grant).empty());
    // The owner's figures, hidden from the open grant above, appear here because this signed grant
    // names that rung.
    EXPECT_EQ(Grant::usage_record(*m.meter, *m.signed_grant({"Disk", "owner", "mail"}).grant),
              (std::vector<RungUse>{
                  {.name = "Disk"},
                  {.name = "owner", .calls_this_minute = 1, .units_this_minute = 9, .units_today = 9},
                  {.name = "mail", .calls_this_minute = 1, .units_this_minute = 3, .units_today = 3},
              }));
}

TEST(GrantUsage, AMinuteIsTheLastSixtySecondsAndTimeNeverRunsBackwards) {
    Metered m;
    auto ctx = m.unsigned_grant();
    ASSERT_TRUE(Grant::admit_call(ctx, RungKind::Fabric, 5));
    // At kStart + 59 the window still covers kStart as the oldest of its sixty seconds; one second
    // later it has dropped out, while the day's units remain.
    m.advance(59s);
    EXPECT_EQ(m.use(RungKind::Fabric).calls_this_minute, 1u);
    m.advance(1s);
    EXPECT_EQ(m.use(RungKind::Fabric), (RungUse{.name = "fabric", .units_today = 5}));

    // The clock goes back 30 s: the meter stays at the last second it saw,
    // and a new booking lands in that second, not in the past.
    Metered back;
    auto b = back.unsigned_grant();
    ASSERT_TRUE(Grant::admit_call(b, RungKind::Mail, 1));
    back.advance(-30s);
    auto ticket = Grant::admit_call(b, RungKind::Mail, 1);
    ASSERT_TRUE(ticket);
    // The clock reads kStart - 30 at this point, yet the ticket carries the second the meter had
    // already reached.
    EXPECT_EQ(ticket->second, kStart);
    EXPECT_EQ(back.use(RungKind::Mail).calls_this_minute, 2u);
    back.advance(89s); // the clock reads kStart + 59
    EXPECT_EQ(back.use(RungKind::Mail).calls_this_minute, 2u);
    back.advance(1s);
    EXPECT_EQ(back.use(RungKind::Mail).calls_this_minute, 0u);

    // A day is the 24 hours ending with the current one.
    Metered day;
    auto d = day.unsigned_grant();
    ASSERT_TRUE(Grant::admit_call(d, RungKind::Disk, 4));
    // Days are counted in whole hours: the booking's hour is the oldest of the 24 that count after
    // 23 hours, and falls out at the 24th.
    day.advance(23h);
    EXPECT_EQ(day.use(RungKind::Disk).units_today, 4u);
    day.advance(1h);
    EXPECT_EQ(day.use(RungKind::Disk).units_today, 0u);
}

TEST(GrantUsage, FiguresHoldAtTheirLargestValue) {
    Metered m;
    auto ctx = m.unsigned_grant();
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    ASSERT_TRUE(Grant::admit_call(ctx, RungKind::Egress, kMax - 1));
    // Plain addition would wrap here: kMax - 1 plus 5 comes to 3. The sum has to stop at kMax
    // instead.
    ASSERT_TRUE(Grant::admit_call(ctx, RungKind::Egress, 5));
    m.advance(1s);
    // Lands in the next second's slot, so adding the slots up for the minute must also stop at the
    // limit, not just the addition inside one slot.
    ASSERT_TRUE(Grant::admit_call(ctx, RungKind::Egress, 5));
    const RungUse egress = m.use(RungKind::Egress);
    EXPECT_EQ(egress.units_this_minute, kMax);
    EXPECT_EQ(egress.units_today, kMax);

    // Two seconds each holding the most calls a slot can count.
    {
        // The lock is held while the slots are written by hand, and the enclosing block releases
        // it before m.use reads the meter again.
        auto locked = m.meter->lock();
        RateWindow& w = locked.window(RungKind::Exec);
        // A slot is found by its second modulo 60, here 21 and 20, and index records which second
        // it holds. The clock stands at kStart + 1, so the booking below hits this full slot,
        // whose count must stay put.
        w.seconds[(kStart + 1) % 60] = {.in_use = true, .index = kStart + 1, .calls = 0xFFFF'FFFF};
        w.seconds[kStart % 60] = {.in_use = true, .index = kStart, .calls = 0xFFFF'FFFF};
        locked.book(RungKind::Exec, 1, 0, 0);
        EXPECT_EQ(w.seconds[(kStart + 1) % 60].calls, 0xFFFF'FFFFu);
    }
    // The two slots add up to 8,589,934,590 calls, more than 32 bits hold, so the answer stops at
    // the largest 32-bit value.
    EXPECT_EQ(m.use(RungKind::Exec).calls_this_minute, 4'294'967'295u);
}

TEST(GrantFactsForGuests, CopyTheGrantAndAnswerARangeEndBelowOneAsZero) {
    const GrantFacts open = Grant::to_wit(Grant::open());
    EXPECT_FALSE(open.is_signed);
    EXPECT_EQ(open.generation, 0u);
    EXPECT_EQ(open.grid, (GrantGrid{.id = "", .name = "public", .mode = "public", .library = true}));
    EXPECT_EQ(open.rungs, Grant::open_budgets());
    EXPECT_EQ(open.range, std::nullopt);

    // The end is signed in the grant and unsigned in the facts. Converted as it stands, -5 would
    // become 18,446,744,073,709,551,611, an end far in the future, so it has to be raised to 0
    // first.
    struct Case {
        int64_t ends;
        uint64_t answered;
    } cases[] = {{-5, 0}, {0, 0}, {1, 1}, {1'700'000'000'000, 1'700'000'000'000}};
    for (const auto& c : cases) {
        Grant g{.label = "lab",
                .grid = {.id = "g1", .name = "lab grid", .mode = "closed", .library = false},
                .owner_id = "u-1",
                .owner = {.name = "Ada", .kind = "person"},
                .rungs = {{.name = "mail", .budget = {.calls_per_minute = 3, .units_per_day = 9}}},
                .range =
                    RangeRole{.run_id = "r", .side = "red", .flags = {{"/flag", "secret"}}, .ends_unix_ms = c.ends},
                .generation = 4,
                .is_signed = true};
        const GrantFacts f = Grant::to_wit(g);
        // The expected facts carry neither the grant's owner_id nor the range's flags; the grant
        // above fills both in, so the comparison covers what a guest is given and what is held
        // back.
        EXPECT_EQ(f, (GrantFacts{.generation = 4,
                                 .label = "lab",
                                 .grid = g.grid,
                                 .owner = g.owner,
                                 .rungs = g.rungs,
                                 .range = GrantFacts::Range{.run_id = "r", .side = "red", .ends_unix_ms = c.answered},
                                 .is_signed = true}))
            << c.ends;
    }
}

TEST(AdmitCall, FollowsTheRungRulesOfTheGrant) {
    Metered m;
    // No grant: admitted with nothing booked, but never as the owner.
    const GrantContext none;
    auto mail = Grant::admit_call(none, RungKind::Mail, 5);
    ASSERT_TRUE(mail);
    // An unbooked ticket tells settle that there is no charge to correct.
    EXPECT_FALSE(mail->booked);
    EXPECT_EQ(Grant::admit_call(none, RungKind::Owner, 0).error(),
              "owner_none: this machine may not act as its owner in their apps");

    // Unsigned: booked against the host's ceilings; the owner still refused.
    auto unsigned_ctx = m.unsigned_grant();
    auto booked = Grant::admit_call(unsigned_ctx, RungKind::Mail, 2);
    ASSERT_TRUE(booked);
    EXPECT_TRUE(booked->booked);
    // The meter's instance and the second are what settle goes by later: the first tells whether
    // the ticket belongs to this meter, the second which slot was charged.
    EXPECT_EQ(booked->meter, m.meter->instance());
    EXPECT_EQ(booked->second, kStart);
    EXPECT_EQ(Grant::admit_call(unsigned_ctx, RungKind::Owner, 0).error(),
              "owner_none: this machine may not act as its owner in their apps");

    // Signed without the rung: its sentence, and one refused call booked.
    auto signed_ctx = m.signed_grant({"disk"});
    EXPECT_EQ(Grant::admit_call(signed_ctx, RungKind::Mail, 1).error(), "mail_refused: this machine has no mail");
    // The one call and two units come from the unsigned booking above, on the same meter. The
    // refusal raises only refused_today.
    EXPECT_EQ(
        m.use(RungKind::Mail),
        (RungUse{
            .name = "mail", .calls_this_minute = 1, .units_this_minute = 2, .units_today = 2, .refused_today = 1}));
    ASSERT_TRUE(Grant::admit_call(signed_ctx, RungKind::Disk, 1));
    EXPECT_EQ(m.use(RungKind::Disk).calls_this_minute, 1u);

    // Charging an amount counts no call.
    ASSERT_TRUE(Grant::charge_amount(signed_ctx, RungKind::Disk, 6));
    // One unit came with the admitted call and six with the charge, which makes 7 units against a
    // single call.
    EXPECT_EQ(m.use(RungKind::Disk),
              (RungUse{.name = "disk", .calls_this_minute = 1, .units_this_minute = 7, .units_today = 7}));
}

TEST(AdmitCall, EveryKindAnswersItsOwnSentenceUnderASignedGrantWithoutIt) {
    Metered m;
    auto ctx = m.signed_grant({});
    // The word before the colon is not always the rung's name: Disk answers kv_refused, while
    // Edge, App and Publish share exec_refused with Exec.
    const std::pair<RungKind, std::string_view> cases[] = {
        {RungKind::Disk, "kv_refused: this machine has no disk"},
        {RungKind::Mail, "mail_refused: this machine has no mail"},
        {RungKind::Fabric, "fabric_refused: this machine may not reach other machines"},
        {RungKind::Edge, "exec_refused: this machine may not do that"},
        {RungKind::Infer, "infer_refused: this machine has no model"},
        {RungKind::Exec, "exec_refused: this machine may not run programs"},
        {RungKind::App, "exec_refused: this machine may not run apps"},
        {RungKind::Publish, "exec_refused: this machine may not do that"},
        {RungKind::Egress, "egress_refused: this machine may not reach the internet"},
        {RungKind::Gpu, "gpu_refused: this machine may not use the graphics card"},
        {RungKind::Owner, "owner_none: this machine may not act as its owner in their apps"},
    };
    for (const auto& [kind, text] : cases) {
        EXPECT_EQ(Grant::admit_call(ctx, kind, 1).error(), text) << rung_name(kind);
        // An amount of zero is still refused, so charging nothing cannot be used to get past a
        // missing rung.
        EXPECT_EQ(Grant::charge_amount(ctx, kind, 0).error(), text) << rung_name(kind);
    }
    for (const auto& u : Grant::usage_record(*m.meter, Grant::open())) {
        // Two refusals for each kind, one from admit_call and one from charge_amount. Owner is
        // refused as well but is not in the open list read here.
        EXPECT_EQ(u.refused_today, 2u) << u.name;
        EXPECT_EQ(u.calls_this_minute, 0u) << u.name;
    }
}

TEST(Settle, TruesTheChargeUpToWhatWasUsed) {
    struct Case {
        const char* name;
        uint64_t booked, final_amount, units;
    } cases[] = {
        {"less used", 10, 4, 4},
        {"nothing used", 10, 0, 0},
        {"more used", 4, 10, 10},
        {"as booked", 7, 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Metered m;
        auto ctx = m.unsigned_grant();
        auto t = Grant::admit_call(ctx, RungKind::Fabric, c.booked);
        ASSERT_TRUE(t);
        Grant::settle(ctx, *t, c.final_amount);
        EXPECT_EQ(
            m.use(RungKind::Fabric),
            (RungUse{.name = "fabric", .calls_this_minute = 1, .units_this_minute = c.units, .units_today = c.units}));
        // The window keeps running totals beside its slots, so they are checked separately: a
        // settlement that corrected only the slots would pass the comparison above and fail here.
        auto locked = m.meter->lock();
        EXPECT_EQ(locked.window(RungKind::Fabric).units, c.units);
        EXPECT_EQ(locked.window(RungKind::Fabric).calls, 1u);
    }

    // A ticket of another meter books the final amount afresh; an unbooked
    // ticket and a run without a grant change nothing.
    Metered a, b;
    auto from_a = Grant::admit_call(a.unsigned_grant(), RungKind::Mail, 3);
    ASSERT_TRUE(from_a);
    Grant::settle(b.unsigned_grant(), *from_a, 2);
    // No call is counted: settling corrects an amount, and the call itself was counted on meter a,
    // which keeps its 3 units.
    EXPECT_EQ(b.use(RungKind::Mail), (RungUse{.name = "mail", .units_this_minute = 2, .units_today = 2}));
    EXPECT_EQ(a.use(RungKind::Mail).units_this_minute, 3u);
    Grant::settle(a.unsigned_grant(), ChargeTicket{.kind = RungKind::Mail, .amount = 3}, 0);
    Grant::settle(GrantContext{}, *from_a, 0);
    EXPECT_EQ(a.use(RungKind::Mail).units_this_minute, 3u);

    // Settled after its second's slot moved on: only the hour and the total give back.
    Metered late;
    auto ctx = late.unsigned_grant();
    auto t = Grant::admit_call(ctx, RungKind::Fabric, 10);
    ASSERT_TRUE(t);
    // Sixty seconds later the clock maps to slot 20 again, so the next booking replaces the
    // contents that the first ticket was charged to.
    late.advance(60s);
    ASSERT_TRUE(Grant::admit_call(ctx, RungKind::Fabric, 1)); // takes the same second slot over
    Grant::settle(ctx, *t, 0);
    // The hour held 10 + 1 units and gives back 10, leaving 1. The slot now belongs to a later
    // second, so taking the 10 from it would wipe out the newer call's unit.
    EXPECT_EQ(late.use(RungKind::Fabric),
              (RungUse{.name = "fabric", .calls_this_minute = 1, .units_this_minute = 1, .units_today = 1}));
}

TEST(SharedGrantHandles, AreReplacedWholeWhileTheMeterStays) {
    auto meter = std::make_shared<HostRecord>();
    SharedGrant shared(meter);
    EXPECT_FALSE(shared.context().has_grant());

    // A run without a grant works with a fresh open grant and the machine's meter.
    auto arc = Grant::into_arc(meter, shared.context());
    EXPECT_EQ(*arc.grant, Grant::open());
    EXPECT_EQ(arc.meter, meter);
    // Open grants are equal by value, so the difference here is one of identity: each call makes a
    // grant of its own.
    EXPECT_NE(Grant::current_arc({}), Grant::current_arc({}));

    shared.replace(Grant{.label = "first", .generation = 40, .is_signed = true});
    const GrantContext first = shared.context();
    // The 40 passed in is ignored: replace numbers the grants itself, 1 for the first and 2 for
    // the next.
    EXPECT_EQ(first.grant->generation, 1u);
    EXPECT_EQ(first.meter, meter);
    // Signed with no rungs, so mail is refused, and that refusal is the one counted at the end of
    // the test.
    EXPECT_FALSE(Grant::admit_call(first, RungKind::Mail, 1));

    shared.replace(Grant{.label = "second", .rungs = {{.name = "mail", .budget = {}}}, .is_signed = true});
    const GrantContext second = shared.context();
    EXPECT_EQ(second.grant->generation, 2u);
    EXPECT_EQ(first.grant->label, "first"); // a run keeps the grant it was given
    // The context already has a grant, so it keeps its own grant and meter and the new HostRecord
    // passed in goes unused.
    auto again = Grant::into_arc(std::make_shared<HostRecord>(), second);
    EXPECT_EQ(again.grant, second.grant);
    EXPECT_EQ(again.meter, meter);
    // What was refused under the first grant stays counted under the second.
    EXPECT_EQ(Grant::usage_record(*meter, *second.grant)[0].refused_today, 1u);
}

} // namespace
} // namespace zemlar_workload
