/*
 * Tests the imports that finish within the call: logging, notices, random numbers, clocks,
 * drawing, and those that just give a fixed answer. Each test builds a SimpleGuest with chosen
 * capabilities, calls an exported import, then reads the outbox, the canvas, the fuel or the
 * returned number. Time comes from a ManualClock in milliseconds, so rate limits are reached by
 * setting the clock and not by waiting. The last test swaps one host body for a throwing one to
 * check what surrounds all bodies.
 */
#include "engine_fixture.hpp"
#include "kestrin-runtime/imports/simple.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrin_runtime {
namespace {

using kestrin_test::Guest;
using kestrin_test::ManualClock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using kestrin_test::product_engine;

// Every import of this family, each exported as it is, so a call runs no guest code.
constexpr std::string_view kSimpleGuest = R"((module
  (import "host" "log" (func $log (param i32 i32)))
  (import "host" "notify" (func $notify (param i32 i32)))
  (import "host" "open_url" (func $open_url (param i32 i32)))
  (import "host" "set_embed" (func $set_embed (param i32 i32)))
  (import "host" "random" (func $random (result f64)))
  (import "host" "now_ms" (func $now_ms (result f64)))
  (import "host" "epoch_ms" (func $epoch_ms (result f64)))
  (import "host" "play_tone" (func $play_tone (param f64 f64 f64 f64)))
  (import "host" "fs_read" (func $fs_read (param i32 i32) (result i32)))
  (import "host" "server_invoke" (func $server_invoke (param i32 i32 i32 i32) (result i32)))
  (import "host" "set_fill" (func $set_fill (param f64 f64 f64 f64)))
  (import "host" "fill_rect" (func $fill_rect (param f64 f64 f64 f64)))
  (import "host" "fill_circle" (func $fill_circle (param f64 f64 f64)))
  (import "host" "move_to" (func $move_to (param f64 f64)))
  (memory (export "memory") 1)
  (export "log" (func $log)) (export "notify" (func $notify)) (export "open_url" (func $open_url))
  (export "set_embed" (func $set_embed)) (export "random" (func $random)) (export "now_ms" (func $now_ms))
  (export "epoch_ms" (func $epoch_ms)) (export "play_tone" (func $play_tone)) (export "fs_read" (func $fs_read))
  (export "server_invoke" (func $server_invoke)) (export "set_fill" (func $set_fill))
  (export "fill_rect" (func $fill_rect)) (export "fill_circle" (func $fill_circle)) (export "move_to" (func $move_to))))";

// A guest on a hand-set clock, with no capabilities unless they are given. The clock is declared
// first because the guest's initialiser uses it.
struct SimpleGuest {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Guest guest{product_engine(), std::string(kSimpleGuest), clock};

    explicit SimpleGuest(std::vector<Capability> capabilities = {}) { guest.state().capabilities = capabilities; }
    // `text` at byte 0, then the import called on it.
    void text_call(std::string_view import, std::string_view text) {
        guest.write(0, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        // An ASSERT returns from this helper alone, so the calling test goes on after a failure
        // here.
        ASSERT_TRUE(guest.call(import, {wasm::Value::i32(0), wasm::Value::i32(std::int32_t(text.size()))}));
    }
    double number(std::string_view import) {
        auto out = guest.call(import);
        EXPECT_TRUE(out) << out.error().text();
        // -99 lies outside every value the tests expect, so a failed call cannot pass as a real
        // answer such as 0 or 0.5.
        return out ? out->at(0).as_f64() : -99.0;
    }
    // Empties the outbox as it reads it, so each check sees just the events since the previous
    // take().
    std::vector<HostEvent> take() { return std::exchange(guest.state().outbox, {}); }
};

TEST(LogImport, CutsLongLinesAtACharacterBoundary) {
    const std::string three_byte = "\u20ac"; // three bytes
    struct Case {
        std::string text;
        std::string expected;
    };
    // The limit is 1,024 bytes, and the ellipsis comes on top of it. Exactly 1,024 bytes stay
    // untouched. In the last case the text has 1,023 + 3 = 1,026 bytes, and cutting at 1,024 would
    // split the three-byte character, so the cut moves back to 1,023.
    const std::vector<Case> cases{
        {std::string(2000, 'a'), std::string(1024, 'a') + "\u2026"},
        {std::string(1024, 'b'), std::string(1024, 'b')},
        {std::string(1023, 'c') + three_byte, std::string(1023, 'c') + "\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        SimpleGuest g; // no capabilities at all: log still acts
        g.text_call("log", c.text);
        EXPECT_THAT(g.take(), ElementsAre(HostEvent{host_event::Log{c.expected}}));
    }
}

TEST(LogImport, KeepsFiftyLinesASecondAndReportsTheDrops) {
    SimpleGuest g;
    for (int i = 0; i < 51; ++i) {
        // Spreads the 51 calls over less than one millisecond, from 0 to 50/51, so they all fall
        // within the same second.
        g.clock->now = i / 51.0;
        g.text_call("log", "line");
    }
    // The 51st line is lost without a trace for now. The note about it waits for the next line
    // that is let through and goes in ahead of it.
    EXPECT_EQ(g.take().size(), 50U);
    g.clock->now = 1001;
    g.text_call("log", "later");
    EXPECT_THAT(g.take(),
                ElementsAre(HostEvent{host_event::Log{"(1 log lines dropped)"}}, HostEvent{host_event::Log{"later"}}));
}

TEST(LogImport, AnUnreadableTextAddsOnlyTheNote) {
    SimpleGuest g;
    // 65,530 + 100 ends at 65,630, past the single page of 65,536 bytes. The call itself still
    // succeeds: a bad pointer costs the guest its line, not its life.
    ASSERT_TRUE(g.guest.call("log", {wasm::Value::i32(65530), wasm::Value::i32(100)}));
    const auto events = g.take();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_THAT(std::get<host_event::Log>(events[0]).line, HasSubstr("log was handed bytes outside"));
}

TEST(NoticeImports, TakeTheirRateAndDropTheRestSilently) {
    SimpleGuest g({Capability::Notify, Capability::SetEmbed});
    g.text_call("notify", "one");
    // The second notice comes after 5 seconds and is dropped; the third, 10 seconds after the
    // first, passes. A dropped notice therefore does not restart the wait.
    g.clock->now = 5000;
    g.text_call("notify", "two");
    g.clock->now = 10'000;
    g.text_call("notify", "three");
    EXPECT_THAT(g.take(), ElementsAre(HostEvent{host_event::Notify{"one"}}, HostEvent{host_event::Notify{"three"}}));

    for (int i = 0; i < 5; ++i)
        g.text_call("set_embed", std::to_string(i));
    EXPECT_EQ(g.take().size(), 4U) << "four at once, the fifth dropped";
    // A quarter of a second is enough to allow one more after the burst of four.
    g.clock->now += 250;
    g.text_call("set_embed", "later");
    EXPECT_THAT(g.take(), ElementsAre(HostEvent{host_event::SetEmbed{"later"}}));
}

TEST(NoticeImports, DoNothingWithoutTheirCapability) {
    SimpleGuest g;
    // The text is readable and short, so the missing capability is what stops these calls. They
    // leave no note in the log either.
    for (std::string_view import : {"notify", "open_url", "set_embed"})
        g.text_call(import, "https://example.org/");
    EXPECT_TRUE(g.take().empty());
}

TEST(NoticeImports, UnreadableTextsAreNotedAtPowersOfTwo) {
    SimpleGuest g({Capability::OpenUrl});
    std::vector<std::size_t> notes;
    for (int call = 1; call <= 3; ++call) {
        // Two bytes from 65,535 reach one byte past the end of memory.
        ASSERT_TRUE(g.guest.call("open_url", {wasm::Value::i32(65535), wasm::Value::i32(2)}));
        const auto events = g.take();
        notes.push_back(events.size());
        for (const HostEvent& e : events)
            EXPECT_THAT(std::get<host_event::Log>(e).line,
                        HasSubstr(fmt::format("OPEN_URL was handed bytes outside the kestrin's memory or over the "
                                              "size limit and did nothing ({} so far)",
                                              call)));
    }
    // Calls 1 and 2 each leave a note and call 3 is silent, since 3 is not a power of two. The
    // count in a note covers every failure so far, so a guest that keeps failing cannot flood the
    // log yet the total is still told.
    EXPECT_THAT(notes, ElementsAre(1U, 1U, 0U));
}

TEST(RandomImport, HalfWithoutTheCapabilityElseBelowOne) {
    EXPECT_EQ(SimpleGuest().number("random"), 0.5);
    SimpleGuest g({Capability::Randomness});
    double lowest = 1;
    double highest = 0;
    for (int i = 0; i < 2000; ++i) {
        const double r = g.number("random");
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        lowest = std::min(lowest, r);
        highest = std::max(highest, r);
    }
    // With 2,000 even draws, the chance that none falls below 0.01 is 0.99 to the power 2,000,
    // about two in a billion. The same holds for the upper bound.
    EXPECT_LT(lowest, 0.01);
    EXPECT_GT(highest, 0.99);
    // All 64 bits set must give the largest double below 1. Converting the whole integer to a
    // double and dividing by 2^64 would round up to 1.0 and break the half-open range.
    EXPECT_EQ(unit_interval(~std::uint64_t(0)), 1.0 - std::ldexp(1.0, -53));
    EXPECT_EQ(unit_interval(0), 0.0);
}

TEST(ClockImports, AnswerTheClockOnlyWithWallclock) {
    SimpleGuest without;
    without.clock->now = 500;
    EXPECT_EQ(without.number("now_ms"), 0.0);
    EXPECT_EQ(without.number("epoch_ms"), 0.0);

    SimpleGuest g({Capability::Wallclock});
    g.guest.state().start_ms = 100;
    g.clock->now = 350.25;
    // now_ms counts from the instance's start: 350.25 - 100 = 250.25, with the fraction kept. With
    // the clock at 50 the difference would be -50, which is raised to 0.
    EXPECT_EQ(g.number("now_ms"), 250.25);
    g.clock->now = 50;
    EXPECT_EQ(g.number("now_ms"), 0.0) << "never negative";
    EXPECT_EQ(g.number("epoch_ms"), g.clock->epoch);
}

TEST(InertImports, AnswerTheirValueWithOrWithoutCapabilityAndCostTheirFuel) {
    struct Case {
        std::string_view import;
        std::vector<wasm::Value> args;
        std::optional<std::int32_t> answer;
        std::vector<Capability> capabilities;
    };
    const auto f = wasm::Value::f64(1);
    const auto i = wasm::Value::i32(0);
    // An empty answer means the import returns nothing, so only its success and its cost are
    // checked. fs_read and server_invoke hold their capability here and still answer -1.
    const std::vector<Case> cases{
        {"play_tone", {f, f, f, f}, std::nullopt, {}},
        {"fs_read", {i, i}, -1, {Capability::StorageFs}},
        {"server_invoke", {i, i, i, i}, -1, {Capability::ServerLogic}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.import);
        SimpleGuest g(c.capabilities);
        ASSERT_TRUE(g.guest.store.set_fuel(5000));
        std::vector<wasm::Value> args = c.args;
        auto func = g.guest.instance.get_func(c.import);
        ASSERT_TRUE(func);
        auto answered = func->call(g.guest.store, args);
        ASSERT_TRUE(answered) << answered.error().text();
        if (c.answer) {
            EXPECT_EQ(answered->at(0).as_i32(), *c.answer);
        }
        // 5,000 - 1,000 = 4,000. The exports are the imports themselves, so no guest instructions
        // add to the cost.
        EXPECT_EQ(*g.guest.store.fuel(), 4000U);
    }
}

TEST(DrawingImports, DrawOnlyWithCanvasAndARefusedCircleEmptiesThePath) {
    for (bool granted : {false, true}) {
        SCOPED_TRACE(granted);
        SimpleGuest g(granted ? std::vector{Capability::Canvas} : std::vector<Capability>{});
        // The canvas exists in both runs, so a missing drawing is due to the capability and not to
        // a missing surface.
        g.guest.state().canvas.emplace(8, 8);
        const auto n = [](double v) { return wasm::Value::f64(v); };
        ASSERT_TRUE(g.guest.call("set_fill", {n(1), n(0), n(0), n(1)}));
        ASSERT_TRUE(g.guest.call("fill_rect", {n(0), n(0), n(4), n(4)}));
        const Canvas& canvas = *g.guest.state().canvas;
        EXPECT_EQ(canvas.pixels()[0], granted ? 255 : 0) << "the red of the first pixel";
        EXPECT_EQ(canvas.dirty().set, granted);

        ASSERT_TRUE(g.guest.call("move_to", {n(1), n(1)}));
        EXPECT_EQ(canvas.subpaths().empty(), !granted);
        // The NaN centre makes the circle invalid. With the capability, the subpath begun by
        // move_to must be gone afterwards; without it, the path was empty already and must stay
        // so.
        ASSERT_TRUE(g.guest.call("fill_circle", {n(std::numeric_limits<double>::quiet_NaN()), n(0), n(5)}));
        EXPECT_TRUE(canvas.subpaths().empty());
    }
}

TEST(ImportFrame, AnExceptionInABodyEndsTheCallAndMarksTheHost) {
    HostBodies bodies = default_host_bodies();
    // Replaces one body in a copy of the default table, at the index find_import gives for it. The
    // body could report an ordinary failure through its expected result; throwing tests the other
    // way out.
    bodies[*find_import("host", "random")] = [](HostState&,
                                                std::span<const double>) -> std::expected<double, std::string> {
        throw std::runtime_error("broken");
    };
    Guest guest(product_engine(), std::string(kSimpleGuest), std::make_shared<ManualClock>(), bodies);
    // The exception must stop at the import's frame: the guest's call fails as a result the test
    // can inspect, and host_panicked tells this apart from a fault of the guest.
    EXPECT_FALSE(guest.call("random"));
    EXPECT_TRUE(guest.state().host_panicked);
}

} // namespace
} // namespace kestrin_runtime
