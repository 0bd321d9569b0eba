// A jump to a short run of code takes a copy of the run: results, traps and
// fuel stay those of the code as written.

#include "wasm/code.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/instantiate.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace wasm;
using wasm::test::wat;
using wasm::test::instantiate_fueled;

namespace {

// strlen: a loop whose test heads its body, entered again from the body's
// end by a jump, which takes a copy of the load and the test.
constexpr const char* kJumpsModule = R"((module (memory 1) (data (i32.const 16) "abcde")
    (func (export "fill") (memory.fill (i32.const 65000) (i32.const 7) (i32.const 536)))
    (func (export "length") (param $p i32) (result i32) (local $i i32)
      (local.set $i (local.get $p))
      (block $done
        (loop $head
          (br_if $done (i32.eqz (i32.load8_u (local.get $i))))
          (local.set $i (i32.add (local.get $i) (i32.const 1)))
          (br $head)))
      (i32.sub (local.get $i) (local.get $p)))))";

struct JumpsOutcome {
    std::optional<int32_t> value;
    std::optional<uint32_t> trap_offset; // the trapping instruction's byte offset
    uint64_t fuel = 0;
};

JumpsOutcome jumps_run(Config config, int32_t start) {
    Engine engine(config);
    auto m = Module::compile(engine, wat(kJumpsModule));
    EXPECT_TRUE(m) << m.error().text();
    if (!m) return {};
    Store store(engine);
    Instance inst = instantiate_fueled(store, *m);
    if (!inst) return {};
    EXPECT_TRUE(inst.get_func("fill")->call(store, {}));
    uint64_t before = config.consume_fuel ? *store.fuel() : 0;
    JumpsOutcome out;
    auto r = inst.get_func("length")->call(store, {Value::i32(start)});
    if (r) {
        out.value = (*r)[0].as_i32();
    } else {
        EXPECT_EQ(r.error().text(), "out of bounds memory access");
        if (!r.error().backtrace().empty()) out.trap_offset = r.error().backtrace()[0].code_offset;
    }
    if (config.consume_fuel) out.fuel = before - *store.fuel();
    return out;
}

TEST(JumpThreading, TheCopiedTestLoadsAndBranchesAsTheOriginal) {
    Engine engine(Config{.tier = Tier::Interpreter});
    auto m = Module::compile(engine, wat(kJumpsModule));
    ASSERT_TRUE(m) << m.error().text();
    const CompiledFunc& f = m->data()->funcs[1];
    int loads = 0;
    for (size_t pos = 0; pos < f.code.size();) {
        size_t w = op_width(f.code.data(), pos, f.code.size());
        ASSERT_NE(w, 0u);
        loads += Op(f.code[pos]) == Op::load8_u;
        pos += w;
    }
    EXPECT_EQ(loads, 2) << disassemble(f);

    const Config plain{}, fuel{.consume_fuel = true}, both{.consume_fuel = true, .epoch_interruption = true};
    for (Config c : {plain, fuel, both}) {
        SCOPED_TRACE(c.consume_fuel ? (c.epoch_interruption ? "fuel and epochs" : "fuel") : "plain");
        EXPECT_EQ(jumps_run(c, 16).value, 5);
        EXPECT_EQ(jumps_run(c, 21).value, 0);
        // Off the end of memory on the first test, then on a later one, which
        // runs the copy: the trap names the same instruction.
        JumpsOutcome first = jumps_run(c, 65536), later = jumps_run(c, 65000);
        EXPECT_FALSE(first.value);
        EXPECT_FALSE(later.value);
        ASSERT_TRUE(first.trap_offset);
        EXPECT_EQ(first.trap_offset, later.trap_offset);
    }
    // With epochs the jump back goes to the metered loop head and is not
    // threaded; the fuel is the same.
    EXPECT_EQ(jumps_run(fuel, 16).fuel, jumps_run(both, 16).fuel);
    EXPECT_GT(jumps_run(fuel, 16).fuel, jumps_run(fuel, 21).fuel);
}

// A jump to a bare return becomes the return, one word shorter: branches
// past it still land where they did.
TEST(JumpThreading, AJumpToAReturnBecomesTheReturn) {
    constexpr const char* text = R"((module (memory 1)
        (func $count (param $n i32)
          (block $done
            (loop $l
              (br_if $done (i32.eqz (local.get $n)))
              (i32.store (i32.const 0) (i32.add (i32.load (i32.const 0)) (i32.const 1)))
              (local.set $n (i32.sub (local.get $n) (i32.const 1)))
              (br_if $l (i32.and (local.get $n) (i32.const 1)))
              (br $done))))
        (func (export "run") (param $n i32) (result i32)
          (i32.store (i32.const 0) (i32.const 0))
          (call $count (local.get $n))
          (i32.load (i32.const 0)))))";
    for (Config c : {Config{.tier = Tier::Interpreter}, Config{.tier = Tier::Interpreter, .consume_fuel = true}}) {
        Engine engine(c);
        auto m = Module::compile(engine, wat(text));
        ASSERT_TRUE(m) << m.error().text();
        Store store(engine);
        Instance inst = instantiate_fueled(store, *m);
        ASSERT_TRUE(inst);
        for (auto [n, want] : {std::pair{0, 0}, {5, 1}, {4, 2}, {7, 1}}) {
            auto r = inst.get_func("run")->call(store, {Value::i32(n)});
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ((*r)[0].as_i32(), want) << n << "\n" << disassemble(m->data()->funcs[0]);
        }
    }
}

} // namespace
