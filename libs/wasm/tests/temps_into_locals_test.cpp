// A local's new value computed from its old one through temporaries is
// computed in the local itself, `d = rotr(d ^ a)` as `d = d ^ a; d =
// rotr(d)`, unless something could see the local change early: a read or
// write of it before the last step, a later step reading its old value, or
// a branch out between.

#include "wasm/code.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/instantiate.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>

using namespace wasm;
using wasm::test::instantiate_fueled;
using wasm::test::wat;

namespace {

// The export "run" of a module holding `func`, called with three i32s.
struct TempsCase {
    const char* name;
    const char* func;
    // Passed in this order, so `c` is the old value of `$l`, the local under test; `a` and `b`
    // feed the steps or decide a branch.
    int32_t a, b, c;
    int32_t want;
};

// The round trip through unsigned is needed because std::rotr takes only unsigned types. The
// result may be negative: rotating 100 ^ 9 = 109 right by 7 moves its seven bits to the top,
// 0xDA000000.
int32_t rotr32(int32_t v, int n) { return int32_t(std::rotr(uint32_t(v), n)); }

// The first five cases each hold one thing that would expose an early write to `$l`, and their
// numbers tell the two outcomes apart. When the last step reads the old value, 109 + 100 = 209 is
// right, while an xor done in `$l` first would give 109 + 109 = 218. In the branch case `$a` is 5,
// so the branch is taken and `$l` must still be 100, not 109. The last case has no such obstacle.
const TempsCase kTempsCases[] = {
    {"a local read before the last step",
     "(param $a i32) (param $b i32) (param $l i32) (result i32) (local $m i32)"
     " (i32.xor (local.get $l) (local.get $b))"
     " (local.set $m (i32.add (local.get $l) (i32.const 1)))"
     " (local.set $l (i32.rotr (i32.const 7)))"
     " (i32.add (local.get $l) (local.get $m))",
     5, 9, 100, rotr32(100 ^ 9, 7) + 101},
    {"a local written before the last step",
     "(param $a i32) (param $b i32) (param $l i32) (result i32)"
     " (i32.xor (local.get $l) (local.get $b))"
     " (local.set $l (i32.const 3))"
     " (local.set $l (i32.rotr (i32.const 7)))"
     " (local.get $l)",
     5, 9, 100, rotr32(100 ^ 9, 7)},
    {"the last step reads the old value",
     "(param $a i32) (param $b i32) (param $l i32) (result i32)"
     " (local.set $l (i32.add (i32.xor (local.get $l) (local.get $b)) (local.get $l)))"
     " (local.get $l)",
     5, 9, 100, (100 ^ 9) + 100},
    {"a step further back reads the old value",
     "(param $a i32) (param $b i32) (param $l i32) (result i32)"
     " (local.set $l (i32.rotr (i32.xor (i32.add (local.get $l) (local.get $b)) (local.get $l)) (i32.const 3)))"
     " (local.get $l)",
     5, 9, 100, rotr32((100 + 9) ^ 100, 3)},
    {"a branch out before the last step",
     "(param $a i32) (param $b i32) (param $l i32) (result i32)"
     " (block (i32.xor (local.get $l) (local.get $b)) (br_if 0 (local.get $a))"
     "  (local.set $l (i32.rotr (i32.const 7))))"
     " (local.get $l)",
     5, 9, 100, 100},
    {"a chain of steps into the local",
     "(param $a i32) (param $b i32) (param $l i32) (result i32)"
     " (local.set $l (i32.rotr (i32.xor (i32.add (local.get $l) (local.get $b)) (local.get $a)) (i32.const 5)))"
     " (local.get $l)",
     5, 9, 100, rotr32((100 + 9) ^ 5, 5)},
};

// Whether some instruction of `f` writes a temporary of the operand stack.
bool writes_a_temporary(const CompiledFunc& f) {
    // Operand slots are numbered with the locals first, then the function's constants, then the
    // operand stack, so an index from here up is a temporary.
    const uint32_t temps = f.num_locals + uint32_t(f.consts.size());
    for (size_t pos = 0; pos < f.code.size();) {
        const size_t w = op_width(f.code.data(), pos, f.code.size());
        // A width of zero would keep the loop at the same place for ever. Answering true makes a
        // check that expects no temporaries fail instead of passing on code that was not walked to
        // its end.
        if (w == 0) return true;
        // Operands start one unit after the opcode, in the order of the layout's letters.
        size_t k = pos + 1;
        for (char c : kOpInfo[f.code[pos]].layout) {
            if (c == 'w' && f.code[k] >= temps) return true;
            // An `L` operand fills two code units and the others one; `k` has to step over both,
            // or the letters after it would be matched with the wrong units.
            k += c == 'L' ? 2 : 1;
        }
        pos += w;
    }
    return false;
}

// Only results are compared here, not the instructions chosen, so a case passes whether its steps
// ran in the local or in temporaries, as long as no early write shows.
TEST(TempsIntoLocals, ResultsStayWhereAnEarlyWriteCouldBeSeen) {
    // Each case runs plain and with both fuel and epoch checks on, in each tier: four runs a case.
    const Config modes[] = {Config{}, Config{.consume_fuel = true, .epoch_interruption = true}};
    for (const TempsCase& c : kTempsCases)
        for (const Config& mode : modes)
            for (Tier tier : {Tier::Interpreter, Tier::Compiled}) {
                SCOPED_TRACE(fmt::format("{}, {}, {}", c.name, mode.consume_fuel ? "metered" : "plain",
                                         tier == Tier::Compiled ? "compiled" : "interpreted"));
                Config config = mode;
                config.tier = tier;
                Engine engine(config);
                // `func` starts at the parameters and ends with the body, so the two closing
                // brackets end the function and the module.
                auto m = Module::compile(engine, wat(std::string(R"((module (func (export "run") )") + c.func + "))"));
                ASSERT_TRUE(m) << m.error().text();
                // The module has one function, so a count of 1 shows that the compiled run really
                // tests compiled code. Where that tier is unavailable the check is skipped and the
                // result is still compared.
                if (tier == Tier::Compiled && !jit::unavailable()) {
                    EXPECT_EQ(jit::compiled_count(*m->data()), 1u);
                }
                Store store(engine);
                Instance inst = instantiate_fueled(store, *m);
                ASSERT_TRUE(inst);
                auto r = inst.get_func("run")->call(store, {Value::i32(c.a), Value::i32(c.b), Value::i32(c.c)});
                ASSERT_TRUE(r) << r.error().text();
                EXPECT_EQ((*r)[0].as_i32(), c.want) << disassemble(m->data()->funcs[0]);
            }
}

// A fresh value goes through the local when each step is right before the
// next; with an op between, the local would be busy there, so the
// temporaries stay.
struct FreshCase {
    const char* name;
    const char* func;
    // Whether the function's code is expected to write a temporary.
    bool temporaries;
    uint64_t want;
};

TEST(TempsIntoLocals, FreshValuesGoThroughTheLocalOnlyStepAfterStep) {
    // Both cases rotate 5 ^ 9 = 12 right by 7, giving 0x1800000000000000. The first adds `$a`, 5;
    // the second adds `$m`, which went from 100 to 101 between the xor and the rotation. That op
    // leaves `$l` alone, yet the xor's value is still expected in a temporary.
    const FreshCase cases[] = {
        {"steps in a row",
         "(param $a i64) (param $b i64) (param $l i64) (result i64)"
         " (local.set $l (i64.rotr (i64.xor (local.get $a) (local.get $b)) (i64.const 7)))"
         " (i64.add (local.get $l) (local.get $a))",
         false, std::rotr(uint64_t(5 ^ 9), 7) + 5},
        {"an op between the steps",
         "(param $a i64) (param $b i64) (param $l i64) (result i64) (local $m i64)"
         " (local.set $m (local.get $l))"
         " (i64.xor (local.get $a) (local.get $b))"
         " (local.set $m (i64.add (local.get $m) (i64.const 1)))"
         " (local.set $l (i64.rotr (i64.const 7)))"
         " (i64.add (local.get $l) (local.get $m))",
         true, std::rotr(uint64_t(5 ^ 9), 7) + 101},
    };
    for (const FreshCase& c : cases)
        for (Tier tier : {Tier::Interpreter, Tier::Compiled}) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, tier == Tier::Compiled ? "compiled" : "interpreted"));
            Engine engine(Config{.tier = tier});
            auto m = Module::compile(engine, wat(std::string(R"((module (func (export "run") )") + c.func + "))"));
            ASSERT_TRUE(m) << m.error().text();
            // The result can't tell the two forms apart, as both compute the same value, so the
            // instructions themselves are searched.
            EXPECT_EQ(writes_a_temporary(m->data()->funcs[0]), c.temporaries) << disassemble(m->data()->funcs[0]);
            Store store(engine);
            Instance inst = instantiate_fueled(store, *m);
            ASSERT_TRUE(inst);
            auto r = inst.get_func("run")->call(store, {Value::i64(5), Value::i64(9), Value::i64(100)});
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(uint64_t((*r)[0].as_i64()), c.want);
        }
}

TEST(TempsIntoLocals, StepsOfAHashRoundWorkInTheirLocals) {
    // BLAKE2b's mixing steps on four words; the sum of two is computed
    // straight into the result.
    const char* func =
        "(param $a i64) (param $b i64) (param $c i64) (param $d i64) (result i64)"
        " (local.set $a (i64.add (i64.add (local.get $a) (local.get $b)) (i64.const 11)))"
        " (local.set $d (i64.rotr (i64.xor (local.get $d) (local.get $a)) (i64.const 32)))"
        " (local.set $c (i64.add (local.get $c) (local.get $d)))"
        " (local.set $b (i64.rotr (i64.xor (local.get $b) (local.get $c)) (i64.const 24)))"
        " (i64.add (local.get $a) (local.get $b))";
    // The same inputs as the call below, held unsigned so that sums wrap modulo 2^64 as i64.add
    // does; -2 keeps its bit pattern.
    uint64_t a = 1, b = 0x0123456789abcdef, c = 77, d = uint64_t(-2);
    // Each step uses the word the step before has just updated, so the order must match the
    // module's text. `a` becomes 0x0123456789abcdfb here, and `d` is mixed with that, not with 1.
    a = a + b + 11;
    d = std::rotr(d ^ a, 32);
    c = c + d;
    b = std::rotr(b ^ c, 24);
    for (Tier tier : {Tier::Interpreter, Tier::Compiled}) {
        SCOPED_TRACE(tier == Tier::Compiled ? "compiled" : "interpreted");
        Engine engine(Config{.tier = tier});
        auto m = Module::compile(engine, wat(std::string(R"((module (func (export "run") )") + func + "))"));
        ASSERT_TRUE(m) << m.error().text();
        // One xor or inner sum left in a temporary is enough to fail this, even if the final value
        // is right.
        EXPECT_FALSE(writes_a_temporary(m->data()->funcs[0])) << disassemble(m->data()->funcs[0]);
        Store store(engine);
        Instance inst = instantiate_fueled(store, *m);
        ASSERT_TRUE(inst);
        auto r = inst.get_func("run")->call(store, {Value::i64(1), Value::i64(0x0123456789abcdef), Value::i64(77),
                                                   Value::i64(-2)});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(uint64_t((*r)[0].as_i64()), a + b);
    }
}

} // namespace
