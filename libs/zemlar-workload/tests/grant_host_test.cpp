/*
 * Checks how a run reads its grant: the facts, the spending per rung, the range flags that are
 * handed over once, and the receipts held for chats. The first tests call the grant functions on a
 * RunHost built by hand. The last one boots a real component whose boot reads everything through
 * its imports and passes each answer to an echo interface. The readback seam serves that interface
 * and stores the values in a ReadBack, which the test compares with what the grant, the meter and
 * the trace should have given.
 */
#include "zemlar-workload/grant_host.hpp"

#include "components.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/mail.hpp"
#include "zemlar-workload/model_chats.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace zemlar_workload {
namespace {

using wasm::canon::Val;

// The five mail budget figures all differ, so two fields swapped on the way to the guest would
// show up. The fabric budget stays empty to cover the zero case. Callers choose the generation and
// the flags, the two things that decide what take_flags returns.
Grant ranged_grant(uint64_t generation, std::vector<std::pair<std::string, std::string>> flags) {
    return Grant{.label = "lab",
                 .grid = {.id = "g1", .name = "grid", .mode = "closed", .library = false},
                 .owner = {.name = "Ada", .kind = "agent"},
                 .rungs = {{.name = "mail",
                            .budget = {.calls_per_minute = 1,
                                       .units_per_minute = 2,
                                       .units_per_day = 3,
                                       .concurrent = 4,
                                       .units_out_per_minute = 5}},
                           {.name = "fabric", .budget = {}}},
                 .range = RangeRole{.run_id = "run-9", .side = "red", .flags = std::move(flags),
                                    .ends_unix_ms = 1'700'000'000'000},
                 .generation = generation,
                 .is_signed = true};
}

// The grant is shared as const, so a test that wants a newer generation replaces the pointer
// instead of editing the grant. Nothing counts as taken at the start.
RunHost granted_run(Grant g) {
    RunHost run;
    run.grant = GrantContext{.grant = std::make_shared<const Grant>(std::move(g)),
                             .meter = std::make_shared<HostRecord>(),
                             .flags_taken_at = std::nullopt};
    return run;
}

// A default RunHost has no grant pointer, and these calls must still answer: the open grant of
// generation 0, unsigned, with the library open and no range.
TEST(GrantHost, ARunWithoutAGrantReadsTheOpenGrant) {
    RunHost run;
    const GrantFacts facts = grant::current(run);
    EXPECT_EQ(facts.generation, 0u);
    EXPECT_EQ(facts.grid, (GrantGrid{.id = "", .name = "public", .mode = "public", .library = true}));
    EXPECT_EQ(facts.rungs, Grant::open_budgets());
    EXPECT_EQ(facts.range, std::nullopt);
    EXPECT_FALSE(facts.is_signed);
    EXPECT_EQ(grant::generation(run), 0u);
    EXPECT_TRUE(grant::take_flags(run).empty());

    const std::vector<RungUse> uses = grant::usage(run);
    std::vector<std::string> names;
    for (const RungUse& u : uses) {
        names.push_back(u.name);
        // Compares against a use with just the name set, so every counter has to be zero.
        EXPECT_EQ(u, RungUse{.name = u.name}) << u.name;
    }
    // The order is part of the check, not just the set of ten names.
    EXPECT_EQ(names, (std::vector<std::string>{"disk", "mail", "fabric", "edge", "infer", "exec", "app", "publish",
                                               "egress", "gpu"}));
}

TEST(GrantHost, RangeFlagsAreHandedOverOncePerGenerationAndNeverToALook) {
    using Flags = std::vector<std::pair<std::string, std::string>>;
    const Flags flags = {{"/flag/a", "s3cret"}, {"/flag/b", "x"}};

    RunHost run = granted_run(ranged_grant(4, flags));
    // A look gets an empty list and leaves flags_taken_at unset. Were it marked as taken here, the
    // real call below would find nothing left.
    run.in_look = true;
    EXPECT_EQ(grant::take_flags(run), Flags{});
    EXPECT_EQ(run.grant.flags_taken_at, std::nullopt);
    run.in_look = false;
    EXPECT_EQ(grant::take_flags(run), flags);
    // What is remembered is the generation, not a yes or no. The repeat at 4 gets nothing, and
    // generation 5 below gets its own flags without any reset.
    EXPECT_EQ(run.grant.flags_taken_at, 4u);
    EXPECT_EQ(grant::take_flags(run), Flags{});

    // A newer generation hands its own flags over again.
    const Flags next = {{"/flag/c", "y"}};
    run.grant.grant = std::make_shared<const Grant>(ranged_grant(5, next));
    EXPECT_EQ(grant::generation(run), 5u);
    EXPECT_EQ(grant::take_flags(run), next);
    EXPECT_EQ(grant::take_flags(run), Flags{});

    // An empty flag list is not recorded as taken, so flags_taken_at stays unset.
    RunHost empty = granted_run(ranged_grant(2, {}));
    EXPECT_EQ(grant::take_flags(empty), Flags{});
    EXPECT_EQ(empty.grant.flags_taken_at, std::nullopt);

    // The flags live inside the range role, so a grant without a range has none to give even
    // though it was built with two.
    Grant no_range = ranged_grant(3, flags);
    no_range.range.reset();
    RunHost plain = granted_run(std::move(no_range));
    EXPECT_EQ(grant::take_flags(plain), Flags{});
}

// The list is kept in the order of holding, with the oldest in front, and a chat has at most one
// receipt in it.
TEST(GrantHost, AtMost64ReceiptsAreHeldTheOldestDropped) {
    const RunHost run = granted_run(ranged_grant(1, {}));
    auto receipt = [](uint64_t amount) {
        return ChargeTicket{.kind = RungKind::Infer, .amount = amount, .second = 9, .meter = 1, .booked = true};
    };
    // Chats 1 to 65 are held with amounts equal to their numbers. The 65th goes past the limit of
    // 64, so chat 1 falls out and chat 2 becomes the front.
    PendingChatTickets held;
    for (uint32_t chat = 1; chat <= 65; ++chat)
        RunGrant::hold_receipt(run.grant, held, chat, receipt(chat));
    ASSERT_EQ(held.entries.size(), RunGrant::kMaxReceipts);
    EXPECT_EQ(held.entries.front().first, 2u);
    EXPECT_EQ(held.entries.back().first, 65u);

    // Holding chat 10 again replaces its receipt and moves it to the back. The old one goes first,
    // so the size stays 64 and chat 2 is not pushed out.
    RunGrant::hold_receipt(run.grant, held, 10, receipt(1000));
    ASSERT_EQ(held.entries.size(), RunGrant::kMaxReceipts);
    EXPECT_EQ(held.entries.back().first, 10u);
    EXPECT_EQ(held.entries.back().second.amount, 1000u);
    EXPECT_EQ(std::count_if(held.entries.begin(), held.entries.end(), [](const auto& e) { return e.first == 10; }), 1);
    EXPECT_EQ(held.entries.front().first, 2u);

    // Nothing is held for a charge never booked, nor on a run without a grant.
    ChargeTicket unbooked = receipt(5);
    unbooked.booked = false;
    RunGrant::hold_receipt(run.grant, held, 99, unbooked);
    RunGrant::hold_receipt(GrantContext{}, held, 98, receipt(5));
    EXPECT_EQ(held.entries.back().first, 10u);
}

// A machine that reads its grant, its spending and its trace at boot and
// hands each answer, untouched, to an import the test serves: the values
// cross the canonical ABI twice, once into the guest and once back out.
constexpr std::string_view kReadbackWit = R"(package tallowin:readback;
interface echo {
    use obrix:net/grant@0.1.0.{facts, rung-use};
    use obrix:net/trace-host@0.1.0.{event};
    got-facts: func(f: facts);
    got-uses: func(u: list<rung-use>);
    got-flags: func(f: list<tuple<string, string>>);
    got-events: func(e: list<event>);
    got-counters: func(c: list<tuple<string, u64>>);
    got-count: func(n: u64);
}
world reader {
    import obrix:net/mail@0.1.0;
    import obrix:net/grant@0.1.0;
    import obrix:net/trace-host@0.1.0;
    import echo;
    use obrix:net/http@0.1.0.{request, response};
    use obrix:net/console@0.1.0.{frame};
    export boot: func(cols: u16, rows: u16) -> result<_, string>;
    export handle: func(req: request) -> result<response, string>;
    export exchange: func(input: list<u8>, since: u64, cols: u16, rows: u16) -> result<frame, string>;
}
)";

// These are the flattened core signatures of the canonical ABI and must match the WIT. A list or
// record result is written through a trailing pointer, so `drain` takes its limit and then an
// address, while `dropped` returns its i64 directly. `got-facts` takes a single pointer because
// its record flattens to more than the 16 values that may be passed as parameters.
const std::string kReadbackImports = R"(
  (import "obrix:net/mail@0.1.0" "send" (func $send (param i32 i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/grant@0.1.0" "current" (func $current (param i32)))
  (import "obrix:net/grant@0.1.0" "usage" (func $usage (param i32)))
  (import "obrix:net/grant@0.1.0" "take-flags" (func $take_flags (param i32)))
  (import "obrix:net/trace-host@0.1.0" "drain" (func $drain (param i32 i32)))
  (import "obrix:net/trace-host@0.1.0" "stats" (func $stats (param i32)))
  (import "obrix:net/trace-host@0.1.0" "dropped" (func $dropped (result i64)))
  (import "tallowin:readback/echo" "got-facts" (func $echo_facts (param i32)))
  (import "tallowin:readback/echo" "got-uses" (func $echo_uses (param i32 i32)))
  (import "tallowin:readback/echo" "got-flags" (func $echo_flags (param i32 i32)))
  (import "tallowin:readback/echo" "got-events" (func $echo_events (param i32 i32)))
  (import "tallowin:readback/echo" "got-counters" (func $echo_counters (param i32 i32)))
  (import "tallowin:readback/echo" "got-count" (func $echo_count (param i64))))";

// The text at 300 is read in three pieces: "ops" (3 bytes), "hi" at 303 (2) and "body" at 305 (4).
// The result areas from 900 to 1728 lie below 4096, where the allocator starts, so lists lowered
// into the memory cannot overwrite them. A returned list is a pointer followed by its length four
// bytes on, hence the loads at 1536 and 1540. The send has to come first, as usage, trace and
// counters are expected to show it. The byte 0 at 16 is the ok answer of `boot`.
const std::string kReadbackBoot = R"(
  (data (i32.const 300) "opshibody")
  (func (export "boot") (param i32 i32) (result i32)
    (call $send (i32.const 300) (i32.const 3) (i32.const 303) (i32.const 2) (i32.const 305) (i32.const 4)
                (i32.const 900))
    (call $current (i32.const 1024))
    (call $echo_facts (i32.const 1024))
    (call $usage (i32.const 1536))
    (call $echo_uses (i32.load (i32.const 1536)) (i32.load (i32.const 1540)))
    (call $take_flags (i32.const 1600))
    (call $echo_flags (i32.load (i32.const 1600)) (i32.load (i32.const 1604)))
    (call $take_flags (i32.const 1600))
    (call $echo_flags (i32.load (i32.const 1600)) (i32.load (i32.const 1604)))
    (call $drain (i32.const 10) (i32.const 1664))
    (call $echo_events (i32.load (i32.const 1664)) (i32.load (i32.const 1668)))
    (call $stats (i32.const 1728))
    (call $echo_counters (i32.load (i32.const 1728)) (i32.load (i32.const 1732)))
    (call $echo_count (call $dropped))
    (i32.store8 (i32.const 16) (i32.const 0))
    (i32.const 16))
)";

struct ReadBack {
    // Taken by the echo handlers and by the test when it reads `seen`.
    std::mutex lock;
    std::map<std::string, std::vector<Val>> seen; // by echo function, in call order
};

// Serves the echo interface on the machine world's linker.
LinkerSeam readback_seam(const std::shared_ptr<ReadBack>& into) {
    return [into](std::string_view world, wasm::canon::Linker& linker) {
        // The seam is called with the name of a world, and for others than the machine's it adds
        // nothing.
        if (world != "machine") return;
        // A copy, so adding the readback package leaves the package's own resolve unchanged.
        wasm::component::wit::Resolve r = obrix_net().resolve;
        auto package = r.add("readback.wit", kReadbackWit);
        ASSERT_TRUE(package) << package.error().text();
        auto iface = r.find_interface(*package, "echo");
        ASSERT_TRUE(iface);
        auto inst = linker.instance("tallowin:readback/echo");
        ASSERT_TRUE(inst) << inst.error().text();
        // Walks the functions of the WIT interface instead of naming them, so a new echo function
        // is served without a change here, provided it has one parameter: the handler stores
        // params[0] and nothing else.
        for (const auto& f : r.interfaces[*iface].functions) {
            auto type = wasm::canon::func_type_of(r.types, f.type, {});
            ASSERT_TRUE(type) << type.error().text();
            // The name is captured by value because `r`, which owns `f`, is gone once the seam
            // returns, and the handler runs later.
            auto ok = inst->func(f.name, std::move(*type),
                                 [into, name = f.name](wasm::canon::CallContext&, std::span<Val> params,
                                                       std::span<Val>) -> wasm::Result<void> {
                                     const std::scoped_lock held(into->lock);
                                     into->seen[name].push_back(params[0]);
                                     return {};
                                 });
            ASSERT_TRUE(ok) << ok.error().text();
        }
    };
}

// Accepts mail and keeps none of it. The test judges the send by its usage, trace event and
// counter.
struct ReadbackMailbox final : MailBackEnd {
    std::expected<void, MailError> send(std::string_view, std::string_view, std::span<const uint8_t>) override {
        return {};
    }
    bool is_real() const override { return true; }
};

// Keeps the kind of each event as it is stored, independently of the trace buffer that the guest
// drains.
struct KindsObserver final : TraceObserver {
    std::mutex lock;
    std::vector<std::string> kinds;
    void stored(const TraceEvent& event) override {
        const std::scoped_lock held(lock);
        kinds.push_back(event.kind);
    }
};

Val readback_text(std::string_view s) { return Val::string(std::string(s)); }
Val readback_pair(std::string_view a, std::string_view b) { return Val::tuple({readback_text(a), readback_text(b)}); }

// Boots the reader world and compares what came back through the echo functions. Having crossed
// the ABI in both directions, the values are checked as plain Vals, so the order of fields follows
// the WIT records.
TEST(GrantHostMachine, ABootedMachineReadsItsGrantSpendingAndTrace) {
    auto seen = std::make_shared<ReadBack>();
    auto engine = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime(), readback_seam(seen));
    ASSERT_TRUE(engine) << engine.error().text();

    const std::string& all = testing::kMachineExports;
    // Takes the shared exports from `exchange` onward and puts the readback boot in place of
    // theirs, because a module may not export the same name twice. The search text has to match
    // kMachineExports exactly: if it is not found, substr throws.
    const std::string body = kReadbackBoot + all.substr(all.find("  (func (export \"exchange\")"));
    wasm::component::wit::Resolve r = obrix_net().resolve;
    auto package = r.add("readback.wit", kReadbackWit);
    ASSERT_TRUE(package) << package.error().text();
    auto world = r.select_world(*package, "reader");
    ASSERT_TRUE(world) << world.error().text();
    auto bytes =
        wasm::component::encode_component(r, *world, wasm::test::wat(testing::core(body, kReadbackImports)));
    ASSERT_TRUE(bytes) << bytes.error().text();

    auto observer = std::make_shared<KindsObserver>();
    // One record serves as the meter of both the grant context and the boot, so the charge for the
    // send and the usage read afterwards meet in the same place.
    auto meter = std::make_shared<HostRecord>();
    const auto granted = std::make_shared<const Grant>(ranged_grant(4, {{"/flag/a", "s3cret"}, {"/flag/b", "x"}}));
    BootContext context{.limits = std::nullopt,
                       .grant = GrantContext{.grant = granted, .meter = meter, .flags_taken_at = std::nullopt},
                       .meter = meter,
                       .mailbox = std::make_shared<ReadbackMailbox>(),
                       .fabric = {},
                       .fabric_apex = {},
                       .trace_observer = observer};
    WorkloadPool pool(*engine, WorkloadLimits{});
    // The guest's boot runs within this call, so the echo values are complete once it returns and
    // the test need not wait for them.
    auto machine = pool.instantiate(*bytes, nullptr, std::move(context), 80, 24);
    // The error is a variant, either a failed boot or an ordinary error, and the two carry their
    // text separately.
    ASSERT_TRUE(machine) << (std::holds_alternative<BootFailure>(machine.error())
                                 ? std::get<BootFailure>(machine.error()).text()
                                 : std::get<base::Error>(machine.error()).text());

    // Held to the end of the test, since the expectations below read `seen` directly.
    const std::scoped_lock held(seen->lock);
    auto budget = [](uint32_t calls, uint64_t minute, uint64_t day, uint32_t concurrent, uint64_t out) {
        return Val::record({Val::u32(calls), Val::u64(minute), Val::u64(day), Val::u32(concurrent), Val::u64(out)});
    };
    const Val facts = Val::record({
        Val::u64(4),
        readback_text("lab"),
        Val::record({readback_text("g1"), readback_text("grid"), readback_text("closed"), Val::bool_(false)}),
        Val::record({readback_text("Ada"), readback_text("agent")}),
        Val::list({Val::record({readback_text("mail"), budget(1, 2, 3, 4, 5)}), Val::record({readback_text("fabric"), budget(0, 0, 0, 0, 0)})}),
        Val::some(Val::record({readback_text("run-9"), readback_text("red"), Val::u64(1'700'000'000'000)})),
        Val::bool_(true),
    });
    // The range record holds the run, the side and the end but not the flags, which reach the
    // guest through take-flags alone. One element means `current` was echoed once.
    EXPECT_EQ(seen->seen["got-facts"], std::vector<Val>{facts});

    // The send spent one call and one unit of the mail rung.
    const std::vector<Val> uses = {Val::list({
        Val::record({readback_text("mail"), Val::u32(1), Val::u64(1), Val::u64(1), Val::u32(0)}),
        Val::record({readback_text("fabric"), Val::u32(0), Val::u64(0), Val::u64(0), Val::u32(0)}),
    })};
    EXPECT_EQ(seen->seen["got-uses"], uses);
    // Boot takes the flags twice and echoes both answers: the two pairs first, then an empty list,
    // as generation 4 was already served.
    EXPECT_EQ(seen->seen["got-flags"],
              (std::vector<Val>{Val::list({readback_pair("/flag/a", "s3cret"), readback_pair("/flag/b", "x")}), Val::list({})}));

    ASSERT_EQ(seen->seen["got-events"].size(), 1u);
    const Val& events = seen->seen["got-events"][0];
    // The send is the single event in the buffer, although the guest asked for up to 10.
    ASSERT_EQ(events.list_size(), 1u);
    const auto event = events.items()[0].parts(); // items() is a copy: keep the parts by value
    // The time comes from the real clock in milliseconds, so it can be given just a lower bound.
    EXPECT_GT(event[0].as_u64(), 1'700'000'000'000u);
    EXPECT_EQ(event[1], readback_text("host"));
    EXPECT_EQ(event[2], readback_text("mail.out"));
    EXPECT_EQ(event[3], readback_text(""));
    // "bytes" counts the body alone: the 4 of "body", without the 2 of "hi".
    EXPECT_EQ(event[4], Val::list({readback_pair("to", "ops"), readback_pair("bytes", "4"), readback_pair("verdict", "ok")}));

    ASSERT_EQ(seen->seen["got-counters"].size(), 1u);
    const Val& counters = seen->seen["got-counters"][0];
    ASSERT_GT(counters.list_size(), 0u);
    EXPECT_EQ(counters.items()[0], Val::tuple({readback_text("calls.mail.send.ok"), Val::u64(1)}));
    // Searched for through the whole list, as its position is not fixed by the test. Only the mail
    // counter is required to come first.
    bool profile = false;
    for (const auto& c : counters.items())
        profile = profile || c == Val::tuple({readback_text("feature.profile"), Val::u64(1)});
    EXPECT_TRUE(profile);
    EXPECT_EQ(seen->seen["got-count"], std::vector<Val>{Val::u64(0)});

    // The drain emptied the buffer; the flags stay taken for this generation.
    RunHost& host = machine->host();
    // Uses the machine's own trace, so an empty answer shows that the guest's drain removed the
    // event and did not just copy it.
    EXPECT_TRUE(host.trace->drain(10).empty());
    EXPECT_EQ(host.grant.flags_taken_at, 4u);
    // The host keeps the counters it last reported, and their first entry must agree with the one
    // the guest echoed.
    EXPECT_EQ(host.stats.last_reported.front().first, "calls.mail.send.ok");
    const std::scoped_lock watched(observer->lock);
    // The observer was told when the event was stored, so it still has the kind after the buffer
    // has been emptied.
    EXPECT_EQ(observer->kinds, std::vector<std::string>{"mail.out"});
}

} // namespace
} // namespace zemlar_workload
