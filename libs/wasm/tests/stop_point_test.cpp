// Metered code charges alike with epochs on or off: a budget ends at the
// same op, with the same fuel left and the same bytes stored, in both
// tiers and in code loaded back from its saved bytes, over loops the
// preparation lays out twice, loops with a segment on their way out,
// count-downs and loops whose heads come after padding.

#include "wasm/jit/jit.hpp"
#include "wasm/limits.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/budget_outcome.hpp"
#include "wasm/tests/compiled_tier.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wasm {
namespace {

// `rows` runs an f32 recurrence along rows of 64 floats: its inner loop is
// laid out twice and leaves through a segment that the outer loop's turn
// runs. `exit_mid` leaves its loop from the middle of a turn, storing on
// either side of the test; `count_down` stores a word a turn. `sparse`
// stores rows of 0 to 31 words, as a sparse product's rows are, and `wide`
// rows of 1 to 4 turns that each charge more than half of what a test
// makes sure of, its way out more than half too. `tokens` scans a text
// token by token: a call a token, which stores where it starts and then
// calls a function without loops a byte in a short loop, and stores a
// word a token.
constexpr const char* kStopPointModule = R"((module
  (memory (export "mem") 2)
  (func $class (param $c i32) (result i32)
    (if (i32.lt_u (i32.sub (local.get $c) (i32.const 48)) (i32.const 10)) (then (return (i32.const 1))))
    (if (i32.lt_u (i32.sub (i32.or (local.get $c) (i32.const 32)) (i32.const 97)) (i32.const 26))
      (then (return (i32.const 2))))
    (i32.const 0))
  (func $token (param $at i32) (result i32)
    (local $i i32) (local $h i32) (local $k i32)
    (i32.store offset=1024 (i32.const 0) (local.get $at))
    (block $done
      (loop $l
        (br_if $done (i32.eqz (local.tee $k
          (call $class (i32.load8_u offset=8192 (i32.add (local.get $at) (local.get $i)))))))
        (local.set $h (i32.add (i32.mul (local.get $h) (i32.const 33)) (local.get $k)))
        (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 24)))))
    (i32.store (i32.and (local.get $at) (i32.const 1020)) (local.get $h))
    (i32.add (local.get $i) (i32.const 1)))
  (func (export "tokens") (param $rounds i32) (param $unused i32) (result i32)
    (local $at i32) (local $x i32) (local $s i32)
    (loop $fill
      (local.set $x (i32.add (i32.mul (local.get $x) (i32.const 1664525)) (i32.const 1013904223)))
      (i32.store8 offset=8192 (local.get $at)
        (i32.add (i32.const 32) (i32.and (i32.shr_u (local.get $x) (i32.const 25)) (i32.const 63))))
      (br_if $fill (i32.lt_u (local.tee $at (i32.add (local.get $at) (i32.const 1))) (i32.const 512))))
    (loop $round
      (local.set $at (i32.const 0))
      (loop $scan
        (local.set $s (i32.add (local.get $s) (local.tee $x (call $token (local.get $at)))))
        (br_if $scan (i32.lt_u (local.tee $at (i32.add (local.get $at) (local.get $x))) (i32.const 480))))
      (br_if $round (local.tee $rounds (i32.sub (local.get $rounds) (i32.const 1)))))
    (local.get $s))
  (func (export "rows") (param $rows i32) (param $unused i32) (result i32)
    (local $row i32) (local $in i32) (local $out i32) (local $j i32) (local $t i32)
    (local $a f32) (local $b f32) (local $c f32) (local $d f32) (local $e f32)
    (loop $outer
      (local.set $in (i32.add (i32.const 4096) (local.get $row)))
      (local.set $out (i32.add (i32.const 69632) (local.get $row)))
      (local.set $a (f32.const 0)) (local.set $j (i32.const 252))
      (local.set $b (f32.const 0)) (local.set $c (f32.const 0)) (local.set $d (f32.const 0))
      (loop $inner
        (f32.store (i32.add (local.get $out) (local.get $j))
          (local.tee $c (f32.add (f32.mul (local.get $d) (f32.const -0.6))
            (f32.add (f32.mul (local.tee $d (local.get $c)) (f32.const 0.84))
              (f32.add (f32.mul (local.tee $e (local.get $a)) (f32.const -0.18))
                (f32.add (f32.mul (local.get $b) (f32.const 0.11)) (f32.const 1.0)))))))
        (local.set $a (f32.load (i32.add (local.get $in) (local.get $j))))
        (local.set $j (local.tee $t (i32.add (local.get $j) (i32.const -4))))
        (local.set $b (local.get $e)) (local.set $d (local.get $d))
        (br_if $inner (i32.ne (local.get $t) (i32.const -4))))
      (local.set $row (i32.add (local.get $row) (i32.const 256)))
      (br_if $outer (i32.ne (local.tee $rows (i32.sub (local.get $rows) (i32.const 1))) (i32.const 0))))
    (i32.trunc_f32_s (f32.mul (f32.load (i32.const 69632)) (f32.const 1000))))
  (func (export "exit_mid") (param $n i32) (param $unused i32) (result i32)
    (local $i i32) (local $s i32)
    (block $done
      (loop $l
        (i32.store (i32.shl (local.get $i) (i32.const 2)) (local.get $s))
        (local.set $s (i32.add (local.get $s) (i32.mul (local.get $i) (i32.const 3))))
        (br_if $done (i32.ge_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n)))
        (i32.store offset=1024 (i32.shl (local.get $i) (i32.const 2)) (local.get $s))
        (br $l)))
    (i32.store offset=2048 (i32.const 0) (local.get $s))
    (i32.store offset=2052 (i32.const 0) (local.get $i))
    (local.get $s))
  (func (export "count_down") (param $n i32) (param $unused i32) (result i32)
    (local $s i32)
    (loop $l
      (i32.store offset=3072 (i32.shl (local.get $n) (i32.const 2)) (local.get $s))
      (local.set $s (i32.xor (i32.add (local.get $s) (local.get $n)) (i32.const 77)))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.get $s))
  (func (export "sparse") (param $rows i32) (param $unused i32) (result i32)
    (local $row i32) (local $n i32) (local $p i32) (local $s i32)
    (loop $outer
      (local.set $n (i32.and (i32.mul (local.get $row) (i32.const 7)) (i32.const 31)))
      (local.set $p (i32.add (i32.const 8192) (i32.shl (local.get $row) (i32.const 7))))
      (block $empty
        (br_if $empty (i32.eqz (local.get $n)))
        (loop $inner
          (i32.store (local.get $p) (local.get $s))
          (local.set $s (i32.add (i32.mul (local.get $s) (i32.const 5)) (local.get $n)))
          (local.set $p (i32.add (local.get $p) (i32.const 4)))
          (br_if $inner (local.tee $n (i32.sub (local.get $n) (i32.const 1))))))
      (i32.store offset=4096 (i32.shl (local.get $row) (i32.const 2)) (local.get $s))
      (br_if $outer (i32.lt_u (local.tee $row (i32.add (local.get $row) (i32.const 1))) (local.get $rows))))
    (local.get $s))
  (func (export "wide") (param $rows i32) (param $unused i32) (result i32)
    (local $row i32) (local $n i32) (local $s i32)
    (loop $outer
      (local.set $n (i32.add (i32.and (local.get $row) (i32.const 3)) (i32.const 1)))
      (loop $inner
        (i32.store offset=8192 (i32.shl (local.get $n) (i32.const 2)) (local.get $s))
        WIDE_TURN
        (br_if $inner (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      WIDE_OUT
      (i32.store offset=4096 (i32.shl (local.get $row) (i32.const 2)) (local.get $s))
      (br_if $outer (i32.lt_u (local.tee $row (i32.add (local.get $row) (i32.const 1))) (local.get $rows))))
    (local.get $s)))
)";

// The module's text, `wide`'s long straight runs written out.
const std::string& stop_point_module() {
    static const std::string text = [] {
        const auto steps = [](int n) {
            std::string out;
            for (int i = 0; i < n; ++i)
                out += fmt::format("(local.set $s (i32.add (i32.mul (local.get $s) (i32.const {})) (local.get $row)))",
                                   3 + i % 5);
            return out;
        };
        std::string t = kStopPointModule;
        for (const auto& [mark, n] : {std::pair<std::string_view, int>{"WIDE_TURN", 130}, {"WIDE_OUT", 90}})
            t.replace(t.find(mark), mark.size(), steps(n));
        return t;
    }();
    return text;
}

struct StopConfig {
    Tier tier;
    bool epochs;
    bool saved;
    [[nodiscard]] std::string name() const {
        return fmt::format("{}, {}{}", tier == Tier::Compiled ? "compiled" : "interpreted",
                           epochs ? "fuel and epochs" : "fuel alone", saved ? ", saved and loaded" : "");
    }
};

std::vector<StopConfig> stop_configs() {
    std::vector<StopConfig> out;
    for (Tier tier : {Tier::Interpreter, Tier::Compiled})
        for (bool epochs : {false, true})
            for (bool saved : {false, true}) out.push_back({tier, epochs, saved});
    return out;
}

// Where the functions store: `exit_mid` and `count_down` below 4096, `rows`
// from 69632, 256 bytes a row, `sparse` a word a row from 4096 and its rows
// from 8192, 128 bytes each, `wide` a word a row from 4096 and a word a turn
// from 8196.
test::Watched watched_by(const char* name, int32_t arg) {
    if (std::string_view(name) == "rows") return {69632, size_t(arg) * 256};
    if (std::string_view(name) == "sparse") return {4096, 4096 + size_t(arg) * 128};
    if (std::string_view(name) == "wide") return {4096, 4096 + 32};
    return {0, 4096};
}

std::unique_ptr<test::BudgetRun> stop_run(const StopConfig& c, test::Watched watched,
                                          const std::string& text = stop_point_module()) {
    auto run = std::make_unique<test::BudgetRun>(
        Config{.tier = c.tier, .consume_fuel = true, .epoch_interruption = c.epochs}, text.c_str());
    if (c.saved) run->save_and_load();
    run->watch(watched);
    return run;
}

// Every configuration ends each budget as the interpreter does with fuel
// alone.
void expect_one_stop_point(const char* name, int32_t arg, const std::vector<uint64_t>& budgets) {
    const std::vector<StopConfig> configs = stop_configs();
    const auto reference = stop_run(configs.front(), watched_by(name, arg));
    std::vector<test::BudgetOutcome> want;
    for (uint64_t budget : budgets) want.push_back(reference->call(name, {Value::i32(arg), Value::i32(0)}, budget));
    for (size_t k = 1; k < configs.size(); ++k) {
        SCOPED_TRACE(configs[k].name());
        const auto run = stop_run(configs[k], watched_by(name, arg));
        size_t differ = 0;
        for (size_t b = 0; b < budgets.size(); ++b) {
            const test::BudgetOutcome got = run->call(name, {Value::i32(arg), Value::i32(0)}, budgets[b]);
            if (got == want[b]) continue;
            if (++differ <= 3)
                ADD_FAILURE() << "budget " << budgets[b] << ": " << test::describe(got) << " against "
                              << test::describe(want[b]) << " interpreted with fuel alone";
        }
        EXPECT_EQ(differ, 0u) << "of " << budgets.size() << " budgets";
    }
}

// What `name(arg)` costs to its end.
uint64_t stop_point_cost(const char* name, int32_t arg) {
    const auto run = stop_run(stop_configs().front(), watched_by(name, arg));
    const test::BudgetOutcome done = run->call(name, {Value::i32(arg), Value::i32(0)}, test::kAmpleFuel);
    EXPECT_TRUE(done.value) << test::describe(done);
    return test::kAmpleFuel - done.fuel_left;
}

TEST(StopPoint, EveryBudgetEndsAlikeWithEpochsOrWithout) {
    REQUIRE_COMPILED_TIER();
    struct Case {
        const char* name;
        int32_t arg;
    };
    for (const Case& c : {Case{"rows", 2}, Case{"exit_mid", 40}, Case{"count_down", 60}, Case{"sparse", 24},
                          Case{"wide", 6}}) {
        SCOPED_TRACE(fmt::format("{}({})", c.name, c.arg));
        const uint64_t need = stop_point_cost(c.name, c.arg);
        ASSERT_GT(need, 300u);
        std::vector<uint64_t> budgets;
        for (uint64_t b = 0; b <= need + 2; ++b) budgets.push_back(b);
        budgets.push_back(test::kAmpleFuel);
        expect_one_stop_point(c.name, c.arg, budgets);
    }
}

// Sixty-four rows, where windows of budgets once ended a turn early with
// fuel alone: one such window and the run's end.
TEST(StopPoint, LongRunsEndAlikeWithEpochsOrWithout) {
    REQUIRE_COMPILED_TIER();
    const uint64_t need = stop_point_cost("rows", 64);
    ASSERT_GT(need, 131'100u);
    std::vector<uint64_t> budgets;
    for (uint64_t b = 131'070; b <= 131'100; ++b) budgets.push_back(b);
    for (uint64_t b = need - 60; b <= need + 1; ++b) budgets.push_back(b);
    expect_one_stop_point("rows", 64, budgets);
}

// Many slices of calls of a function whose short loop calls another a
// turn, as a tokenizer's are: each slice is refilled early at that
// function's start, and every budget still ends where it did.
TEST(StopPoint, ShortLoopsOfCallsEndAlikeOverManySlices) {
    REQUIRE_COMPILED_TIER();
    const uint64_t need = stop_point_cost("tokens", 12);
    ASSERT_GT(need, 3 * uint64_t(limits::kFuelSlice));
    std::vector<uint64_t> budgets;
    // Windows wider than a token's charges, so each ends a budget at every op of a call.
    for (const uint64_t at : {uint64_t(limits::kFuelSlice) * 3 / 4, 2 * uint64_t(limits::kFuelSlice) + 777, need - 255})
        for (uint64_t b = at; b <= at + 256; ++b) budgets.push_back(b);
    budgets.push_back(test::kAmpleFuel);
    expect_one_stop_point("tokens", 12, budgets);
}

// Functions alike but for how much code comes before their loop, so that
// the loop's head, padded to where the compiled tier places it, comes
// after every length of padding; the way skipping that code branches to
// the head past the padding, the other runs through it. The loop's first
// op is a load that faults past the memory in the turn `n`: every budget
// ends in each configuration, and the fault in plain code, as the
// interpreter ends it.
std::string padded_heads_module(int functions) {
    std::string text = R"w((module (memory (export "mem") 1) (data (i32.const 65480) "\01\02\03\04\05\06\07\08\09\0a\0b\0c\0d\0e\0f\10\11\12\13\14\15\16\17\18\19\1a\1b\1c\1d\1e\1f\20\21\22\23\24\25\26\27\28\29\2a\2b\2c\2d\2e\2f\30\31\32\33\34\35\36\37\38"))w";
    for (int k = 0; k < functions; ++k) {
        std::string before;
        for (int j = 0; j < k; ++j)
            before += fmt::format(" (local.set $x (i32.add (local.get $x) (i32.const {})))", j + 1);
        text += fmt::format(R"(
  (func (export "pad{}") (param $n i32) (param $skip i32) (result i32)
    (local $i i32) (local $s i32) (local $a i32) (local $x i32)
    (local.set $a (i32.sub (i32.const 65536) (i32.shl (local.get $n) (i32.const 2))))
    (block $b (br_if $b (local.get $skip)){})
    (loop $l
      (local.set $s (i32.add (local.get $s) (i32.load (local.get $a))))
      (i32.store (i32.and (i32.shl (local.get $i) (i32.const 2)) (i32.const 4092)) (i32.add (local.get $s) (local.get $x)))
      (local.set $a (i32.add (local.get $a) (i32.const 4)))
      (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 12))))
    (i32.add (local.get $s) (local.get $x))))",
                            k, before);
    }
    return text + ")";
}

TEST(StopPoint, PaddedLoopHeadsStopAndFaultAlike) {
    REQUIRE_COMPILED_TIER();
    constexpr int kFunctions = 24;
    const std::string text = padded_heads_module(kFunctions);
    const test::Watched watched{0, 4096};
    const auto configs = stop_configs();
    const auto reference = stop_run(configs.front(), watched, text);
    std::vector<std::unique_ptr<test::BudgetRun>> runs;
    for (size_t k = 1; k < configs.size(); ++k)
        runs.push_back(stop_run(configs[k], watched, text));
    // Plain code, which charges nothing.
    Engine plain_engine(Config{.tier = Tier::Compiled}), plain_reference_engine(Config{.tier = Tier::Interpreter});
    auto plain = Module::compile(plain_engine, test::wat(text));
    auto plain_reference = Module::compile(plain_reference_engine, test::wat(text));
    ASSERT_TRUE(plain && plain_reference);
    ASSERT_EQ(jit::compiled_count(*plain->data()), plain->data()->funcs.size());
    // The heads come after padding of many lengths.
    std::set<size_t> lengths;
    for (uint32_t k = 0; k < kFunctions; ++k) lengths.insert(jit::loop_padding_bytes(*plain->data(), k));
    EXPECT_GE(lengths.size(), 12u);
    const auto plain_call = [&](Engine& engine, const Module& module, const std::string& name,
                                const std::vector<Value>& args) {
        Store store(engine);
        auto inst = Linker(engine).instantiate(store, module);
        EXPECT_TRUE(inst) << inst.error().text();
        if (!inst) return test::BudgetOutcome{};
        return test::outcome_of(inst->get_func(name)->call(store, args), store, *inst, watched);
    };
    for (int k = 0; k < kFunctions; ++k)
        for (const int32_t skip : {0, 1})
            for (const int32_t n : {5, 20}) {
                const std::string name = fmt::format("pad{}", k);
                SCOPED_TRACE(fmt::format("{}({}, {})", name, n, skip));
                const std::vector<Value> args{Value::i32(n), Value::i32(skip)};
                const test::BudgetOutcome plain_want = plain_call(plain_reference_engine, *plain_reference, name, args);
                EXPECT_EQ(plain_want.trap.has_value(), n < 12);
                EXPECT_EQ(plain_call(plain_engine, *plain, name, args), plain_want)
                    << test::describe(plain_call(plain_engine, *plain, name, args)) << " against "
                    << test::describe(plain_want);
                const test::BudgetOutcome done = reference->call(name.c_str(), args, test::kAmpleFuel);
                const uint64_t need = test::kAmpleFuel - done.fuel_left;
                for (size_t c = 0; c < runs.size(); ++c) {
                    size_t differ = 0;
                    for (uint64_t budget = 0; budget <= need + 2; ++budget) {
                        const test::BudgetOutcome want = reference->call(name.c_str(), args, budget);
                        const test::BudgetOutcome got = runs[c]->call(name.c_str(), args, budget);
                        if (got != want && ++differ <= 2)
                            ADD_FAILURE() << configs[c + 1].name() << ", budget " << budget << ": "
                                          << test::describe(got) << " against " << test::describe(want);
                    }
                    EXPECT_EQ(differ, 0u) << configs[c + 1].name();
                }
            }
}

} // namespace
} // namespace wasm
