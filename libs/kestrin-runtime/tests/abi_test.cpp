/*
 * Pins the exact sentences by which the contract check refuses a module and by which a failed
 * guest call is explained. The ContractCheck tests build small text modules, compile them through
 * wat and hand them to check_module, expecting either one sentence or a prepared module. The
 * TrapSentence tests feed explain_trap with errors, some raised by a running Guest and some made
 * by hand together with a HostState, and compare both sentence and failure kind.
 */
#include "engine_fixture.hpp"
#include "kestrin-runtime/abi.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrin_runtime::abi {
namespace {

using kestrin_test::Guest;
using kestrin_test::ManualClock;
using kestrin_test::wat;
using ::testing::StartsWith;

using kestrin_test::product_engine;

// The product engine's validator already refuses 64-bit and shared memories;
// this one lets them through to the contract check.
wasm::Engine permissive_engine() {
    // Starting from the product configuration keeps these two switches the only difference between
    // the engines.
    wasm::Config c = kestrin_engine_config();
    c.memory64 = true;
    c.threads = true;
    return wasm::Engine(c);
}

// Wraps the body in a module, compiles it with the given engine and runs the contract check with
// the same one. A compile failure comes back under its own prefix, so a typo in a test module
// shows up as a sentence mismatch and not as a contract refusal.
base::Result<std::shared_ptr<const PreparedModule>> check(const wasm::Engine& engine, const std::string& body,
                                                          const std::string& flags = {}) {
    auto module = wasm::Module::compile(engine, wat(fmt::format("(module {})", body), flags));
    if (!module) return base::fail("test module doesn't compile: " + module.error().text());
    return check_module(false, engine, *module, "tallowin");
}

// Appended to bodies that test another rule, so that a missing memory isn't what gets them
// refused.
constexpr const char* kMemory = R"((memory (export "memory") 1))";

TEST(ContractCheck, RefusesWithTheFirstBrokenRuleInTheModulesOrder) {
    struct Case {
        std::string body;
        const char* sentence;
    };
    // A body that breaks two rules shows which is told first: the host.nope module also lacks a
    // memory, yet its import is named. The function cases cover a wrong parameter count, a
    // parameter that is no number, a missing answer, and an answer that isn't a single number.
    const std::vector<Case> cases{
        {"", "it doesn't export its memory"},
        {R"((func (export "oa_frame") (param i32)))", "it doesn't export its memory"},
        // A bad import is named before the missing memory.
        {R"((import "host" "nope" (func)))", "it imports host.nope, which tallowin doesn't provide (yet)"},
        {R"((import "env" "memory" (memory 1)) (export "memory" (memory 0)))",
         "it imports env.memory, which tallowin doesn't provide (yet)"},
        {R"((func (export "memory")))", "it exports \"memory\" as something other than a memory"},
        {std::string(kMemory) + R"((func (export "oa_snapshot") (param i32) (result i32) i32.const 0))",
         "it exports oa_snapshot taking 1 parameters; oa_snapshot takes 0"},
        {std::string(kMemory) + R"((func (export "oa_frame")))",
         "it exports oa_frame taking 0 parameters; oa_frame takes 1"},
        {std::string(kMemory) + R"((func (export "oa_key") (param i32 v128)))",
         "it exports oa_key with a parameter that isn't a number"},
        {std::string(kMemory) + R"((func (export "oa_key") (param i32 externref)))",
         "it exports oa_key with a parameter that isn't a number"},
        {std::string(kMemory) + R"((func (export "oa_alloc") (param i32)))",
         "it exports oa_alloc without an answer; oa_alloc answers a number"},
        {std::string(kMemory) + R"((func (export "oa_frame") (param i32) (result i32 i32) i32.const 0 i32.const 0))",
         "it exports oa_frame answering something other than one number"},
        {std::string(kMemory) + R"((func (export "oa_frame") (param i32) (result externref) ref.null extern))",
         "it exports oa_frame answering something other than one number"},
        {std::string(kMemory) + R"((global (export "oa_frame") i32 (i32.const 0)))",
         "it exports oa_frame as something other than a function"},
        // Exports are looked at in the module's order: the bad one first.
        {R"((func (export "oa_init")) (memory (export "memory") 1))",
         "it exports oa_init taking 0 parameters; oa_init takes 4"},
    };
    const wasm::Engine engine = product_engine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto checked = check(engine, c.body);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, c.sentence);
    }
}

TEST(ContractCheck, MemoryOfAnotherKindIsRefusedWhenTheEngineCompilesIt) {
    struct Case {
        std::string body;
        const char* sentence;
    };
    // The third module breaks two rules, a second oa_frame parameter and a 64-bit memory; the
    // function is exported first, so its sentence wins. The shared memory states a maximum of 1
    // page because WebAssembly requires one for shared memories.
    const std::vector<Case> cases{
        {R"((memory (export "memory") i64 1))", "its memory is 64-bit; a kestrin's memory is 32-bit"},
        {R"((memory (export "memory") 1 1 shared))", "its memory is shared; a kestrin's memory is its own"},
        {R"((func (export "oa_frame") (param i32 i32)) (memory (export "memory") i64 1))",
         "it exports oa_frame taking 2 parameters; oa_frame takes 1"},
    };
    const wasm::Engine engine = permissive_engine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The engine's settings cover only compiling, so the text-to-binary step is told about the
        // two features separately.
        auto checked = check(engine, c.body, "--enable-memory64 --enable-threads");
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, c.sentence);
    }
}

TEST(ContractCheck, ListsTheContractExportsInTheModulesOrder) {
    const wasm::Engine engine = product_engine();
    // The memory is required but isn't listed: a module with nothing else has no contract
    // functions to show.
    auto only_memory = check(engine, kMemory);
    ASSERT_TRUE(only_memory) << only_memory.error().message;
    EXPECT_TRUE((*only_memory)->exports.empty());

    auto checked = check(engine, std::string(R"(
        (import "host" "log" (func (param i32 i32)))
        (func (export "oa_frame") (param f32) (result i64) i64.const 0)
        (func (export "OA_FRAME"))
        (func (export "oa_frame2"))
        (func (export "helper") (param v128))
        (table (export "oa_key") 1 funcref)
        (func (export "oa_init") (param f64 f64 f64 f64))
        (func (export "oa_snapshot") (result i32) i32.const 0))") +
                                     kMemory);
    // The table alone spoils this module; the next one is the same without it and passes.
    ASSERT_FALSE(checked) << "a table named like an export is still a contract name";
    EXPECT_EQ(checked.error().message, "it exports oa_key as something other than a function");

    checked = check(engine, std::string(R"(
        (import "host" "log" (func (param i32 i32)))
        (func (export "oa_frame") (param f32) (result i64) i64.const 0)
        (func (export "OA_FRAME"))
        (func (export "oa_frame2"))
        (func (export "helper") (param v128))
        (func (export "oa_init") (param f64 f64 f64 f64))
        (func (export "oa_snapshot") (result i32) i32.const 0))") +
                                kMemory);
    ASSERT_TRUE(checked) << checked.error().message;
    const auto& list = (*checked)->exports;
    // Three of the six exported functions count. Names match by exact spelling, so OA_FRAME and
    // oa_frame2 are passed over, and helper may take a v128 that a contract function may not.
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0].which, AbiExport::OaFrame);
    // The module's own signature is kept, here f32 in and i64 out; the contract fixes the count of
    // numbers and not their type.
    EXPECT_EQ(list[0].type, (wasm::FuncType{{wasm::ValType::F32}, {wasm::ValType::I64}}));
    EXPECT_EQ(list[1].which, AbiExport::OaInit);
    EXPECT_EQ(list[2].which, AbiExport::OaSnapshot);
    EXPECT_FALSE((*checked)->interpreter);

    // What was prepared instantiates in a store of the same engine.
    wasm::Store store(engine, std::any(kestrin_test::make_state(std::make_shared<ManualClock>())));
    EXPECT_TRUE((*checked)->pre.instantiate(store));
}

TEST(ContractCheck, AModuleOfAnotherEngineCannotBeLinked) {
    auto module = wasm::Module::compile(permissive_engine(), wat(std::string("(module ") + kMemory + ")"));
    ASSERT_TRUE(module);
    // The same module passes in the test above when the engines match, so the refusal comes from
    // the engines being different. Just the prefix is compared, as the rest of the message isn't
    // fixed by this test.
    auto checked = check_module(false, product_engine(), *module, "tallowin");
    ASSERT_FALSE(checked);
    EXPECT_THAT(checked.error().message, StartsWith("it can't be linked: "));
}

// One export per trap the guest can cause on its own.
constexpr const char* kTrapping = R"((module (memory (export "memory") 1)
    (func (export "div") (result i32) i32.const 1 i32.const 0 i32.div_s)
    (func (export "unreachable") unreachable)
    (func (export "outside") (result i32) i32.const 70000 i32.load)
    (func $deep (export "deep") call $deep)
    (func (export "overflow") (result i32) i32.const 0x80000000 i32.const -1 i32.div_s)
    (func (export "spin") (loop br 0))))";

TEST(TrapSentence, EachTrapOfTheGuestGetsItsPlainSentence) {
    struct Case {
        const char* run;
        AbiExport phase;
        const char* sentence;
        FailureKind kind;
    };
    // The guest's numbers are picked to trap: 70000 lies past the one page of 65536 bytes, and
    // -2147483648 / -1 would be 2147483648, one more than an i32 holds. The loop in spin never
    // ends on its own, so fuel stops it, and its two rows show the sentence changing with the
    // phase passed in.
    const std::vector<Case> cases{
        {"div", AbiExport::OaFrame, "it crashed: it divided by zero", FailureKind::Crashed},
        {"unreachable", AbiExport::OaFrame, "it crashed: it reached code that should never run", FailureKind::Crashed},
        {"outside", AbiExport::OaFrame, "it crashed: it reached outside its own memory", FailureKind::Crashed},
        {"deep", AbiExport::OaFrame, "it recursed too deeply and ran out of stack", FailureKind::Crashed},
        {"overflow", AbiExport::OaFrame, "it crashed: integer overflow", FailureKind::Crashed},
        {"spin", AbiExport::OaWheel, "it did more work handling input than it's allowed", FailureKind::OutOfFuel},
        {"spin", AbiExport::OaResize, "it did more work while resizing than it's allowed", FailureKind::OutOfFuel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run);
        // A new guest for each case, so that the fuel and state left by one trap can't colour the
        // next.
        Guest guest(product_engine(), kTrapping, std::make_shared<ManualClock>());
        ASSERT_TRUE(guest.store.set_fuel(100'000));
        auto out = guest.call(c.run);
        ASSERT_FALSE(out);
        const GuestFailure failure = explain_trap(guest.state(), out.error(), c.phase);
        EXPECT_EQ(failure.sentence, c.sentence);
        EXPECT_EQ(failure.kind, c.kind);
        // The result's phase stays unset even though explain_trap was given one.
        EXPECT_FALSE(failure.phase);
    }
}

TEST(TrapSentence, LastWordsAndTheMemoryCapWinOverTheTrap) {
    const wasm::Error interrupt = wasm::Error::trap(wasm::TrapKind::Interrupt);
    const wasm::Error fuel = wasm::Error::trap(wasm::TrapKind::OutOfFuel);
    const wasm::Error div = wasm::Error::trap(wasm::TrapKind::IntegerDivideByZero);
    const wasm::Error host = wasm::Error("the canvas is gone").into_trap(wasm::TrapKind::HostError);
    // This one is never turned into a trap. The context is printed ahead of the original message,
    // joined by a colon, as the last case expects.
    const wasm::Error refused = wasm::Error("the call has 2 arguments").context("the call was refused");
    struct Case {
        const char* what;
        std::optional<std::string> last_words;
        bool cap_hit;
        // A reference, so the errors above have to outlive the cases; both are locals of this
        // test, and the errors are declared first.
        const wasm::Error& error;
        AbiExport phase;
        const char* sentence;
        FailureKind kind;
    };
    // The rows fix an order of precedence. Last words win over an interrupt and over spent fuel,
    // even with the cap hit. Next come the interrupt and spent fuel themselves, which keep their
    // own sentences although the cap was hit. The cap then wins over a division by zero or a host
    // failure. Only with neither last words nor a cap hit does the text of a host failure or a
    // refused call show.
    const std::vector<Case> cases{
        {"interrupt",
         {},
         false,
         interrupt,
         AbiExport::OaFrame,
         "a frame took longer than it's allowed",
         FailureKind::TookTooLong},
        {"interrupt at start",
         {},
         false,
         interrupt,
         AbiExport::OaInit,
         "starting up took longer than it's allowed",
         FailureKind::TookTooLong},
        {"fuel at start",
         {},
         false,
         fuel,
         AbiExport::OaInit,
         "it did more work while starting up than it's allowed",
         FailureKind::OutOfFuel},
        {"last words, then an interrupt", "it gave up at 12:5: boom", false, interrupt, AbiExport::OaFrame,
         "it gave up at 12:5: boom", FailureKind::Crashed},
        {"last words, then fuel", "it gave up at 12:5", true, fuel, AbiExport::OaFrame, "it gave up at 12:5",
         FailureKind::Crashed},
        {"cap hit, then divide by zero",
         {},
         true,
         div,
         AbiExport::OaFrame,
         "it used more memory than it's allowed (64 MB)",
         FailureKind::OutOfMemory},
        {"cap hit, then a host failure",
         {},
         true,
         host,
         AbiExport::OaFrame,
         "it used more memory than it's allowed (64 MB)",
         FailureKind::OutOfMemory},
        {"cap hit, then an interrupt",
         {},
         true,
         interrupt,
         AbiExport::OaFrame,
         "a frame took longer than it's allowed",
         FailureKind::TookTooLong},
        {"cap hit, then fuel",
         {},
         true,
         fuel,
         AbiExport::OaSnapshot,
         "it did more work saving its state than it's allowed",
         FailureKind::OutOfFuel},
        {"a host function failed",
         {},
         false,
         host,
         AbiExport::OaEvent,
         "it crashed: the canvas is gone",
         FailureKind::Crashed},
        {"the runtime refused the call",
         {},
         false,
         refused,
         AbiExport::OaKey,
         "it crashed: the call was refused: the call has 2 arguments",
         FailureKind::Crashed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostState state = kestrin_test::make_state(std::make_shared<ManualClock>());
        state.abort_message = c.last_words;
        state.memory_limit_hit = c.cap_hit;
        const GuestFailure failure = explain_trap(state, c.error, c.phase);
        EXPECT_EQ(failure.sentence, c.sentence);
        EXPECT_EQ(failure.kind, c.kind);
    }
}

// Runs the whole path from the guest's abort call to the sentence. The message pointer is 20, and
// the four bytes before it, at 16, hold the length 8 in bytes: four UTF-16 units of two bytes,
// spelling boom. The second argument is 0 and leaves no trace in the sentence; 12 and 5 become the
// "12:5" in it.
TEST(TrapSentence, TheLastWordsOfEnvAbortNameTheFailedCall) {
    Guest guest(product_engine(), R"((module
        (import "env" "abort" (func $abort (param i32 i32 i32 i32)))
        (memory (export "memory") 1)
        (data (i32.const 16) "\08\00\00\00b\00o\00o\00m\00")
        (func (export "oa_frame") (param i32)
          i32.const 20 i32.const 0 i32.const 12 i32.const 5 call $abort)))",
                std::make_shared<ManualClock>());
    auto out = guest.call("oa_frame", {wasm::Value::i32(0)});
    ASSERT_FALSE(out);
    const GuestFailure failure = explain_trap(guest.state(), out.error(), AbiExport::OaFrame);
    EXPECT_EQ(failure.sentence, "it gave up at 12:5: boom");
    EXPECT_EQ(failure.kind, FailureKind::Crashed);
}

} // namespace
} // namespace kestrin_runtime::abi
