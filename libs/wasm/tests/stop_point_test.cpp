// Metered code charges alike with epochs on or off: a budget ends at the
// same op, with the same fuel left and the same bytes stored, in both
// tiers and in code loaded back from its saved bytes, over loops the
// preparation lays out twice, loops with a segment on their way out and
// count-downs.

#include "wasm/limits.hpp"
#include "wasm/tests/budget_outcome.hpp"
#include "wasm/tests/compiled_tier.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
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

std::unique_ptr<test::BudgetRun> stop_run(const StopConfig& c, test::Watched watched) {
    auto run = std::make_unique<test::BudgetRun>(
        Config{.tier = c.tier, .consume_fuel = true, .epoch_interruption = c.epochs}, stop_point_module().c_str());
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

} // namespace
} // namespace wasm
