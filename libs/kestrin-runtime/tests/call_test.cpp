/*
 * Drives small WebAssembly guests through call_guest, hand_event and read_snapshot, and checks
 * what the guest saw, what the caller gets back and what lands in the outbox. Guests are written
 * as text, started by live_of, and note their arguments in globals or linear memory where a test
 * needs to see them. The LiveInstance carries the shared state: the store's fuel, the budget, the
 * ticker, and a HostState with the deadline, memory and outbox. Tests that must not run out of
 * time use a ManualClock, which stands still during a call; those that need a deadline to pass use
 * SystemClock.
 */
#include "engine_fixture.hpp"
#include "kestrin-runtime/call.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace kestrin_runtime {
namespace {

using kestrin_test::bundle_of;
using kestrin_test::inputs_on;
using kestrin_test::ManualClock;
using kestrin_test::recorder;
using kestrin_test::Seen;
using kestrin_test::seen;

// Generous bound on real time: it fails a call that took too long to end, and keeps the stopper
// thread from waiting forever for a call that never begins.
constexpr auto kCeiling = std::chrono::seconds(30);

// Sets the host name that the expected log lines start with. It returns the same runtime so that
// live_of can configure and pass it in one expression.
Runtime& named(Runtime& rt) {
    RuntimeSettings s;
    s.host_name = "tallowin";
    rt.configure(s);
    return rt;
}

// Throws instead of using ASSERT_TRUE, because gtest's fatal assertions only work in functions
// returning void. The default argument is evaluated anew on each call, so instances don't share a
// clock unless the test passes one.
LiveInstance live_of(Runtime& rt, std::string_view manifest_extra, const std::string& text,
                     InstanceInputs in = inputs_on(std::make_shared<ManualClock>())) {
    auto live = kestrin_test::start(named(rt), bundle_of(manifest_extra, text), in);
    if (!live) throw std::runtime_error("the guest didn't start: " + live.error().error.sentence);
    return std::move(*live);
}

// The body is a format argument, so braces inside it would be left alone. One page is 65536 bytes,
// which the memory sizes expected below rely on.
std::string in_memory(std::string_view body, int pages = 1) {
    return fmt::format(R"((module (memory (export "memory") {}) {}))", pages, body);
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

wasm::Value global(const LiveInstance& live, std::string_view name) {
    auto e = live.instance.get_export(name);
    EXPECT_TRUE(e && std::holds_alternative<wasm::Global>(*e)) << name;
    return std::get<wasm::Global>(*e).get();
}

TEST(CallGuest, NumbersArriveAsTheParametersDeclareThem) {
    Runtime rt;
    // The export copies its four parameters, one of each number type, into four globals, so each
    // conversion can be read back after the call. The globals start at 7, a value no case expects.
    LiveInstance live = live_of(rt, {}, in_memory(R"(
        (global (export "a") (mut i32) (i32.const 7)) (global (export "b") (mut i64) (i64.const 7))
        (global (export "c") (mut f32) (f32.const 7)) (global (export "d") (mut f64) (f64.const 7))
        (func (export "oa_pointer") (param i32 i64 f32 f64)
          (global.set 0 (local.get 0)) (global.set 1 (local.get 1))
          (global.set 2 (local.get 2)) (global.set 3 (local.get 3))))"));
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::vector<double> numbers;
        std::int32_t a;
        std::int64_t b;
        float c;
        double d;
    };
    const std::vector<Case> cases{
        {{3'000'000'000.0, 1e300, 0.1, 2.5}, -1'294'967'296, kMax, 0.1F, 2.5},
        {{kNaN, kNaN, 1e40, -0.0}, 0, 0, std::numeric_limits<float>::infinity(), -0.0},
        {{-1.9, -kInf, 16'777'217, 1e-300}, -1, kMin, 16'777'216.0F, 1e-300},
        {{4'294'967'301.0, -2.7, -0.5, -kInf}, 5, -2, -0.5F, -kInf},
        {{kInf, 9'223'372'036'854'775'807.0, 1, 1, 99, 100}, 0, kMax, 1.0F, 1.0}, // numbers past four are dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.numbers));
        auto answer = call_guest(live, GuestExport::OaPointer, c.numbers);
        ASSERT_TRUE(answer) << answer.error().sentence;
        EXPECT_FALSE(*answer) << "oa_pointer answers nothing";
        EXPECT_EQ(global(live, "a").as_i32(), c.a);
        EXPECT_EQ(global(live, "b").as_i64(), c.b);
        EXPECT_EQ(global(live, "c").as_f32(), c.c);
        EXPECT_EQ(global(live, "d").as_f64(), c.d);
        // -0.0 == 0.0 holds, so the comparison above can't tell whether the sign of zero survived.
        EXPECT_EQ(std::signbit(global(live, "d").as_f64()), std::signbit(c.d));
    }

    // Too few numbers aren't padded with zeros: the call fails with the engine's argument count
    // message as a crash.
    const std::vector<double> two{1, 2};
    auto short_call = call_guest(live, GuestExport::OaPointer, two);
    ASSERT_FALSE(short_call);
    EXPECT_EQ(short_call.error(), (CallError{"it crashed: expected 4 arguments, got 2", GuestExport::OaPointer}));
}

TEST(CallGuest, AnAbsentExportIsNeitherRunNorBudgeted) {
    Runtime rt;
    LiveInstance live = live_of(rt, {}, recorder({"oa_alloc"}));
    // Five units of fuel and no deadline are marks that a budgeted call would overwrite. Both must
    // be unchanged after the call to the absent export.
    ASSERT_TRUE(live.store->set_fuel(5));
    live.state().call_deadline_ms.reset();
    const std::vector<double> numbers{1, 2};
    auto answer = call_guest(live, GuestExport::OaKey, numbers);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    EXPECT_EQ(*live.store->fuel(), 5U);
    EXPECT_FALSE(live.state().call_deadline_ms);

    // Without oa_event, an event is not even given memory.
    ASSERT_TRUE(hand_event(live, 1, 3, true, bytes_of("hello")));
    // This recorder does export oa_alloc, which would have noted a call with tag 100, so an empty
    // list proves that it wasn't asked.
    EXPECT_TRUE(seen(live.state()).empty());
}

TEST(CallGuest, EveryCallStartsWithTheWholeAllowanceAndAFreshDeadline) {
    Runtime rt;
    auto clock = std::make_shared<ManualClock>();
    // The loop counts its parameter down to zero, so the fuel spent grows with the number passed.
    // That number must be above 0, since the decrement comes before the test.
    LiveInstance live = live_of(rt, {}, in_memory(R"((func (export "oa_frame") (param $n i32)
        (loop $l (local.set $n (i32.sub (local.get $n) (i32.const 1))) (br_if $l (local.get $n)))))"),
                                inputs_on(clock));
    live.budget.call_fuel = 1'000'000;
    // Measures the price of 1000 turns instead of fixing it in the test, so the test doesn't
    // depend on what the engine charges per instruction.
    const std::vector<double> probe{1000};
    ASSERT_TRUE(call_guest(live, GuestExport::OaFrame, probe));
    const std::uint64_t per_thousand = live.budget.call_fuel - *live.store->fuel();
    ASSERT_GT(per_thousand, 0U);
    // Each run spends about 70% of the allowance: the second fails unless the allowance is renewed.
    const std::vector<double> heavy{double(700'000 / per_thousand * 1000)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Moving the clock between calls gives each one a different expected deadline, so one left
        // over from the previous call would show.
        clock->now = 1000.0 * i;
        auto answer = call_guest(live, GuestExport::OaFrame, heavy);
        ASSERT_TRUE(answer) << answer.error().sentence;
        EXPECT_LT(*live.store->fuel(), live.budget.call_fuel / 2);
        EXPECT_EQ(live.state().call_deadline_ms, clock->now + double(live.budget.call_time_ms));
        // The call must also leave the ticker's count of active calls when it ends.
        EXPECT_EQ(rt.ticker().active_calls(), 0U);
    }
    // The same work now meets an allowance of 1000 units. The manual clock stands still, so it is
    // the fuel that ends the call.
    live.budget.call_fuel = 1000;
    auto starved = call_guest(live, GuestExport::OaFrame, heavy);
    ASSERT_FALSE(starved);
    EXPECT_EQ(starved.error().sentence, "it did more work in one frame than it's allowed");
}

// Each export fails in its own way. The parameter counts must match the `numbers` column of the
// cases below, or the call would fail on its arguments before running.
constexpr const char* kRunaway = R"((module (memory (export "memory") 1)
    (func (export "oa_frame") (param i32) (loop br 0))
    (func (export "oa_wheel") (param f64 f64) (loop br 0))
    (func (export "oa_key") (param i32 i32) unreachable)
    (func $deep (export "oa_pointer") (param i32 i32 i32 i32)
      (call $deep (local.get 0) (local.get 1) (local.get 2) (local.get 3)))))";

TEST(CallGuest, ARunawayGuestEndsWithTheSentenceOfItsBudget) {
    struct Case {
        const char* what;
        GuestExport which;
        std::size_t numbers;
        bool ticker;
        const char* sentence;
    };
    const std::vector<Case> cases{
        {"endless frame", GuestExport::OaFrame, 1, true, "a frame took longer than it's allowed"},
        {"endless frame, no ticks", GuestExport::OaFrame, 1, false, "it did more work in one frame than it's allowed"},
        {"endless wheel, no ticks", GuestExport::OaWheel, 2, false,
         "it did more work handling input than it's allowed"},
        {"unreachable", GuestExport::OaKey, 2, true, "it crashed: it reached code that should never run"},
        {"deep recursion", GuestExport::OaPointer, 4, true, "it recursed too deeply and ran out of stack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new runtime for each case keeps the count of active calls, checked at the end, from
        // mixing with other cases.
        Runtime rt;
        // maxFuel 100: 250 ms a call.
        LiveInstance live =
            live_of(rt, R"("limits":{"maxFuel":100})", kRunaway, inputs_on(std::make_shared<SystemClock>()));
        ASSERT_EQ(live.budget.call_time_ms, 250U);
        if (!c.ticker) {
            // Nothing advances this engine's epoch: only the fuel can end the call.
            live.ticker = nullptr;
            // Small enough for the endless loop to use up soon, since no deadline will interrupt
            // it here.
            live.budget.call_fuel = 20'000'000;
        }
        const auto began = std::chrono::steady_clock::now();
        const std::vector<double> numbers(c.numbers, 1.0);
        auto answer = call_guest(live, c.which, numbers);
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), (CallError{c.sentence, c.which}));
        // Only the endless frame with ticks has to last until its deadline. The other cases end by
        // fuel, a trap or stack exhaustion, which may come sooner.
        if (c.ticker && c.which == GuestExport::OaFrame) {
            EXPECT_GE(took, std::chrono::milliseconds(250));
        }
        EXPECT_LT(took, kCeiling);
        EXPECT_EQ(rt.ticker().active_calls(), 0U);
    }
}

TEST(CallGuest, ARefusedGrowthStaysTheReasonUntilTheClockEndsACall) {
    Runtime rt;
    // One page plus 1024 more is 65 MiB, over the 64 MB limit, so memory.grow answers -1. The
    // guest stores that answer before it hits unreachable, and the 7 the global starts with shows
    // whether it got that far.
    LiveInstance live = live_of(rt, R"("limits":{"maxFuel":100})", in_memory(R"(
        (global (export "grew") (mut i32) (i32.const 7))
        (func (export "oa_frame") (param i32)
          (global.set 0 (memory.grow (i32.const 1024))) unreachable)
        (func (export "oa_wheel") (param i32 i32) (loop br 0)))"),
                                inputs_on(std::make_shared<SystemClock>()));
    const std::vector<double> one{0};
    auto grown = call_guest(live, GuestExport::OaFrame, one);
    ASSERT_FALSE(grown);
    EXPECT_EQ(global(live, "grew").as_i32(), -1) << "the guest saw the growth refused";
    // The trap itself was unreachable, but the refused growth is reported as the reason for the
    // crash.
    EXPECT_EQ(grown.error().sentence, "it used more memory than it's allowed (64 MB)");
    // A refused growth leaves the memory at its single page.
    EXPECT_EQ(live.state().memory_bytes().size(), 65536U);

    // The same instance is called again, with its refused growth behind it. When the deadline ends
    // this call, the time sentence must win over the memory one.
    const std::vector<double> two{0, 0};
    auto spun = call_guest(live, GuestExport::OaWheel, two);
    ASSERT_FALSE(spun);
    EXPECT_EQ(spun.error().sentence, "handling input took longer than it's allowed");
}

TEST(CallGuest, AStopEndsTheRunningCallAndEveryLaterOne) {
    Runtime rt;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    InstanceInputs in = inputs_on(std::make_shared<ManualClock>()); // its deadline never comes
    in.stop = stop;
    LiveInstance live = live_of(rt, {}, in_memory(R"(
        (global (export "keys") (mut i32) (i32.const 0))
        (func (export "oa_frame") (param i32) (loop br 0))
        (func (export "oa_key") (param i32 i32) (global.set 0 (i32.add (global.get 0) (i32.const 1)))))"),
                                in);
    // Waits until the ticker counts a call as active, so the flag is raised while the guest is
    // looping and not before it starts. The thread is declared after rt and live, so it is joined
    // before they are destroyed.
    std::jthread stopper([&rt, stop] {
        const auto until = std::chrono::steady_clock::now() + kCeiling;
        while (rt.ticker().active_calls() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        stop->store(true);
    });
    const std::vector<double> one{16};
    auto frame = call_guest(live, GuestExport::OaFrame, one);
    ASSERT_FALSE(frame);
    // The interrupted call reports the time sentence even though the stop flag ended it; only a
    // call made after the stop says that it was stopped.
    EXPECT_EQ(frame.error(), (CallError{"a frame took longer than it's allowed", GuestExport::OaFrame}));

    const std::vector<double> key{1, 65};
    auto later = call_guest(live, GuestExport::OaKey, key);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), (CallError{"it was stopped", GuestExport::OaKey}));
    EXPECT_EQ(global(live, "keys").as_i32(), 0) << "a stopped kestrin runs nothing more";
}

// `asks_memory` tells whether oa_alloc is called, and `placed` whether the bytes reach the guest.
// The two differ for the empty payload, where oa_alloc is asked for 0 bytes and answers 0.
TEST(HandEvent, PayloadsUpToOneMebibyteReachTheGuestsMemory) {
    struct Case {
        const char* what;
        std::size_t length;
        bool ok;
        bool asks_memory;
        bool placed;
    };
    const std::vector<Case> cases{
        {"a mebibyte", kMaxPayloadBytes, true, true, true},
        {"a byte more", kMaxPayloadBytes + 1, true, false, false},
        {"a failed answer keeps its bytes", 5, false, true, true},
        {"empty, and oa_alloc(0) answers 0", 0, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Runtime rt;
        LiveInstance live = live_of(rt, {}, recorder({"oa_alloc", "oa_event"}));
        std::vector<std::uint8_t> payload(c.length);
        // The values run 1, 8, 15 and so on, repeating only after 256 bytes, so shifted or missing
        // bytes would show in the comparison.
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = std::uint8_t(i * 7 + 1);
        ASSERT_TRUE(hand_event(live, 3, 41, c.ok, payload));

        // The order matters: memory is asked for first, then the event is delivered. A payload
        // that isn't placed still sends the event, but with ok, pointer and length all 0, even
        // where the caller passed ok as true. The first block the recorder hands out is at 65536.
        std::vector<Seen> expected;
        if (c.asks_memory) expected.push_back({100, {std::uint32_t(c.length)}});
        if (c.placed)
            expected.push_back({107, {3, 41, c.ok ? 1U : 0U, 65536, std::uint32_t(c.length)}});
        else
            expected.push_back({107, {3, 41, 0, 0, 0}});
        EXPECT_EQ(seen(live.state()), expected);
        if (c.placed) {
            const auto mem = live.state().memory_bytes();
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(), mem.begin() + 65536));
        }
        // An oversized payload is dropped without a log line, unlike a bad answer from oa_alloc.
        EXPECT_TRUE(live.state().outbox.empty());
    }
}

TEST(WritePayload, AnAnswerOutsideMemoryIsLoggedAndTheMessageGoesBare) {
    struct Case {
        const char* alloc;
        std::optional<std::uint64_t> logged; // the offset the line names; none when the bytes were placed
    };
    // The memory is two pages, 131072 bytes, and the payload 3 bytes: 131069 + 3 = 131072 just
    // fits, while 131070 + 3 is one too many. Integer answers are read as unsigned, so an i32 of
    // -1 is 4,294,967,295. A float that is fractional, negative or infinite counts as 2^64 - 1,
    // which can't fit, while 4096.0 is taken as an offset.
    const std::vector<Case> cases{
        {"(result i32) i32.const -1", 4'294'967'295ULL},
        {"(result f64) f64.const 2.5", 18'446'744'073'709'551'615ULL},
        {"(result f32) f32.const -1", 18'446'744'073'709'551'615ULL},
        {"(result f64) f64.const inf", 18'446'744'073'709'551'615ULL},
        {"(result i64) i64.const 131070", 131'070},                   // the last byte falls outside
        {"(result i64) i64.const -4", 18'446'744'073'709'551'612ULL}, // offset + length wraps
        {"(result i64) i64.const 131069", std::nullopt},
        {"(result f64) f64.const 4096", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alloc);
        Runtime rt;
        // oa_event stores its ok flag at byte 0 and the payload pointer at byte 4, where the test
        // reads them back.
        LiveInstance live = live_of(rt, {},
                                    in_memory(fmt::format(R"(
            (func (export "oa_alloc") (param i32) {})
            (func (export "oa_event") (param i32 i32 i32 i32 i32)
              (i32.store (i32.const 0) (local.get 2)) (i32.store (i32.const 4) (local.get 3))))",
                                                          c.alloc),
                                              2));
        ASSERT_TRUE(hand_event(live, 1, 7, true, bytes_of("abc")));
        const auto mem = live.state().memory_bytes();
        std::uint32_t ok = 9;
        std::uint32_t at = 9;
        std::memcpy(&ok, mem.data(), 4);
        std::memcpy(&at, mem.data() + 4, 4);
        if (c.logged) {
            EXPECT_EQ(ok, 0U);
            EXPECT_EQ(at, 0U);
            EXPECT_EQ(kestrin_test::log_lines(live.state().outbox),
                      std::vector<std::string>{fmt::format("tallowin: oa_alloc(3) answered {}, outside the kestrin's "
                                                           "131072-byte memory; the message went without its payload",
                                                           *c.logged)});
        } else {
            EXPECT_EQ(ok, 1U);
            EXPECT_NE(at, 0U);
            EXPECT_EQ(std::string(mem.begin() + at, mem.begin() + at + 3), "abc");
            EXPECT_TRUE(live.state().outbox.empty());
        }
    }
}

TEST(ReadSnapshot, TheAnswerIsLengthLowAndPointerHigh) {
    const std::string over =
        "tallowin: the kestrin's saved state is {} bytes, over the 1048576-byte limit; it wasn't kept";
    struct Case {
        const char* snapshot;
        std::optional<std::string> kept;
        std::optional<std::string> logged;
    };
    // The answer is split as pointer × 2^32 + length. A zero pointer or zero length means no state
    // and isn't logged, nor is a negative or NaN float; a fraction is cut off. The size limit is
    // checked before the rest: 4096 × 2^32 + 1,048,577 also runs past the one-page memory, and an
    // i32 of -1 has pointer 0, yet both are logged as too large.
    const std::vector<Case> cases{
        {"(result i64) i64.const 17592186044426", "0123456789", {}}, // 4096 × 2^32 + 10
        {"(result f64) f64.const 17592186044426.9", "0123456789", {}},
        {"(result i64) i64.const 10", {}, {}},
        {"(result i64) i64.const 17592186044416", {}, {}},
        {"(result f64) f64.const -1", {}, {}},
        {"(result f32) f32.const nan", {}, {}},
        {"(result i64) i64.const 17592187092993", {}, fmt::format(fmt::runtime(over), 1'048'577)},
        {"(result i32) i32.const -1", {}, fmt::format(fmt::runtime(over), 4'294'967'295ULL)},
        {"(result i64) i64.const 281474976710666", // 65536 × 2^32 + 10
         {},
         "tallowin: oa_snapshot pointed at 10 bytes at 65536, outside the kestrin's 65536-byte memory; it wasn't kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snapshot);
        Runtime rt;
        // The data has 11 bytes, so a kept state without the final "!" shows that the length of 10
        // was respected.
        LiveInstance live = live_of(rt, {},
                                    in_memory(fmt::format(R"((data (i32.const 4096) "0123456789!")
            (func (export "oa_snapshot") {}))",
                                                          c.snapshot)));
        // There are two layers: the outer result fails only if the guest's call fails, while a
        // state that is absent or refused is a success holding nothing.
        auto state = read_snapshot(live);
        ASSERT_TRUE(state) << state.error().sentence;
        if (c.kept) {
            ASSERT_TRUE(*state);
            EXPECT_EQ(std::string((*state)->begin(), (*state)->end()), *c.kept);
        } else {
            EXPECT_FALSE(*state);
        }
        std::vector<std::string> lines;
        if (c.logged) lines.push_back(*c.logged);
        EXPECT_EQ(kestrin_test::log_lines(live.state().outbox), lines);
    }

    // A guest without oa_snapshot simply has no state, but one that traps in it gives an error
    // naming that export.
    Runtime rt;
    LiveInstance none = live_of(rt, {}, in_memory(""));
    auto absent = read_snapshot(none);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    LiveInstance crashing = live_of(rt, {}, in_memory(R"((func (export "oa_snapshot") (result i32) unreachable))"));
    auto crashed = read_snapshot(crashing);
    ASSERT_FALSE(crashed);
    EXPECT_EQ(crashed.error(),
              (CallError{"it crashed: it reached code that should never run", GuestExport::OaSnapshot}));
}

} // namespace
} // namespace kestrin_runtime
