// A local set to zero before anything else names it is zeroed by the call
// instead, in every call, whatever an earlier callee left in its slot.

#include "wasm/code.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/instantiate.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

using namespace wasm;
using wasm::test::wat;
using wasm::test::instantiate_fueled;

namespace {

// $sum adds n, n-1 and so on down to 1 into $acc, which starts with an explicit set to zero.
// $dirty leaves 77 in its local 1, the same index $acc has in $sum, so a run(10) whose $acc kept
// that value would give 132 rather than 55.
constexpr const char* kZeroedLocalsModule = R"((module
    (func $sum (param $n i32) (result i64) (local $acc i64)
      (local.set $acc (i64.const 0))
      (block $done (loop $l
        (br_if $done (i32.eqz (local.get $n)))
        (local.set $acc (i64.add (local.get $acc) (i64.extend_i32_u (local.get $n))))
        (local.set $n (i32.sub (local.get $n) (i32.const 1)))
        (br $l)))
      (local.get $acc))
    ;; Leaves values in the slots the next callee's locals take.
    (func $dirty (param i32) (result i32) (local i64 i64)
      (local.set 1 (i64.const 77)) (local.set 2 (i64.const 88))
      (i32.wrap_i64 (i64.add (local.get 1) (local.get 2))))
    (func (export "run") (param $n i32) (result i64)
      (drop (call $dirty (local.get $n)))
      (call $sum (local.get $n)))
    (export "sum" (func $sum))))";

TEST(ZeroedLocals, ASetToZeroFirstIsTheCallsZeroing) {
    // The metered pass runs the same module with fuel and epoch checks on, so the zeroing has to
    // hold with and without them.
    for (Config config : {Config{.tier = Tier::Interpreter}, Config{.tier = Tier::Interpreter, .consume_fuel = true, .epoch_interruption = true}}) {
        SCOPED_TRACE(config.consume_fuel ? "metered" : "plain");
        Engine engine(config);
        auto m = Module::compile(engine, wat(kZeroedLocalsModule));
        ASSERT_TRUE(m) << m.error().text();
        const CompiledFunc& sum = m->data()->funcs[0];
        // Function 0 is $sum, as the module imports nothing. Its one declared local, $acc, is the
        // one counted; the parameter $n is not.
        EXPECT_EQ(sum.num_zeroed, 1u) << disassemble(sum);
        Store store(engine);
        Instance inst = instantiate_fueled(store, *m);
        ASSERT_TRUE(inst);
        // The second "run" repeats the dirtied call in a store that has already run both exports.
        for (const char* name : {"run", "sum", "run"}) {
            auto r = inst.get_func(name)->call(store, {Value::i32(10)});
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ((*r)[0].as_i64(), 55) << name;
        }
    }
}

} // namespace
