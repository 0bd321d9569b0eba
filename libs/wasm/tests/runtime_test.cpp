// The embedding side: fuel seen from the host, traps and backtraces, the
// linker, host access to memory, NaN canonicalisation and store limits.

#include "wasm/code.hpp"
#include "wasm/instance.hpp"
#include "wasm/linker.hpp"
#include "wasm/typed_func.hpp"
#include "wasm/tests/budget_outcome.hpp"
#include "wasm/tests/fixture.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace wasm;
using wasm::test::Fixture;
using wasm::test::wat;

namespace {

// Calls `seen(pos, to)` for each way out of each branch of `code`: where the
// branch stands and where it lands.
template <class Seen>
void for_each_branch(const CompiledFunc& code, Seen seen) {
    const uint32_t* words = code.code.data();
    for (size_t pos = 0; pos < code.code.size(); pos += op_width(words, pos, code.code.size()))
        for_each_target(words, pos, [&](size_t k) { seen(pos, branch_target(words, pos, k)); });
}

// Both tiers metered, with or without epochs.
struct MeteredTiers {
    Config interpreted, compiled;
};
MeteredTiers metered_tiers(bool epochs) {
    return {.interpreted = {.tier = Tier::Interpreter, .consume_fuel = true, .epoch_interruption = epochs},
            .compiled = {.tier = Tier::Compiled, .consume_fuel = true, .epoch_interruption = epochs}};
}

TEST(Fuel, CountsEveryInstructionAndIsSettableFromHostFunctions) {
    Fixture f(Config{.consume_fuel = true});
    // The host function reads what is left, then takes it all away.
    std::optional<uint64_t> seen;
    ASSERT_TRUE(f.linker.func_new("host", "drain", {}, [&](Caller& c, auto, auto) -> Result<void> {
        seen = *c.fuel();
        return c.set_fuel(0);
    }));
    Instance inst = f.load(R"((module (import "host" "drain" (func $drain))
        (func (export "three") (result i32) (i32.add (i32.const 1) (i32.const 2)))
        (func (export "drain_then_spin") (call $drain) (loop (br 0)))))");
    ASSERT_TRUE(f.store.set_fuel(100));
    auto r = inst.get_func("three")->call(f.store, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*f.store.fuel(), 96u); // two consts, the add and the end

    ASSERT_TRUE(f.store.set_fuel(1'000));
    r = inst.get_func("drain_then_spin")->call(f.store, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().trap_kind(), TrapKind::OutOfFuel);
    ASSERT_TRUE(seen);
    EXPECT_GT(*seen, 990u);
}

// Each instruction run costs one, and an arm or the rest of a block that a
// branch skips costs nothing.
TEST(Fuel, BranchesChargeOnlyThePathTaken) {
    struct Case {
        const char* body;
        int32_t arg;
        uint64_t used;
    } cases[] = {
        {"(if (local.get 0) (then (nop) (nop) (nop))) (i32.const 1)", 1, 8},
        {"(if (local.get 0) (then (nop) (nop) (nop))) (i32.const 1)", 0, 4},
        {"(block (br_if 0 (local.get 0)) (nop) (nop)) (i32.const 1)", 1, 5},
        {"(block (br_if 0 (local.get 0)) (nop) (nop)) (i32.const 1)", 0, 8},
        {"(block (br_if 0 (i32.lt_u (local.get 0) (i32.const 5))) (nop) (nop)) (i32.const 1)", 9, 10},
        {"(block (br_if 0 (i32.lt_u (local.get 0) (i32.const 5))) (nop) (nop)) (i32.const 1)", 2, 7},
        // What follows a br_table up to its block's end counts with it.
        {"(block (block (br_table 0 1 (local.get 0)) (nop)) (nop) (nop)) (i32.const 1)", 0, 11},
        {"(block (block (br_table 0 1 (local.get 0)) (nop)) (nop) (nop)) (i32.const 1)", 7, 8},
        {"(block $b (loop $l (local.set 0 (i32.sub (local.get 0) (i32.const 1))) (br_table $b $l (local.get 0))))"
         " (i32.const 1)", 3, 25},
    };
    for (bool epochs : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} with {}, epochs {}", c.body, c.arg, epochs));
            Fixture f(Config{.consume_fuel = true, .epoch_interruption = epochs});
            Instance inst =
                f.load(std::string(R"((module (func (export "run") (param i32) (result i32) )") + c.body + "))");
            ASSERT_TRUE(f.store.set_fuel(1'000));
            auto r = inst.get_func("run")->call(f.store, {Value::i32(c.arg)});
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(1'000 - *f.store.fuel(), c.used);
        }
}

// The jump to the outer block's end takes a copy of what follows it, so
// only the code before that end runs into it: no op charges there, and each
// path is charged what it runs.
TEST(Fuel, AStraightRunIsChargedOnce) {
    // (The empty loop lets the compiler thread jumps in this function.)
    const std::string text = R"((module (func (export "run") (param $x i32) (result i32)
        (loop $once)
        (block $end
          (block $a
            (br_if $a (local.get $x))
            (local.set $x (i32.add (local.get $x) (i32.const 10)))
            (br $end))
          (local.set $x (i32.mul (local.get $x) (i32.const 3))))
        (i32.add (local.get $x) (i32.const 1)))))";
    for (bool epochs : {false, true}) {
        SCOPED_TRACE(fmt::format("epochs {}", epochs));
        Fixture f(Config{.consume_fuel = true, .epoch_interruption = epochs});
        auto m = Module::compile(f.engine, wat(text));
        ASSERT_TRUE(m) << m.error().text();
        const CompiledFunc& code = m->data()->funcs[0];
        std::vector<bool> target(code.code.size() + 1);
        std::vector<size_t> fuel_ops;
        for_each_branch(code, [&](size_t, int64_t to) { target[size_t(to)] = true; });
        for (size_t pos = 0; pos < code.code.size(); pos += op_width(code.code.data(), pos, code.code.size()))
            if (Op(code.code[pos]) == Op::fuel) fuel_ops.push_back(pos);
        for (size_t pos : fuel_ops) EXPECT_TRUE(pos == 0 || target[pos]) << pos << " in\n" << disassemble(code);
        Instance inst = f.load(text);
        struct Case {
            int32_t arg, want;
            uint64_t used;
        };
        for (Case c : {Case{0, 11, 16}, Case{2, 7, 15}}) {
            ASSERT_TRUE(f.store.set_fuel(1'000));
            auto r = inst.get_func("run")->call(f.store, {Value::i32(c.arg)});
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ((*r)[0].as_i32(), c.want);
            EXPECT_EQ(1'000 - *f.store.fuel(), c.used) << c.arg;
        }
    }
}

// A join that every way into comes from a run with no other way on (an
// arm's end, a `br`) is charged by those runs, and a chain of such joins
// folds again; one that a conditional branch or a way back reaches keeps
// its own charge. A branch whose target only it reaches charges up front
// what both its ways cost at least. Each path still costs what it runs, in
// both tiers.
TEST(Fuel, ChargesMoveAheadToRunsThatAlwaysPayThem) {
    struct Case {
        const char* body;
        size_t fuel_ops; // after the entry's
        struct Run {
            int32_t a, b, c, want;
            uint64_t used;
        };
        std::vector<Run> runs;
    } cases[] = {
        {"(i32.mul (if (result i32) (local.get 0) (then (i32.const 5)) (else (i32.const 7))) (i32.const 3))",
         0,
         {{1, 0, 0, 15, 7}, {0, 0, 0, 21, 7}}},
        // The arms differ: the dearer keeps what is left of its charge.
        {"(i32.mul (if (result i32) (local.get 0) (then (i32.add (local.get 1) (i32.const 5))) (else (i32.const 7)))"
         " (i32.const 3))",
         0,
         {{1, 2, 0, 21, 9}, {0, 0, 0, 21, 7}}},
        // The arms' join runs straight into a `br` to the outer block's end,
        // which the inner block's end also runs into.
        {"(block $o (block $i (br_if $i (local.get 1))"
         " (if (local.get 0) (then (local.set 0 (i32.const 5))) (else (local.set 0 (i32.const 7))))"
         " (local.set 0 (i32.add (local.get 0) (i32.const 1))) (br $o))"
         " (local.set 0 (i32.const 2)))"
         " (i32.mul (local.get 0) (i32.const 3))",
         0,
         {{1, 0, 0, 18, 19}, {0, 1, 0, 6, 11}}},
        // The middle block's end is also reached by a conditional branch, so
        // it keeps its charge; the arm's `br` pays it and lands past it, and
        // then pays for the outer block's end too.
        {"(block $o (block $i (br_if $i (local.get 2))"
         " (block $j (br_if $j (local.get 1)) (if (local.get 0) (then (local.set 0 (i32.const 5)) (br $j)))"
         " (local.set 0 (i32.const 9)))"
         " (local.set 0 (i32.add (local.get 0) (i32.const 1))) (br $o))"
         " (local.set 0 (i32.const 2)))"
         " (i32.mul (local.get 0) (i32.const 3))",
         2,
         {{1, 0, 0, 18, 23}, {0, 0, 0, 30, 22}, {0, 1, 0, 3, 17}, {0, 0, 1, 6, 11}}},
        {"(block $b (br_if $b (local.get 0)) (local.set 0 (i32.const 4))) (i32.add (local.get 0) (i32.const 1))",
         1,
         {{1, 0, 0, 2, 7}, {0, 0, 0, 5, 10}}},
        {"(block $b (loop $l (local.set 1 (i32.add (local.get 1) (local.get 0)))"
         " (local.set 1 (i32.xor (local.get 1) (i32.const 5))) (local.set 1 (i32.rotl (local.get 1) (i32.const 3)))"
         " (br_if $b (i32.le_s (local.tee 0 (i32.sub (local.get 0) (i32.const 1))) (i32.const 0)))"
         " (local.set 1 (i32.mul (local.get 1) (i32.const 3))) (br $l))) (local.get 1)",
         1,
         {{3, 0, 0, 29024, 73}, {0, 0, 0, 40, 23}}},
    };
    for (bool epochs : {false, true})
        for (Tier tier : {Tier::Interpreter, Tier::Compiled})
            for (const Case& c : cases) {
                SCOPED_TRACE(fmt::format("{}, epochs {}, tier {}", c.body, epochs, int(tier)));
                Fixture f(Config{.tier = tier, .consume_fuel = true, .epoch_interruption = epochs});
                const std::string text =
                    std::string(R"((module (func (export "run") (param i32 i32 i32) (result i32) )") + c.body + "))";
                auto m = Module::compile(f.engine, wat(text));
                ASSERT_TRUE(m) << m.error().text();
                const CompiledFunc& code = m->data()->funcs[0];
                const uint32_t* words = code.code.data();
                size_t fuel_ops = 0, jumps_onto_fuel = 0;
                for (size_t pos = 0; pos < code.code.size(); pos += op_width(words, pos, code.code.size())) {
                    fuel_ops += pos > 0 && Op(words[pos]) == Op::fuel;
                    if (Op(words[pos]) == Op::br) {
                        const int64_t to = branch_target(words, pos, pos + 1);
                        jumps_onto_fuel += to > int64_t(pos) && Op(words[to]) == Op::fuel;
                    }
                }
                EXPECT_EQ(fuel_ops, c.fuel_ops) << disassemble(code);
                EXPECT_EQ(jumps_onto_fuel, 0u) << disassemble(code);
                Instance inst = f.load(text);
                for (const Case::Run& run : c.runs) {
                    ASSERT_TRUE(f.store.set_fuel(1'000));
                    auto r = inst.get_func("run")->call(f.store, {Value::i32(run.a), Value::i32(run.b), Value::i32(run.c)});
                    ASSERT_TRUE(r) << r.error().text();
                    EXPECT_EQ((*r)[0].as_i32(), run.want);
                    EXPECT_EQ(1'000 - *f.store.fuel(), run.used) << run.a << run.b << run.c;
                }
            }
}

// An arm that runs into a join charged with it pays for both before it
// starts: fuel short of the whole way stops the run before the arm's
// effects, the same in both tiers.
TEST(Fuel, RunningOutBeforeAFoldedJoinStopsBeforeTheArm) {
    const std::string text = R"((module (global $g (export "g") (mut i32) (i32.const 0))
        (func (export "run") (param i32) (result i32)
          (if (local.get 0) (then (global.set $g (i32.const 5))) (else (global.set $g (i32.const 6))))
          (i32.add (global.get $g) (i32.const 1)))))";
    for (Tier tier : {Tier::Interpreter, Tier::Compiled}) {
        SCOPED_TRACE(int(tier));
        Fixture f(Config{.tier = tier, .consume_fuel = true, .epoch_interruption = true});
        Instance inst = f.load(text);
        ASSERT_TRUE(f.store.set_fuel(1'000));
        ASSERT_TRUE(inst.get_func("run")->call(f.store, {Value::i32(1)}));
        const uint64_t used = 1'000 - *f.store.fuel();
        ASSERT_TRUE(std::get<Global>(*inst.get_export("g")).set(Value::i32(0)));
        ASSERT_TRUE(f.store.set_fuel(used - 1));
        auto r = inst.get_func("run")->call(f.store, {Value::i32(1)});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().trap_kind(), TrapKind::OutOfFuel);
        EXPECT_EQ(std::get<Global>(*inst.get_export("g")).get().as_i32(), 0);
    }
}

TEST(Fuel, HostCanRaiseTheOutOfFuelTrap) {
    Fixture f(Config{.consume_fuel = true});
    ASSERT_TRUE(f.linker.func_new("host", "tax", {}, [](Caller&, auto, auto) -> Result<void> {
        return trap(TrapKind::OutOfFuel);
    }));
    Instance inst = f.load(R"((module (import "host" "tax" (func $tax)) (func (export "run") (call $tax))))");
    ASSERT_TRUE(f.store.set_fuel(10));
    auto r = inst.get_func("run")->call(f.store, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().trap_kind(), TrapKind::OutOfFuel);
}

// With epochs on, branches back to a loop head meter for the head; every
// kind of back edge must charge what the head would have.
TEST(Fuel, LoopsCostTheSameWithAndWithoutEpochs) {
    const char* loops[] = {
        "(loop $l (br_if $l (local.tee 0 (i32.sub (local.get 0) (i32.const 1)))))",
        "(loop $l (br_if $l (i32.lt_u (local.tee 1 (i32.add (local.get 1) (i32.const 1))) (local.get 0))))",
        "(loop $l (br_if $l (i32.eqz (i32.eqz (local.tee 0 (i32.sub (local.get 0) (i32.const 1)))))))",
        "(block $b (loop $l (br_if $b (i32.eqz (local.get 0))) (local.set 0 (i32.sub (local.get 0) (i32.const 1)))"
        " (br $l)))",
        // A copy right before the branch back.
        "(block $b (loop $l (br_if $b (i32.eqz (local.get 0))) (local.set 0 (i32.sub (local.get 0) (i32.const 1)))"
        " (local.set 1 (local.get 0)) (br $l)))",
    };
    for (const char* loop : loops) {
        SCOPED_TRACE(loop);
        std::optional<uint64_t> used[2];
        for (bool epochs : {false, true}) {
            Fixture f(Config{.consume_fuel = true, .epoch_interruption = epochs});
            Instance inst = f.load(std::string(R"((module (func (export "run") (param i32) (local i32) )") + loop +
                                   "))");
            ASSERT_TRUE(f.store.set_fuel(1'000'000));
            auto r = inst.get_func("run")->call(f.store, {Value::i32(1000)});
            ASSERT_TRUE(r) << r.error().text();
            used[epochs] = 1'000'000 - *f.store.fuel();
        }
        EXPECT_EQ(used[0], used[1]);
        EXPECT_GT(used[0].value_or(0), 3'000u);
    }
}

// Metered, a call charges the callee's entry itself; every budget ends the
// same way, with the same fuel left, with epochs or fuel alone.
TEST(Fuel, CallsChargeTheCalleeEntryAsItWouldItself) {
    struct Case {
        const char* name;
        int32_t arg;
        std::optional<int32_t> want; // with fuel to spare
        std::optional<TrapKind> trap;
    };
    const Case kCases[] = {
        {"fib", 4, 3, std::nullopt},
        {"via_host", 4, 3, std::nullopt},
        {"via_other", 3, 3, std::nullopt},
        {"forever", 0, std::nullopt, TrapKind::StackOverflow},
    };
    struct Outcome {
        std::optional<int32_t> value;
        std::optional<TrapKind> trap;
        uint64_t fuel_left = 0;
        bool operator==(const Outcome&) const = default;
    };
    // Runs `c` with fuel to spare, then with each budget below `budgets`.
    auto run = [](Config config, const Case& c, uint64_t budgets) {
        Fixture f(config);
        EXPECT_TRUE(f.linker.func_new("host", "nop", {}, [](Caller&, auto, auto) -> Result<void> { return {}; }));
        Instance other = f.load(R"((module (func (export "inc") (param i32) (result i32)
            (i32.add (local.get 0) (i32.const 1)))))");
        EXPECT_TRUE(f.linker.define_instance("other", other));
        auto m = Module::compile(f.engine, wat(R"((module
            (import "host" "nop" (func $nop))
            (import "other" "inc" (func $inc (param i32) (result i32)))
            (func $fib (export "fib") (param $n i32) (result i32)
              (if (result i32) (i32.lt_s (local.get $n) (i32.const 2)) (then (local.get $n))
                (else (i32.add (call $fib (i32.sub (local.get $n) (i32.const 1)))
                               (call $fib (i32.sub (local.get $n) (i32.const 2)))))))
            (func (export "via_host") (param $n i32) (result i32)
              (call $nop) (call $fib (local.get $n)))
            (func (export "via_other") (param $n i32) (result i32)
              (call $fib (call $inc (local.get $n))))
            (func $forever (export "forever") (param i32) (result i32) (call $forever (local.get 0)))))"));
        EXPECT_TRUE(m) << m.error().text();
        // fib calls itself; via_host calls it from another function.
        for (auto [func, op] : {std::pair{0, "call_self_add_imm_fuel"}, std::pair{1, "call_local_fuel"}}) {
            std::string code = disassemble(m->data()->funcs[size_t(func)]);
            EXPECT_NE(code.find(op), std::string::npos) << code;
        }
        auto inst = f.linker.instantiate(f.store, *m);
        EXPECT_TRUE(inst) << inst.error().text();
        std::vector<Outcome> outs;
        for (uint64_t budget = 0; budget <= budgets; ++budget) {
            EXPECT_TRUE(f.store.set_fuel(budget == budgets ? 1'000'000 : budget));
            auto r = inst->get_func(c.name)->call(f.store, {Value::i32(c.arg)});
            Outcome out{.fuel_left = f.store.fuel().value_or(0)};
            if (r) out.value = (*r)[0].as_i32();
            else out.trap = r.error().trap_kind();
            outs.push_back(out);
        }
        return outs;
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        constexpr uint64_t kBudgets = 120; // past what the runs that end need
        std::vector<Outcome> charged = run(Config{.consume_fuel = true, .epoch_interruption = true}, c, kBudgets);
        std::vector<Outcome> entered = run(Config{.consume_fuel = true}, c, kBudgets);
        ASSERT_EQ(charged.size(), kBudgets + 1);
        EXPECT_EQ(charged.back().value, c.want);
        EXPECT_EQ(charged.back().trap, c.trap);
        for (uint64_t budget = 0; budget <= kBudgets; ++budget) {
            SCOPED_TRACE(budget);
            EXPECT_TRUE(charged[budget] == entered[budget])
                << charged[budget].fuel_left << " left against " << entered[budget].fuel_left;
        }
        // Some budget runs out inside a callee, and some is enough.
        EXPECT_EQ(charged.front().trap, TrapKind::OutOfFuel);
    }
}

// How a metered call ended: its value or trap, the fuel left and bytes of
// the memory it stored to.
struct MeteredOutcome {
    std::optional<int32_t> value;
    std::optional<TrapKind> trap;
    uint64_t fuel_left = 0;
    std::vector<uint8_t> stored;
    bool operator==(const MeteredOutcome&) const = default;
};

// Runs `name` of `text` with `fuel`, and with a deadline `ticks` calls of the
// module's "host" "tick" (which moves the epoch) away; keeps the first
// `stored` bytes of its memory.
MeteredOutcome run_ticked(Config config, const std::string& text, const char* name, std::vector<Value> args,
                          uint64_t fuel, uint64_t ticks, size_t stored) {
    Fixture f(config);
    EXPECT_TRUE(f.linker.func_new("host", "tick", {}, [&f](Caller&, auto, auto) -> Result<void> {
        f.engine.increment_epoch();
        return {};
    }));
    Instance inst = f.load(text);
    EXPECT_TRUE(f.store.set_fuel(fuel));
    f.store.set_epoch_deadline(ticks);
    auto r = inst.get_func(name)->call(f.store, args);
    MeteredOutcome out{.fuel_left = f.store.fuel().value_or(0)};
    if (r) out.value = (*r)[0].as_i32();
    else out.trap = r.error().trap_kind();
    auto bytes = inst.get_memory("mem")->data();
    out.stored.assign(bytes.begin(), bytes.begin() + stored);
    return out;
}

// With epochs on, loops charge their heads from the branches back, the
// fall-through of a branch back charges what follows, and the add of a
// constant, or a byte load and the head's test of that byte, join the
// branch back. Every budget ends as it
// does where each head charges itself, and as it does with fuel alone: the
// same value or trap, the same fuel left and the same bytes stored before
// the end.
TEST(Fuel, BackEdgesThatChargeEndEveryBudgetAsTheHeadWould) {
    struct Case {
        const char* name;
        int32_t arg;
        const char* op; // an op the metered code must use
    };
    const Case kCases[] = {
        {"count", 6, "br_if_loop_fuel"},
        {"scan_set", 0, "load8_u_add_loop_and_z"},
        {"scan_clear", 0, "load8_u_add_loop_and_nz"},
        // A run of zero bytes that the step leaves.
        {"scan_zeros", 0, "load8_u_add_loop_and_z"},
        // The step goes on with the scan rather than leaving it.
        {"scan_on", 0, "load8_u_add_loop_and_z"},
        {"walk", 5, "i32_add_imm_br_loop"},
    };
    // A head that tests a byte, its step and exit, then the next byte's load
    // and the branch back; `{0}` is the head's test, `{1}` where the bytes are.
    const std::string scan = R"(
            (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const {1}))))
            (block $exit (loop $l
              (if {0}
                (then (local.set $s (i32.add (local.get $s) (local.get $b)))
                      (i32.store8 (i32.add (local.get $i) (i32.const 2048)) (local.get $s))))
              (br_if $exit (i32.eq (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 24)))
              (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const {1}))))
              (br $l)))
            (local.get $s))";
    const std::string text = fmt::format(R"((module (memory (export "mem") 1)
        (data (i32.const 1024) "\03\00\00\05\01\00\07\00\00\00\02\09\00\04\00\00\08\00\06\00\01\00\00\03")
        (func (export "count") (param $n i32) (result i32) (local $s i32)
          (loop $l
            (local.set $s (i32.add (local.get $s) (local.get $n)))
            (i32.store (i32.const 3000) (local.get $s))
            (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
          (i32.add (local.get $s) (i32.const 1)))
        (func (export "walk") (param $n i32) (result i32) (local $p i32) (local $s i32)
          (block $exit (loop $l
            (br_if $exit (i32.eqz (local.get $n)))
            (local.set $s (i32.add (local.get $s) (i32.load (i32.add (local.get $p) (i32.const 1024)))))
            (i32.store (i32.add (local.get $p) (i32.const 2048)) (local.get $s))
            (local.set $n (i32.sub (local.get $n) (i32.const 1)))
            (local.set $p (i32.add (local.get $p) (i32.const 4)))
            (br $l)))
          (local.get $s))
        (func (export "scan_set") (param $i i32) (result i32) (local $b i32) (local $s i32) {})
        (func (export "scan_clear") (param $i i32) (result i32) (local $b i32) (local $s i32) {})
        (func (export "scan_zeros") (param $i i32) (result i32) (local $b i32) (local $s i32) {})
        (func (export "scan_on") (param $i i32) (result i32) (local $b i32) (local $s i32)
          (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 1024))))
          (loop $l
            (if (i32.and (local.get $b) (i32.const 255))
              (then (local.set $s (i32.add (local.get $s) (local.get $b)))
                    (i32.store8 (i32.add (local.get $i) (i32.const 2048)) (local.get $s))))
            (block $on
              (br_if $on (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 24)))
              (return (local.get $s)))
            (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 1024))))
            (br $l))
          (unreachable))))",
        fmt::format(fmt::runtime(scan), "(i32.and (local.get $b) (i32.const 255))", 1024),
        fmt::format(fmt::runtime(scan), "(i32.eqz (i32.and (local.get $b) (i32.const 255)))", 1024),
        fmt::format(fmt::runtime(scan), "(i32.and (local.get $b) (i32.const 255))", 4096));
    // The same runs with the scans' mask and the walk's step in globals,
    // which no op joining a branch back takes.
    const std::string twin = test::with_constants_in_globals(text, {255, 4});
    auto run = [&](Config config, const std::string& module, const Case& c, uint64_t budgets) {
        Engine engine(config);
        auto m = Module::compile(engine, wat(module));
        EXPECT_TRUE(m) << m.error().text();
        std::string code;
        for (const CompiledFunc& fn : m->data()->funcs) code += disassemble(fn);
        if (&module == &text) {
            EXPECT_NE(code.find(c.op), std::string::npos) << code;
        } else {
            EXPECT_EQ(code.find("load8_u_add_loop"), std::string::npos) << code;
            EXPECT_EQ(code.find("add_imm_br_loop"), std::string::npos) << code;
        }
        std::vector<MeteredOutcome> outs;
        for (uint64_t budget = 0; budget <= budgets; ++budget) {
            Store store(engine);
            Linker linker(engine);
            auto inst = linker.instantiate(store, *m);
            EXPECT_TRUE(inst) << inst.error().text();
            EXPECT_TRUE(store.set_fuel(budget == budgets ? 1'000'000 : budget));
            auto r = inst->get_func(c.name)->call(store, {Value::i32(c.arg)});
            MeteredOutcome out{.fuel_left = store.fuel().value_or(0)};
            if (r) out.value = (*r)[0].as_i32();
            else out.trap = r.error().trap_kind();
            auto bytes = inst->get_memory("mem")->data();
            out.stored.assign(bytes.begin() + 2048, bytes.begin() + 2048 + 32);
            out.stored.insert(out.stored.end(), bytes.begin() + 3000, bytes.begin() + 3004);
            outs.push_back(std::move(out));
        }
        return outs;
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(fmt::format("{}({})", c.name, c.arg));
        constexpr uint64_t kBudgets = 300; // past what the runs that end need
        std::vector<MeteredOutcome> charged =
            run(Config{.consume_fuel = true, .epoch_interruption = true}, text, c, kBudgets);
        std::vector<MeteredOutcome> alone = run(Config{.consume_fuel = true}, text, c, kBudgets);
        std::vector<MeteredOutcome> headed = run(Config{.consume_fuel = true, .epoch_interruption = true}, twin, c, kBudgets);
        ASSERT_EQ(charged.size(), kBudgets + 1);
        ASSERT_EQ(alone.size(), kBudgets + 1);
        ASSERT_EQ(headed.size(), kBudgets + 1);
        for (uint64_t budget = 0; budget <= kBudgets; ++budget) {
            SCOPED_TRACE(budget);
            EXPECT_TRUE(charged[budget] == headed[budget])
                << charged[budget].fuel_left << " left against " << headed[budget].fuel_left;
            EXPECT_TRUE(alone[budget] == charged[budget])
                << alone[budget].fuel_left << " left with fuel alone against " << charged[budget].fuel_left;
        }
        // Some budget runs out, and the last is enough.
        EXPECT_EQ(charged.front().trap, TrapKind::OutOfFuel);
        EXPECT_TRUE(charged.back().value);
    }
}

// A dispatch loop whose cases jump back: a case that only its own charge
// pays for (or, through the join they share, the charges of the cases that
// run into it) pays the loop head's charge too and lands past the head. Each
// turn costs what it runs, as when the jump back is a branch that is taken;
// both tiers end every budget alike; and the cases still look at the epoch
// where the head would. The interpreter charges a case its table jumps to
// in the table's own dispatch, the index computed or loaded from memory.
TEST(Fuel, JumpsBackPayTheLoopHeadOnTheirWay) {
    // `{0}` goes back to the head, `{1}` picks the case. Case 2's first arm
    // pays through the branch's charge for it; the second, whose charge went
    // ahead to the case's, keeps its jump on the head.
    const std::string loop = R"(
          (block $out (loop $l
            (br_if $out (i32.eqz (local.get $n)))
            (local.set $n (i32.sub (local.get $n) (i32.const 1)))
            (block $two (block $tail
              (block $odd (block $even
                (br_table $even $odd $two {1}))
                (local.set $acc (i32.add (local.get $acc) (i32.const 3)))
                (br $tail))
              (local.set $acc (i32.xor (local.get $acc) (i32.const 5))))
            (i32.store8 (local.get $n) (local.get $acc))
            {0})
            (if (i32.gt_u (local.get $acc) (i32.const 10))
              (then (local.set $acc (i32.sub (local.get $acc) (i32.const 2))))
              (else (local.set $acc (i32.add (local.get $acc) (i32.const 7)))))
            (i32.store8 (i32.add (local.get $n) (i32.const 64)) (local.get $acc))
            {0}))
          (local.get $acc))";
    const char* computed = "(i32.rem_u (local.get $n) (i32.const 3))";
    const char* loaded = "(i32.load (i32.add (i32.shl (local.tee $k (i32.rem_u (local.get $n) (i32.const 3)))"
                         " (i32.const 2)) (i32.const 256)))";
    const std::string text = fmt::format(R"((module (import "host" "tick" (func $tick)) (memory (export "mem") 1)
        (data (i32.const 256) "\00\00\00\00\01\00\00\00\02\00\00\00")
        (func (export "jumps") (param $n i32) (param $one i32) (result i32) (local $acc i32) {})
        (func (export "branches") (param $n i32) (param $one i32) (result i32) (local $acc i32) {})
        (func (export "loaded") (param $n i32) (param $one i32) (result i32) (local $acc i32) (local $k i32) {})
        (func (export "ticking") (param $n i32) (param $one i32) (result i32)
          (block $out (loop $l
            (br_if $out (i32.eqz (local.get $n)))
            (local.set $n (i32.sub (local.get $n) (i32.const 1)))
            (block $odd (block $even (br_table $even $odd (i32.and (local.get $n) (i32.const 1))))
              (call $tick)
              (br $l))
            (if (i32.and (local.get $n) (i32.const 2))
              (then (call $tick) (br $l)))
            (i32.store8 (i32.const 0) (local.get $n))
            (br $l)))
          (local.get $n))
        (func (export "spinning") (param $n i32) (param $one i32) (result i32)
          (block $out (loop $l
            (br_if $out (i32.eqz (local.get $n)))
            (local.set $n (i32.sub (local.get $n) (i32.const 1)))
            (call $tick)
            (br $l)))
          (local.get $n))))",
        fmt::format(fmt::runtime(loop), "(br $l)", computed),
        fmt::format(fmt::runtime(loop), "(br_if $l (local.get $one)) (br $out)", computed),
        fmt::format(fmt::runtime(loop), "(br $l)", loaded));
    constexpr uint64_t kSpare = 1'000'000;
    // Runs `name` with fuel, and with a deadline `ticks` of "tick" away.
    auto run = [&](Config config, const char* name, int32_t turns, uint64_t fuel, uint64_t ticks = 1'000) {
        return run_ticked(config, text, name, {Value::i32(turns), Value::i32(1)}, fuel, ticks, 80);
    };
    for (bool epochs : {false, true}) {
        SCOPED_TRACE(fmt::format("epochs {}", epochs));
        const auto [interpreted, compiled] = metered_tiers(epochs);
        Engine engine(interpreted);
        auto m = Module::compile(engine, wat(text));
        ASSERT_TRUE(m) << m.error().text();
        // Some jump back in `jumps` lands right past the loop head's metering op.
        size_t past = 0;
        const CompiledFunc& code = m->data()->funcs[0];
        const uint32_t* words = code.code.data();
        for_each_branch(code, [&](size_t pos, int64_t to) {
            past += to <= int64_t(pos) && to > 2 &&
                    (Op(words[to - 2]) == Op::fuel || Op(words[to - 2]) == Op::fuel_epoch);
        });
        EXPECT_GT(past, 0u) << disassemble(code);
        // The loaded index's table jumps to a case that starts with its charge.
        const CompiledFunc& loaded_code = m->data()->funcs[2];
        const uint32_t* at = loaded_code.code.data();
        size_t charged_cases = 0;
        for (size_t pos = 0; pos < loaded_code.code.size(); pos += op_width(at, pos, loaded_code.code.size()))
            if (Op(at[pos]) == Op::br_table_load_fuel)
                for_each_target(at, pos, [&](size_t k) {
                    const Op first = Op(at[branch_target(at, pos, k)]);
                    charged_cases += first == Op::fuel || first == Op::fuel_epoch;
                });
        EXPECT_GT(charged_cases, 0u) << disassemble(loaded_code);
        for (Config config : {interpreted, compiled}) {
            const MeteredOutcome jumps = run(config, "jumps", 7, kSpare), branches = run(config, "branches", 7, kSpare),
                                 loads = run(config, "loaded", 7, kSpare);
            ASSERT_TRUE(jumps.value);
            EXPECT_EQ(jumps.value, branches.value);
            EXPECT_EQ(jumps.stored, branches.stored);
            // The branch form, which no jump back pays for, costs the same.
            EXPECT_EQ(jumps.fuel_left, branches.fuel_left);
            EXPECT_EQ(loads.value, jumps.value);
            EXPECT_EQ(loads.stored, jumps.stored);
        }
        for (uint64_t budget = 0; budget <= 200; ++budget) {
            SCOPED_TRACE(budget);
            for (const char* name : {"jumps", "loaded"})
                EXPECT_TRUE(run(interpreted, name, 7, budget) == run(compiled, name, 7, budget)) << name;
        }
        // Once the deadline passes, a slice of fuel running out stops the
        // loop, though no turn goes through the head.
        if (!epochs) continue;
        for (Config config : {interpreted, compiled})
            for (const char* name : {"ticking", "spinning"})
                EXPECT_EQ(run(config, name, 1 << 22, uint64_t(1) << 40, 3).trap, TrapKind::Interrupt) << name;
    }
}

// A branch with no form of its own for going back, taken to a loop's head,
// pays the head's charge on its way: the same fuel, the same stopping
// points and the same looks at the epoch as the compiled tier's.
TEST(Fuel, BranchesWithoutALoopFormPayTheHeadTheyJumpTo) {
    const std::string text = R"((module (import "host" "tick" (func $tick)) (memory (export "mem") 1)
        (func (export "masked") (param $n i32) (result i32) (local $acc i32)
          (loop $l
            (local.set $acc (call $mix (local.get $acc) (local.get $n)))
            (i32.store8 (i32.and (local.get $n) (i32.const 63)) (local.get $acc))
            (local.set $n (i32.sub (local.get $n) (i32.const 1)))
            (br_if $l (i32.eqz (i32.and (local.get $n) (i32.const 0x40000000)))))
          (local.get $acc))
        (func $mix (param $a i32) (param $b i32) (result i32)
          (i32.add (i32.mul (local.get $a) (i32.const 3)) (local.get $b)))
        (func (export "ticking") (param $n i32) (result i32)
          (loop $l
            (call $tick)
            (local.set $n (i32.sub (local.get $n) (i32.const 1)))
            (br_if $l (i32.eqz (i32.and (local.get $n) (i32.const 0x40000000)))))
          (local.get $n))))";
    // Each goes round until $n counts down past 0.
    auto run = [&](Config config, const char* name, int32_t n, uint64_t fuel, uint64_t ticks = 1'000) {
        return run_ticked(config, text, name, {Value::i32(n)}, fuel, ticks, 64);
    };
    for (bool epochs : {false, true}) {
        SCOPED_TRACE(fmt::format("epochs {}", epochs));
        const auto [interpreted, compiled] = metered_tiers(epochs);
        Engine engine(interpreted);
        auto m = Module::compile(engine, wat(text));
        ASSERT_TRUE(m) << m.error().text();
        // The branch back is one the interpreter takes as a forward one, to
        // the head's own `fuel_epoch`, with epochs or fuel alone.
        const CompiledFunc& code = m->data()->funcs[0];
        const uint32_t* words = code.code.data();
        size_t to_head = 0;
        for_each_branch(code, [&](size_t pos, int64_t to) {
            to_head += to <= int64_t(pos) && Op(words[to]) == Op::fuel_epoch && !kOpInfo[words[pos]].name.contains("loop");
        });
        EXPECT_GT(to_head, 0u) << disassemble(code);
        const MeteredOutcome done = run(interpreted, "masked", 40, 1'000'000);
        ASSERT_TRUE(done.value);
        EXPECT_TRUE(done == run(compiled, "masked", 40, 1'000'000)) << done.fuel_left;
        // Every stopping point of the first turns, a few ways back among them.
        for (uint64_t budget = 0; budget <= 150; ++budget) {
            SCOPED_TRACE(budget);
            EXPECT_TRUE(run(interpreted, "masked", 40, budget) == run(compiled, "masked", 40, budget));
        }
        // Past the deadline, the head's look at the epoch stops the loop;
        // without epochs a deadline stops nothing.
        for (Config config : {interpreted, compiled}) {
            const MeteredOutcome ticked = run(config, "ticking", epochs ? 1 << 22 : 300, uint64_t(1) << 40, 3);
            EXPECT_EQ(ticked.trap, epochs ? std::optional(TrapKind::Interrupt) : std::nullopt);
        }
    }
}

// The path back to the loop head ends by moving a value, the move joined to
// the branch; metered or not, the values arrive.
TEST(Branches, MovesJoinedToTheBranchBackArrive) {
    for (bool metered : {false, true}) {
        SCOPED_TRACE(metered ? "metered" : "plain");
        Fixture f(Config{.consume_fuel = metered, .epoch_interruption = metered});
        Instance inst = f.load(R"((module
            (func (export "fib") (param $n i32) (result i32) (local $a i32) (local $b i32) (local $t i32)
              (local.set $b (i32.const 1))
              (block $done (loop $l
                (br_if $done (i32.eqz (local.get $n)))
                (local.set $n (i32.sub (local.get $n) (i32.const 1)))
                (local.set $t (i32.add (local.get $a) (local.get $b)))
                (local.set $a (local.get $b))
                (local.set $b (local.get $t))
                (br $l)))
              (local.get $a))))");
        if (metered) {
            ASSERT_TRUE(f.store.set_fuel(1'000'000));
        }
        auto r = inst.get_func("fib")->call(f.store, {Value::i32(30)});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)[0].as_i32(), 832040);
    }
}

// The add and compare that step a counted loop run as one instruction with
// the branch back: sums wrap, compares keep their signs, and the fuel is what
// the same loop costs with its compare written the other way round.
TEST(Branches, CountedLoopsStepAndTestInOne) {
    struct Case {
        int32_t start;
        const char* step; // the new value of $i
        const char* test; // compares $i, the loop goes on while it holds
        const char* flipped; // the same test with the constant first
        int32_t want;
    } cases[] = {
        {0, "(i32.add (local.get $i) (i32.const 1))", "(i32.ne (local.get $i) (i32.const 1000))",
         "(i32.ne (i32.const 1000) (local.get $i))", 1000},
        {-50, "(i32.add (local.get $i) (i32.const 7))", "(i32.lt_s (local.get $i) (i32.const 3))",
         "(i32.gt_s (i32.const 3) (local.get $i))", 6},
        {-16, "(i32.add (local.get $i) (i32.const 1))", "(i32.ne (local.get $i) (i32.const 2))",
         "(i32.ne (i32.const 2) (local.get $i))", 2},
        {0, "(i32.add (local.get $i) (local.get $p))", "(i32.lt_u (local.get $i) (i32.const 100))",
         "(i32.gt_u (i32.const 100) (local.get $i))", 105},
        {-8, "(i32.add (local.get $p) (local.get $i))", "(i32.lt_u (local.get $i) (i32.const 100))",
         "(i32.gt_u (i32.const 100) (local.get $i))", -1},
    };
    auto module = [](const Case& c, const char* test) {
        return fmt::format(R"((module (func (export "run") (param $p i32) (result i32) (local $i i32)
            (local.set $i (i32.const {}))
            (loop $l (local.set $i {}) (br_if $l {}))
            (local.get $i))))",
                           c.start, c.step, test);
    };
    for (const Case& c : cases)
        for (Config config : {Config{}, Config{.consume_fuel = true},
                              Config{.consume_fuel = true, .epoch_interruption = true}}) {
            SCOPED_TRACE(fmt::format("{} {}, fuel {}, epochs {}", c.step, c.test, config.consume_fuel,
                                     config.epoch_interruption));
            std::optional<uint64_t> used[2];
            for (int flipped : {0, 1}) {
                Fixture f(config);
                Instance inst = f.load(module(c, flipped ? c.flipped : c.test));
                if (config.consume_fuel) {
                    ASSERT_TRUE(f.store.set_fuel(1'000'000));
                }
                auto r = inst.get_func("run")->call(f.store, {Value::i32(7)});
                ASSERT_TRUE(r) << r.error().text();
                EXPECT_EQ((*r)[0].as_i32(), c.want);
                if (config.consume_fuel) used[flipped] = 1'000'000 - *f.store.fuel();
            }
            EXPECT_EQ(used[0], used[1]);
        }
}

// Moves in a row run as one instruction, but each sees the one before.
TEST(Locals, MovesInARowHappenInOrder) {
    Fixture f;
    Instance inst = f.load(R"((module
        (func (export "run") (param $x i32) (param $y i32) (result i32) (local $z i32)
          (local.set $x (local.get $y))
          (local.set $z (local.get $x))
          (i32.add (i32.mul (local.get $z) (i32.const 10)) (local.get $x)))))");
    auto r = inst.get_func("run")->call(f.store, {Value::i32(1), Value::i32(2)});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)[0].as_i32(), 22);
}

TEST(Fuel, NotAvailableWithoutMetering) {
    Engine engine;
    Store store(engine);
    EXPECT_FALSE(store.set_fuel(5));
    EXPECT_FALSE(store.fuel());
}

// A result computed just before the return goes straight to its slot, unless
// a branch also brings a value there.
TEST(Returns, ResultComputedInPlaceOnlyWithoutAJoin) {
    struct Case {
        const char* body;
        int32_t arg, want;
    } cases[] = {
        {"(i32.add (local.get 0) (i32.const 1))", 4, 5},
        {"(block (result i32) (drop (br_if 0 (i32.const 7) (local.get 0))) (i32.add (local.get 0) (i32.const 1)))", 0, 1},
        {"(block (result i32) (drop (br_if 0 (i32.const 7) (local.get 0))) (i32.add (local.get 0) (i32.const 1)))", 3, 7},
        {"(if (local.get 0) (then (return (i32.mul (local.get 0) (i32.const 3))))) (i32.const 9)", 2, 6},
        {"(if (local.get 0) (then (return (i32.mul (local.get 0) (i32.const 3))))) (i32.const 9)", 0, 9},
        {"(local.set 1 (i32.const 4)) (local.get 1)", 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} with {}", c.body, c.arg));
        Fixture f;
        Instance inst =
            f.load(std::string(R"((module (func (export "run") (param i32) (result i32) (local i32) )") + c.body + "))");
        auto r = inst.get_func("run")->call(f.store, {Value::i32(c.arg)});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)[0].as_i32(), c.want);
    }
}

// A return straight from a local's slot: only a parameter stays where the
// result goes, other locals move when zeroed locals take the first slots.
TEST(Returns, ALocalReturnedWithoutAMove) {
    struct Case {
        const char* func;
        int32_t want;
    } cases[] = {
        {"(param i32) (result i32) (return (local.get 0))", 5},
        {"(result i32) (local i32 i32) (local.set 0 (i32.const 7)) (drop (i32.add (local.get 1) (i32.const 1)))"
         " (return (local.get 0))", 7},
        {"(result i32) (local i32 i32) (local.set 0 (i32.const 7)) (drop (i32.add (local.get 1) (i32.const 1)))"
         " (if (i32.const 1) (then (return (local.get 0)))) (i32.const 3)", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.func);
        Fixture f;
        Instance inst = f.load(std::string(R"((module (func (export "run") )") + c.func + "))");
        auto fn = inst.get_func("run");
        auto r = fn->type().params.empty() ? fn->call(f.store, {}) : fn->call(f.store, {Value::i32(5)});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)[0].as_i32(), c.want);
    }
}

// A call zeroes only locals that some path reads before writing; the frame
// before it left -1 in the same slots.
// Every width and sign of load and store, with the address a local plus a
// constant (which the access adds itself) and a plain local.
TEST(Memory, AccessesThroughASumMatchPlainAddresses) {
    Fixture f;
    Instance inst = f.load(R"((module (memory 1)
        (func (export "run") (param $p i32) (result i64)
          (i64.store (local.get $p) (i64.const 0))
          (i64.store offset=8 (local.get $p) (i64.const 0))
          (i32.store8 (i32.add (local.get $p) (i32.const 1)) (i32.const 0x1F0))
          (i32.store16 offset=1 (i32.add (local.get $p) (i32.const 1)) (i32.const 0x1E1E2))
          (i64.store32 (i32.add (local.get $p) (i32.const 4)) (i64.const 0x1F3F4F5F6))
          (i64.store (i32.add (local.get $p) (i32.const 8)) (i64.const 0x8877665544332211))
          (i64.add (i64.add (i64.load8_s (i32.add (local.get $p) (i32.const 1)))
                            (i64.load8_u (i32.add (local.get $p) (i32.const 1))))
            (i64.add (i64.add (i64.load16_s offset=2 (i32.add (local.get $p) (i32.const 0)))
                              (i64.extend_i32_u (i32.load16_u (i32.add (local.get $p) (i32.const 2)))))
              (i64.add (i64.add (i64.load32_s (i32.add (local.get $p) (i32.const 4)))
                                (i64.load32_u offset=4 (local.get $p)))
                (i64.sub (i64.load (i32.add (local.get $p) (i32.const 8)))
                         (i64.load offset=8 (local.get $p)))))))))");
    auto r = inst.get_func("run")->call(f.store, {Value::i32(100)});
    ASSERT_TRUE(r) << r.error().text();
    int64_t want = int64_t(int8_t(0xF0)) + 0xF0 + int64_t(int16_t(0xE1E2)) + 0xE1E2 + int64_t(int32_t(0xF3F4F5F6)) +
                   int64_t(0xF3F4F5F6);
    EXPECT_EQ((*r)[0].as_i64(), want);
}

// An index scaled by a shift and added to a base, either way round, wraps
// at 32 bits like the two instructions it stands for.
TEST(Arithmetic, ShiftedIndexAddedToABase) {
    Fixture f;
    Instance inst = f.load(R"((module
        (func (export "run") (param $base i32) (param $i i32) (result i64)
          (i64.or
            (i64.shl (i64.extend_i32_u (i32.add (local.get $base) (i32.shl (local.get $i) (i32.const 35))))
                     (i64.const 32))
            (i64.extend_i32_u (i32.add (i32.shl (local.get $i) (i32.const 4)) (local.get $base)))))))");
    struct Case {
        uint32_t base, i;
        uint64_t want;
    } cases[] = {
        {1000, 3, (uint64_t(1024) << 32) | 1048},
        {0xFFFFFFF0u, 2, (uint64_t(0xFFFFFFF0u + 16) << 32) | 0x10u},
        {5, 0x80000001u, (uint64_t(13) << 32) | 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} + {}", c.base, c.i));
        auto r = inst.get_func("run")->call(f.store, {Value::i32(int32_t(c.base)), Value::i32(int32_t(c.i))});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(uint64_t((*r)[0].as_i64()), c.want);
    }
}

TEST(Locals, ReadBeforeWriteSeesZeroWhereAnotherFrameWas) {
    struct Case {
        const char* body;
        int64_t want;
    } cases[] = {
        {"(if (local.get 0) (then (local.set 1 (i64.const 5)))) (local.get 1)", 0},
        {"(block (br_if 0 (i32.eqz (local.get 0))) (local.set 2 (i64.const 5))) (local.get 2)", 0},
        {"(loop $l (local.set 3 (i64.add (local.get 3) (i64.const 5))) (br_if $l (i32.const 0))) (local.get 3)", 5},
        {"(local.get 4) (local.set 4 (i64.const 7)) (i64.add (local.get 4))", 7},
        {"(local.set 1 (i64.const 9)) (local.get 1)", 9},
        // Three, four and six locals to zero.
        {"(i64.add (i64.add (i64.const 1) (local.get 1)) (i64.add (local.get 2) (local.get 3)))", 1},
        {"(i64.add (i64.add (local.get 4) (local.get 1)) (i64.add (local.get 2) (local.get 3)))", 0},
        {"(i64.add (i64.add (i64.add (local.get 4) (local.get 1)) (i64.add (local.get 2) (local.get 3)))"
         " (i64.add (local.get 5) (local.get 6)))", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Fixture f;
        Instance inst = f.load(std::string(R"((module
            (func $dirty (param i32) (local i64 i64 i64 i64 i64 i64)
              (local.set 1 (i64.const -1)) (local.set 2 (i64.const -1)) (local.set 3 (i64.const -1))
              (local.set 4 (i64.const -1)) (local.set 5 (i64.const -1)) (local.set 6 (i64.const -1)))
            (func $g (param i32) (result i64) (local i64 i64 i64 i64 i64 i64) )") + c.body + R"()
            (func (export "run") (result i64) (call $dirty (i32.const 0)) (call $g (i32.const 0)))))");
        auto r = inst.get_func("run")->call(f.store, {});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)[0].as_i64(), c.want);
    }
}

TEST(Traps, KindsAndBacktraces) {
    struct Case {
        const char* body;
        TrapKind kind;
    };
    const Case cases[] = {
        {"(unreachable)", TrapKind::Unreachable},
        {"(drop (i32.div_s (i32.const 1) (i32.const 0)))", TrapKind::IntegerDivideByZero},
        {"(drop (i32.div_s (i32.const 0x80000000) (i32.const -1)))", TrapKind::IntegerOverflow},
        {"(drop (i32.trunc_f32_s (f32.const nan)))", TrapKind::InvalidConversion},
        {"(drop (i32.load (i32.const 65535)))", TrapKind::MemoryOutOfBounds},
        {"(drop (table.get 0 (i32.const 7)))", TrapKind::TableOutOfBounds},
        {"(call_indirect (i32.const 1))", TrapKind::UninitializedElement},
        {"(call_indirect (i32.const 0))", TrapKind::IndirectCallTypeMismatch},
    };
    for (const Case& c : cases) {
        Fixture f;
        Instance inst = f.load(std::string(R"((module (memory 1) (table 2 funcref) (elem (i32.const 0) $other)
            (func $other (param i32))
            (func $inner )") + c.body + R"()
            (func $outer (export "outer") (call $inner))))");
        auto r = inst.get_func("outer")->call(f.store, {});
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().trap_kind(), c.kind) << c.body;
        const auto& bt = r.error().backtrace();
        ASSERT_EQ(bt.size(), 2u) << c.body;
        EXPECT_EQ(bt[0].name, "inner");
        EXPECT_EQ(bt[0].func_index, 1u);
        EXPECT_GT(bt[0].code_offset, 0u);
        EXPECT_EQ(bt[1].name, "outer");
    }
}

// A call into another instance and back: each side reads its own memory,
// and a trap over there names both functions.
TEST(Traps, CallsAcrossInstancesKeepEachSidesMemoryAndBacktrace) {
    for (bool metered : {false, true}) {
        SCOPED_TRACE(metered);
        Fixture f(Config{.consume_fuel = metered, .epoch_interruption = metered});
        Instance other = f.load(R"((module (memory 1) (data (i32.const 0) "\07")
            (func $peek (export "peek") (param i32) (result i32) (i32.load8_u (local.get 0)))))");
        ASSERT_TRUE(f.linker.define_instance("other", other));
        Instance inst = f.load(R"((module (import "other" "peek" (func $peek (param i32) (result i32)))
            (memory 1) (data (i32.const 0) "\05")
            (func $outer (export "outer") (param i32) (result i32)
              (i32.add (call $peek (local.get 0)) (i32.load8_u (i32.const 0))))))");
        if (metered) {
            ASSERT_TRUE(f.store.set_fuel(1'000));
        }
        auto r = inst.get_func("outer")->call(f.store, {Value::i32(0)});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)[0].as_i32(), 12);
        r = inst.get_func("outer")->call(f.store, {Value::i32(70'000)});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().trap_kind(), TrapKind::MemoryOutOfBounds);
        const auto& bt = r.error().backtrace();
        ASSERT_EQ(bt.size(), 2u);
        EXPECT_EQ(bt[0].name, "peek");
        EXPECT_EQ(bt[1].name, "outer");
    }
}

TEST(Traps, UnnamedFunctionsAppearByIndex) {
    Engine engine;
    Store store(engine);
    // (module (func (export "f") unreachable)) without a name section.
    const uint8_t bytes[] = {0, 'a', 's', 'm', 1, 0, 0, 0, 1, 4, 1, 0x60, 0, 0, 3, 2, 1, 0,
                             7, 5, 1, 1, 'f', 0, 0, 10, 5, 1, 3, 0, 0, 0x0B};
    auto m = Module::compile(engine, bytes);
    ASSERT_TRUE(m) << m.error().text();
    auto inst = instantiate(store, *m, {});
    auto r = inst->get_func("f")->call(store, {});
    ASSERT_FALSE(r);
    ASSERT_FALSE(r.error().backtrace().empty());
    EXPECT_EQ(r.error().backtrace()[0].name, "func[0]");
    EXPECT_EQ(r.error().backtrace()[0].code_offset, 30u);
}

TEST(Traps, HostErrorCarriesItsMessage) {
    Fixture f;
    ASSERT_TRUE(f.linker.func_new("env", "abort", {}, [](Caller&, auto, auto) -> Result<void> {
        return err("it gave up at 12:5: boom");
    }));
    Instance inst = f.load(R"((module (import "env" "abort" (func $a)) (func (export "run") (call $a))))");
    auto r = inst.get_func("run")->call(f.store, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().trap_kind(), TrapKind::HostError);
    EXPECT_EQ(r.error().innermost().message(), "it gave up at 12:5: boom");
}

TEST(Linker, DefiningTwiceIsAnError) {
    Engine engine;
    Linker linker(engine);
    auto nop = [](Caller&, auto, auto) -> Result<void> { return {}; };
    ASSERT_TRUE(linker.func_new("host", "log", {{ValType::I32, ValType::I32}, {}}, nop));
    auto again = linker.func_new("host", "log", {{ValType::I32, ValType::I32}, {}}, nop);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().text().find("defined twice"), std::string::npos);
}

TEST(Linker, MissingImportAndWrongTypeAreRefused) {
    Fixture f;
    ASSERT_TRUE(f.linker.func_new("host", "log", {{ValType::I32}, {}}, [](Caller&, auto, auto) -> Result<void> {
        return {};
    }));
    auto wrong = Module::compile(f.engine, wat(R"((module (import "host" "log" (func (param i64)))))"));
    auto r = f.linker.instantiate(f.store, *wrong);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("(i32) -> ()"), std::string::npos) << r.error().text();
    auto missing = Module::compile(f.engine, wat(R"((module (import "host" "nope" (func))))"));
    r = f.linker.instantiate(f.store, *missing);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("host.nope"), std::string::npos) << r.error().text();
}

TEST(Linker, TypedCallsCheckArguments) {
    Fixture f;
    Instance inst = f.load(R"((module (func (export "add") (param i32 i32) (result i32)
        (i32.add (local.get 0) (local.get 1)))))");
    auto r = inst.get_func("add")->call(f.store, {Value::i32(1)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "expected 2 arguments, got 1");
    auto typed = TypedFunc<int32_t(int32_t, int32_t)>::lookup(inst, "add");
    ASSERT_TRUE(typed);
    EXPECT_EQ(*typed->call(f.store, 40, 2), 42);
    EXPECT_FALSE((TypedFunc<int64_t(int32_t, int32_t)>::lookup(inst, "add")));
}

TEST(Linker, HostFunctionsSeeStoreDataAndGuestMemory) {
    struct HostState {
        std::string last_log;
    };
    Engine engine;
    Store store(engine, HostState{});
    Linker linker(engine);
    ASSERT_TRUE(linker.func_new(
        "host", "log", {{ValType::I32, ValType::I32}, {}},
        [](Caller& c, std::span<const Value> args, std::span<Value>) -> Result<void> {
            auto mem = c.memory();
            if (!mem) return err("no memory");
            std::vector<uint8_t> buf(uint32_t(args[1].as_i32()));
            WASM_CHECK(mem->read(uint32_t(args[0].as_i32()), buf));
            std::string text(buf.begin(), buf.end());
            c.data<HostState>()->last_log = text;
            return {};
        }));
    // Grows the memory inside the host call, then writes into the new page.
    ASSERT_TRUE(linker.func_new("host", "grow_and_mark", {{}, {ValType::I32}},
                                [](Caller& c, auto, std::span<Value> out) -> Result<void> {
                                    auto mem = c.memory();
                                    auto old = mem->grow(c.store(), 1);
                                    if (!old) return std::unexpected(old.error());
                                    const uint8_t mark[] = {7};
                                    WASM_CHECK(mem->write(*old * kPageSize, mark));
                                    // Writing past the end is refused, not a crash.
                                    if (mem->write(mem->size_bytes(), mark)) return err("write past end accepted");
                                    out[0] = Value::i32(int32_t(*old));
                                    return {};
                                }));
    auto m = Module::compile(engine, wat(R"((module
        (import "host" "log" (func $log (param i32 i32)))
        (import "host" "grow_and_mark" (func $grow (result i32)))
        (memory (export "memory") 1) (data (i32.const 16) "hello")
        (func (export "run") (result i32)
          (call $log (i32.const 16) (i32.const 5))
          (i32.load8_u (i32.mul (call $grow) (i32.const 65536))))))"));
    ASSERT_TRUE(m);
    auto inst = linker.instantiate(store, *m);
    ASSERT_TRUE(inst) << inst.error().text();
    auto r = inst->get_func("run")->call(store, {});
    ASSERT_TRUE(r) << r.error().describe_full();
    EXPECT_EQ((*r)[0].as_i32(), 7);
    EXPECT_EQ(store.data<HostState>()->last_log, "hello");
}

TEST(Nan, CanonicalisationIsAnEngineOption) {
    const char* text = R"((module (func (export "f") (result f32)
        (f32.add (f32.const nan:0x200000) (f32.const 1)))))";
    for (bool canon : {false, true}) {
        Fixture f(Config{.canonicalize_nans = canon});
        Instance inst = f.load(text);
        auto r = inst.get_func("f")->call(f.store, {});
        ASSERT_TRUE(r);
        uint32_t bits = uint32_t((*r)[0].bits);
        if (canon) EXPECT_EQ(bits, 0x7FC00000u);
        else EXPECT_EQ(bits, 0x7FE00000u); // the payload survives
    }
}

TEST(StoreLimits, InstancesMemoriesAndTablesPerStore) {
    Engine engine;
    auto module = Module::compile(engine, wat("(module (memory 1) (table 1 funcref))"));
    ASSERT_TRUE(module);
    struct Case {
        size_t instances, memories, tables;
        const char* word;
    };
    for (Case c : {Case{1, 5, 5, "instance"}, Case{5, 1, 5, "memory"}, Case{5, 5, 1, "table"}}) {
        Store store(engine);
        auto limits = std::make_unique<StoreLimits>();
        limits->max_instances = c.instances;
        limits->max_memories = c.memories;
        limits->max_tables = c.tables;
        store.set_limiter(std::move(limits));
        ASSERT_TRUE(instantiate(store, *module, {}));
        auto second = instantiate(store, *module, {});
        ASSERT_FALSE(second);
        EXPECT_NE(second.error().text().find(c.word), std::string::npos) << second.error().text();
    }
}

TEST(StoreLimits, InitialMemoryGoesThroughTheLimiter) {
    Engine engine;
    Store store(engine);
    auto limits = std::make_unique<StoreLimits>();
    limits->memory_bytes = 64ull << 20;
    store.set_limiter(std::move(limits));
    auto module = Module::compile(engine, wat("(module (memory 1025))"));
    auto r = instantiate(store, *module, {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("limiter"), std::string::npos);
}

} // namespace
