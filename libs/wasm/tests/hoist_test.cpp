// A loop whose head computes the same value on every turn runs that op once,
// on the way in: its branches back land past it. Heads that read what the
// loop changes, or write what it writes again, stay where they are, and
// every result stays the same.

#include "wasm/code.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/prepared_run.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace wasm;
using wasm::test::prepare_and_run;
using wasm::test::PreparedRun;

namespace {

struct HoistCase {
    const char* name;
    const char* func; // params, results, locals and body of the export "run"
    int32_t arg, want;
    bool hoisted; // whether the branches back land past the add of a constant that starts the loop
};

// Every loop counts $i down from $n, summing into $s.
const HoistCase kHoistCases[] = {
    {"base plus a constant",
     "(param $n i32) (result i32) (local $base i32) (local $k i32) (local $s i32)"
     " (local.set $base (i32.mul (local.get $n) (i32.const 3)))"
     " (loop $l (local.set $k (i32.add (local.get $base) (i32.const 192)))"
     "  (local.set $s (i32.add (local.get $s) (i32.xor (local.get $k) (local.get $n))))"
     "  (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))"
     " (local.get $s)",
     // k = 15 + 192 = 207, xor'd with 5, 4, 3, 2, 1.
     5, (207 ^ 5) + (207 ^ 4) + (207 ^ 3) + (207 ^ 2) + (207 ^ 1), true},
    {"a chain of two",
     "(param $n i32) (result i32) (local $base i32) (local $k i32) (local $m i32) (local $s i32)"
     " (local.set $base (local.get $n))"
     " (loop $l (local.set $k (i32.add (local.get $base) (i32.const 7)))"
     "  (local.set $m (i32.shl (local.get $k) (i32.const 2)))"
     "  (local.set $s (i32.add (local.get $s) (i32.sub (local.get $m) (local.get $n))))"
     "  (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))"
     " (local.get $s)",
     // m = (4 + 7) * 4 = 44, less 4, 3, 2, 1.
     4, 4 * 44 - 10, true},
    {"its operand changes later in the loop",
     "(param $n i32) (result i32) (local $base i32) (local $k i32) (local $s i32)"
     " (loop $l (local.set $k (i32.add (local.get $base) (i32.const 192)))"
     "  (local.set $s (i32.add (local.get $s) (local.get $k)))"
     "  (local.set $base (i32.add (local.get $base) (i32.const 1)))"
     "  (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))"
     " (local.get $s)",
     3, 192 + 193 + 194, false},
    {"its result is written again in the loop",
     "(param $n i32) (result i32) (local $base i32) (local $k i32) (local $s i32)"
     " (local.set $base (i32.const 100))"
     " (loop $l (local.set $k (i32.add (local.get $base) (i32.const 192)))"
     "  (local.set $s (i32.add (local.get $s) (local.get $k)))"
     "  (local.set $k (i32.add (local.get $k) (local.get $n)))"
     "  (local.set $s (i32.add (local.get $s) (local.get $k)))"
     "  (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))"
     " (local.get $s)",
     3, 6 * 292 + 6, false},
    {"its result feeds itself",
     "(param $n i32) (result i32) (local $k i32) (local $s i32)"
     " (loop $l (local.set $k (i32.add (local.get $k) (i32.const 5)))"
     "  (local.set $s (i32.add (local.get $s) (local.get $k)))"
     "  (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))"
     " (local.get $s)",
     3, 5 + 10 + 15, false},
    // The inner loop's head reads what the outer loop changes: it leaves the
    // inner loop only, and runs again on each way in.
    {"inner loop of a changing outer one",
     "(param $n i32) (result i32) (local $j i32) (local $i i32) (local $k i32) (local $s i32)"
     " (loop $outer (local.set $i (i32.const 3))"
     "  (loop $inner (local.set $k (i32.add (local.get $j) (i32.const 10)))"
     "   (local.set $s (i32.add (local.get $s) (i32.mul (local.get $k) (local.get $i))))"
     "   (br_if $inner (local.tee $i (i32.sub (local.get $i) (i32.const 1)))))"
     "  (local.set $j (i32.add (local.get $j) (i32.const 1)))"
     "  (br_if $outer (i32.lt_u (local.get $j) (local.get $n))))"
     " (local.get $s)",
     // Each outer turn j adds (j + 10) * (3 + 2 + 1).
     3, 6 * (10 + 11 + 12), true},
    // A call may write any slot past its own frame: the head stays.
    {"a call in the loop",
     "(param $n i32) (result i32) (local $base i32) (local $k i32) (local $s i32)"
     " (local.set $base (i32.const 40))"
     " (loop $l (local.set $k (i32.add (local.get $base) (i32.const 2)))"
     "  (local.set $s (i32.add (local.get $s) (call $twice (local.get $k))))"
     "  (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))"
     " (local.get $s))"
     " (func $twice (param i32) (result i32) (i32.add (local.get 0) (local.get 0))",
     3, 3 * 84, false},
};

// Whether a branch back lands on an op `op`.
bool back_lands_on(const CompiledFunc& f, Op op) {
    const size_t n = f.code.size();
    bool lands = false;
    for (size_t pos = 0, w = 0; pos < n; pos += w) {
        w = op_width(f.code.data(), pos, n);
        if (w == 0) return true;
        for_each_target(f.code.data(), pos, [&](size_t k) {
            const int64_t t = branch_target(f.code.data(), pos, k);
            lands = lands || (t <= int64_t(pos) && f.code[size_t(t)] == uint32_t(op));
        });
    }
    return lands;
}

} // namespace

TEST(LoopHeads, InvariantHeadOpsRunOnceOnTheWayIn) {
    for (bool metered : {false, true})
        for (const HoistCase& c : kHoistCases) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, metered ? "metered" : "plain"));
            PreparedRun run;
            ASSERT_NO_FATAL_FAILURE(prepare_and_run(c.func, c.arg, metered, run));
            EXPECT_EQ(run.result, c.want) << disassemble(run.code);
            // A metered head charges first, and its charge must run every turn.
            if (!metered) {
                EXPECT_EQ(!back_lands_on(run.code, Op::i32_add_imm), c.hoisted) << disassemble(run.code);
            }
        }
}
