/*
 * Checks how a guest is stopped by time. The ticker moves an engine's epoch while calls are
 * active, an epoch deadline leads to on_epoch_deadline, and that either grants one more tick or
 * interrupts the call; one test runs the whole path on an endless loop, up to the sentence
 * explaining the trap. begin_call and end_call have to bracket a call, since the epoch stands
 * still without them. The last test covers the runtime's settings record and the engine's
 * configuration.
 */
#include "engine_fixture.hpp"
#include "kestrin-runtime/abi.hpp"
#include "kestrin-runtime/engine/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kestrin_runtime {
namespace {

using kestrin_test::Guest;
using kestrin_test::ManualClock;
using namespace std::chrono_literals;

// Polls `done` for up to 30 s: a loaded machine is slow, not wrong.
template <class F> bool eventually(F done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    // The condition is tried before the time, so one that already holds succeeds at once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(EpochTicker, TicksTheEngineOnlyWhileACallRuns) {
    Runtime rt;
    auto engine = rt.engine(EngineKind::Compiled);
    ASSERT_TRUE(engine);
    const std::uint64_t before = engine->epoch();
    rt.ticker().begin_call();
    // Three ticks, not one, show that the ticker keeps going during the call.
    EXPECT_TRUE(eventually([&] { return engine->epoch() >= before + 3; }));
    rt.ticker().end_call();
    rt.ticker().end_call(); // never below zero
    // A count of -1 would let the next begin_call bring it only to 0, and the ticking below
    // wouldn't start again.
    EXPECT_EQ(rt.ticker().active_calls(), 0U);
    // At most the tick already under way lands after the last call ended.
    const std::uint64_t ended = engine->epoch();
    // Long enough for about twenty ticks if the ticker were still running, against the single one
    // allowed.
    std::this_thread::sleep_for(20 * EpochTicker::kTick);
    EXPECT_LE(engine->epoch(), ended + 1);
    // A new call wakes it again, and one call's end leaves the other ticking.
    rt.ticker().begin_call();
    rt.ticker().begin_call();
    rt.ticker().end_call();
    const std::uint64_t again = engine->epoch();
    EXPECT_TRUE(eventually([&] { return engine->epoch() >= again + 3; }));
    rt.ticker().end_call();
}

TEST(EpochDeadline, OneTickMoreOnlyWhileTheDeadlineIsAheadAndNoStopWasAsked) {
    auto clock = std::make_shared<ManualClock>();
    clock->now = 100;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    struct Case {
        const char* what;
        // With the clock held at 100, a deadline of 150 earns another tick and one of exactly 100
        // does not. Having no deadline also means an interrupt, so a call has to set one before
        // its epoch runs out.
        std::optional<double> deadline;
        bool stop;
        bool interrupt;
    };
    const std::vector<Case> cases{
        {"no deadline", std::nullopt, false, true},
        {"ahead", 150, false, false},
        {"reached", 100, false, true},
        {"passed", 50, false, true},
        {"ahead but stopped", 150, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostState state({}, clock, "tallowin", stop);
        state.call_deadline_ms = c.deadline;
        // The state was given this same flag, so it sees a stop asked for after it was built.
        stop->store(c.stop);
        const wasm::EpochUpdate update = on_epoch_deadline(state);
        EXPECT_EQ(update.interrupt, c.interrupt);
        if (!c.interrupt) {
            EXPECT_EQ(update.ticks, 1U);
        }
    }
}

TEST(EpochDeadline, AGuestPastItsWallClockBudgetIsInterrupted) {
    Runtime rt;
    auto engine = rt.engine(EngineKind::Compiled);
    ASSERT_TRUE(engine);
    auto clock = std::make_shared<SystemClock>();
    Guest guest(*engine, R"((module (memory (export "memory") 1) (func (export "oa_frame") (param i32) (loop br 0))))",
                clock);
    guest.store.epoch_deadline_callback(
        [](wasm::Store& s) -> wasm::Result<wasm::EpochUpdate> { return on_epoch_deadline(*host_state(s)); });
    ASSERT_TRUE(guest.store.set_fuel(std::uint64_t(1) << 62)); // the clock, not the fuel, must end it
    // Must be set before the call, as a state with no deadline is interrupted at the first tick.
    guest.state().call_deadline_ms = clock->monotonic_ms() + 50;
    // The first tick reaches the callback, which then grants one tick at a time, so the 50 ms
    // budget is looked at again on every tick.
    guest.store.set_epoch_deadline(1);
    // Without an active call the epoch wouldn't move, and the guest's loop would never return.
    rt.ticker().begin_call();
    auto out = guest.call("oa_frame", {wasm::Value::i32(0)});
    rt.ticker().end_call();
    ASSERT_FALSE(out);
    // Shows that the call wasn't cut short before its budget was spent.
    EXPECT_GE(clock->monotonic_ms(), *guest.state().call_deadline_ms);
    const abi::GuestFailure failure = abi::explain_trap(guest.state(), out.error(), abi::AbiExport::OaFrame);
    EXPECT_EQ(failure.sentence, "a frame took longer than it's allowed");
    EXPECT_EQ(failure.kind, abi::FailureKind::TookTooLong);
}

TEST(RuntimeSettingsSnapshot, ConfigureReplacesTheWholeRecord) {
    Runtime rt;
    EXPECT_EQ(rt.host_name(), "this app");
    EXPECT_EQ(rt.max_running(), 8U);
    // Holds on to the record in force now; configure() must put a new one in its place and not
    // write into this one.
    const auto old = rt.settings();
    RuntimeSettings s;
    s.host_name = "tallowin";
    // Zero comes back as 1 from max_running(), so the limit can't shut out every guest.
    s.max_running = 0;
    s.cache_dir = "/tmp/somewhere";
    rt.configure(s);
    EXPECT_EQ(rt.host_name(), "tallowin");
    EXPECT_EQ(rt.max_running(), 1U);
    EXPECT_EQ(rt.cache_dir(), std::filesystem::path("/tmp/somewhere"));
    EXPECT_EQ(old->host_name, "this app") << "a snapshot taken before stays as it was";
    // The engine is made once and kept.
    auto a = rt.engine(EngineKind::Compiled);
    auto b = rt.engine(EngineKind::Compiled);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a == *b);
    // The tests above rely on two of these: epochs end a call by the clock, and fuel is the other
    // limit, set high there to keep it out of the way.
    EXPECT_TRUE(a->config().consume_fuel && a->config().epoch_interruption && a->config().canonicalize_nans);
    EXPECT_FALSE(a->config().threads || a->config().memory64 || a->config().relaxed_simd);
    EXPECT_EQ(a->config().max_wasm_stack, 512U * 1024U);
}

} // namespace
} // namespace kestrin_runtime
