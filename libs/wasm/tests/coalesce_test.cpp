// Locals joined into one slot where a move connects them and their values
// never meet: the moves vanish from loops, and every result stays the same.
// Functions without a move inside a loop are left as they are.

#include "wasm/code.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace wasm;
using wasm::test::wat;

namespace {

struct Case {
    const char* name;
    const char* func; // params, results, locals and body of the export "run"
    int32_t arg, want;
    bool moves_left; // whether the code must still move between locals
};

const Case kCases[] = {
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
};

bool moves_between_locals(const CompiledFunc& f) {
    for (size_t pos = 0; pos < f.code.size();) {
        size_t w = op_width(f.code.data(), pos, f.code.size());
        if (w == 0) return true;
        Op op = Op(f.code[pos]);
        auto local = [&](size_t k) { return f.code[pos + k] < f.num_locals; };
        if ((op == Op::copy || op == Op::copy_br || op == Op::copy_br_loop || op == Op::copy2) && local(1) &&
            local(2))
            return true;
        if (op == Op::copy2 && local(3) && local(4)) return true;
        pos += w;
    }
    return false;
}

TEST(Coalescing, MovesBetweenLocalsVanishWhereValuesNeverMeet) {
    for (bool metered : {false, true})
        for (const Case& c : kCases) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, metered ? "metered" : "plain"));
            Engine engine(Config{.consume_fuel = metered, .epoch_interruption = metered});
            auto m = Module::compile(engine, wat(std::string(R"((module (func (export "run") )") + c.func + "))"));
            ASSERT_TRUE(m) << m.error().text();
            const CompiledFunc& f = m->data()->funcs[0];
            EXPECT_EQ(moves_between_locals(f), c.moves_left) << disassemble(f);
            Store store(engine);
            if (metered) {
                ASSERT_TRUE(store.set_fuel(1'000'000));
            }
            Linker linker(engine);
            auto inst = linker.instantiate(store, *m);
            ASSERT_TRUE(inst) << inst.error().text();
            auto r = inst->get_func("run")->call(store, {Value::i32(c.arg)});
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ((*r)[0].as_i32(), c.want);
        }
}

} // namespace
