// Locals joined into one slot where a move connects them and their values
// never meet: the moves vanish from loops, and every result stays the same.
// Functions without a move inside a loop are left as they are.

#include "wasm/code.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/prepared_run.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace wasm;
using wasm::test::prepare_and_run;
using wasm::test::PreparedRun;

namespace {

struct CoalesceCase {
    const char* name;
    const char* func; // params, results, locals and body of the export "run"
    int32_t arg, want;
    bool moves_left; // whether the code must still move between locals
};

const CoalesceCase kCoalesceCases[] = {
    // The next value is computed into a local of its own, then moved.
    {"loop counter moved at the end",
     "(param $n i32) (result i32) (local $i i32) (local $next i32) (local $sum i32)"
     " (loop $l (local.set $next (i32.add (local.get $i) (i32.const 1)))"
     "  (local.set $sum (i32.add (local.get $sum) (local.get $next)))"
     "  (local.set $i (local.get $next))"
     "  (br_if $l (i32.lt_u (local.get $i) (local.get $n))))"
     " (local.get $sum)",
     10, 55, false},
    // The parameter itself carries the loop.
    {"parameter moved back",
     "(param $n i32) (result i32) (local $m i32) (local $acc i32)"
     " (block $done (loop $l (br_if $done (i32.eqz (local.get $n)))"
     "  (local.set $acc (i32.add (local.get $acc) (local.get $n)))"
     "  (local.set $m (i32.sub (local.get $n) (i32.const 1)))"
     "  (local.set $n (local.get $m)) (br $l)))"
     " (local.get $acc)",
     4, 10, false},
    // The old value is still read after the move, but neither changes while
    // the other lives: the local written next is another value.
    {"old value read after the move",
     "(param $n i32) (result i32) (local $a i32) (local $b i32) (local $s i32)"
     " (loop $l (local.set $a (i32.const 3)) (local.set $b (local.get $a))"
     "  (local.set $a (i32.add (local.get $a) (local.get $n)))"
     "  (local.set $s (i32.add (local.get $s) (i32.sub (local.get $a) (local.get $b))))"
     "  (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))"
     " (local.get $s)",
     5, 15, false},
    // The parameter changes while the copy of its old value is still read.
    {"parameter changed while its copy lives",
     "(param $n i32) (result i32) (local $a i32) (local $s i32)"
     " (loop $l (local.set $a (local.get $n)) (local.set $n (i32.sub (local.get $n) (i32.const 1)))"
     "  (local.set $s (i32.add (local.get $s) (local.get $a))) (br_if $l (local.get $n)))"
     " (local.get $s)",
     4, 10, true},
    // A rotation needs every slot at once.
    {"rotation",
     "(param $n i32) (result i32) (local $x i32) (local $y i32) (local $t i32)"
     " (local.set $x (i32.const 1)) (local.set $y (i32.const 2))"
     " (loop $l (local.set $t (local.get $x)) (local.set $x (local.get $y)) (local.set $y (local.get $t))"
     "  (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))"
     " (i32.add (i32.mul (local.get $x) (i32.const 10)) (local.get $y))",
     3, 21, true},
    // A local read before any write is zero, even where it shares a slot.
    {"zero before the first write",
     "(param $n i32) (result i32) (local $z i32) (local $w i32) (local $s i32)"
     " (loop $l"
     "  (if (local.get $n) (then (local.set $w (local.get $z))) (else (local.set $w (i32.const 9))))"
     "  (local.set $z (i32.add (local.get $w) (i32.const 1)))"
     "  (local.set $s (i32.add (local.get $s) (local.get $z)))"
     "  (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))"
     " (local.get $s)",
     3, 6, false},
    // A parameter moved into a local only where no run comes, and read
    // nowhere else: the local still reads zero, not the argument.
    {"parameter moved where no run comes",
     "(param $n i32) (result i32) (local $z i32)"
     " (loop $l"
     "  (if (i32.eqz (local.get $z)) (then (return (i32.const 7))))"
     "  (block (return (i32.const 8)))"
     "  (local.set $z (local.get $n)) (br $l))"
     " (i32.const 9)",
     5, 7, true},
};

// Whether a move between locals is left as an instruction of its own, or
// with `joined_to_jumps` also as part of a jump.
bool moves_between_locals(const CompiledFunc& f, bool joined_to_jumps) {
    for (size_t pos = 0; pos < f.code.size();) {
        size_t w = op_width(f.code.data(), pos, f.code.size());
        if (w == 0) return true;
        Op op = Op(f.code[pos]);
        auto local = [&](size_t k) { return f.code[pos + k] < f.num_locals; };
        bool jump = op == Op::copy_br || op == Op::copy_br_loop;
        if ((op == Op::copy || op == Op::copy2 || (joined_to_jumps && jump)) && local(1) && local(2)) return true;
        if (op == Op::copy2 && local(3) && local(4)) return true;
        pos += w;
    }
    return false;
}

TEST(Coalescing, MovesBetweenLocalsVanishWhereValuesNeverMeet) {
    for (bool metered : {false, true})
        for (const CoalesceCase& c : kCoalesceCases) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, metered ? "metered" : "plain"));
            PreparedRun run;
            ASSERT_NO_FATAL_FAILURE(prepare_and_run(c.func, c.arg, metered, run));
            EXPECT_EQ(moves_between_locals(run.code, true), c.moves_left) << disassemble(run.code);
            EXPECT_EQ(run.result, c.want);
        }
}

// A switch loop in the shape compilers give bytecode interpreters: the next
// position is preset from a copy of the current one before the switch, and
// cases either keep it, jumping back (three table entries), or overwrite it.
// Opcode (pos * 5) % 6 selects: 0 and 2 (one pad for two entries) add the
// next position, 1 adds 100 and skips a position, 3 to 5 go straight back;
// past n it halts.
constexpr const char* kSwitchLoop =
    "(param $n i32) (result i32) (local $p i32) (local $cur i32) (local $next i32) (local $acc i32)"
    " (block $halt (loop $top"
    "  (local.set $cur (local.get $p))"
    "  (local.set $next (i32.add (local.get $cur) (i32.const 1)))"
    "  (local.set $p (local.get $next))"
    "  (block $skip (block $add"
    "   (br_table $add $skip $add $top $top $top $halt"
    "    (select (i32.const 99) (i32.rem_u (i32.mul (local.get $cur) (i32.const 5)) (i32.const 6))"
    "     (i32.ge_u (local.get $cur) (local.get $n)))))"
    "   (local.set $acc (i32.add (local.get $acc) (local.get $next)))"
    "   (local.set $p (local.get $next)) (br $top))"
    "  (local.set $acc (i32.add (local.get $acc) (i32.const 100)))"
    "  (local.set $p (i32.add (local.get $cur) (i32.const 2))) (br $top)))"
    " (local.get $acc)";

int32_t switch_loop(int32_t n) {
    int32_t acc = 0;
    for (int32_t p = 0; p < n;) {
        int32_t op = (p * 5) % 6;
        if (op == 1) acc += 100, p += 2;
        else acc += op == 0 || op == 2 ? p + 1 : 0, p += 1;
    }
    return acc;
}

// The preset is kept only when a branch back is taken; the other path
// overwrites it first.
constexpr const char* kBranchBack =
    "(param $n i32) (result i32) (local $p i32) (local $next i32) (local $acc i32)"
    " (loop $top"
    "  (local.set $next (i32.add (local.get $p) (i32.const 1)))"
    "  (local.set $acc (i32.add (local.get $acc) (local.get $p)))"
    "  (local.set $p (local.get $next))"
    "  (br_if $top (i32.and (local.get $next) (i32.const 1)))"
    "  (local.set $p (i32.add (local.get $next) (i32.const 2)))"
    "  (br_if $top (i32.lt_u (local.get $p) (local.get $n))))"
    " (local.get $acc)";

int32_t branch_back(int32_t n) {
    int32_t acc = 0, p = 0;
    for (;;) {
        int32_t next = p + 1;
        acc += p;
        p = next;
        if (next & 1) continue;
        p = next + 2;
        if (uint32_t(p) >= uint32_t(n)) return acc;
    }
}

TEST(Coalescing, PresetMovesRunOnlyOnTheEdgesThatKeepThem) {
    struct Loop {
        const char* name;
        const char* func;
        int32_t (*want)(int32_t);
    };
    for (const Loop& l : {Loop{"switch loop", kSwitchLoop, switch_loop}, Loop{"branch back", kBranchBack, branch_back}})
        for (bool metered : {false, true})
            for (int32_t n : {0, 1, 2, 7, 40}) {
                SCOPED_TRACE(fmt::format("{}, {}, n = {}", l.name, metered ? "metered" : "plain", n));
                PreparedRun run;
                ASSERT_NO_FATAL_FAILURE(prepare_and_run(l.func, n, metered, run));
                EXPECT_FALSE(moves_between_locals(run.code, false)) << disassemble(run.code);
                EXPECT_EQ(run.result, l.want(n));
            }
}
} // namespace
