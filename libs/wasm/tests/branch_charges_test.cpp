// Tests that charge their way on, each right after the charge of the code
// before: the compiled tier tests first and then charges on each way, in
// one test on the way on. Every run ends as the interpreter's does, at
// every budget, and epochs still stop a loop of them.

#include "wasm/code.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/budget_outcome.hpp"
#include "wasm/tests/compiled_tier.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace wasm;
using wasm::test::BudgetOutcome;
using wasm::test::BudgetRun;
using wasm::test::kAmpleFuel;
using wasm::test::outcome_of;
using wasm::test::wat;

namespace {

// `guards` leaves its block at the first of four tests that holds, each
// test a segment of its own; `sift` keeps the bytes that pass three such
// tests; `spin` tests on and on. Stores show how far a run got.
const char* const kGuardsModule = R"((module (memory (export "mem") 1)
    (data (i32.const 64) "\05\0c\c8\4d\ff\4e\0a\09\c9\0b\4d\64\00\20\c7\4c")
    (func (export "guards") (param $a i32) (param $b i32) (param $c i32) (result i32)
      (block $out
        (i32.store (i32.const 0) (local.get $a))
        (br_if $out (i32.lt_s (local.get $a) (i32.const 3)))
        (br_if $out (i32.gt_u (local.get $b) (i32.const 100)))
        (br_if $out (i32.eq (local.get $c) (local.get $a)))
        (br_if $out (i32.eqz (local.get $c)))
        (i32.store (i32.const 4) (local.get $b))
        (return (i32.const 1)))
      (i32.store (i32.const 8) (local.get $c))
      (i32.const 0))
    (func (export "sift") (param $n i32) (result i32) (local $i i32) (local $v i32) (local $k i32)
      (loop $l
        (local.set $v (i32.load8_u offset=64 (local.get $i)))
        (block $skip
          (br_if $skip (i32.lt_u (local.get $v) (i32.const 10)))
          (br_if $skip (i32.gt_u (local.get $v) (i32.const 200)))
          (br_if $skip (i32.eq (local.get $v) (i32.const 77)))
          (i32.store8 offset=1024 (local.get $k) (local.get $v))
          (local.set $k (i32.add (local.get $k) (i32.const 1))))
        (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n))))
      (local.get $k))
    (func (export "spin") (param $v i32) (result i32) (local $k i32)
      (loop $l
        (block $skip
          (br_if $skip (i32.lt_u (local.get $v) (i32.const 10)))
          (br_if $skip (i32.gt_u (local.get $v) (i32.const 200)))
          (local.set $k (i32.add (local.get $k) (i32.const 1))))
        (br $l))
      (unreachable))))";

// Whether some test that charges its way on comes right after a charge.
bool tests_after_a_charge(const CompiledFunc& f) {
    bool charged = false;
    for (size_t pos = 0; pos < f.code.size(); pos += op_width(f.code.data(), pos, f.code.size())) {
        const std::string_view name = kOpInfo[f.code[pos]].name;
        const bool test = name.starts_with("br_") && name.ends_with("_fuel") && !name.ends_with("_loop_fuel");
        if (charged && test) return true;
        charged = name == "fuel" || test;
    }
    return false;
}

} // namespace

TEST(BranchCharges, EndEveryBudgetAsTheInterpreterDoes) {
    REQUIRE_COMPILED_TIER();
    struct Case {
        const char* name;
        std::vector<Value> args;
        int32_t value;
        uint64_t cost; // counted by hand for the straight runs, else 0
    };
    const Case kCases[] = {
        // The block and the store (3), then three ops for each test but the
        // last, which has two; through them all, the second store (3), the
        // return (2) and the block's end after it, which its segment counts;
        // out of the block, the third store (3), the constant and the end.
        {"guards", {Value::i32(5), Value::i32(50), Value::i32(7)}, 1, 1 + 3 + 3 * 4 + 3 + 3 + 2 + 1},
        {"guards", {Value::i32(1), Value::i32(50), Value::i32(7)}, 0, 1 + 3 + 4 + 5},
        {"guards", {Value::i32(5), Value::i32(500), Value::i32(7)}, 0, 1 + 3 + 2 * 4 + 5},
        {"guards", {Value::i32(5), Value::i32(50), Value::i32(5)}, 0, 1 + 3 + 3 * 4 + 5},
        {"guards", {Value::i32(5), Value::i32(50), Value::i32(0)}, 0, 1 + 3 + 3 * 4 + 3 + 5},
        {"sift", {Value::i32(16)}, 9, 0},
        {"sift", {Value::i32(3)}, 2, 0},
    };
    for (const bool epochs : {false, true}) {
        const Config metered{.consume_fuel = true, .epoch_interruption = epochs};
        Config interpreter = metered, compiler = metered;
        interpreter.tier = Tier::Interpreter;
        compiler.tier = Tier::Compiled;
        BudgetRun want(interpreter, kGuardsModule), got(compiler, kGuardsModule);
        ASSERT_TRUE(want.data() && got.data());
        EXPECT_EQ(jit::compiled_count(*got.data()), got.data()->funcs.size());
        for (const CompiledFunc& f : got.data()->funcs) EXPECT_TRUE(tests_after_a_charge(f)) << disassemble(f);
        for (const Case& c : kCases) {
            SCOPED_TRACE(fmt::format("{}({}, ...) to {} epochs {}", c.name, c.args[0].as_i32(), c.cost, epochs));
            const BudgetOutcome whole = want.call(c.name, c.args, kAmpleFuel);
            ASSERT_EQ(whole.value, c.value) << describe(whole);
            const uint64_t need = kAmpleFuel - whole.fuel_left;
            if (c.cost != 0) {
                EXPECT_EQ(need, c.cost);
            }
            for (uint64_t budget = 0; budget <= need + 2; ++budget) {
                const BudgetOutcome a = want.call(c.name, c.args, budget), b = got.call(c.name, c.args, budget);
                EXPECT_EQ(b, a) << "given " << budget << "\n  compiled:    " << describe(b) << "\n  interpreted: " << describe(a);
                EXPECT_EQ(a.value.has_value(), budget >= need) << budget;
            }
            EXPECT_EQ(got.call(c.name, c.args, kAmpleFuel), whole);
        }
    }
}

// A loop of such tests that never ends, with the epoch ticking on: each
// look at it lets the loop go on, until the fourth stops it.
TEST(BranchCharges, EpochsStillStopALoopOfThem) {
    REQUIRE_COMPILED_TIER();
    for (const Tier tier : {Tier::Interpreter, Tier::Compiled}) {
        SCOPED_TRACE(tier == Tier::Compiled ? "compiled" : "interpreted");
        Engine engine(Config{.tier = tier, .consume_fuel = true, .epoch_interruption = true});
        auto m = Module::compile(engine, wat(kGuardsModule));
        ASSERT_TRUE(m) << m.error().text();
        Store store(engine);
        auto inst = Linker(engine).instantiate(store, *m);
        ASSERT_TRUE(inst) << inst.error().text();
        // Enough for some seconds of turns: a loop that no longer looks runs out.
        constexpr uint64_t kBudget = 1ull << 33;
        ASSERT_TRUE(store.set_fuel(kBudget));
        int looks = 0;
        store.set_epoch_deadline(1);
        store.epoch_deadline_callback([&](Store&) -> Result<EpochUpdate> {
            return ++looks < 4 ? EpochUpdate::continue_for(1) : EpochUpdate::stop();
        });
        std::atomic<bool> done = false;
        std::thread ticker([&] {
            while (!done.load()) {
                engine.increment_epoch();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto r = inst->get_func("spin")->call(store, {Value::i32(50)});
        done = true;
        ticker.join();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().trap_kind(), TrapKind::Interrupt);
        EXPECT_EQ(looks, 4);
        EXPECT_GT(kBudget - store.fuel().value_or(0), 0u);
    }
}
