// Charges the compiled tier leaves untested, a test before them having made
// sure of their fuel: a run still ends as the interpreter's does at every
// budget, the last of its fuel spent in the copy of the function that tests
// every charge, and what the host reads of the fuel on the way is the same.

#include "wasm/instance.hpp"
#include "wasm/jit/fuel_covers.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/jit/runtime.hpp"
#include "wasm/limits.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/budget_outcome.hpp"
#include "wasm/tests/compiled_tier.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace wasm;
using wasm::test::BudgetOutcome;
using wasm::test::BudgetRun;
using wasm::test::kAmpleFuel;
using wasm::test::outcome_of;
using wasm::test::wat;

namespace {

// `machine` steps through a program of bytes, a case of a table for each:
// straight cases, an if and else that join, nested tests, stores, and a
// call of the host that folds the fuel it reads into the sum. `overrun`
// stores on either way of a test until a store goes past the memory.
const char* const kMachineModule = R"((module
    (import "env" "fuel" (func $fuel (result i32)))
    (memory (export "mem") 1)
    (data (i32.const 256) "\01\02\00\03\01\04\02\02\05\00\01\03\04\04\06\00")
    (func (export "machine") (param $n i32) (result i32) (local $pc i32) (local $acc i32) (local $op i32)
      (loop $next
        (local.set $op (i32.load8_u offset=256 (i32.and (local.get $pc) (i32.const 15))))
        (block $done (block $c6 (block $c5 (block $c4 (block $c3 (block $c2 (block $c1 (block $c0
          (br_table $c0 $c1 $c2 $c3 $c4 $c5 $c6 (local.get $op)))
          (local.set $acc (i32.add (local.get $acc) (i32.const 3)))
          (br $done))
          (if (i32.and (local.get $acc) (i32.const 1))
            (then (local.set $acc (i32.shl (local.get $acc) (i32.const 1))))
            (else (local.set $acc (i32.add (local.get $acc) (local.get $pc)))))
          (br $done))
          (i32.store offset=1024 (i32.shl (i32.and (local.get $pc) (i32.const 63)) (i32.const 2)) (local.get $acc))
          (br $done))
          (if (i32.gt_u (local.get $acc) (i32.const 100))
            (then (if (i32.lt_u (local.get $acc) (i32.const 100000))
              (then (local.set $acc (i32.sub (local.get $acc) (i32.const 50)))))))
          (br $done))
          (local.set $acc (i32.xor (local.get $acc) (local.get $pc)))
          (br $done))
          (local.set $acc (i32.add (local.get $acc) (call $fuel)))
          (br $done))
          (i32.store8 offset=2048 (local.get $pc) (local.get $acc)))
        (br_if $next (i32.lt_u (local.tee $pc (i32.add (local.get $pc) (i32.const 1))) (local.get $n))))
      (i32.store (i32.const 0) (local.get $acc))
      (local.get $acc))
    (func (export "overrun") (param $n i32) (result i32) (local $i i32)
      (loop $l
        (if (i32.and (local.get $i) (i32.const 1))
          (then (i32.store offset=4096 (local.get $i) (local.get $i)))
          (else (i32.store8 offset=8192 (local.get $i) (local.get $i))))
        (local.set $i (i32.add (local.get $i) (i32.const 4093)))
        (br_if $l (i32.lt_u (local.get $i) (local.get $n))))
      (local.get $i))))";

// The host's `fuel` reads what the store has left.
void define_fuel(Linker& linker) {
    EXPECT_TRUE(linker.func_new("env", "fuel", FuncType{{}, {ValType::I32}},
                                [](Caller& c, auto, std::span<Value> results) -> Result<void> {
                                    results[0] = Value::i32(int32_t(c.fuel().value_or(0)));
                                    return {};
                                }));
}

} // namespace

TEST(FuelCovers, EndEveryBudgetAsTheInterpreterDoes) {
    REQUIRE_COMPILED_TIER();
    struct Case {
        const char* name;
        int32_t n;
        bool ends; // with a value, else in a trap however much fuel
    };
    // `overrun` faults on its ninth turn, at byte 4093 * 8 + 4096 of the one page past the first.
    const Case kCases[] = {{"machine", 40, true}, {"machine", 3, true}, {"overrun", 1 << 20, false}};
    for (const bool epochs : {false, true}) {
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        Config interpreter = metered, compiler = metered;
        interpreter.tier = Tier::Interpreter;
        compiler.tier = Tier::Compiled;
        BudgetRun want(interpreter, kMachineModule, define_fuel), got(compiler, kMachineModule, define_fuel);
        ASSERT_TRUE(want.data() && got.data());
        EXPECT_EQ(jit::compiled_count(*got.data()), got.data()->funcs.size());
        for (const Case& c : kCases) {
            SCOPED_TRACE(fmt::format("{}({}) epochs {}", c.name, c.n, epochs));
            const std::vector<Value> args{Value::i32(c.n)};
            const BudgetOutcome whole = want.call(c.name, args, kAmpleFuel);
            ASSERT_EQ(whole.value.has_value(), c.ends) << describe(whole);
            if (!c.ends) {
                ASSERT_EQ(whole.trap, TrapKind::MemoryOutOfBounds);
            }
            const uint64_t need = kAmpleFuel - whole.fuel_left;
            for (uint64_t budget = 0; budget <= need + 2; ++budget) {
                const BudgetOutcome a = want.call(c.name, args, budget), b = got.call(c.name, args, budget);
                ASSERT_EQ(b, a) << "given " << budget << "\n  compiled:    " << describe(b)
                                << "\n  interpreted: " << describe(a);
            }
            EXPECT_EQ(got.call(c.name, args, kAmpleFuel), whole);
        }
    }
}

// The charges of a dispatch loop's cases, of an if and else and their
// join, of nested tests and of the ways out of the loop go untested, with
// epochs or fuel alone, which meter alike.
TEST(FuelCovers, LeaveTheChargesOfALoopsCasesUntested) {
    REQUIRE_COMPILED_TIER();
    for (const bool epochs : {false, true}) {
        Engine engine(Config{.tier = Tier::Compiled, .consume_fuel = true, .epoch_interruption = epochs});
        auto m = Module::compile(engine, wat(kMachineModule));
        ASSERT_TRUE(m) << m.error().text();
        const ModuleData& data = *m->data();
        const auto& info = data.info;
        for (const auto& e : info.exports) {
            if (e.kind != ExternKind::Func) continue;
            SCOPED_TRACE(fmt::format("{} epochs {}", e.name, epochs));
            const CompiledFunc& f = *jit::code_of(data, e.index - info.imported_funcs);
            const jit::FuelCovers covers = jit::find_fuel_covers(f);
            const auto covered = size_t(std::ranges::count(covers.covered, 1));
            size_t charges = 0;
            for (size_t pos = 1; pos < f.code.size(); pos += whole_width(f.code.data(), pos))
                charges += Op(f.code[pos]) == Op::fuel || charges_next(Op(f.code[pos]));
            ASSERT_FALSE(covers.tests.empty()) << disassemble(f);
            for (uint32_t at : covers.tests)
                EXPECT_LE(covers.reserve[at], jit::kMaxFuelReserve);
            // The loop's head tests for the turn; only the way on from the
            // call, whose callee charges what the head did not see, tests
            // again, right after it and charging nothing, so the charge
            // after it only subtracts.
            EXPECT_EQ(charges - covered, 0u) << disassemble(f);
            const auto after_calls = std::ranges::count_if(covers.falls, [&](uint32_t at) {
                return std::string_view(kOpInfo[f.code[at]].name).starts_with("call");
            });
            EXPECT_EQ(after_calls, e.name == "machine" ? 1 : 0) << disassemble(f);
        }
    }
}

// The copy testing every charge holds the ops an untested charge may
// follow, every way in from the other copy among them, and leaves the rest
// of the function to the other copy, where its ways on go back.
TEST(FuelCovers, TheCarefulCopyHoldsOnlyTheOpsAnUntestedChargeFollows) {
    REQUIRE_COMPILED_TIER();
    Engine engine(Config{.tier = Tier::Compiled, .consume_fuel = true, .epoch_interruption = true});
    auto m = Module::compile(engine, wat(kMachineModule));
    ASSERT_TRUE(m) << m.error().text();
    const ModuleData& data = *m->data();
    for (const auto& e : data.info.exports) {
        if (e.kind != ExternKind::Func) continue;
        SCOPED_TRACE(e.name);
        const CompiledFunc& f = *jit::code_of(data, e.index - data.info.imported_funcs);
        const jit::FuelCovers covers = jit::find_fuel_covers(f);
        ASSERT_EQ(covers.careful.size(), f.code.size());
        size_t ops = 0, careful = 0;
        for (size_t pos = 1; pos < f.code.size(); pos += whole_width(f.code.data(), pos)) {
            ++ops;
            careful += covers.careful[pos];
            if (covers.covered[pos]) {
                EXPECT_TRUE(covers.careful[pos]) << "at " << pos << "\n" << disassemble(f);
            }
        }
        for (uint32_t on : covers.entries) EXPECT_TRUE(covers.careful[on]) << "at " << on;
        for (uint32_t at : covers.back) EXPECT_FALSE(covers.careful[at]) << "at " << at;
        EXPECT_LT(careful, ops) << disassemble(f);
        EXPECT_FALSE(covers.back.empty()) << disassemble(f);
    }
}

namespace {

// Counted loops: `up` steps by 8 to 1024 from where it is told, on ways of
// unequal charges; `down` steps by -4 to 0 storing as it
// goes, past the memory's end when it starts high; `nested` runs `up`'s
// loop inside another; `skips` goes back once halfway, which no count at
// its start foresees. `long` turns often enough to spend several of the
// slices that fuel and epochs give a run, in short loops whose turns are
// known where they start; `long_from`'s start at 0 or 1, counted there.
// `to_slot` steps by 4 until it equals a slot, twice where it starts, so
// that an odd start never gets there; `to_zero` counts down, testing the
// slot itself; `triangle`'s inner loop turns as often as its outer has;
// `moving` steps towards a limit that moves away, more turns than a count
// at its start finds.
const char* const kCountedModule = R"((module
    (memory (export "mem") 1)
    (func (export "up") (param $i i32) (result i32) (local $acc i32)
      (loop $l
        (local.set $acc (i32.add (local.get $acc) (local.get $i)))
        (block $odd
          (br_if $odd (i32.and (local.get $i) (i32.const 8)))
          (local.set $acc (i32.xor (local.get $acc) (i32.mul (i32.add (local.get $i) (local.get $acc))
                                                         (i32.const 3)))))
        (i32.store offset=1024 (i32.and (local.get $i) (i32.const 4092)) (local.get $acc))
        (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 8))) (i32.const 1024))))
      (local.get $acc))
    (func (export "down") (param $i i32) (result i32) (local $acc i32)
      (loop $l
        (i32.store offset=60000 (local.get $i) (local.get $acc))
        (local.set $acc (i32.add (local.get $acc) (i32.const 7)))
        (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const -4))) (i32.const 0))))
      (local.get $acc))
    (func (export "down2") (param $i i32) (result i32) (local $acc i32)
      (loop $l
        (i32.store offset=60000 (i32.and (local.get $i) (i32.const 1020)) (local.get $acc))
        (local.set $acc (i32.add (local.get $acc) (local.get $i)))
        (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const -2))) (i32.const 0))))
      (local.get $acc))
    (func (export "nested") (param $n i32) (result i32) (local $i i32) (local $acc i32)
      (loop $outer
        (local.set $i (local.get $n))
        (loop $l
          (local.set $acc (i32.add (local.get $acc) (i32.shl (local.get $i) (i32.const 1))))
          (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 16))) (i32.const 512))))
        (i32.store (i32.const 0) (local.get $acc))
        (br_if $outer (i32.lt_u (local.tee $n (i32.add (local.get $n) (i32.const 48))) (i32.const 400))))
      (local.get $acc))
    (func (export "skips") (param $i i32) (result i32) (local $acc i32) (local $once i32)
      (loop $l
        (local.set $acc (i32.add (local.get $acc) (local.get $i)))
        (block $on
          (br_if $on (local.get $once))
          (br_if $on (i32.ne (local.get $i) (i32.const 512)))
          (local.set $i (i32.const 256))
          (local.set $once (i32.const 1)))
        (i32.store offset=1024 (i32.and (local.get $i) (i32.const 4092)) (local.get $acc))
        (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 8))) (i32.const 1024))))
      (local.get $acc))
    (func (export "long") (param $n i32) (result i32) (local $i i32) (local $acc i32)
      (loop $outer
        (local.set $i (i32.const 0))
        (loop $l
          (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 5)) (local.get $i)))
          (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 64))))
        (br_if $outer (i32.lt_u (local.tee $n (i32.add (local.get $n) (i32.const 1))) (i32.const 1000))))
      (local.get $acc))
    (func (export "long_from") (param $n i32) (result i32) (local $i i32) (local $acc i32)
      (loop $outer
        (local.set $i (i32.and (local.get $n) (i32.const 1)))
        (loop $l
          (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 5)) (local.get $i)))
          (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 64))))
        (br_if $outer (i32.lt_u (local.tee $n (i32.add (local.get $n) (i32.const 1))) (i32.const 1000))))
      (local.get $acc))
    (func (export "to_slot") (param $i i32) (result i32) (local $m i32) (local $acc i32)
      (local.set $m (i32.shl (local.get $i) (i32.const 1)))
      (loop $l
        (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 3)) (local.get $i)))
        (i32.store offset=1024 (i32.and (local.get $i) (i32.const 4092)) (local.get $acc))
        (local.set $i (i32.add (local.get $i) (i32.const 4)))
        (br_if $l (i32.ne (local.get $m) (local.get $i))))
      (local.get $acc))
    (func (export "to_zero") (param $i i32) (result i32) (local $acc i32)
      (loop $l
        (local.set $acc (i32.xor (i32.add (local.get $acc) (i32.const 11)) (local.get $i)))
        (br_if $l (local.tee $i (i32.add (local.get $i) (i32.const -1)))))
      (local.get $acc))
    (func (export "triangle") (param $n i32) (result i32) (local $i i32) (local $j i32) (local $acc i32)
      (loop $outer
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (local.set $j (i32.const 0))
        (loop $l
          (local.set $acc (i32.add (local.get $acc) (i32.mul (local.get $j) (local.get $i))))
          (local.set $j (i32.add (local.get $j) (i32.const 1)))
          (br_if $l (i32.ne (local.get $j) (local.get $i))))
        (br_if $outer (i32.lt_u (local.get $i) (local.get $n))))
      (local.get $acc))
    (func (export "moving") (param $i i32) (result i32) (local $m i32) (local $acc i32)
      (local.set $m (i32.shl (local.get $i) (i32.const 1)))
      (local.set $i (i32.const 0))
      (loop $l
        (local.set $acc (i32.add (local.get $acc) (local.get $m)))
        (local.set $m (i32.add (local.get $m) (i32.const 1)))
        (local.set $i (i32.add (local.get $i) (i32.const 2)))
        (br_if $l (i32.ne (local.get $i) (local.get $m))))
      (local.get $acc))))";

Config in_tier(Config config, Tier tier) {
    config.tier = tier;
    return config;
}

// Compiled module `m` saved and loaded back.
Result<Module> saved_and_loaded(const Engine& engine, const Result<Module>& m) {
    if (!m) return std::unexpected(m.error());
    auto saved = m->serialize();
    if (!saved) return std::unexpected(saved.error());
    return Module::deserialize_vouched(engine, *saved);
}
// A module compiled for each tier, the compiled one also saved and loaded back.
struct Tiers {
    Tiers(const Config& metered, const char* text)
        : interpreter(in_tier(metered, Tier::Interpreter)), compiler(in_tier(metered, Tier::Compiled)),
          interpreted(Module::compile(interpreter, wat(text))), compiled(Module::compile(compiler, wat(text))),
          loaded(saved_and_loaded(compiler, compiled)) {}
    [[nodiscard]] std::string why() const {
        return !interpreted ? interpreted.error().text() : !loaded ? loaded.error().text() : std::string();
    }
    Engine interpreter, compiler;
    Result<Module> interpreted, compiled, loaded;
};

// Whether a call given `budget` ends alike in both tiers.
testing::AssertionResult alike_at(BudgetRun& want, BudgetRun& got, const char* name, const std::vector<Value>& args,
                                  uint64_t budget) {
    const BudgetOutcome a = want.call(name, args, budget), b = got.call(name, args, budget);
    if (a == b) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "given " << budget << "\n  compiled:    " << describe(b)
                                       << "\n  interpreted: " << describe(a);
}

// Whether a call that ends given ample fuel ends alike in both tiers then and
// at every budget up to what it needs and two past.
testing::AssertionResult alike_at_every_budget(BudgetRun& want, BudgetRun& got, const char* name,
                                               const std::vector<Value>& args) {
    const BudgetOutcome whole = want.call(name, args, kAmpleFuel);
    if (!whole.value.has_value()) return testing::AssertionFailure() << "with ample fuel: " << describe(whole);
    if (testing::AssertionResult r = alike_at(want, got, name, args, kAmpleFuel); !r) return r;
    for (uint64_t budget = 0; budget <= kAmpleFuel - whole.fuel_left + 2; ++budget)
        if (testing::AssertionResult r = alike_at(want, got, name, args, budget); !r) return r;
    return testing::AssertionSuccess();
}

} // namespace

// Each loop is counted: its head tests once for all its turns where it
// starts, and each run still ends where the interpreter's does, at every
// budget: at the limit, never reaching it (a start the step skips past, or
// at the limit already), trapping inside, and in the copy testing every
// charge when the slice is short, back again after the loop.
TEST(FuelCovers, CountedLoopsEndEveryBudgetAsTheInterpreterDoes) {
    REQUIRE_COMPILED_TIER();
    struct Case {
        const char* name;
        int32_t from;
        uint64_t budgets; // every budget up to this, or 0 for all the run needs and a few past
    };
    const Case kCases[] = {
        {"up", 0, 0},       {"up", 1000, 0},   {"up", 1016, 0},     {"up", 3, 3000}, {"up", 1024, 3000},
        {"down", 64, 0},    {"down", 10, 3000}, {"down", 6000, 0},  {"nested", 0, 0}, {"nested", 7, 2000},
        {"skips", 0, 0},    {"to_slot", 8, 0},  {"to_slot", 400, 0}, {"to_slot", 3, 3000}, {"to_slot", 0, 3000},
        {"to_slot", -64, 3000}, {"to_zero", 100, 0}, {"to_zero", 0, 3000}, {"triangle", 40, 0}, {"moving", 20, 0},
        // Stepping by two, an odd start never reaches the limit and one at it turns 2^31 times.
        {"down2", 40, 0},   {"down2", 2, 0},    {"down2", 41, 3000}, {"down2", 0, 3000},
    };
    for (const bool epochs : {false, true}) {
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        BudgetRun want(in_tier(metered, Tier::Interpreter), kCountedModule),
            got(in_tier(metered, Tier::Compiled), kCountedModule);
        ASSERT_TRUE(want.data() && got.data());
        const ModuleData& data = *got.data();
        ASSERT_EQ(jit::compiled_count(data), data.funcs.size());
        for (const auto& e : data.info.exports) {
            if (e.kind != ExternKind::Func) continue;
            const CompiledFunc& f = *jit::code_of(data, e.index - data.info.imported_funcs);
            const jit::FuelCovers covers = jit::find_fuel_covers(f);
            const bool known = e.name == "long";
            EXPECT_EQ(covers.counted.size(), e.name == "skips" || e.name == "moving" || known ? 0u : 1u)
                << e.name << "\n" << disassemble(f);
            EXPECT_EQ(covers.known.size(), known ? 1u : 0u) << e.name << "\n" << disassemble(f);
        }
        for (const Case& c : kCases) {
            SCOPED_TRACE(fmt::format("{}({}) epochs {}", c.name, c.from, epochs));
            const std::vector<Value> args{Value::i32(c.from)};
            uint64_t last = c.budgets;
            if (last == 0) {
                const BudgetOutcome whole = want.call(c.name, args, kAmpleFuel);
                EXPECT_EQ(got.call(c.name, args, kAmpleFuel), whole);
                last = kAmpleFuel - whole.fuel_left + 2;
            }
            for (uint64_t budget = 0; budget <= last; ++budget) ASSERT_TRUE(alike_at(want, got, c.name, args, budget));
        }
    }
}

// Counted loops, and loops whose turns are known, spending several
// slices: where a loop's way in finds the slice short of its turns, it runs
// in the copy testing every charge and the run comes back after it.
// Budgets all through the run, and close around where each slice ends.
TEST(FuelCovers, CountedLoopsAcrossSlicesEndAsTheInterpreterDoes) {
    REQUIRE_COMPILED_TIER();
    const Config metered{.consume_fuel = true, .epoch_interruption = true};
    BudgetRun want(in_tier(metered, Tier::Interpreter), kCountedModule),
        got(in_tier(metered, Tier::Compiled), kCountedModule);
    ASSERT_TRUE(want.data() && got.data());
    // With fuel to spare a slice short of a test's charges refills there,
    // never going on in the copy testing every charge.
    for (const char* name : {"long", "long_from"})
        ASSERT_EQ(got.call(name, {Value::i32(0)}, kAmpleFuel), want.call(name, {Value::i32(0)}, kAmpleFuel));
    EXPECT_EQ(jit::careful_bytes(*got.data()), 0u);
    for (const char* name : {"long", "long_from"}) {
        SCOPED_TRACE(name);
        const std::vector<Value> args{Value::i32(0)};
        const BudgetOutcome whole = want.call(name, args, kAmpleFuel);
        ASSERT_EQ(got.call(name, args, kAmpleFuel), whole);
        const uint64_t need = kAmpleFuel - whole.fuel_left;
        ASSERT_GT(need, 3 * uint64_t(limits::kFuelSlice));
        std::vector<uint64_t> budgets;
        for (uint64_t b = 0; b <= need + 2; b += 997) budgets.push_back(b);
        for (uint64_t slice = 1; slice <= need / uint64_t(limits::kFuelSlice) + 1; ++slice)
            for (uint64_t b = slice * uint64_t(limits::kFuelSlice) - 40; b <= slice * uint64_t(limits::kFuelSlice) + 40;
                 ++b)
                budgets.push_back(b);
        budgets.push_back(need - 1);
        budgets.push_back(need);
        for (const uint64_t budget : budgets) ASSERT_TRUE(alike_at(want, got, name, args, budget));
    }
}

namespace {

// A dispatch loop whose cases go on at one join before the way back, as an
// interpreter's do; one calls a function that spends more fuel than a test
// makes sure of and then goes to the join charging nothing. A test at that `br` guards the join, so
// that the charges after it, the cases' first ones among them, only subtract.
const char* const kJoinModule = R"((module
    (memory (export "mem") 1)
    (data (i32.const 0) "\00\01\04\02\05\01\03\06\07\01\00\04\01\05\06\01")
    (func $burn (param $k i32) (result i32) (local $acc i32)
      (loop $l
        (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 7)) (local.get $k)))
        (br_if $l (local.tee $k (i32.sub (local.get $k) (i32.const 1)))))
      (local.get $acc))
    (func (export "dispatch") (param $n i32) (result i32) (local $pc i32) (local $acc i32)
      (block $done
        (loop $next
          (block $join
            (block $c7 (block $c6 (block $c5 (block $c4 (block $c3 (block $c2 (block $c1 (block $c0 
              (br_table $c0 $c1 $c2 $c3 $c4 $c5 $c6 $c7 (i32.load8_u (i32.and (local.get $pc) (i32.const 15)))))
              (local.set $acc (i32.add (local.get $acc) (i32.const 7)))
              (br $join))
              (local.set $acc (i32.xor (local.get $acc)
                (call $burn (i32.add (i32.and (local.get $acc) (i32.const 127)) (i32.const 200)))))
              (br $join))
              (br_if $done (i32.ge_u (local.get $pc) (local.get $n)))
              (br $join))
              (i32.store offset=128 (i32.and (local.get $pc) (i32.const 60)) (local.get $acc))
              (if (i32.and (local.get $acc) (i32.const 1))
                (then (i32.store offset=192 (i32.and (local.get $pc) (i32.const 60)) (local.get $pc))))
              (br $join))
              (local.set $acc (i32.mul (local.get $acc) (i32.const 3)))
              (br $join))
              (i32.store offset=64 (i32.and (local.get $acc) (i32.const 60)) (local.get $pc))
              (br $join))
              (local.set $acc (i32.sub (local.get $acc) (local.get $pc)))
              (br $join))
              (local.set $acc (i32.rotl (local.get $acc) (i32.const 5)))
              (br $join))
          (local.set $pc (i32.add (local.get $pc) (i32.const 1)))
          (local.set $acc (i32.add (local.get $acc) (i32.load8_u offset=32 (i32.and (local.get $pc) (i32.const 15)))))
          (br $next)))
      (local.get $acc))))";

} // namespace

TEST(FuelCovers, ATestOnTheWayIntoAJoinEndsEveryBudgetAsTheInterpreterDoes) {
    REQUIRE_COMPILED_TIER();
    for (const bool epochs : {false, true}) {
        SCOPED_TRACE(fmt::format("epochs {}", epochs));
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        BudgetRun want(in_tier(metered, Tier::Interpreter), kJoinModule),
            got(in_tier(metered, Tier::Compiled), kJoinModule);
        ASSERT_TRUE(want.data() && got.data());
        const ModuleData& data = *got.data();
        ASSERT_EQ(jit::compiled_count(data), data.funcs.size());
        const CompiledFunc& f = *jit::code_of(data, 1);
        const jit::FuelCovers covers = jit::find_fuel_covers(f);
        // The way on from the call tests, so the `br` after it need not.
        EXPECT_EQ(std::ranges::count_if(covers.falls, [&](uint32_t at) { return Op(f.code[at]) == Op::call_local_fuel; }),
                  1)
            << disassemble(f);
        EXPECT_EQ(std::ranges::count_if(covers.tests, [&](uint32_t at) { return Op(f.code[at]) == Op::br; }), 0)
            << disassemble(f);
        ASSERT_TRUE(alike_at_every_budget(want, got, "dispatch", {Value::i32(24)}));
    }
}

namespace {

// A dispatch loop as an interpreter's: the function's start runs
// straight into the loop, whose head only that start falls into (the
// cases go back past it, each through a copy of its charge); a case
// whose fast way and a way through a call join before more work; and
// after the cases, now and then a call before the way back, as a hook
// would be called. The way on from the case's call tests, so that what
// follows it and its branch to the way back are guarded, and the loop's
// head is made sure of by the function's first charge.
const char* const kHookedModule = R"((module
    (memory (export "mem") 1)
    (data (i32.const 0) "\00\01\00\03\02\01\00\00\03\01\00\01\03\00\01\02")
    (func $burn (param $k i32) (result i32) (local $acc i32)
      (loop $l
        (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 5)) (local.get $k)))
        (br_if $l (local.tee $k (i32.sub (local.get $k) (i32.const 1)))))
      (local.get $acc))
    (func (export "run") (param $n i32) (result i32) (local $pc i32) (local $acc i32) (local $t i32)
      (local.set $acc (i32.add (local.get $n) (i32.const 1)))
      (block $done
        (loop $next
          (block $join
            (block $c3 (block $c2 (block $c1 (block $c0
              (br_table $c0 $c1 $c2 $c3 (i32.load8_u (i32.and (local.get $pc) (i32.const 15)))))
              (if (i32.and (local.get $acc) (i32.const 3))
                (then (local.set $t (i32.add (local.get $acc) (i32.const 1))))
                (else (local.set $t (call $burn (i32.add (i32.and (local.get $acc) (i32.const 63)) (i32.const 1))))))
              (local.set $acc (i32.xor (i32.rotl (local.get $acc) (i32.const 3)) (local.get $t)))
              (i32.store offset=128 (i32.and (local.get $acc) (i32.const 60)) (local.get $pc))
              (if (i32.and (local.get $acc) (i32.const 16))
                (then (i32.store offset=256 (i32.and (local.get $pc) (i32.const 60)) (local.get $acc))))
              (br $join))
              (local.set $acc (i32.mul (local.get $acc) (i32.const 3)))
              (br $join))
              (br_if $done (i32.ge_u (local.get $pc) (local.get $n)))
              (br $join))
            (i32.store offset=64 (i32.and (local.get $pc) (i32.const 60)) (local.get $acc)))
          (local.set $pc (i32.add (local.get $pc) (i32.const 1)))
          (if (i32.eqz (i32.and (local.get $pc) (i32.const 7)))
            (then (i32.store offset=192 (i32.and (local.get $acc) (i32.const 60)) (local.get $pc))
                  (local.set $acc (i32.add (local.get $acc) (call $burn (i32.const 3))))))
          (br $next)))
      (local.get $acc))
    (func (export "fill") (param $n i32) (result i32) (local $i i32)
      (block $out
        (loop $l
          (br_if $out (i32.ge_u (local.get $i) (local.get $n)))
          (i32.store offset=512 (i32.and (local.get $i) (i32.const 252)) (local.get $i))
          (if (i32.eqz (i32.and (local.get $i) (i32.const 4)))
            (then (i32.store offset=768 (i32.and (local.get $i) (i32.const 252)) (local.get $n))))
          (local.set $i (i32.add (local.get $i) (i32.const 3)))
          (br $l)))
      (local.get $i))))";

} // namespace

TEST(FuelCovers, TestsOnTheWaysOutOfCallsEndEveryBudgetAsTheInterpreterDoes) {
    REQUIRE_COMPILED_TIER();
    for (const bool epochs : {false, true}) {
        SCOPED_TRACE(fmt::format("epochs {}", epochs));
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        BudgetRun want(in_tier(metered, Tier::Interpreter), kHookedModule),
            got(in_tier(metered, Tier::Compiled), kHookedModule);
        ASSERT_TRUE(want.data() && got.data());
        const ModuleData& data = *got.data();
        ASSERT_EQ(jit::compiled_count(data), data.funcs.size());
        const auto epochs_covered = [](const CompiledFunc& f, const jit::FuelCovers& covers) {
            size_t n = 0;
            for (size_t pos = 1; pos < f.code.size(); pos += whole_width(f.code.data(), pos))
                n += Op(f.code[pos]) == Op::fuel_epoch && covers.covered[pos];
            return n;
        };
        const CompiledFunc& f = *jit::code_of(data, 1);
        const jit::FuelCovers covers = jit::find_fuel_covers(f);
        // The way on from the case's call tests; the hook's goes straight
        // to the way back, which tests, and the loop's head is made sure of
        // by the function's first charge, as is `fill`'s.
        EXPECT_EQ(covers.falls.size(), 1u) << disassemble(f);
        EXPECT_EQ(epochs_covered(f, covers), 1u) << disassemble(f);
        const CompiledFunc& fill = *jit::code_of(data, 2);
        EXPECT_EQ(epochs_covered(fill, jit::find_fuel_covers(fill)), 1u) << disassemble(fill);
        struct Case {
            const char* name;
            int32_t n;
        };
        for (const Case& c : {Case{"run", 40}, Case{"run", 3}, Case{"fill", 200}}) {
            SCOPED_TRACE(fmt::format("{}({})", c.name, c.n));
            ASSERT_TRUE(alike_at_every_budget(want, got, c.name, {Value::i32(c.n)}));
        }
    }
}

namespace {

// `class` and `pick` have no loop: `class` a chain of tests, `pick` a
// table whose cases store, call `class` or store past the memory. `scan`
// calls both for each byte.
const char* const kLoopFreeModule = R"((module
    (memory (export "mem") 1)
    (data (i32.const 256) "a1 Z9.q  7x")
    (func $class (export "class") (param $c i32) (result i32)
      (if (result i32) (i32.lt_u (i32.sub (local.get $c) (i32.const 48)) (i32.const 10))
        (then (i32.const 1))
        (else (if (result i32) (i32.lt_u (i32.sub (i32.or (local.get $c) (i32.const 32)) (i32.const 97)) (i32.const 26))
          (then (i32.const 2))
          (else (select (i32.const 0) (i32.const 3) (i32.eq (local.get $c) (i32.const 32))))))))
    (func $pick (export "pick") (param $k i32) (param $v i32) (result i32)
      (block $d (block $c (block $b (block $a
        (br_table $a $b $c $d (local.get $k)))
        (i32.store8 offset=512 (local.get $v) (local.get $k))
        (return (i32.add (local.get $v) (i32.const 1))))
        (return (i32.mul (local.get $v) (call $class (local.get $v)))))
        (i32.store offset=1024 (i32.and (local.get $v) (i32.const 255)) (local.get $v))
        (return (i32.xor (local.get $v) (i32.const 85))))
      (i32.store (local.get $v) (local.get $k))
      (local.get $k))
    (func (export "scan") (param $n i32) (result i32) (local $i i32) (local $s i32)
      (loop $l
        (local.set $s (i32.add (local.get $s)
          (call $pick (i32.rem_u (local.get $i) (i32.const 3)) (i32.load8_u offset=256 (local.get $i)))))
        (local.set $s (i32.add (local.get $s) (call $class (i32.load8_u offset=256 (local.get $i)))))
        (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n))))
      (local.get $s))))";

} // namespace

// A function without loops tests once at its start for every charge on to
// its returns; runs stop where the interpreter's do at every budget,
// trapping on memory among them.
TEST(FuelCovers, FunctionsWithoutLoopsTestOnceForTheirWayToAReturn) {
    REQUIRE_COMPILED_TIER();
    for (const bool epochs : {false, true}) {
        SCOPED_TRACE(fmt::format("epochs {}", epochs));
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        BudgetRun want(in_tier(metered, Tier::Interpreter), kLoopFreeModule),
            got(in_tier(metered, Tier::Compiled), kLoopFreeModule);
        ASSERT_TRUE(want.data() && got.data());
        const ModuleData& data = *got.data();
        ASSERT_EQ(jit::compiled_count(data), data.funcs.size());
        // The start's charge tests; every charge after it only subtracts.
        for (const uint32_t func : {0u, 1u}) {
            const CompiledFunc& f = *jit::code_of(data, func);
            const jit::FuelCovers covers = jit::find_fuel_covers(f);
            size_t charges = 0;
            for (size_t pos = 1; pos < f.code.size(); pos += whole_width(f.code.data(), pos))
                charges += Op(f.code[pos]) == Op::fuel || charges_next(Op(f.code[pos]));
            EXPECT_EQ(covers.tests, std::vector<uint32_t>{1}) << disassemble(f);
            EXPECT_EQ(size_t(std::ranges::count(covers.covered, 1)), charges) << disassemble(f);
        }
        struct Case {
            const char* name;
            std::vector<Value> args;
        };
        const Case kCases[] = {
            {"scan", {Value::i32(11)}},   {"scan", {Value::i32(2)}},    {"class", {Value::i32('Q')}},
            {"pick", {Value::i32(1), Value::i32('7')}}, {"pick", {Value::i32(0), Value::i32(9)}},
        };
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.name);
            EXPECT_TRUE(alike_at_every_budget(want, got, c.name, c.args));
        }
        // The last case's store past the memory: every budget up to the trap.
        const std::vector<Value> past{Value::i32(3), Value::i32(70'000)};
        const BudgetOutcome trapped = want.call("pick", past, kAmpleFuel);
        ASSERT_EQ(trapped.trap, TrapKind::MemoryOutOfBounds) << describe(trapped);
        for (uint64_t budget = 0; budget <= kAmpleFuel - trapped.fuel_left + 2; ++budget)
            ASSERT_TRUE(alike_at(want, got, "pick", past, budget));
    }
}

namespace {

// `name` on instances of `module` of their own, one for each budget from
// `from` to `to`.
std::vector<BudgetOutcome> budgets_of(const Engine& engine, const Module& module, const char* name,
                                      const std::vector<Value>& args, uint64_t from, uint64_t to) {
    std::vector<BudgetOutcome> out;
    for (uint64_t budget = from; budget <= to; ++budget) {
        Store store(engine);
        auto inst = instantiate(store, module, {});
        if (!inst || !store.set_fuel(budget)) return out;
        out.push_back(outcome_of(inst->get_func(name)->call(store, args), store, *inst));
    }
    return out;
}

testing::AssertionResult same_budgets(const std::vector<BudgetOutcome>& got, const std::vector<BudgetOutcome>& want,
                                      uint64_t from) {
    if (got.size() != want.size())
        return testing::AssertionFailure() << got.size() << " runs where " << want.size() << " were wanted";
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return testing::AssertionFailure() << "given " << from + i << "\n  compiled:    " << describe(got[i])
                                               << "\n  interpreted: " << describe(want[i]);
    return testing::AssertionSuccess();
}

// A call of `name` that faults past the memory given ample fuel ends as the
// interpreter's does at every budget up to what it needs and two past, in
// compiled code and in code loaded back (from `loaded_below` short of that
// need, or from none), and alike given ample fuel.
void faults_alike_at_every_budget(Tiers& tiers, const char* name, const std::vector<Value>& args,
                                  std::optional<uint64_t> loaded_below = std::nullopt) {
    auto& [interpreter, compiler, interpreted, compiled, loaded] = tiers;
    const std::vector<BudgetOutcome> whole = budgets_of(interpreter, *interpreted, name, args, kAmpleFuel, kAmpleFuel);
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_EQ(whole[0].trap, TrapKind::MemoryOutOfBounds) << describe(whole[0]);
    const uint64_t need = kAmpleFuel - whole[0].fuel_left;
    const std::vector<BudgetOutcome> expected = budgets_of(interpreter, *interpreted, name, args, 0, need + 2);
    EXPECT_TRUE(same_budgets(budgets_of(compiler, *compiled, name, args, 0, need + 2), expected, 0));
    const uint64_t from = loaded_below ? need - *loaded_below : 0;
    EXPECT_TRUE(same_budgets(budgets_of(compiler, *loaded, name, args, from, need + 2),
                             std::vector(expected.begin() + ptrdiff_t(from), expected.end()), from));
    EXPECT_TRUE(same_budgets(budgets_of(compiler, *compiled, name, args, kAmpleFuel, kAmpleFuel), whole, kAmpleFuel));
}

} // namespace

// The copy testing every charge is made only when a run's fuel first runs
// short where charges go untested, none ahead of time; runs stop where the
// interpreter's do with the same fuel left, at every budget, though two
// threads on instances of their own need that copy at once, and in code
// loaded from saved bytes, which makes its own.
TEST(FuelCovers, TheCarefulCopyIsMadeWhenARunFirstNeedsIt) {
    REQUIRE_COMPILED_TIER();
    struct Case {
        const char* module;
        const char* name;
        int32_t from;
    };
    // Tests on the ways into a join, a counted loop, and one going back where no count at its start foresees.
    const Case kCases[] = {{kJoinModule, "dispatch", 24}, {kCountedModule, "up", 0}, {kCountedModule, "skips", 0}};
    for (const bool epochs : {false, true}) {
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        const Engine interpreter(in_tier(metered, Tier::Interpreter)), compiler(in_tier(metered, Tier::Compiled));
        for (const Case& c : kCases) {
            auto interpreted = Module::compile(interpreter, wat(c.module));
            ASSERT_TRUE(interpreted) << interpreted.error().text();
            SCOPED_TRACE(fmt::format("{}({}) epochs {}", c.name, c.from, epochs));
            const std::vector<Value> args{Value::i32(c.from)};
            const std::vector<BudgetOutcome> whole =
                budgets_of(interpreter, *interpreted, c.name, args, kAmpleFuel, kAmpleFuel);
            ASSERT_EQ(whole.size(), 1u);
            const uint64_t need = kAmpleFuel - whole[0].fuel_left;
            const std::vector<BudgetOutcome> want = budgets_of(interpreter, *interpreted, c.name, args, 0, need + 2);
            for (int round = 0; round < 2; ++round) {
                auto compiled = Module::compile(compiler, wat(c.module));
                ASSERT_TRUE(compiled) << compiled.error().text();
                const ModuleData& data = *compiled->data();
                ASSERT_EQ(jit::compiled_count(data), data.funcs.size());
                EXPECT_EQ(jit::careful_bytes(data), 0u);
                std::atomic<int> ready{0};
                std::vector<BudgetOutcome> got[2];
                std::vector<std::thread> threads;
                for (auto& g : got)
                    threads.emplace_back([&] {
                        ready.fetch_add(1);
                        while (ready.load() < 2) std::this_thread::yield();
                        g = budgets_of(compiler, *compiled, c.name, args, 0, need + 2);
                    });
                for (std::thread& t : threads) t.join();
                for (const auto& g : got) EXPECT_TRUE(same_budgets(g, want, 0));
                const size_t made = jit::careful_bytes(data);
                EXPECT_GT(made, 0u);
                // The copies runs made stay out of saved code, which saves as
                // the compile left it; code loaded from it makes its own.
                auto saved = compiled->serialize();
                ASSERT_TRUE(saved);
                EXPECT_EQ(*saved, *Module::compile(compiler, wat(c.module))->serialize());
                auto loaded = Module::deserialize_vouched(compiler, *saved);
                ASSERT_TRUE(loaded) << loaded.error().text();
                EXPECT_EQ(jit::careful_bytes(*loaded->data()), 0u);
                EXPECT_TRUE(same_budgets(budgets_of(compiler, *loaded, c.name, args, 0, need + 2), want, 0));
                EXPECT_GT(jit::careful_bytes(*loaded->data()), 0u);
                EXPECT_EQ(jit::careful_bytes(data), made);
            }
        }
    }
}

namespace {

// Loops whose turns are known where they start, a stripe's lanes as xxh3
// folds them: `lanes` from 0 up to 8, `down` from 8 to 0, `wide` by 8 up
// to 64, `called` from the 0 a called function's local starts at. A stripe at `at` past the memory's end faults in the lane that
// crosses it, and one of `down`'s just below 0 (as the address wraps) in
// its lanes from the one that goes under. `many` turns more than a test
// makes sure of, `divides` may trap on its own, `returns` may return from
// a lane (the one holding 7) and charges again where its ways join, and
// `either` starts where one of two ways says.
const char* const kKnownModule = R"((module
    (memory (export "mem") 1)
    (data (i32.const 300) "\07")
    (func (export "lanes") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $p i32)
      (loop $stripe
        (local.set $j (i32.const 0))
        (loop $lane
          (local.set $p (i32.add (local.get $at) (i32.shl (local.get $j) (i32.const 3))))
          (i64.store (local.get $p) (i64.add (i64.load (local.get $p)) (i64.extend_i32_u (local.get $j))))
          (br_if $lane (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 8))))
        (local.set $at (i32.add (local.get $at) (i32.const 64)))
        (br_if $stripe (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $at))
    (func (export "down") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $p i32)
      (loop $stripe
        (local.set $j (i32.const 8))
        (loop $lane
          (local.set $p (i32.add (local.get $at) (i32.shl (i32.add (local.get $j) (i32.const -1)) (i32.const 3))))
          (i64.store (local.get $p) (i64.xor (i64.load (local.get $p)) (i64.const 0x5bd1e995)))
          (br_if $lane (local.tee $j (i32.add (local.get $j) (i32.const -1)))))
        (local.set $at (i32.add (local.get $at) (i32.const 64)))
        (br_if $stripe (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $at))
    (func (export "wide") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $acc i32)
      (loop $stripe
        (local.set $j (i32.const 0))
        (loop $lane
          (local.set $acc (i32.add (local.get $acc) (i32.load (i32.add (local.get $at) (local.get $j)))))
          (i32.store (i32.add (local.get $at) (local.get $j)) (local.get $acc))
          (br_if $lane (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 8))) (i32.const 64))))
        (local.set $at (i32.add (local.get $at) (i32.const 64)))
        (br_if $stripe (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $acc))
    (func $stripe (export "stripe") (param $at i32) (result i32) (local $j i32) (local $p i32)
      (loop $lane
        (local.set $p (i32.add (local.get $at) (i32.shl (local.get $j) (i32.const 3))))
        (i64.store (local.get $p) (i64.add (i64.load (local.get $p)) (i64.extend_i32_u (local.get $j))))
        (br_if $lane (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 8))))
      (local.get $p))
    (func (export "called") (param $at i32) (param $n i32) (result i32)
      (loop $stripes
        (drop (call $stripe (local.get $at)))
        (local.set $at (i32.add (local.get $at) (i32.const 64)))
        (br_if $stripes (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $at))
    (func (export "many") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $acc i32)
      (loop $stripe
        (local.set $j (i32.const 0))
        (loop $lane
          (local.set $acc (i32.xor (i32.mul (local.get $acc) (i32.const 33)) (i32.load8_u (i32.add (local.get $at) (local.get $j)))))
          (br_if $lane (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 200))))
        (local.set $at (i32.add (local.get $at) (i32.const 200)))
        (br_if $stripe (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $acc))
    (func (export "divides") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $acc i32)
      (loop $stripe
        (local.set $j (i32.const 0))
        (loop $lane
          (local.set $acc (i32.add (local.get $acc)
            (i32.div_u (i32.load (i32.add (local.get $at) (i32.shl (local.get $j) (i32.const 2)))) (local.get $n))))
          (br_if $lane (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 8))))
        (local.set $at (i32.add (local.get $at) (i32.const 32)))
        (br_if $stripe (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $acc))
    (func (export "returns") (param $at i32) (param $n i32) (result i32) (local $j i32)
      (loop $stripe
        (local.set $j (i32.const 0))
        (loop $lane
          (if (i32.eq (i32.load8_u (i32.add (local.get $at) (local.get $j))) (i32.const 7))
            (then (return (local.get $j))))
          (br_if $lane (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 8))))
        (local.set $at (i32.add (local.get $at) (i32.const 8)))
        (br_if $stripe (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $at))
    (func (export "either") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $acc i32)
      (loop $stripe
        (if (i32.and (local.get $n) (i32.const 1))
          (then (local.set $j (i32.const 0)))
          (else (local.set $j (i32.and (local.get $n) (i32.const 2)))))
        (local.set $acc (i32.xor (local.get $acc) (local.get $n)))
        (loop $lane
          (local.set $acc (i32.add (local.get $acc) (i32.load (i32.add (local.get $at) (i32.shl (local.get $j) (i32.const 2))))))
          (br_if $lane (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 8))))
        (local.set $at (i32.add (local.get $at) (i32.const 32)))
        (br_if $stripe (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $acc))))";

} // namespace

// A loop whose turns are known where it starts needs no count there: the
// test before it makes sure of all its turns, and one whose turns trap
// only by a fault charges them all as it starts; a fault in a turn gives
// back those after it. Each run ends where the interpreter's does, at
// every budget, with the memory and the fuel it leaves.
TEST(FuelCovers, LoopsWhoseTurnsAreKnownEndEveryBudgetAsTheInterpreterDoes) {
    REQUIRE_COMPILED_TIER();
    struct Shape {
        const char* name;
        size_t known, counted;
        bool prepaid;
    };
    const Shape kShapes[] = {{"lanes", 1, 0, true},    {"down", 1, 0, true},     {"wide", 1, 0, true},
                             {"stripe", 1, 0, true},
                             {"many", 0, 1, false},    {"divides", 1, 0, false}, {"returns", 1, 0, false},
                             {"either", 0, 1, false}};
    struct Case {
        const char* name;
        int32_t at, n;
        bool traps;
    };
    // Faults in the fourth lane of the third stripe, in its first and in its last; in `down`'s seventh turn.
    const Case kCases[] = {
        {"lanes", 0, 40, false},         {"lanes", 65536 - 152, 10, true}, {"lanes", 65536 - 128, 10, true},
        {"lanes", 65536 - 184, 10, true}, {"down", 64, 30, false},         {"down", -16, 3, true},
        {"down", 65536 - 168, 10, true}, {"wide", 0, 40, false},          {"wide", 65536 - 156, 10, true},
        {"called", 0, 40, false},        {"called", 65536 - 152, 10, true},
        {"many", 0, 6, false},           {"divides", 0, 12, false},        {"divides", 65536 - 84, 12, true},
        {"returns", 280, 10, false},     {"returns", 0, 10, false},        {"either", 0, 12, false},
    };
    for (const bool epochs : {false, true}) {
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        BudgetRun want(in_tier(metered, Tier::Interpreter), kKnownModule),
            got(in_tier(metered, Tier::Compiled), kKnownModule);
        ASSERT_TRUE(want.data() && got.data());
        const ModuleData& data = *got.data();
        ASSERT_EQ(jit::compiled_count(data), data.funcs.size());
        for (const Shape& s : kShapes) {
            const auto e = std::ranges::find(data.info.exports, std::string_view(s.name), &Export::name);
            ASSERT_NE(e, data.info.exports.end());
            const CompiledFunc& f = *jit::code_of(data, e->index - data.info.imported_funcs);
            const jit::FuelCovers covers = jit::find_fuel_covers(f);
            EXPECT_EQ(covers.known.size(), s.known) << s.name << "\n" << disassemble(f);
            EXPECT_EQ(covers.counted.size(), s.counted) << s.name << "\n" << disassemble(f);
            if (!covers.known.empty()) {
                EXPECT_EQ(covers.known[0].prepaid, s.prepaid) << s.name << "\n" << disassemble(f);
            }
        }
        for (const Case& c : kCases) {
            SCOPED_TRACE(fmt::format("{}({}, {}) epochs {}", c.name, c.at, c.n, epochs));
            const std::vector<Value> args{Value::i32(c.at), Value::i32(c.n)};
            const BudgetOutcome whole = want.call(c.name, args, kAmpleFuel);
            ASSERT_EQ(got.call(c.name, args, kAmpleFuel), whole);
            ASSERT_EQ(whole.trap.has_value(), c.traps) << describe(whole);
            for (uint64_t budget = 0; budget <= kAmpleFuel - whole.fuel_left + 2; ++budget)
                ASSERT_TRUE(alike_at(want, got, c.name, args, budget));
        }
    }
}

// Saved code keeps what a fault in such a loop gives back.
TEST(FuelCovers, SavedCodeGivesBackWhatAFaultInALoopChargedAheadDidNotRun) {
    REQUIRE_COMPILED_TIER();
    const Config metered{.consume_fuel = true, .epoch_interruption = true};
    Tiers tiers(metered, kKnownModule);
    ASSERT_TRUE(tiers.interpreted && tiers.loaded) << tiers.why();
    auto& [interpreter, compiler, interpreted, compiled, loaded] = tiers;
    for (const int32_t at : {65536 - 152, 65536 - 184}) {
        SCOPED_TRACE(at);
        const std::vector<Value> args{Value::i32(at), Value::i32(10)};
        const std::vector<BudgetOutcome> whole = budgets_of(interpreter, *interpreted, "lanes", args, kAmpleFuel, kAmpleFuel);
        ASSERT_EQ(whole.size(), 1u);
        ASSERT_TRUE(whole[0].trap.has_value());
        const uint64_t need = kAmpleFuel - whole[0].fuel_left;
        EXPECT_TRUE(same_budgets(budgets_of(compiler, *loaded, "lanes", args, need - 40, need + 2),
                                 budgets_of(interpreter, *interpreted, "lanes", args, need - 40, need + 2), need - 40));
        EXPECT_TRUE(same_budgets(budgets_of(compiler, *loaded, "lanes", args, kAmpleFuel, kAmpleFuel), whole, kAmpleFuel));
    }
}

namespace {

// A loop whose last charge is the way on from a test after an if, then
// `loads` loads through an address a 32-bit op made before it, a store and
// a `br` back to the head: the copy testing every charge goes back to the
// other after that charge. With `wide`, the address comes on one way of
// the if from a sign-extending load, a negative one past the memory.
std::string reentry_func(const char* name, int loads, bool wide) {
    const std::string address = "(local.set $a (i32.and (i32.mul (local.get $n) (i32.const 40)) (i32.const 4095)))";
    std::string body = wide ? "(if (i32.eq (local.get $n) (local.get $p))"
                              " (then (local.set $a (i32.load8_s (i32.const 0)))) (else " + address + "))"
                            : address;
    body += "(local.set $n (i32.sub (local.get $n) (i32.const 1)))"
            "(if (i32.and (local.get $n) (i32.const 1)) (then (local.set $s (i32.rotl (local.get $s) (i32.const 3)))))"
            "(br_if $done (i32.lt_s (local.get $n) (i32.const 0)))";
    for (int i = 1; i <= loads; ++i)
        body += fmt::format("(local.set $s (i32.{} (local.get $s) (i32.load8_u offset={} (local.get $a))))",
                            i % 2 ? "add" : "xor", i * 100);
    return fmt::format("(func (export \"{}\") (param $n i32) (param $p i32) (result i32) (local $s i32) (local $a i32)"
                       " (block $done (loop $l {} (i32.store offset=8192 (local.get $a) (local.get $s)) (br $l)))"
                       " (local.get $s))",
                       name, body);
}

// `loads8` and `loads16` differ only in how many loads follow.
std::string reentry_module() {
    return "(module (memory (export \"mem\") 1) (data (i32.const 0) \"\\80\")" + reentry_func("loads8", 8, false) +
           reentry_func("loads16", 16, false) + reentry_func("else_wide", 3, true) + ")";
}

// Bytes of machine code of each defined function of `data`, up to the next
// one's start, less what depends on where the code before ends: the no-ops
// placing its loop heads, and the `int3`s placing the next one's start. The
// last, which has no next, is left out.
std::vector<size_t> function_bytes(const ModuleData& data) {
    std::vector<std::pair<uintptr_t, size_t>> starts;
    for (size_t i = 0; i < data.funcs.size(); ++i)
        if (const CompiledFunc* f = jit::code_of(data, uint32_t(i)); f && f->native)
            starts.emplace_back(reinterpret_cast<uintptr_t>(f->native), i);
    std::ranges::sort(starts);
    std::vector<size_t> bytes(data.funcs.size(), 0);
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        const auto* code = reinterpret_cast<const uint8_t*>(starts[k].first);
        size_t n = starts[k + 1].first - starts[k].first;
        while (n > 0 && code[n - 1] == 0xCC) --n;
        const size_t i = starts[k].second;
        bytes[i] = n - jit::loop_padding_bytes(data, uint32_t(i));
    }
    return bytes;
}

} // namespace

// Where the copy testing every charge goes back to the other, the registers
// whose slots hold an i32 come back clear above 32 bits, so the other copy
// still uses them as addresses as they are: a load there costs the bytes it
// costs plain. A run still ends as the interpreter's does at every budget,
// the address clear or sign-extended on the way in.
TEST(FuelCovers, AddressesStayClearWhereTheCarefulCopyComesBack) {
    REQUIRE_COMPILED_TIER();
    const std::string text = reentry_module();
    const auto per_load = [&](const Config& config) {
        Engine engine(config);
        auto m = Module::compile(engine, wat(text));
        EXPECT_TRUE(m) << m.error().text();
        if (!m) return 0.0;
        EXPECT_EQ(jit::compiled_count(*m->data()), m->data()->funcs.size());
        const std::vector<size_t> bytes = function_bytes(*m->data());
        return (double(bytes[1]) - double(bytes[0])) / 8;
    };
    const double plain = per_load(Config{.tier = Tier::Compiled});
    ASSERT_GT(plain, 0);
    for (const bool epochs : {false, true}) {
        SCOPED_TRACE(fmt::format("epochs {}", epochs));
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        // A register may want a prefix byte metered that it did not plain, not a move more.
        EXPECT_LE(per_load(in_tier(metered, Tier::Compiled)), plain + 1);
        BudgetRun want(in_tier(metered, Tier::Interpreter), text.c_str()),
            got(in_tier(metered, Tier::Compiled), text.c_str());
        ASSERT_TRUE(want.data() && got.data());
        struct Case {
            const char* name;
            int32_t wide_at; // where `else_wide` takes the sign-extended address
            bool traps;
        };
        for (const Case& c : {Case{"loads8", 0, false}, Case{"loads16", 0, false}, Case{"else_wide", 100, false},
                              Case{"else_wide", 3, true}}) {
            SCOPED_TRACE(fmt::format("{}(12, {})", c.name, c.wide_at));
            const std::vector<Value> args{Value::i32(12), Value::i32(c.wide_at)};
            const BudgetOutcome whole = want.call(c.name, args, kAmpleFuel);
            EXPECT_EQ(whole.trap.has_value(), c.traps) << describe(whole);
            for (uint64_t budget = 0; budget <= kAmpleFuel - whole.fuel_left + 2; ++budget)
                ASSERT_TRUE(alike_at(want, got, c.name, args, budget));
            EXPECT_TRUE(alike_at(want, got, c.name, args, kAmpleFuel));
        }
    }
}

namespace {

// A counted loop of `loads` loads through the slot it steps, turning more
// than a slice of fuel holds, so that metered runs turn it in the copy
// testing every charge.
std::string counted_loads_func(const char* name, int loads) {
    std::string body;
    for (int i = 0; i < loads; ++i)
        body += fmt::format("(local.set $s (i32.{} (local.get $s) (i32.load8_u offset={} (local.get $p))))",
                            i % 2 ? "xor" : "add", i * 8);
    return fmt::format("(func (export \"{}\") (param $p i32) (result i32) (local $s i32)"
                       " (loop $l {} (br_if $l (i32.lt_u (local.tee $p (i32.add (local.get $p) (i32.const 1)))"
                       " (i32.const 60000)))) (local.get $s))",
                       name, body);
}

} // namespace

// The copy testing every charge counts on what the other copy's head does:
// the stepped address is cleared above 32 bits on the way into the loop, so
// that each load there costs the bytes it costs plain.
TEST(FuelCovers, CountedLoopsKeepTheirAddressesClearInTheCarefulCopy) {
    REQUIRE_COMPILED_TIER();
    // The last function has no next to measure its bytes to.
    const std::string text = "(module (memory (export \"mem\") 1) (data (i32.const 0) \"\\05\\80\\07\")" +
                             counted_loads_func("loads8", 8) + counted_loads_func("loads16", 16) +
                             counted_loads_func("last", 1) + ")";
    Engine plain_engine(Config{.tier = Tier::Compiled});
    auto plain = Module::compile(plain_engine, wat(text));
    ASSERT_TRUE(plain) << plain.error().text();
    const std::vector<size_t> bytes = function_bytes(*plain->data());
    const double plain_per_load = (double(bytes[1]) - double(bytes[0])) / 8;
    ASSERT_GT(plain_per_load, 0);
    for (const bool epochs : {false, true}) {
        SCOPED_TRACE(fmt::format("epochs {}", epochs));
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        BudgetRun want(in_tier(metered, Tier::Interpreter), text.c_str()),
            got(in_tier(metered, Tier::Compiled), text.c_str());
        ASSERT_TRUE(want.data() && got.data());
        ASSERT_EQ(jit::compiled_count(*got.data()), got.data()->funcs.size());
        // Each run ends some turns into the careful copy, the first made.
        std::vector<size_t> careful;
        for (const char* name : {"loads8", "loads16"}) {
            for (const uint64_t budget : {200'000, 1'000'000})
                ASSERT_TRUE(alike_at(want, got, name, {Value::i32(0)}, budget));
            careful.push_back(jit::careful_bytes(*got.data()));
        }
        ASSERT_GT(careful[0], 0u);
        EXPECT_LE((double(careful[1]) - 2 * double(careful[0])) / 8, plain_per_load + 1);
    }
}

namespace {

// Counted loops whose start is known only as they begin, each row's lanes
// from a lane the row's number picks to the row's end. `rows` charges a
// row's turns as its loop starts; the others may not: the limit in a slot,
// a division that may trap, a branch that charges in the turn.
const char* const kPrepaidModule = R"((module
    (memory (export "mem") 1)
    (func (export "rows") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $p i32)
      (loop $row
        (local.set $j (i32.and (local.get $n) (i32.const 3)))
        (loop $lane
          (local.set $p (i32.add (local.get $at) (i32.shl (local.get $j) (i32.const 3))))
          (f64.store (local.get $p) (f64.add (f64.load (local.get $p)) (f64.convert_i32_u (local.get $j))))
          (br_if $lane (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 16))))
        (local.set $at (i32.add (local.get $at) (i32.const 128)))
        (br_if $row (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $at))
    (func (export "below") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $p i32)
      (loop $row
        (local.set $j (i32.sub (i32.mul (i32.and (local.get $n) (i32.const 3)) (i32.const 42)) (i32.const 8)))
        (loop $lane
          (local.set $p (i32.add (local.get $at) (local.get $j)))
          (i64.store offset=8 (local.get $p) (i64.add (i64.load offset=8 (local.get $p)) (i64.extend_i32_u (local.get $j))))
          (br_if $lane (i32.lt_u (local.tee $j (i32.add (local.get $j) (i32.const 8))) (i32.const 124))))
        (local.set $at (i32.add (local.get $at) (i32.const 128)))
        (br_if $row (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $at))
    (func (export "to_slot") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $p i32) (local $m i32)
      (loop $row
        (local.set $j (i32.and (local.get $n) (i32.const 3)))
        (local.set $m (i32.add (local.get $n) (i32.const 12)))
        (loop $lane
          (local.set $p (i32.add (local.get $at) (i32.shl (local.get $j) (i32.const 3))))
          (i64.store (local.get $p) (i64.add (i64.load (local.get $p)) (i64.extend_i32_u (local.get $j))))
          (br_if $lane (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 1))) (local.get $m))))
        (local.set $at (i32.add (local.get $at) (i32.const 128)))
        (br_if $row (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $at))
    (func (export "divides") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $acc i32)
      (loop $row
        (local.set $j (i32.and (local.get $n) (i32.const 3)))
        (loop $lane
          (local.set $acc (i32.add (local.get $acc)
            (i32.div_u (i32.load (i32.add (local.get $at) (i32.shl (local.get $j) (i32.const 2)))) (i32.sub (local.get $n) (i32.const 2)))))
          (br_if $lane (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 16))))
        (local.set $at (i32.add (local.get $at) (i32.const 64)))
        (br_if $row (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $acc))
    (func (export "branches") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $acc i32)
      (loop $row
        (local.set $j (i32.and (local.get $n) (i32.const 3)))
        (loop $lane
          (local.set $acc (i32.add (local.get $acc) (i32.load (i32.add (local.get $at) (i32.shl (local.get $j) (i32.const 2))))))
          (if (i32.and (local.get $acc) (i32.const 1)) (then (local.set $acc (i32.mul (local.get $acc) (i32.const 3)))))
          (br_if $lane (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 16))))
        (local.set $at (i32.add (local.get $at) (i32.const 64)))
        (br_if $row (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $acc))))";

} // namespace

// A counted loop whose turns charge only at its head and trap only by
// faulting charges them all at its way in, once it knows how many; a fault
// gives back those after its turn, in code loaded from saved bytes too.
// Runs end where the interpreter's do at every budget, rows faulting in
// their first, middle and last lanes; `below` goes on while its slot is
// below the limit, from a start past it (a row whose first step wraps),
// before it, and one step short of it (a row of one turn).
TEST(FuelCovers, CountedLoopsChargedAsTheyStartEndEveryBudgetAsTheInterpreterDoes) {
    REQUIRE_COMPILED_TIER();
    struct Case {
        const char* name;
        bool prepaid;
        int32_t at, n;
        bool traps;
    };
    // `rows` from (n & 3): the fourth row (n 7) starts at lane 3.
    const Case kCases[] = {
        {"rows", true, 0, 9, false},           {"rows", true, 65536 - 3 * 128 - 8, 9, true},
        {"rows", true, 65536 - 3 * 128 - 64, 9, true}, {"rows", true, 65536 - 3 * 128 - 120, 9, true},
        {"below", true, 0, 9, false},          {"below", true, 65536 - 3 * 128 - 16, 9, true},
        {"below", true, 65536 - 3 * 128 - 64, 9, true}, {"below", true, 65536 - 3 * 128 - 120, 9, true},
        {"below", true, 65536 - 4 * 128 - 16, 9, true}, {"below", true, 65536 - 4 * 128 - 64, 9, true},
        {"to_slot", false, 0, 9, false},       {"to_slot", false, 65536 - 3 * 128 - 64, 9, true},
        {"divides", false, 0, 9, true},        {"divides", false, 65536 - 3 * 64 - 32, 9, true},
        {"branches", false, 0, 9, false},      {"branches", false, 65536 - 3 * 64 - 32, 9, true},
    };
    for (const bool epochs : {false, true}) {
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        Tiers tiers(metered, kPrepaidModule);
        ASSERT_TRUE(tiers.interpreted && tiers.loaded) << tiers.why();
        auto& [interpreter, compiler, interpreted, compiled, loaded] = tiers;
        const ModuleData& data = *compiled->data();
        ASSERT_EQ(jit::compiled_count(data), data.funcs.size());
        for (const Case& c : kCases) {
            SCOPED_TRACE(fmt::format("{}({}, {}) epochs {}", c.name, c.at, c.n, epochs));
            const auto e = std::ranges::find(data.info.exports, std::string_view(c.name), &Export::name);
            ASSERT_NE(e, data.info.exports.end());
            const CompiledFunc& f = *jit::code_of(data, e->index - data.info.imported_funcs);
            const jit::FuelCovers covers = jit::find_fuel_covers(f);
            ASSERT_EQ(covers.counted.size(), 1u) << disassemble(f);
            EXPECT_EQ(covers.counted[0].prepaid, c.prepaid) << disassemble(f);
            const std::vector<Value> args{Value::i32(c.at), Value::i32(c.n)};
            const std::vector<BudgetOutcome> whole = budgets_of(interpreter, *interpreted, c.name, args, kAmpleFuel, kAmpleFuel);
            ASSERT_EQ(whole.size(), 1u);
            ASSERT_EQ(whole[0].trap.has_value(), c.traps) << describe(whole[0]);
            const uint64_t need = kAmpleFuel - whole[0].fuel_left;
            const std::vector<BudgetOutcome> want = budgets_of(interpreter, *interpreted, c.name, args, 0, need + 2);
            EXPECT_TRUE(same_budgets(budgets_of(compiler, *compiled, c.name, args, 0, need + 2), want, 0));
            EXPECT_TRUE(same_budgets(budgets_of(compiler, *loaded, c.name, args, 0, need + 2), want, 0));
            EXPECT_TRUE(same_budgets(budgets_of(compiler, *compiled, c.name, args, kAmpleFuel, kAmpleFuel), whole, kAmpleFuel));
        }
    }
}

namespace {

// Loops stepping a slot up by another slot while below a constant, as a
// sieve crosses out a prime's multiples: `stride` stores a byte each turn,
// `sum_by` only adds; `sieve` crosses out from each prime below `n`.
const char* const kStrideModule = R"((module
    (memory (export "mem") 1)
    (func (export "stride") (param $from i32) (param $by i32) (result i32)
      (loop $l
        (i32.store8 (i32.add (local.get $from) (i32.const 1024)) (i32.const 1))
        (br_if $l (i32.lt_u (local.tee $from (i32.add (local.get $from) (local.get $by))) (i32.const 600))))
      (local.get $from))
    (func (export "sum_by") (param $from i32) (param $by i32) (result i32) (local $acc i32)
      (loop $l
        (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 3)) (local.get $from)))
        (br_if $l (i32.lt_u (local.tee $from (i32.add (local.get $from) (local.get $by))) (i32.const 600))))
      (local.get $acc))
    (func (export "sieve") (param $n i32) (param $unused i32) (result i32) (local $i i32) (local $j i32) (local $count i32)
      (local.set $i (i32.const 2))
      (loop $outer
        (block $next
          (br_if $next (i32.load8_u offset=1024 (local.get $i)))
          (local.set $count (i32.add (local.get $count) (i32.const 1)))
          (local.set $j (i32.add (local.get $i) (local.get $i)))
          (loop $cross
            (i32.store8 (i32.add (local.get $j) (i32.const 1024)) (i32.const 1))
            (br_if $cross (i32.lt_u (local.tee $j (i32.add (local.get $j) (local.get $i))) (i32.const 600)))))
        (br_if $outer (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n))))
      (local.get $count))))";

} // namespace

// Such a loop is counted: its way in divides to find how many turns it
// has, and each run still ends where the interpreter's does at every
// budget, in code loaded from saved bytes too. Its start past the limit,
// one step short of it, a first step that wraps below it, a step of 0 and
// one large enough to wrap a slot below the limit past 2^32 (which no count
// foresees), and a store that faults.
TEST(FuelCovers, LoopsSteppingByASlotEndEveryBudgetAsTheInterpreterDoes) {
    REQUIRE_COMPILED_TIER();
    struct Case {
        const char* name;
        uint32_t from, by;
        uint64_t budgets; // every budget up to this, or 0 for all the run needs and two past
    };
    const Case kCases[] = {
        {"stride", 0, 1, 0},          {"stride", 6, 7, 0},          {"stride", 598, 1, 0},
        {"stride", 600, 3, 0},        {"stride", 0, 0, 400},        {"stride", 500, uint32_t(-100), 0},
        {"stride", 100, 1u << 31, 0}, {"stride", 70000, 5, 0},      {"sum_by", 0, 3, 0},
        {"sum_by", 599, 1, 0},        {"sum_by", 4000, 1, 0},       {"sum_by", uint32_t(-16), 32, 0},
        {"sum_by", 5, uint32_t(-768), 0}, {"sum_by", 0, uint32_t(-600), 0}, {"sum_by", 7, 0, 400},
        {"sieve", 200, 0, 0},
    };
    for (const bool epochs : {false, true}) {
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        Tiers tiers(metered, kStrideModule);
        ASSERT_TRUE(tiers.interpreted && tiers.loaded) << tiers.why();
        auto& [interpreter, compiler, interpreted, compiled, loaded] = tiers;
        const ModuleData& data = *compiled->data();
        ASSERT_EQ(jit::compiled_count(data), data.funcs.size());
        for (const auto& e : data.info.exports) {
            const CompiledFunc& f = *jit::code_of(data, e.index - data.info.imported_funcs);
            const jit::FuelCovers covers = jit::find_fuel_covers(f);
            ASSERT_EQ(covers.counted.size(), 1u) << e.name << "\n" << disassemble(f);
            EXPECT_NE(covers.counted[0].step_slot, jit::kNoLimitSlot) << e.name << "\n" << disassemble(f);
        }
        for (const Case& c : kCases) {
            SCOPED_TRACE(fmt::format("{}({}, {}) epochs {}", c.name, c.from, int32_t(c.by), epochs));
            const std::vector<Value> args{Value::i32(int32_t(c.from)), Value::i32(int32_t(c.by))};
            uint64_t last = c.budgets;
            if (last == 0) {
                const std::vector<BudgetOutcome> whole =
                    budgets_of(interpreter, *interpreted, c.name, args, kAmpleFuel, kAmpleFuel);
                ASSERT_EQ(whole.size(), 1u);
                EXPECT_TRUE(same_budgets(budgets_of(compiler, *compiled, c.name, args, kAmpleFuel, kAmpleFuel), whole,
                                         kAmpleFuel));
                last = kAmpleFuel - whole[0].fuel_left + 2;
            }
            const std::vector<BudgetOutcome> want = budgets_of(interpreter, *interpreted, c.name, args, 0, last);
            EXPECT_TRUE(same_budgets(budgets_of(compiler, *compiled, c.name, args, 0, last), want, 0));
            EXPECT_TRUE(same_budgets(budgets_of(compiler, *loaded, c.name, args, 0, last), want, 0));
        }
    }
}

namespace {

// Loops whose turns charge more than a slice of fuel holds: `long_stride`
// stores a byte each turn, stepping by a slot; `long_fault` does until a
// store goes past the memory; `long_const` steps by a constant and only adds;
// `long_floor` calls C++ for a float op each turn.
const char* const kLongModule = R"((module
    (memory (export "mem") 1)
    (func (export "long_stride") (param $from i32) (param $by i32) (result i32)
      (loop $l
        (i32.store8 (i32.add (local.get $from) (i32.const 1024)) (i32.const 1))
        (br_if $l (i32.lt_u (local.tee $from (i32.add (local.get $from) (local.get $by))) (i32.const 40000))))
      (local.get $from))
    (func (export "long_fault") (param $from i32) (param $by i32) (result i32)
      (loop $l
        (i32.store8 (i32.add (local.get $from) (i32.const 1024)) (i32.const 1))
        (br_if $l (i32.lt_u (local.tee $from (i32.add (local.get $from) (local.get $by))) (i32.const 100000))))
      (local.get $from))
    (func (export "long_const") (param $from i32) (param $by i32) (result i32) (local $acc i32)
      (loop $l
        (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 3)) (local.get $from)))
        (br_if $l (i32.lt_u (local.tee $from (i32.add (local.get $from) (i32.const 4))) (i32.const 160000))))
      (i32.add (local.get $acc) (local.get $by)))
    (func (export "long_floor") (param $from i32) (param $by i32) (result i32) (local $acc f64)
      (loop $l
        (local.set $acc (f64.floor (f64.add (local.get $acc) (f64.const 0.75))))
        (br_if $l (i32.lt_u (local.tee $from (i32.add (local.get $from) (local.get $by))) (i32.const 40000))))
      (i32.add (local.get $from) (i32.trunc_f64_s (local.get $acc))))))";

} // namespace

// With epochs, a counted loop whose turns the slice cannot hold runs as
// many as it holds at a time without testing, the slice refilled in
// between, and still ends where the interpreter's run does: with fuel to
// spare, out of fuel all through it and close to where each slice ends,
// faulting after many slices, in code loaded from saved bytes too.
TEST(FuelCovers, LoopsLongerThanASliceEndAsTheInterpreterDoes) {
    REQUIRE_COMPILED_TIER();
    struct Case {
        const char* name;
        uint32_t from, by;
        bool traps;
    };
    const Case kCases[] = {
        {"long_stride", 0, 1, false}, {"long_stride", 7, 3, false}, {"long_stride", 100, 30000, false},
        {"long_fault", 0, 2, true},   {"long_const", 1, 0, false},      {"long_floor", 3, 2, false},
    };
    for (const bool epochs : {true, false}) {
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        Tiers tiers(metered, kLongModule);
        ASSERT_TRUE(tiers.interpreted && tiers.loaded) << tiers.why();
        auto& [interpreter, compiler, interpreted, compiled, loaded] = tiers;
        const ModuleData& data = *compiled->data();
        for (const auto& e : data.info.exports) {
            const CompiledFunc& f = *jit::code_of(data, e.index - data.info.imported_funcs);
            const jit::FuelCovers covers = jit::find_fuel_covers(f);
            ASSERT_EQ(covers.counted.size(), 1u) << e.name << "\n" << disassemble(f);
            // Its call of C++ keeps `long_floor` from charging its turns ahead.
            EXPECT_EQ(covers.counted[0].prepaid, e.name != "long_floor") << e.name << "\n" << disassemble(f);
        }
        // With fuel to spare no run goes on in the copy testing every charge.
        for (const Case& c : kCases)
            budgets_of(compiler, *compiled, c.name, {Value::i32(int32_t(c.from)), Value::i32(int32_t(c.by))},
                       kAmpleFuel, kAmpleFuel);
        EXPECT_EQ(jit::careful_bytes(*compiled->data()), 0u);
        for (const Case& c : kCases) {
            SCOPED_TRACE(fmt::format("{}({}, {}) epochs {}", c.name, c.from, c.by, epochs));
            const std::vector<Value> args{Value::i32(int32_t(c.from)), Value::i32(int32_t(c.by))};
            const std::vector<BudgetOutcome> whole =
                budgets_of(interpreter, *interpreted, c.name, args, kAmpleFuel, kAmpleFuel);
            ASSERT_EQ(whole.size(), 1u);
            ASSERT_EQ(whole[0].trap.has_value(), c.traps) << describe(whole[0]);
            const uint64_t need = kAmpleFuel - whole[0].fuel_left;
            std::vector<uint64_t> budgets{kAmpleFuel, need - 1, need, need + 1};
            for (uint64_t b = 0; b <= need; b += 997) budgets.push_back(b);
            for (uint64_t end = uint64_t(limits::kFuelSlice); end <= need; end += uint64_t(limits::kFuelSlice))
                for (uint64_t b = end - 40; b <= end + 40; ++b) budgets.push_back(b);
            for (const uint64_t budget : budgets) {
                const std::vector<BudgetOutcome> want = budgets_of(interpreter, *interpreted, c.name, args, budget, budget);
                ASSERT_TRUE(same_budgets(budgets_of(compiler, *compiled, c.name, args, budget, budget), want, budget));
                ASSERT_TRUE(same_budgets(budgets_of(compiler, *loaded, c.name, args, budget, budget), want, budget));
            }
        }
    }
}

namespace {

// Loops with more values live than there are registers, one after another,
// each branching back on a compare of a temporary that nothing reads after
// it, each with a long way on to the next, a charge in each of its blocks.
// `live` keeps each compared value in a local read once all have run, so
// its copy in the frame is needed there.
std::string dead_compare_func(const char* name, bool live, int tail) {
    std::string locals, turn, sum = "(local.get $i)", loops;
    for (int k = 0; k < 12; ++k) {
        locals += fmt::format(" (local $v{} i32)", k);
        turn += fmt::format(" (local.set $v{0} (i32.add (local.get $v{0}) (i32.xor (local.get $v{1}) (local.get $i))))",
                            k, (k + 5) % 12);
        sum = fmt::format("(i32.add {} (local.get $v{}))", sum, k);
    }
    constexpr int kLoops = 8;
    for (int l = 0; l < kLoops; ++l) {
        locals += fmt::format(" (local $t{} i32)", l);
        sum = fmt::format("(i32.add {} (local.get $t{}))", sum, l);
        const std::string compared = live ? fmt::format("(local.tee $t{} (i32.sub (local.get $n) (local.get $i)))", l)
                                          : std::string("(i32.sub (local.get $n) (local.get $i))");
        loops += fmt::format(" (local.set $i (i32.const {})) (loop $l{}{} (local.set $i (i32.add (local.get $i) (i32.const 1)))"
                             " (br_if $l{} (i32.gt_u {} (i32.const 2))))",
                             l, l, turn, l, compared);
        for (int k = 0; k < tail; ++k)
            loops += fmt::format(" (if (i32.and (local.get $p) (i32.const {0})) (then (local.set $v{1} (i32.add (local.get $v{1}) (i32.const {0})))))",
                                 k + 1, k % 12);
    }
    return fmt::format("(func (export \"{}\") (param $n i32) (param $p i32) (result i32) (local $i i32){}{} {})", name,
                       locals, loops, sum);
}

} // namespace

// A branch that charges its way on leaves out the store of a temporary it
// compares and no one reads after, as plain code does, however many
// charges the way on holds: the frame copies `live` needs cost the same
// bytes in both, give or take the padding that aligns a function's start.
TEST(FuelCovers, BranchesThatChargeLeaveOutTheStoresOfWhatTheyCompare) {
    REQUIRE_COMPILED_TIER();
    for (const int tail : {4, 60}) {
        SCOPED_TRACE(fmt::format("{} blocks on each way on", tail));
        const std::string text = "(module (memory (export \"mem\") 1)" + dead_compare_func("dead", false, tail) +
                                 dead_compare_func("live", true, tail) + dead_compare_func("end", false, 0) + ")";
        const auto kept = [&](const Config& config) {
            Engine engine(config);
            auto m = Module::compile(engine, wat(text));
            EXPECT_TRUE(m) << m.error().text();
            if (!m) return int64_t(0);
            EXPECT_EQ(jit::compiled_count(*m->data()), m->data()->funcs.size());
            const std::vector<size_t> bytes = function_bytes(*m->data());
            return int64_t(bytes[1]) - int64_t(bytes[0]);
        };
        const int64_t plain = kept(Config{.tier = Tier::Compiled});
        // Eight stores of four bytes at least.
        ASSERT_GE(plain, 32);
        const Config metered{.consume_fuel = true, .epoch_interruption = true};
        EXPECT_NEAR(double(kept(in_tier(metered, Tier::Compiled))), double(plain), 16);
        BudgetRun want(in_tier(metered, Tier::Interpreter), text.c_str()),
            got(in_tier(metered, Tier::Compiled), text.c_str());
        ASSERT_TRUE(want.data() && got.data());
        for (const char* name : {"dead", "live"})
            for (const int32_t p : {0, 0x55}) {
                SCOPED_TRACE(fmt::format("{}(9, {})", name, p));
                EXPECT_TRUE(alike_at_every_budget(want, got, name, {Value::i32(9), Value::i32(p)}));
            }
    }
}

namespace {

// More slots worth a register than the general registers hold, r14 and rbx
// among those taken, and a float in an xmm register, through turns that
// spend many slices: each refill calls C++, which the slots must outlive.
const char* const kRefillModule = R"((module
    (memory (export "mem") 1)
    (func (export "mix") (param $n i32) (result i32)
      (local $a i32) (local $b i32) (local $c i32) (local $d i32) (local $e i32)
      (local $f i32) (local $g i32) (local $h i32) (local $i i32) (local $j i32) (local $x f64)
      (loop $l
        (local.set $a (i32.add (local.get $a) (local.get $j)))
        (local.set $b (i32.xor (local.get $b) (local.get $a)))
        (local.set $c (i32.add (local.get $c) (local.get $b)))
        (local.set $d (i32.rotl (i32.add (local.get $d) (i32.const 1)) (local.get $c)))
        (local.set $e (i32.sub (local.get $e) (local.get $d)))
        (local.set $f (i32.xor (local.get $f) (local.get $e)))
        (local.set $g (i32.add (local.get $g) (local.get $f)))
        (local.set $h (i32.mul (i32.add (local.get $h) (i32.const 3)) (i32.or (local.get $g) (i32.const 1))))
        (local.set $i (i32.add (local.get $i) (local.get $h)))
        (local.set $j (i32.add (local.get $j) (i32.xor (local.get $i) (i32.const 40503))))
        (local.set $x (f64.add (local.get $x) (f64.convert_i32_s (i32.and (local.get $j) (i32.const 4095)))))
        ;; Against a zero computed each turn: a counted loop would charge its turns at once.
        (br_if $l (i32.gt_s (local.tee $n (i32.sub (local.get $n) (i32.const 1))) (i32.and (local.get $a) (i32.const 0)))))
      (i32.xor (i32.trunc_sat_f64_s (local.get $x))
        (i32.add (i32.xor (i32.add (local.get $a) (local.get $b)) (i32.add (local.get $c) (local.get $d)))
          (i32.xor (i32.add (local.get $e) (local.get $f))
            (i32.add (i32.add (local.get $g) (local.get $h)) (i32.add (local.get $i) (local.get $j)))))))))";

// What C++ may do to the xmm registers, all of which the calling
// convention leaves to it: change every one compiled code keeps floats in.
[[gnu::noinline]] void change_xmm_registers() {
#if defined(__x86_64__) && defined(__GNUC__)
    asm volatile("pcmpeqd %%xmm6, %%xmm6\n\t"
                 "pcmpeqd %%xmm8, %%xmm8\n\t"
                 "pcmpeqd %%xmm9, %%xmm9\n\t"
                 "pcmpeqd %%xmm10, %%xmm10\n\t"
                 "pcmpeqd %%xmm11, %%xmm11\n\t"
                 "pcmpeqd %%xmm12, %%xmm12\n\t"
                 "pcmpeqd %%xmm13, %%xmm13\n\t"
                 "pcmpeqd %%xmm14, %%xmm14\n\t"
                 "pcmpeqd %%xmm15, %%xmm15" ::
                     : "xmm6", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
}

} // namespace

// Where a slice runs out the compiled code refills it through C++, keeping
// every slot's register across that call, at every budget near a slice's end.
// With a deadline already reached, the refill calls the host's callback,
// which changes the xmm registers.
TEST(FuelCovers, SlotsKeepTheirRegistersWhereTheSliceIsRefilled) {
    REQUIRE_COMPILED_TIER();
    struct Case {
        bool epochs, callback;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(fmt::format("epochs {}, callback {}", c.epochs, c.callback));
        const Config metered{.consume_fuel = true, .epoch_interruption = c.epochs};
        BudgetRun want(in_tier(metered, Tier::Interpreter), kRefillModule),
            got(in_tier(metered, Tier::Compiled), kRefillModule);
        ASSERT_TRUE(want.data() && got.data());
        if (c.callback)
            for (BudgetRun* run : {&want, &got})
                run->ready_each_store([](Store& store) {
                    store.set_epoch_deadline(0);
                    store.epoch_deadline_callback([](Store&) -> Result<EpochUpdate> {
                        change_xmm_registers();
                        return EpochUpdate::continue_for(uint64_t(1) << 40);
                    });
                });
        const std::vector<Value> args{Value::i32(40000)};
        const BudgetOutcome whole = want.call("mix", args, kAmpleFuel);
        ASSERT_TRUE(whole.value.has_value()) << describe(whole);
        ASSERT_TRUE(alike_at(want, got, "mix", args, kAmpleFuel));
        const uint64_t need = kAmpleFuel - whole.fuel_left;
        ASSERT_GT(need, 3 * uint64_t(limits::kFuelSlice));
        for (uint64_t slice = 1; slice <= 3; ++slice)
            for (uint64_t b = slice * uint64_t(limits::kFuelSlice) - 20; b <= slice * uint64_t(limits::kFuelSlice) + 20;
                 ++b)
                ASSERT_TRUE(alike_at(want, got, "mix", args, b));
        ASSERT_TRUE(alike_at(want, got, "mix", args, need));
    }
}

namespace {

// A dispatch loop whose cases run chains of tests that each charge on
// their way on, which the next charge pays together: loads faulting when
// `at` is near the memory's end, an if with and without an else joining,
// a way to the join from inside a nested test, a call, a return from
// inside a case, a division and a store.
const char* const kOwedModule = R"((module
    (memory (export "mem") 1)
    (data (i32.const 0) "\00\01\02\03\04\05\06\07\02\05\01\03\06\00\04\07")
    (func $triple (param $k i32) (result i32) (i32.mul (local.get $k) (i32.const 3)))
    (func (export "chains") (param $n i32) (param $at i32) (result i32) (local $pc i32) (local $acc i32)
      (block $done
        (loop $next
          (block $join
            (block $c7 (block $c6 (block $c5 (block $c4 (block $c3 (block $c2 (block $c1 (block $c0
              (br_table $c0 $c1 $c2 $c3 $c4 $c5 $c6 $c7 (i32.load8_u (i32.and (local.get $pc) (i32.const 15)))))
              (br_if $join (i32.eq (local.get $acc) (i32.const -1)))
              (local.set $acc (i32.add (local.get $acc) (i32.const 3)))
              (br_if $join (i32.eq (local.get $acc) (i32.const -2)))
              (local.set $acc (i32.xor (local.get $acc) (i32.load offset=64 (i32.and (local.get $pc) (i32.const 60)))))
              (br $join))
              (if (i32.and (local.get $acc) (i32.const 1))
                (then (local.set $acc (i32.add (local.get $acc) (i32.const 5)))))
              (local.set $acc (i32.add (local.get $acc)
                (i32.load (i32.add (local.get $at) (i32.shl (local.get $pc) (i32.const 2))))))
              (br $join))
              (if (i32.and (local.get $acc) (i32.const 2))
                (then (local.set $acc (i32.mul (local.get $acc) (i32.const 5))))
                (else (local.set $acc (i32.sub (local.get $acc) (i32.const 9)))))
              (br_if $done (i32.ge_u (local.get $pc) (local.get $n)))
              (br $join))
              (br_if $join (i32.eq (local.get $acc) (i32.const 7)))
              (local.set $acc (i32.add (local.get $acc) (call $triple (local.get $pc))))
              (br $join))
              (block $on
                (br_if $on (i32.eq (local.get $acc) (i32.const 99)))
                (br_if $on (i32.lt_u (local.get $pc) (i32.const 30)))
                (return (local.get $n)))
              (br $join))
              (local.set $acc (i32.div_u (local.get $acc) (i32.or (local.get $pc) (i32.const 1))))
              (br $join))
              (i32.store offset=128 (i32.and (local.get $acc) (i32.const 60)) (local.get $pc))
              (br $join))
              (if (i32.and (local.get $acc) (i32.const 4))
                (then (br_if $join (i32.and (local.get $acc) (i32.const 8)))
                      (local.set $acc (i32.add (local.get $acc) (i32.const 11)))))
              (local.set $acc (i32.sub (local.get $acc) (local.get $pc)))
              (br $join))
          (local.set $pc (i32.add (local.get $pc) (i32.const 1)))
          (br $next)))
      (local.get $acc))
    (func (export "picks") (param $n i32) (param $at i32) (result i32) (local $i i32) (local $acc i32)
      (loop $l
        (block $b
          (block $a
            (br_if $a (i32.eq (i32.and (local.get $i) (i32.const 3)) (i32.const 1)))
            (local.set $acc (i32.add (local.get $acc) (i32.const 3)))
            (br_if $b (i32.eq (i32.and (local.get $i) (i32.const 3)) (i32.const 2)))
            (local.set $acc (i32.xor (local.get $acc) (local.get $i)))
            (br_table $a $b $a (i32.and (i32.shr_u (local.get $i) (i32.const 2)) (i32.const 3))))
          (local.set $acc (i32.add (local.get $acc)
            (i32.load (i32.add (local.get $at) (i32.shl (local.get $i) (i32.const 2)))))))
        (local.set $acc (i32.mul (local.get $acc) (i32.const 3)))
        (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n))))
      (local.get $acc))))";

} // namespace

// Charges left for the next to pay end every run as the interpreter's do:
// returning from a case or at the loop's end, and faulting in the middle of
// a chain, in code compiled and in code loaded from saved bytes.
TEST(FuelCovers, ChargesLeftForTheNextToPayEndEveryBudgetAsTheInterpreterDoes) {
    REQUIRE_COMPILED_TIER();
    for (const bool epochs : {false, true}) {
        SCOPED_TRACE(fmt::format("epochs {}", epochs));
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        BudgetRun want(in_tier(metered, Tier::Interpreter), kOwedModule),
            got(in_tier(metered, Tier::Compiled), kOwedModule);
        ASSERT_TRUE(want.data() && got.data());
        const ModuleData& data = *got.data();
        ASSERT_EQ(jit::compiled_count(data), data.funcs.size());
        ASSERT_TRUE(std::ranges::any_of(data.native->accesses, [](const auto& a) { return a.owed != 0; }));
        // Ending at the first c2 past n, and at c4 past 30.
        for (const int32_t n : {3, 9, 40})
            ASSERT_TRUE(alike_at_every_budget(want, got, "chains", {Value::i32(n), Value::i32(0)})) << n;
        // A jump table whose ways in owe otherwise.
        ASSERT_TRUE(alike_at_every_budget(want, got, "picks", {Value::i32(30), Value::i32(0)}));
        Tiers tiers(metered, kOwedModule);
        ASSERT_TRUE(tiers.interpreted && tiers.loaded) << tiers.why();
        // The load of c1 at pc 10 or 1 is past the memory, as is picks' at i 10.
        for (const auto& [name, at] : {std::pair{"chains", 65536 - 40}, {"chains", 65536 - 4}, {"picks", 65536 - 40}}) {
            SCOPED_TRACE(fmt::format("{} {}", name, at));
            faults_alike_at_every_budget(tiers, name, {Value::i32(40), Value::i32(at)}, 20);
        }
    }
}

namespace {

// Small functions (no loop, no call, every charge made sure of by the
// first test) called from loops: `class` through branches, `peek` loading
// where a scan past the memory's end faults, `ratio` dividing where a
// divisor may be zero. `sum` has a loop and `twice` a call: calls of those
// stay stops.
const char* const kSmallCalleesModule = R"((module
    (memory (export "mem") 1)
    (data (i32.const 0) "ab1 Z9x q77 wordy 3.5; tail end of the text, 42 and more words")
    (func $class (param $c i32) (result i32)
      (if (result i32) (i32.lt_u (i32.sub (local.get $c) (i32.const 48)) (i32.const 10))
        (then (i32.const 1))
        (else (if (result i32) (i32.lt_u (i32.sub (i32.or (local.get $c) (i32.const 32)) (i32.const 97)) (i32.const 26))
          (then (i32.const 2))
          (else (select (i32.const 0) (i32.const 3) (i32.eq (local.get $c) (i32.const 32))))))))
    (func $peek (param $p i32) (result i32)
      (i32.add (i32.load8_u (local.get $p)) (i32.load8_u offset=1 (local.get $p))))
    (func $ratio (param $a i32) (param $b i32) (result i32)
      (if (result i32) (i32.gt_u (local.get $a) (i32.const 100))
        (then (i32.div_u (local.get $a) (local.get $b)))
        (else (i32.rem_u (local.get $b) (i32.add (local.get $a) (i32.const 1))))))
    (func $sum (param $n i32) (result i32) (local $s i32)
      (loop $l
        (local.set $s (i32.add (local.get $s) (local.get $n)))
        (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.get $s))
    (func $twice (param $c i32) (result i32)
      (i32.add (call $class (local.get $c)) (call $class (i32.add (local.get $c) (i32.const 1)))))
    (func (export "scan") (param $at i32) (param $n i32) (result i32) (local $i i32) (local $h i32) (local $s i32)
      (block $done
        (loop $byte
          (br_if $done (i32.ge_u (local.get $i) (local.get $n)))
          (local.set $s (call $class (i32.load8_u (i32.add (local.get $at) (local.get $i)))))
          (if (i32.eq (local.get $s) (i32.const 3)) (then (br $done)))
          (local.set $h (i32.add (i32.mul (local.get $h) (i32.const 33)) (local.get $s)))
          (local.set $i (i32.add (local.get $i) (i32.const 1)))
          (br $byte)))
      (i32.add (local.get $h) (local.get $i)))
    (func (export "walk") (param $at i32) (param $n i32) (result i32) (local $i i32) (local $h i32)
      (loop $next
        (local.set $h (i32.xor (local.get $h) (call $peek (i32.add (local.get $at) (i32.shl (local.get $i) (i32.const 4))))))
        (if (i32.and (local.get $h) (i32.const 1)) (then (local.set $h (i32.add (local.get $h) (call $class (local.get $h))))))
        (br_if $next (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n))))
      (local.get $h))
    (func (export "divide") (param $a i32) (param $b i32) (result i32) (local $i i32) (local $h i32)
      (loop $next
        (local.set $h (i32.add (local.get $h) (call $ratio (i32.add (local.get $a) (local.get $i)) (i32.sub (local.get $b) (local.get $i)))))
        (br_if $next (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 40))))
      (local.get $h))
    (func (export "others") (param $c i32) (param $n i32) (result i32) (local $h i32)
      (loop $next
        (local.set $h (i32.add (local.get $h) (i32.add (call $sum (local.get $n)) (call $twice (local.get $c)))))
        (br_if $next (local.tee $c (i32.sub (local.get $c) (i32.const 1)))))
      (local.get $h))
    (func $mix (param $v i32) (result i32)
      (i32.xor (i32.mul (local.get $v) (i32.const 31)) (i32.const 7)))
    (func (export "once") (param $c i32) (param $p i32) (result i32)
      (i32.add (call $mix (call $class (local.get $c))) (call $peek (local.get $p))))))";

} // namespace

// A direct call of a small function is a charge of the most it charges,
// which the caller's test makes sure of: the callee is entered past its own
// test and the way on from the call tests nothing. Runs still stop where the
// interpreter's do at every budget, those faulting or dividing by zero in
// the callee among them, and where the callee is entered at its start
// (`mix`, called in no loop, has no way in past its test).
TEST(FuelCovers, CallsOfSmallFunctionsAreMadeSureOfByTheCallersTest) {
    REQUIRE_COMPILED_TIER();
    for (const bool epochs : {false, true}) {
        SCOPED_TRACE(fmt::format("epochs {}", epochs));
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        BudgetRun want(in_tier(metered, Tier::Interpreter), kSmallCalleesModule),
            got(in_tier(metered, Tier::Compiled), kSmallCalleesModule);
        ASSERT_TRUE(want.data() && got.data());
        const ModuleData& data = *got.data();
        ASSERT_EQ(jit::compiled_count(data), data.funcs.size());
        const jit::CalleeCharges callees = [&](uint32_t func) { return jit::callee_charge(*jit::code_of(data, func)); };
        // class, peek and ratio are small; sum has a loop, twice calls.
        for (const uint32_t func : {0u, 1u, 2u}) {
            const auto charge = callees(func);
            ASSERT_TRUE(charge) << disassemble(*jit::code_of(data, func));
            EXPECT_GE(charge->most, jit::code_of(data, func)->code[2]) << disassemble(*jit::code_of(data, func));
        }
        EXPECT_FALSE(callees(3));
        EXPECT_FALSE(callees(4));
        const auto calls_in = [](const CompiledFunc& f, const jit::FuelCovers& covers, bool covered) {
            size_t n = 0;
            for (size_t pos = 1; pos < f.code.size(); pos += whole_width(f.code.data(), pos))
                n += (Op(f.code[pos]) == Op::call_local || Op(f.code[pos]) == Op::call_local_fuel) &&
                     covers.covered[pos] == covered;
            return n;
        };
        for (const uint32_t func : {5u, 6u, 7u}) {
            const CompiledFunc& f = *jit::code_of(data, func);
            const jit::FuelCovers alone = jit::find_fuel_covers(f), with = jit::find_fuel_covers(f, &callees);
            EXPECT_EQ(calls_in(f, with, false), 0u) << disassemble(f);
            EXPECT_FALSE(alone.falls.empty()) << disassemble(f);
            EXPECT_TRUE(with.falls.empty()) << disassemble(f);
        }
        const CompiledFunc& others = *jit::code_of(data, 8);
        EXPECT_EQ(calls_in(others, jit::find_fuel_covers(others, &callees), true), 0u) << disassemble(others);
        struct Case {
            const char* name;
            int32_t a, b;
        };
        for (const Case& c : {Case{"scan", 0, 60}, Case{"scan", 4, 3}, Case{"walk", 0, 40}, Case{"walk", 65'500, 63},
                              Case{"divide", 150, 20}, Case{"divide", 3, 9}, Case{"others", 5, 4},
                              Case{"once", 'x', 700}, Case{"once", '7', 65'535}}) {
            SCOPED_TRACE(fmt::format("{}({}, {})", c.name, c.a, c.b));
            const std::vector<Value> args{Value::i32(c.a), Value::i32(c.b)};
            const BudgetOutcome whole = want.call(c.name, args, kAmpleFuel);
            ASSERT_GT(kAmpleFuel - whole.fuel_left, 20u) << describe(whole);
            for (uint64_t budget = 0; budget <= kAmpleFuel - whole.fuel_left + 2; ++budget)
                ASSERT_TRUE(alike_at(want, got, c.name, args, budget));
            ASSERT_TRUE(alike_at(want, got, c.name, args, kAmpleFuel));
        }
        EXPECT_EQ(want.call("walk", {Value::i32(65'500), Value::i32(63)}, kAmpleFuel).trap, TrapKind::MemoryOutOfBounds);
        EXPECT_EQ(want.call("divide", {Value::i32(150), Value::i32(20)}, kAmpleFuel).trap, TrapKind::IntegerDivideByZero);
        EXPECT_EQ(want.call("once", {Value::i32('7'), Value::i32(65'535)}, kAmpleFuel).trap, TrapKind::MemoryOutOfBounds);
        const CompiledFunc& once = *jit::code_of(data, 10);
        EXPECT_EQ(calls_in(once, jit::find_fuel_covers(once, &callees), true), 3u) << disassemble(once);
    }
}

namespace {

// Loops whose turns take ways that join before the store and the branch
// back at the turn's end: `tails` through an if and a `br_if` out of it,
// `picked` through a jump table, two of whose ways run into the tail's
// joins. `at` near the memory's end makes the store fault in some turn.
const char* const kTurnTailsModule = R"((module
    (memory (export "mem") 1)
    (func (export "tails") (param $n i32) (param $at i32) (result i32) (local $i i32) (local $acc i32)
      (loop $l
        (block $join
          (block $odd
            (br_if $odd (i32.and (local.get $i) (i32.const 1)))
            (local.set $acc (i32.add (local.get $acc) (i32.const 5)))
            (br_if $join (i32.eq (i32.and (local.get $i) (i32.const 6)) (i32.const 2)))
            (local.set $acc (i32.mul (local.get $acc) (i32.const 3)))
            (br $join))
          (local.set $acc (i32.xor (local.get $acc) (local.get $i))))
        (i32.store (i32.add (local.get $at) (i32.and (local.get $acc) (i32.const 60))) (local.get $i))
        (local.set $acc (i32.add (local.get $acc) (i32.const 1)))
        (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n))))
      (local.get $acc))
    (func (export "picked") (param $n i32) (param $at i32) (result i32) (local $i i32) (local $acc i32)
      (loop $l
        (block $join
          (block $two
            (block $one
              (block $zero
                (br_table $zero $one $two $join (i32.and (local.get $i) (i32.const 3))))
              (local.set $acc (i32.add (local.get $acc) (i32.const 7)))
              (br $one))
            (local.set $acc (i32.mul (local.get $acc) (i32.const 5)))
            (br $join))
          (local.set $acc (i32.xor (local.get $acc) (local.get $i))))
        (i32.store (i32.add (local.get $at) (i32.and (local.get $acc) (i32.const 60))) (local.get $i))
        (local.set $acc (i32.rotl (local.get $acc) (i32.const 3)))
        (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n))))
      (local.get $acc))))";

} // namespace

// The run from a turn's joins to its branch back charges on untested, each
// join owing what the run charged from the first: the way falling in
// settles nothing, the branch back leaves what it owes to the head's test,
// and only a way coming in from a branch makes up the difference. A run
// still ends as the interpreter's does at every budget, and a fault in the
// tail gives back what was owed there, in code compiled and loaded back.
TEST(FuelCovers, TheTailOfATurnOwesItsChargesToTheHeadsTest) {
    REQUIRE_COMPILED_TIER();
    for (const bool epochs : {false, true}) {
        SCOPED_TRACE(fmt::format("epochs {}", epochs));
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        BudgetRun want(in_tier(metered, Tier::Interpreter), kTurnTailsModule),
            got(in_tier(metered, Tier::Compiled), kTurnTailsModule);
        ASSERT_TRUE(want.data() && got.data());
        const ModuleData& data = *got.data();
        ASSERT_EQ(jit::compiled_count(data), data.funcs.size());
        // The store owes the charges of the joins before it on every way:
        // `tails` the 18 of the one its if's ways meet at, `picked` the 5 and
        // 18 of the two the table's ways run into.
        for (const auto& [func, owed] : {std::pair{0u, 18u}, {1u, 23u}}) {
            const CompiledFunc& f = *jit::code_of(data, func);
            size_t stores = 0;
            for (const auto& a : data.native->accesses)
                if (a.pc >= f.code.data() && a.pc < f.code.data() + f.code.size() && Op(*a.pc) == Op::store32_idx) {
                    ++stores;
                    EXPECT_EQ(a.owed, owed) << disassemble(f);
                }
            EXPECT_EQ(stores, 1u) << disassemble(f);
        }
        for (const char* name : {"tails", "picked"})
            for (const int32_t n : {1, 2, 7, 24}) {
                SCOPED_TRACE(fmt::format("{}({})", name, n));
                ASSERT_TRUE(alike_at_every_budget(want, got, name, {Value::i32(n), Value::i32(0)}));
            }
        Tiers tiers(metered, kTurnTailsModule);
        ASSERT_TRUE(tiers.interpreted && tiers.loaded) << tiers.why();
        for (const char* name : {"tails", "picked"}) {
            SCOPED_TRACE(name);
            faults_alike_at_every_budget(tiers, name, {Value::i32(40), Value::i32(65536 - 40)});
        }
    }
}

namespace {

// The byte loop of a tokenizer as clang builds it from a switch over its
// state: a call a byte of a function without loops telling the byte's
// class, a jump table to each state's case, each case's ways jumping to
// the joins of the turn's tail or back to the head from the middle (a
// word's letters), the tail storing the value so far. `tokens` scans the
// first `n` bytes token by token.
const char* const kTokenizerModule = R"((module
    (memory (export "mem") 1)
    (data (i32.const 0) "ab1 Z9x q77 wordy 3.5; 12ab tail 42 and more words, 7 ")
    (func $class_of (param i32) (result i32)
    (local i32)
    i32.const 1 local.set 1 block local.get 0 i32.const -48 i32.add i32.const 255 i32.and i32.const 10
    i32.lt_u br_if 0 i32.const 2 local.set 1 local.get 0 i32.const 32 i32.or i32.const -97
    i32.add i32.const 255 i32.and i32.const 26 i32.lt_u br_if 0 i32.const 0 i32.const 0
    i32.const 3 local.get 0 i32.const 10 i32.eq select local.get 0 i32.const 32 i32.eq select
    local.set 1 end local.get 1)
    (func $scan_token (param i32 i32 i32) (result i32)
    (local i32 i32 i32 i32 i32)
    block local.get 1 i32.const 1 i32.ge_s br_if 0 local.get 2 i32.const 0 i32.store local.get 1
    return end i32.const 0 local.set 3 i32.const 0 local.set 4 i32.const 0 local.set 5 loop local.get 0
    local.get 4 i32.add i32.load8_u local.tee 6 call $class_of local.set 7 block block block block block
    block block local.get 5 br_table 0 1 2 3 end i32.const 0 local.set 5
    block block local.get 7 i32.const -1 i32.add br_table 5 0 1 7 end
    i32.const 2 local.set 5 local.get 6 local.set 3 br 6 end local.get 2 local.get 6
    i32.const 805306368 i32.or i32.store local.get 4 i32.const 1 i32.add return end i32.const 3
    local.set 5 block block local.get 7 i32.const -1 i32.add br_table 0 6 1 end
    local.get 3 i32.const 10 i32.mul local.get 6 i32.add i32.const -48 i32.add local.set 3 br 4
    end local.get 2 local.get 3 i32.const 268435455 i32.and i32.const 268435456 i32.or i32.store
    local.get 4 return end block local.get 7 i32.const -1 i32.add i32.const 1 i32.gt_u br_if 0
    local.get 3 i32.const 33 i32.mul local.get 6 i32.add local.set 3 i32.const 2 local.set 5 br 4
    end local.get 2 local.get 3 i32.const 268435455 i32.and i32.const 536870912 i32.or i32.store
    local.get 4 return end block local.get 7 br_table 0 3 3 0 3 end
    local.get 2 i32.const 0 i32.store local.get 4 return end local.get 6 i32.const -48 i32.add
    local.set 3 end i32.const 1 local.set 5 end i32.const 4092 local.get 3 i32.store local.get 1
    local.get 4 i32.const 1 i32.add local.tee 4 i32.ne br_if 0 end block local.get 5 i32.const 1
    i32.ne br_if 0 local.get 2 local.get 3 i32.const 268435455 i32.and i32.const 268435456 i32.or
    i32.store local.get 1 return end local.get 2 local.get 3 i32.const 268435455 i32.and
    i32.const 536870912 i32.or i32.const 0 local.get 5 i32.const 2 i32.eq select i32.store local.get 1)
    (func (export "tokens") (param $n i32) (param $unused i32) (result i32) (local $at i32) (local $h i32) (local $len i32)
    (block $done
    (loop $next
    (br_if $done (i32.ge_u (local.get $at) (local.get $n)))
    (local.set $len (call $scan_token (local.get $at) (i32.sub (local.get $n) (local.get $at)) (i32.const 4088)))
    (local.set $h (i32.mul (i32.xor (local.get $h) (i32.load (i32.const 4088))) (i32.const 16777619)))
    (local.set $at (i32.add (local.get $at) (select (local.get $len) (i32.const 1) (i32.gt_s (local.get $len) (i32.const 0)))))
    (br $next)))
    (local.get $h))))";

} // namespace

// The turn's tail owes its joins' charges and, where the other branch back
// (a word's letter) brings more, that more too: the ways coming in make it
// up and neither branch back settles anything. Every budget of a scan ends
// as the interpreter's does.
TEST(FuelCovers, ATokenizersBranchesBackLeaveTheirChargesToTheHeadsTest) {
    REQUIRE_COMPILED_TIER();
    for (const bool epochs : {false, true}) {
        SCOPED_TRACE(fmt::format("epochs {}", epochs));
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        BudgetRun want(in_tier(metered, Tier::Interpreter), kTokenizerModule),
            got(in_tier(metered, Tier::Compiled), kTokenizerModule);
        ASSERT_TRUE(want.data() && got.data());
        const ModuleData& data = *got.data();
        ASSERT_EQ(jit::compiled_count(data), data.funcs.size());
        const CompiledFunc& scan = *jit::code_of(data, 1);
        std::vector<uint32_t> owed;
        for (const auto& a : data.native->accesses)
            // The tail's, whose address is no parameter.
            if (a.pc >= scan.code.data() && a.pc < scan.code.data() + scan.code.size() && Op(*a.pc) == Op::store32 &&
                a.pc[1] > 2)
                owed.push_back(a.owed);
        // Each copy of the tail owes the 27 a word's letter brings back: the
        // 18 of the tail's joins and 9 more (18 alone without the more).
        EXPECT_EQ(owed, (std::vector<uint32_t>{27, 27})) << disassemble(scan);
        for (const int32_t n : {3, 9, 28, 56}) {
            SCOPED_TRACE(fmt::format("tokens({})", n));
            ASSERT_TRUE(alike_at_every_budget(want, got, "tokens", {Value::i32(n), Value::i32(0)}));
        }
    }
}
