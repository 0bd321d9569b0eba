// A float op whose left operand is a temporary no one reads again works in
// the temporary's register, `s = t + s` included, and still gives the left
// operand's NaN when both are NaN and the signs of zeros as the interpreter
// does: the compiled tier must not swap operands to save a copy.

#include "wasm/jit/jit.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/instantiate.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace wasm;
using wasm::test::instantiate_fueled;
using wasm::test::wat;

namespace {

// Operand bits of one type: x is loaded into a temporary, y starts the sum.
struct FloatOperandPair {
    const char* name;
    uint64_t x32, y32, x64, y64;
};

constexpr uint64_t kFoNanA32 = 0x7fc00001, kFoNanB32 = 0xffc00002, kFoOne32 = 0x3f800000;
constexpr uint64_t kFoNanA64 = 0x7ff8000000000001, kFoNanB64 = 0xfff8000000000002, kFoOne64 = 0x3ff0000000000000;
constexpr uint64_t kFoNegZero32 = 0x80000000, kFoNegZero64 = 0x8000000000000000;

const FloatOperandPair kFloatOperandPairs[] = {
    {"two NaNs", kFoNanA32, kFoNanB32, kFoNanA64, kFoNanB64},
    {"two NaNs, the other way", kFoNanB32, kFoNanA32, kFoNanB64, kFoNanA64},
    {"-0 and +0", kFoNegZero32, 0, kFoNegZero64, 0},
    {"+0 and -0", 0, kFoNegZero32, 0, kFoNegZero64},
    {"three and one", 0x40400000, kFoOne32, 0x4008000000000000, kFoOne64},
};

// Where the op's left operand comes from.
enum class LeftOperand { Temporary, Sum, LiveLocal };

// `s = t op s` and `r = t op r` in a loop, t loaded from memory each time
// round and dead at each op, the next load or the loop's exit writing it
// first; or `s = s op t`; or `s = x op s` with x read again after. Both
// sums are the same: their sum keeps what each one's bits say.
std::string float_sum_loop(const char* type, const char* op, LeftOperand left) {
    const auto step = [&](const char* sum) {
        const std::string t = fmt::format("({}.load (i32.const 0))", type);
        switch (left) {
        case LeftOperand::Temporary: return fmt::format("({0}.{1} {3} (local.get {2}))", type, op, sum, t);
        case LeftOperand::Sum: return fmt::format("({0}.{1} (local.get {2}) {3})", type, op, sum, t);
        case LeftOperand::LiveLocal: break;
        }
        return fmt::format("({0}.{1} (local.get $x) (local.get {2}))", type, op, sum);
    };
    return fmt::format(R"~((module (memory 1)
  (func (export "run") (param $n i32) (param $x {0}) (param $y {0}) (result {0})
    (local $s {0}) (local $r {0}) (local $i i32)
    ({0}.store (i32.const 0) (local.get $x))
    (local.set $s (local.get $y))
    (local.set $r (local.get $y))
    (loop $l
      (local.set $s {1})
      (local.set $r {2})
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $l (i32.lt_u (local.get $i) (local.get $n))))
    ({0}.add (local.get $s) (local.get $r)))))~",
                       type, step("$s"), step("$r"));
}

// The result's bits from one tier.
uint64_t float_result_bits(Tier tier, const Config& mode, const std::string& text, Value x, Value y) {
    Config config = mode;
    config.tier = tier;
    Engine engine(config);
    auto m = Module::compile(engine, wat(text));
    EXPECT_TRUE(m) << m.error().text();
    if (!m) return 0;
    if (tier == Tier::Compiled && !jit::unavailable()) {
        EXPECT_EQ(jit::compiled_count(*m->data()), 1u);
    }
    Store store(engine);
    Instance inst = instantiate_fueled(store, *m);
    if (!inst) return 0;
    auto r = inst.get_func("run")->call(store, {Value::i32(1), x, y});
    EXPECT_TRUE(r) << r.error().text();
    return r ? (*r)[0].bits : 0;
}

TEST(FloatOperands, BitsAgreeWithTheInterpreterWhereverTheLeftOperandIs) {
    const Config modes[] = {Config{}, Config{.consume_fuel = true, .epoch_interruption = true}};
    for (bool wide : {false, true})
        for (const char* op : {"add", "sub", "mul", "div"})
            for (LeftOperand left : {LeftOperand::Temporary, LeftOperand::Sum, LeftOperand::LiveLocal}) {
                const char* type = wide ? "f64" : "f32";
                const std::string text = float_sum_loop(type, op, left);
                const char* order = left == LeftOperand::Temporary ? "t op s" : left == LeftOperand::Sum ? "s op t" : "x op s";
                for (const FloatOperandPair& p : kFloatOperandPairs)
                    for (const Config& mode : modes) {
                        SCOPED_TRACE(fmt::format("{}.{} {}, {}, {}", type, op, order, p.name,
                                                 mode.consume_fuel ? "metered" : "plain"));
                        const ValType vt = wide ? ValType::F64 : ValType::F32;
                        const Value x{vt, wide ? p.x64 : p.x32}, y{vt, wide ? p.y64 : p.y32};
                        const uint64_t want = float_result_bits(Tier::Interpreter, mode, text, x, y);
                        EXPECT_EQ(float_result_bits(Tier::Compiled, mode, text, x, y), want);
                    }
            }
}

} // namespace
