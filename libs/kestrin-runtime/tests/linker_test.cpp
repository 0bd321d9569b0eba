/*
 * Drives the host side of the runtime through small WebAssembly text modules, from import binding
 * to argument conversion, fuel charging and guest aborts, and calls the number, text, log and
 * rate-limit helpers directly. Linker tests compile a module and look at what link returns, while
 * call tests build a Guest, call an export and compare the answer, the trap or the HostState it
 * leaves behind. Replaced host bodies stand in for real ones, so a chosen answer or the received
 * arguments can be observed. Time comes from a ManualClock that the test shares with the state and
 * moves by hand.
 */
#include "engine_fixture.hpp"
#include "kestrin-runtime/engine/runtime.hpp"
#include "kestrin-runtime/linker.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrin_runtime {
namespace {

using kestrin_test::Guest;
using kestrin_test::ManualClock;
using kestrin_test::wat;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Used as a host answer, a pointer, a length and a plain number; each of those tests expects it to
// count as 0 rather than fail.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using kestrin_test::product_engine;

// std::get throws if an event holds something other than a Log, so use this where the outbox is
// known to hold log lines alone.
std::vector<std::string> log_lines(const HostState& state) {
    std::vector<std::string> lines;
    for (const HostEvent& e : state.outbox)
        lines.push_back(std::get<host_event::Log>(e).line);
    return lines;
}

// Each module is valid WebAssembly, so compile must succeed and the refusal has to come from link.
// The sentences are compared whole, down to "1 parameter" against "3 parameters", so rewording a
// message in the linker means changing it here too.
TEST(Linker, RefusesTheFirstImportThatCannotBeBound) {
    struct Case {
        const char* imports;
        const char* sentence;
    };
    const std::vector<Case> cases{
        {R"((import "host" "log" (func (param i32 i32) (result i32))))",
         "it imports host.log expecting a value back, and host.log answers nothing"},
        {R"((import "host" "fill_rect" (func (param f64 f64 f64))))",
         "it imports host.fill_rect with 3 parameters, and host.fill_rect takes 4"},
        {R"((import "host" "log" (func (param i32))))", "it imports host.log with 1 parameter, and host.log takes 2"},
        {R"((import "host" "log" (func (param externref i32))))",
         "it imports host.log with a reference as a parameter; only numbers cross"},
        {R"((import "host" "log" (func (param i32 v128))))",
         "it imports host.log with v128 as a parameter; only numbers cross"},
        {R"((import "host" "random" (func (result f64 f64))))",
         "it imports host.random expecting 2 results; an import answers at most one"},
        {R"((import "host" "random" (func (result externref))))",
         "it imports host.random expecting a reference back; only numbers cross"},
        {R"((import "host" "nope" (func)))", "it imports host.nope, which tallowin doesn't provide (yet)"},
        {R"((import "env" "memory" (memory 1)))", "it imports env.memory, which tallowin doesn't provide (yet)"},
        {R"((import "Host" "log" (func (param i32 i32))))",
         "it imports Host.log; a kestrin may import only from host (and env.abort / env.seed)"},
        {R"((import "wasi_snapshot_preview1" "fd_write" (func (param i32 i32 i32 i32) (result i32))))",
         "it imports wasi_snapshot_preview1.fd_write; a kestrin may import only from host (and env.abort / env.seed)"},
        {R"((import "host" "log" (global i32)))", "it imports host.log as something other than a function"},
        // Only the first offending import is named.
        {R"((import "host" "nope" (func)) (import "host" "log" (global i32)))",
         "it imports host.nope, which tallowin doesn't provide (yet)"},
    };
    const wasm::Engine engine = product_engine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imports);
        auto module = wasm::Module::compile(engine, wat(fmt::format("(module {})", c.imports)));
        ASSERT_TRUE(module) << module.error().text();
        // The third argument is the name that shows up in the "doesn't provide (yet)" sentences.
        auto linked = Linker::link(engine, *module, "tallowin");
        ASSERT_FALSE(linked);
        EXPECT_EQ(linked.error().message, c.sentence);
    }
}

// The same log signature links when it is imported once, as the next test shows, so the repetition
// alone causes this refusal. The text is matched in two pieces, the prefix and "defined twice",
// which leaves the wording around them free to change.
TEST(Linker, AnImportTakenTwiceIsRefusedWithTheRuntimeReason) {
    const wasm::Engine engine = product_engine();
    auto module = wasm::Module::compile(
        engine,
        wat(R"((module (import "host" "log" (func (param i32 i32))) (import "host" "log" (func (param i32 i32)))))"));
    ASSERT_TRUE(module);
    auto linked = Linker::link(engine, *module, "tallowin");
    ASSERT_FALSE(linked);
    EXPECT_THAT(linked.error().message, ::testing::StartsWith("host.log couldn't be linked: "));
    EXPECT_THAT(linked.error().message, HasSubstr("defined twice"));
}

// The signature need not use one fixed number type: log binds with two i32 as well as with f64 and
// i64. What must agree is the parameter count, while a result may be left out, as in random with
// no result. The empty string gives a module with no imports, which links too.
TEST(Linker, BindsEveryDeclaredNumberTypeAndAnAnswerItDrops) {
    const wasm::Engine engine = product_engine();
    for (const char* imports : {
             "",
             R"((import "host" "log" (func (param i32 i32))))",
             R"((import "host" "log" (func (param f64 i64))))",
             R"((import "host" "random" (func)))",
             R"((import "host" "image_draw_sub" (func (param i32 f32 f32 f32 f32 f64 f64 f64 f64))))",
             R"((import "env" "abort" (func (param i32 i32 i32 i32))) (import "env" "seed" (func (result f64))))",
         }) {
        SCOPED_TRACE(imports);
        auto module = wasm::Module::compile(engine, wat(fmt::format("(module {})", imports)));
        ASSERT_TRUE(module);
        EXPECT_TRUE(Linker::link(engine, *module, "tallowin"));
    }
}

// Starts from the default bodies and swaps a single slot, so the other imports keep their usual
// behaviour. The lookup result is dereferenced without a check, so name must be an import known
// under "host".
HostBodies with_body(std::string_view name, HostFn body) {
    HostBodies bodies = default_host_bodies();
    bodies[*find_import("host", name)] = body;
    return bodies;
}

// A HostFn is a plain function pointer and can't capture a value, hence one small function per
// answer.
std::expected<double, std::string> answer_minus_one(HostState&, std::span<const double>) { return -1.0; }
std::expected<double, std::string> answer_two_to_32(HostState&, std::span<const double>) { return 4'294'967'296.0; }
std::expected<double, std::string> answer_three_billion(HostState&, std::span<const double>) { return 3e9; }
std::expected<double, std::string> answer_huge(HostState&, std::span<const double>) { return 1e300; }
std::expected<double, std::string> answer_minus_huge(HostState&, std::span<const double>) { return -1e300; }
std::expected<double, std::string> answer_nan(HostState&, std::span<const double>) { return kNaN; }
std::expected<double, std::string> answer_fraction(HostState&, std::span<const double>) { return 0.73; }

// A host body answers with a double, which is converted to the result type the guest declared. i32
// wraps modulo 2^32: 4294967296 becomes 0 and 3e9 becomes 3000000000 - 4294967296 = -1294967296.
// i64 saturates instead, so 1e300 gives the largest value and -1e300 the smallest. Fractions are
// cut toward zero and NaN gives 0 for both.
TEST(CallFrame, AnswersReachTheGuestInItsDeclaredType) {
    struct Case {
        const char* type;
        HostFn body;
        wasm::Value expected;
    };
    const std::vector<Case> cases{
        {"i32", answer_minus_one, wasm::Value::i32(-1)},
        {"i32", answer_two_to_32, wasm::Value::i32(0)},
        {"i32", answer_three_billion, wasm::Value::i32(int32_t(3'000'000'000U))},
        {"i32", answer_nan, wasm::Value::i32(0)},
        {"i32", answer_fraction, wasm::Value::i32(0)}, // random() as an integer
        {"i64", answer_huge, wasm::Value::i64(std::numeric_limits<int64_t>::max())},
        {"i64", answer_minus_huge, wasm::Value::i64(std::numeric_limits<int64_t>::min())},
        {"i64", answer_nan, wasm::Value::i64(0)},
        {"f32", answer_fraction, wasm::Value::f32(0.73F)},
        {"f64", answer_fraction, wasm::Value::f64(0.73)},
    };
    const wasm::Engine engine = product_engine();
    auto clock = std::make_shared<ManualClock>();
    for (const Case& c : cases) {
        // Several cases share a type, so the function address is added to tell them apart in a
        // failure message.
        SCOPED_TRACE(fmt::format("{} {}", c.type, reinterpret_cast<const void*>(c.body)));
        // The type fills both the import's result and run's result, so run hands the converted
        // answer back untouched.
        Guest guest(engine,
                    fmt::format(R"((module (import "host" "random" (func $r (result {0})))
                                  (func (export "run") (result {0}) call $r)))",
                                c.type),
                    clock, with_body("random", c.body));
        auto out = guest.call("run");
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ((*out)[0], c.expected);
    }
}

// Reports through the outbox, which gives tests both the arguments and proof that the body ran.
// The returned 0.0 goes unused, because the imports it replaces here declare no result.
std::expected<double, std::string> log_arguments(HostState& state, std::span<const double> args) {
    state.outbox.emplace_back(host_event::Log{fmt::format("{}", fmt::join(args, " "))});
    return 0.0;
}

// i64 loses precision beyond 2^53: -9007199254740993 has no exact double and arrives as
// -9007199254740992. The i32 -1 arrives as -1, so integers are read as signed.
TEST(CallFrame, ArgumentsArriveAsDoublesOfTheirValue) {
    auto clock = std::make_shared<ManualClock>();
    Guest guest(product_engine(), R"((module
        (import "host" "image_draw" (func $d (param i32 i64 f32 f64 i32)))
        (func (export "run")
          i32.const -1 i64.const -9007199254740993 f32.const 0.5 f64.const 1e300 i32.const 2147483647
          call $d)))",
                clock, with_body("image_draw", log_arguments));
    ASSERT_TRUE(guest.call("run"));
    EXPECT_THAT(log_lines(guest.state()), ElementsAre("-1 -9007199254740992 0.5 1e+300 2147483647"));
}

TEST(CallFrame, EveryImportCostsAThousandFuelFirst) {
    struct Case {
        std::uint64_t fuel;
        bool runs;
    };
    for (const Case c : {Case{999, false}, Case{1000, true}, Case{1500, true}}) {
        SCOPED_TRACE(c.fuel);
        auto clock = std::make_shared<ManualClock>();
        // The import itself is exported, so the call runs no guest code of its own.
        Guest guest(product_engine(), R"((module (import "host" "image_free" (func $f (param i32)))
                                          (export "free" (func $f))))",
                    clock, with_body("image_free", log_arguments));
        // Set after the Guest is built, so anything spent on instantiation doesn't disturb the
        // exact numbers.
        ASSERT_TRUE(guest.store.set_fuel(c.fuel));
        auto out = guest.call("free", {wasm::Value::i32(5)});
        EXPECT_EQ(out.has_value(), c.runs);
        if (!c.runs) {
            EXPECT_EQ(out.error().trap_kind(), wasm::TrapKind::OutOfFuel);
        }
        // A call that can't pay leaves nothing: with 999 the tank ends at 0, not 999. With 1500
        // the import takes its 1000 and 500 remain.
        EXPECT_EQ(*guest.store.fuel(), c.runs ? c.fuel - 1000 : 0);
        EXPECT_EQ(guest.state().outbox.size(), c.runs ? 1U : 0U) << "the body runs only when the fuel was there";
    }
}

// The two helpers treat the same input differently. guest_index refuses negatives and anything
// above 2^53 - 1, the last value below which doubles hold each integer exactly. wrap_u32 refuses
// nothing: it cuts the fraction and reduces modulo 2^32, so -4294967297 becomes 4294967295, and
// NaN and minus infinity become 0.
TEST(NumberRules, GuestIndexAndWrap) {
    EXPECT_EQ(guest_index(kNaN), 0U);
    EXPECT_EQ(guest_index(-0.0), 0U);
    EXPECT_EQ(guest_index(1.9), 1U);
    EXPECT_EQ(guest_index(-1), std::nullopt);
    EXPECT_EQ(guest_index(9'007'199'254'740'991.0), 9'007'199'254'740'991U);
    EXPECT_EQ(guest_index(9'007'199'254'740'992.0), std::nullopt);
    EXPECT_EQ(guest_index(INFINITY), std::nullopt);
    EXPECT_EQ(wrap_u32(-1), 4'294'967'295U);
    EXPECT_EQ(wrap_u32(4'294'967'296.0), 0U);
    EXPECT_EQ(wrap_u32(3.9), 3U);
    EXPECT_EQ(wrap_u32(-4'294'967'297.0), 4'294'967'295U);
    EXPECT_EQ(wrap_u32(kNaN), 0U);
    EXPECT_EQ(wrap_u32(-INFINITY), 0U);
}

// The memory is one page, 65536 bytes, and "tail" fills its last four. Pointers and lengths follow
// the guest_index rules, so 1.9 reads from byte 1 and -1 is refused. An empty read may start right
// at the end (65536) but not past it (65537). The cap is inclusive: 5 bytes pass a cap of 5 and
// fail a cap of 4.
TEST(HostStateText, ReadStrTakesOnlyBytesInsideTheMemoryAndUnderTheCap) {
    auto clock = std::make_shared<ManualClock>();
    Guest guest(product_engine(), R"((module (memory (export "memory") 1)
        (data (i32.const 0) "hello")
        (data (i32.const 100) "\ef\bb\bf\41")
        (data (i32.const 200) "\ff")
        (data (i32.const 65532) "tail")))",
                clock);
    struct Case {
        double pointer, length;
        std::uint64_t cap;
        std::optional<std::string> expected;
    };
    // The 9e15 case gets past both the index limit and the huge cap, so the memory bounds have to
    // refuse it. Bytes 100 to 102 are a UTF-8 byte order mark, which is stripped from the result,
    // and the invalid byte 0xFF turns into U+FFFD.
    const std::vector<Case> cases{
        {0, 5, 64, "hello"},
        {-1, 1, 64, std::nullopt},
        {1.9, 4, 64, "ello"},
        {kNaN, 2, 64, "he"},
        {0, kNaN, 64, ""},
        {0, 5, 5, "hello"},
        {0, 5, 4, std::nullopt},
        {65532, 4, 64, "tail"},
        {65532, 5, 64, std::nullopt},
        {65536, 0, 64, ""},
        {65537, 0, 64, std::nullopt},
        {9e15, 9e15, 10'000'000'000'000'000ULL, std::nullopt},
        {100, 4, 64, "A"},
        {200, 1, 64, "\xEF\xBF\xBD"},
        {100, 3, 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("pointer {} length {} cap {}", c.pointer, c.length, c.cap));
        EXPECT_EQ(guest.state().read_str(c.pointer, c.length, c.cap), c.expected);
    }
    // Before instantiation the memory is 0 bytes long.
    HostState fresh = kestrin_test::make_state(clock);
    // Offset 0 is then also the end of memory, so an empty read succeeds while a single byte is
    // out of range.
    EXPECT_EQ(fresh.read_str(0, 0, 64), "");
    EXPECT_EQ(fresh.read_str(0, 1, 64), std::nullopt);
}

// Keeps a guest that repeats a mistake from flooding the log. Five bad pointers give lines for 1,
// 2 and 4, and the counter still reaches 5. Refused writes are counted separately, so their first
// line says 1 again.
TEST(HostStateNotes, OnlyPowersOfTwoReachTheLog) {
    HostState state = kestrin_test::make_state(std::make_shared<ManualClock>());
    for (int i = 0; i < 5; ++i)
        state.note_bad_pointer("kv_get");
    for (int i = 0; i < 2; ++i)
        state.note_refused_write("the store is full");
    EXPECT_EQ(state.bad_pointer_notes, 5U);
    EXPECT_THAT(log_lines(state),
                ElementsAre("tallowin: kv_get was handed bytes outside the kestrin's memory or over the size limit and "
                            "did nothing (1 so far)",
                            "tallowin: kv_get was handed bytes outside the kestrin's memory or over the size limit and "
                            "did nothing (2 so far)",
                            "tallowin: kv_get was handed bytes outside the kestrin's memory or over the size limit and "
                            "did nothing (4 so far)",
                            "tallowin: a storage write was refused: the store is full (1 so far)",
                            "tallowin: a storage write was refused: the store is full (2 so far)"));
}

TEST(HostStateLog, FiftyLinesASecondThenTheDropsAreCounted) {
    auto clock = std::make_shared<ManualClock>();
    HostState state = kestrin_test::make_state(clock);
    for (int i = 0; i < 51; ++i) {
        // The clock counts milliseconds, so all 51 lines fall within half a millisecond and next
        // to nothing refills: 50 go out and the last is dropped.
        clock->now = i / 100.0;
        state.push_log(fmt::format("line {}", i));
    }
    ASSERT_EQ(state.outbox.size(), 50U);
    EXPECT_EQ(log_lines(state).back(), "line 49");
    // One second after the last attempt there is room again. The drop count is sent ahead of the
    // line that got through, which makes 50 + 1 + 1 = 52 lines.
    clock->now = 1000.5;
    state.push_log("later");
    const auto lines = log_lines(state);
    ASSERT_EQ(lines.size(), 52U);
    EXPECT_EQ(lines[50], "(1 log lines dropped)");
    EXPECT_EQ(lines[51], "later");
}

// The arguments are the capacity and the milliseconds a full refill takes. A failed attempt keeps
// what has accrued: 0.5 token at 5,000 plus 0.4999 by 9,999 is still short of 1.
TEST(RateLimitBucket, RefillsContinuouslyFromTheLastAttempt) {
    RateLimit notify(1, 10'000);
    EXPECT_TRUE(notify.try_take(0));
    EXPECT_FALSE(notify.try_take(5'000));
    EXPECT_FALSE(notify.try_take(9'999)); // refills from 5,000, the last attempt
    EXPECT_TRUE(notify.try_take(20'000));
    RateLimit log(50, 1000);
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(log.try_take(0));
    EXPECT_FALSE(log.try_take(0));
    EXPECT_EQ(log.dropped, 1U);
    // Half the period refills 25 tokens and this attempt takes one, which leaves 24.
    log.try_take(500);
    EXPECT_DOUBLE_EQ(log.tokens, 24);
}

// "boom" as AssemblyScript lays a string out: byte length, then UTF-16.
std::vector<std::uint8_t> utf16_string(std::u16string_view text, std::uint32_t length_field) {
    // The length is written as given, not worked out from text, so a case can claim a length that
    // disagrees with its characters.
    std::vector<std::uint8_t> out(4);
    std::memcpy(out.data(), &length_field, 4);
    for (char16_t c : text) {
        // Low byte first, so 'b' is stored as 62 00.
        out.push_back(std::uint8_t(c & 0xFF));
        out.push_back(std::uint8_t(c >> 8));
    }
    return out;
}

// Both imports are exported again, so a test calls them directly, and the exported memory is where
// it places the message beforehand.
constexpr const char* kAbortGuest = R"((module
    (import "env" "abort" (func $abort (param i32 i32 i32 i32)))
    (import "env" "seed" (func $seed (result f64)))
    (memory (export "memory") 1)
    (export "abort" (func $abort))
    (export "seed" (func $seed))))";

// The message pointer addresses the first character, and the byte length sits in the four bytes
// before it. Pointer 0 or length 0 leaves the position alone, without a colon. An odd length drops
// the half character: 7 bytes give "boo". Line numbers are read as unsigned, so -1 prints as
// 4294967295.
TEST(EnvAbort, TheLastWordsBecomeTheSentenceAndTrapTheCall) {
    struct Case {
        std::u16string text;
        std::uint32_t length_field;
        std::int32_t pointer, line, column;
        std::string sentence;
    };
    // Longer than the 512 characters that are kept, so the sentence has to be cut.
    std::u16string long_text(2000, u'x');
    // Covers characters that could disguise the text: the direction override U+202E is removed,
    // the newline and the escape character become spaces, and the unpaired surrogate becomes
    // U+FFFD.
    std::u16string hidden = u"ok\u202Egnp.exe\nnext\x1b[31m";
    hidden += char16_t(0xD800); // unpaired
    const std::vector<Case> cases{
        {u"boom", 8, 20, 12, 5, "it gave up at 12:5: boom"},
        {u"boom", 8, 0, 12, 5, "it gave up at 12:5"},
        {u"boom", 8, 20, -1, 5, "it gave up at 4294967295:5: boom"},
        {u"boom", 0, 20, 1, 2, "it gave up at 1:2"},
        {u"boom", 7, 20, 1, 2, "it gave up at 1:2: boo"},
        {long_text, 4000, 20, 1, 1, "it gave up at 1:1: " + std::string(512, 'x')},
        {hidden, std::uint32_t(hidden.size() * 2), 20, 3, 4, "it gave up at 3:4: okgnp.exe next [31m\xEF\xBF\xBD"},
        // The text would run past the end of memory: only the words are lost.
        {u"boom", 8, 65534, 7, 8, "it gave up at 7:8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        Guest guest(product_engine(), kAbortGuest, std::make_shared<ManualClock>());
        // The length field goes to pointer - 4, so pointers below 4 are skipped, and the one near
        // the end of memory is handled separately.
        if (c.pointer >= 4 && c.pointer < 65000)
            guest.write(std::uint64_t(c.pointer - 4), utf16_string(c.text, c.length_field));
        // Writes just the length field, at 65530 to 65533. It claims 8 bytes from 65534, which
        // would end at 65542, past the 65536 bytes of the page.
        if (c.pointer == 65534) guest.write(65530, utf16_string(u"", c.length_field));
        auto out = guest.call("abort", {wasm::Value::i32(c.pointer), wasm::Value::i32(0), wasm::Value::i32(c.line),
                                        wasm::Value::i32(c.column)});
        ASSERT_FALSE(out);
        // The error text may carry more than the sentence, so it is searched, while abort_message
        // must match exactly.
        EXPECT_THAT(out.error().text(), HasSubstr(c.sentence));
        EXPECT_EQ(guest.state().abort_message, c.sentence);
    }
}

TEST(EnvSeed, AnswersTheClocksMillisecondsSince1970) {
    auto clock = std::make_shared<ManualClock>();
    // Well below 2^53, so the double holds the millisecond count exactly and the comparison can
    // ask for equality.
    clock->epoch = 1'766'102'400'123.0;
    Guest guest(product_engine(), kAbortGuest, clock);
    auto out = guest.call("seed");
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)[0].as_f64(), 1'766'102'400'123.0);
}

} // namespace
} // namespace kestrin_runtime
