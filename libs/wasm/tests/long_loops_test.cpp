// Loops that run as one instruction, metered, for longer than a slice of
// fuel: whatever the budget, a run ends as it does where every turn is
// charged at its loop head, and as it does with fuel alone.

#include "wasm/code.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/budget_outcome.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace wasm;
using wasm::test::wat;

namespace {

// Four pages: long runs of zero bytes and a few set ones that end a scan.
// The scan in the sieve's shape: a head that tests the byte, the step of the
// address and its exit, then the next byte's load and the branch back.
// `scan_below` reaches its bytes through an add that wraps at 32 bits,
// `scan_ones` goes on over set bytes, and the step of `scan_on` goes on with
// the loop rather than leaving it.
const char* const kLongLoopsModule = R"((module (memory (export "mem") 4)
    (data (i32.const 70000) "\01")
    (data (i32.const 150001) "\80")
    (data (i32.const 260000) "\02")
    (func (export "scan") (param $i i32) (result i32) (local $b i32) (local $s i32)
      (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 256))))
      (block $exit (loop $l
        (if (i32.and (local.get $b) (i32.const 255))
          (then (local.set $s (i32.add (i32.mul (local.get $s) (i32.const 7)) (local.get $i)))))
        (br_if $exit (i32.eq (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 261000)))
        (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 256))))
        (br $l)))
      (local.get $s))
    (func (export "scan_below") (param $i i32) (result i32) (local $b i32) (local $s i32)
      (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const -256))))
      (block $exit (loop $l
        (if (i32.and (local.get $b) (i32.const 255))
          (then (local.set $s (i32.add (i32.mul (local.get $s) (i32.const 7)) (local.get $i)))))
        (br_if $exit (i32.eq (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 262000)))
        (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const -256))))
        (br $l)))
      (local.get $s))
    (func (export "scan_ones") (param $i i32) (result i32) (local $b i32) (local $s i32)
      (memory.fill (i32.const 0) (i32.const 1) (i32.const 262144))
      (i32.store8 (i32.const 90000) (i32.const 0))
      (i32.store8 (i32.const 200000) (i32.const 0))
      (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 3))))
      (block $exit (loop $l
        (if (i32.eqz (i32.and (local.get $b) (i32.const 255)))
          (then (local.set $s (i32.add (i32.mul (local.get $s) (i32.const 7)) (local.get $i)))))
        (br_if $exit (i32.eq (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 262000)))
        (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 3))))
        (br $l)))
      (local.get $s))
    (func (export "scan_on") (param $i i32) (result i32) (local $b i32) (local $s i32)
      (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 2))))
      (loop $l
        (if (i32.and (local.get $b) (i32.const 255))
          (then (local.set $s (i32.add (i32.mul (local.get $s) (i32.const 7)) (local.get $i)))))
        (block $on
          (br_if $on (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 2))) (i32.const 262000)))
          (return (local.get $s)))
        (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 2))))
        (br $l))
      (unreachable))
    (func (export "fill_ne") (param $v i32) (result i32) (local $j i32)
      (loop $l
        (i32.store8 (i32.add (local.get $j) (i32.const 128)) (local.get $v))
        (br_if $l (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 2))) (i32.const 262000))))
      (local.get $j))
    (func (export "fill") (param $by i32) (result i32) (local $j i32)
      (local.set $j (local.get $by))
      (loop $l
        (i32.store8 (i32.add (local.get $j) (i32.const 128)) (local.get $by))
        (br_if $l (i32.lt_u (local.tee $j (i32.add (local.get $j) (local.get $by))) (i32.const 262000))))
      (local.get $j))))";

struct LongLoopsOutcome {
    std::optional<int32_t> value;
    std::optional<TrapKind> trap;
    uint64_t fuel_left = 0;
    size_t bytes_set = 0; // in the whole memory: how far a fill got
    bool operator==(const LongLoopsOutcome&) const = default;
};

// Runs `name(arg)` with each budget in a fresh store; `per_turn`, in the
// module's twin whose loops charge turn by turn.
std::vector<LongLoopsOutcome> long_loops_run_budgets(Config config, const char* name, int32_t arg, const std::vector<uint64_t>& budgets,
                                 const char* op, bool per_turn = false) {
    Engine engine(config);
    const std::string text =
        per_turn ? wasm::test::with_constants_in_globals(kLongLoopsModule, {255, 262000}) : std::string(kLongLoopsModule);
    auto m = Module::compile(engine, wat(text));
    EXPECT_TRUE(m) << m.error().text();
    if (!m) return {};
    // Metered, the loop is the one instruction under test.
    std::string code;
    for (const CompiledFunc& fn : m->data()->funcs) code += disassemble(fn);
    EXPECT_EQ(code.find(op) != std::string::npos, !per_turn) << code;
    Linker linker(engine);
    std::vector<LongLoopsOutcome> outs;
    for (uint64_t budget : budgets) {
        Store store(engine);
        auto inst = linker.instantiate(store, *m);
        EXPECT_TRUE(inst) << inst.error().text();
        if (!inst) return {};
        EXPECT_TRUE(store.set_fuel(budget));
        auto r = inst->get_func(name)->call(store, {Value::i32(arg)});
        LongLoopsOutcome out{.fuel_left = store.fuel().value_or(0)};
        if (r) out.value = (*r)[0].as_i32();
        else out.trap = r.error().trap_kind();
        auto bytes = inst->get_memory("mem")->data();
        out.bytes_set = size_t(std::ranges::count_if(bytes, [](uint8_t b) { return b != 0; }));
        outs.push_back(out);
    }
    return outs;
}

// The budgets that matter for a run that needs `need`: none, a spread
// across the run with neighbours (each turn's charge falls somewhere among
// them), every budget around the end, and plenty.
std::vector<uint64_t> budgets_for(uint64_t need) {
    std::vector<uint64_t> b;
    for (uint64_t k = 0; k <= 60; ++k)
        for (uint64_t d = 0; d < 3; ++d) b.push_back(need * k / 61 + d);
    for (uint64_t d = 0; d <= 12; ++d) b.push_back(need - 6 + d);
    b.push_back(need * 3);
    return b;
}

TEST(LongLoops, EndEveryBudgetAsPerTurnChargingWould) {
    struct Case {
        const char* name;
        int32_t arg;
        const char* op;
    };
    const Case kCases[] = {
        {"scan", 0, "load8_u_add_loop_and_z"},
        {"scan", 150000, "load8_u_add_loop_and_z"},
        {"scan_below", 256, "load8_u_add_loop_and_z"},
        {"scan_ones", 0, "load8_u_add_loop_and_nz"},
        {"scan_on", 0, "load8_u_add_loop_and_z"},
        {"fill", 3, "store8_step_lt_u_loop"},
        {"fill_ne", 5, "store8_step_imm_ne_loop"},
        {"fill", 1, "store8_step_lt_u_loop"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(fmt::format("{}({})", c.name, c.arg));
        // What the whole run costs, charged turn by turn.
        auto whole = long_loops_run_budgets(Config{.tier = Tier::Interpreter, .consume_fuel = true}, c.name, c.arg, {1ull << 40}, c.op, true);
        ASSERT_EQ(whole.size(), 1u);
        ASSERT_TRUE(whole[0].value);
        const uint64_t need = (1ull << 40) - whole[0].fuel_left;
        // Several slices of fuel: the loop refills and looks at the epoch
        // from inside.
        ASSERT_GT(need, 4u << 16);
        auto budgets = budgets_for(need);
        auto turns = long_loops_run_budgets(Config{.tier = Tier::Interpreter, .consume_fuel = true}, c.name, c.arg, budgets, c.op, true);
        auto alone = long_loops_run_budgets(Config{.tier = Tier::Interpreter, .consume_fuel = true}, c.name, c.arg, budgets, c.op);
        auto sliced = long_loops_run_budgets(Config{.tier = Tier::Interpreter, .consume_fuel = true, .epoch_interruption = true}, c.name, c.arg, budgets, c.op);
        ASSERT_EQ(turns.size(), budgets.size());
        ASSERT_EQ(alone.size(), budgets.size());
        ASSERT_EQ(sliced.size(), budgets.size());
        for (size_t k = 0; k < budgets.size(); ++k) {
            SCOPED_TRACE(budgets[k]);
            EXPECT_TRUE(sliced[k] == turns[k]) << sliced[k].fuel_left << " left against " << turns[k].fuel_left
                                               << ", " << sliced[k].bytes_set << " bytes set against "
                                               << turns[k].bytes_set;
            EXPECT_TRUE(alone[k] == sliced[k]) << alone[k].fuel_left << " left with fuel alone against "
                                               << sliced[k].fuel_left;
        }
        // Budgets short of the need run out; the need is just enough.
        EXPECT_EQ(sliced[1].trap, TrapKind::OutOfFuel);
        EXPECT_EQ(sliced[budgets.size() - 8].value, whole[0].value);
        EXPECT_EQ(sliced[budgets.size() - 8].fuel_left, 0u);
    }
}

} // namespace
