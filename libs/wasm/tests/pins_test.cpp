// Which slots the compiled tier keeps in registers: a local stepped on by
// a chain of ops, each reading the value the one before wrote, gains a
// register no more than one write would, since the code keeps the value
// in a register from op to op either way.

#include "wasm/code.hpp"
#include "wasm/engine.hpp"
#include "wasm/jit/pins.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace wasm;
using wasm::test::wat;

namespace {

TEST(PinChoice, AChainOfStepsOnALocalWeighsAsOneWrite) {
    // $x takes eight steps in a row; each of p0..p9 is read four times,
    // apart. Counted per use, $x would come first.
    std::string body;
    for (int i = 0; i < 4; ++i) {
        body += " (local.set $x (i64.rotl (local.get $x) (i64.const 3)))";
        body += " (local.set $x (i64.xor (local.get $x) (i64.const 5)))";
    }
    std::string sum = "(local.get $x)";
    for (int round = 0; round < 4; ++round)
        for (int p = 0; p < 10; ++p) sum = "(i64.add " + sum + " (local.get $p" + std::to_string(p) + "))";
    std::string params = "(param $x i64)";
    for (int p = 0; p < 10; ++p) params += " (param $p" + std::to_string(p) + " i64)";
    const std::string text = "(module (func (export \"run\") " + params + " (result i64)" + body + " " + sum + "))";
    Engine engine(Config{.tier = Tier::Interpreter});
    auto m = Module::compile(engine, wat(text));
    ASSERT_TRUE(m) << m.error().text();
    const CompiledFunc& f = m->data()->funcs[0];
    jit::PinScratch scratch;
    const jit::Pins pins = jit::choose_pins(m->data()->info, 0, f, true, true, scratch);
    EXPECT_FALSE(pins.reg_of(0)) << disassemble(f);
    for (uint32_t p = 1; p <= 10; ++p) EXPECT_TRUE(pins.reg_of(p)) << "p" << p - 1 << "\n" << disassemble(f);
}

} // namespace
