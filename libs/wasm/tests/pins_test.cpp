// Which slots the compiled tier keeps in registers: a local stepped on by
// a chain of ops, each reading the value the one before wrote, gains a
// register no more than one write would, since the code keeps the value
// in a register from op to op either way; a slot a call passes its
// argument in may take an xmm or a general register, and the call still
// gets the value; calls weigh by where they run, not by where they lie;
// a loop keeps the values its turns carry before its temporaries; and a
// long counted loop keeps what it reads once a turn.

#include "wasm/code.hpp"
#include "wasm/engine.hpp"
#include "wasm/jit/pins.hpp"
#include "wasm/tests/compiled_tier.hpp"
#include "wasm/tests/instantiate.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    const jit::Pins pins = jit::choose_pins(m->data()->info, 0, f, true, true, true, scratch);
    EXPECT_FALSE(pins.reg_of(0)) << disassemble(f);
    for (uint32_t p = 1; p <= 10; ++p) EXPECT_TRUE(pins.reg_of(p)) << "p" << p - 1 << "\n" << disassemble(f);
}

// The function's code as the compiled tier takes it: after `jit_enter`,
// with the branches relative to their ops as they are.
CompiledFunc prepared(const Result<Module>& m, uint32_t def = 0) {
    CompiledFunc f = m->data()->funcs[def];
    f.code.insert(f.code.begin(), uint32_t(Op::jit_enter));
    return f;
}

std::vector<std::pair<uint32_t, int>> pins_of(const jit::Pins& p) {
    std::vector<std::pair<uint32_t, int>> out;
    for (const jit::Pin& pin : p.pins) out.emplace_back(pin.slot, int(pin.reg));
    for (const jit::XmmPin& pin : p.xmm) out.emplace_back(pin.slot, 100 + int(pin.reg));
    return out;
}

TEST(PinChoice, WeighsUsesByWhereTheyRun) {
    // Each slot named, and what the choice gives it: the first general
    // register (r13) to the slot used most, counted with uses in a loop
    // weighing more, or an xmm register to one a float op computes on.
    struct Case {
        const char* what;
        const char* text;
        uint32_t slot;
        bool xmm;
    };
    const Case cases[] = {
        {"a counter stepped in a loop over locals read more often outside it",
         R"((module (func (export "run") (param $a i32) (param $b i32) (param $n i32) (result i32) (local $i i32)
              (local.set $a (i32.add (local.get $a) (local.get $b)))
              (local.set $b (i32.mul (local.get $b) (local.get $a)))
              (local.set $a (i32.xor (local.get $a) (local.get $b)))
              (local.set $b (i32.sub (local.get $b) (local.get $a)))
              (loop $l
                (local.set $i (i32.add (local.get $i) (i32.const 1)))
                (br_if $l (i32.lt_u (local.get $i) (local.get $n))))
              (i32.add (local.get $a) (local.get $b)))))",
         3, false},
        {"a loop inside a loop over a loop alone",
         R"((module (func (export "run") (param $n i32) (result i32) (local $i i32) (local $j i32)
              (loop $outer
                (local.set $i (i32.add (local.get $i) (i32.const 1)))
                (loop $inner
                  (local.set $j (i32.add (local.get $j) (i32.const 1)))
                  (br_if $inner (i32.lt_u (local.get $j) (local.get $n))))
                (br_if $outer (i32.lt_u (local.get $i) (local.get $n))))
              (i32.add (local.get $i) (local.get $j)))))",
         2, false},
        {"a float sum computed on in a loop",
         R"((module (func (export "run") (param $n i32) (param $x f64) (result f64) (local $s f64) (local $i i32)
              (loop $l
                (local.set $s (f64.add (local.get $s) (f64.mul (local.get $x) (local.get $s))))
                (local.set $i (i32.add (local.get $i) (i32.const 1)))
                (br_if $l (i32.lt_u (local.get $i) (local.get $n))))
              (local.get $s))))",
         2, true},
        {"a float stored more often than computed on",
         R"((module (memory 1) (func (export "run") (param $x f64) (param $y f64) (result f64)
              (f64.store (i32.const 0) (local.get $x))
              (f64.store (i32.const 8) (local.get $x))
              (f64.store (i32.const 16) (local.get $x))
              (f64.add (local.get $x) (local.get $y)))))",
         0, true},
    };
    Engine engine(Config{.tier = Tier::Interpreter});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = Module::compile(engine, wat(c.text));
        ASSERT_TRUE(m) << m.error().text();
        const CompiledFunc f = prepared(m);
        jit::PinScratch scratch;
        const jit::Pins pins = jit::choose_pins(m->data()->info, 0, f, true, true, true, scratch);
        if (c.xmm) {
            ASSERT_FALSE(pins.xmm.empty()) << disassemble(f);
            EXPECT_EQ(pins.xmm.front().slot, c.slot) << disassemble(f);
            EXPECT_FALSE(pins.reg_of(c.slot)) << disassemble(f);
        } else {
            EXPECT_EQ(pins.reg_of(c.slot), jit::r13) << disassemble(f);
        }
    }
}

TEST(PinChoice, CodeEndingInsideAnOpCountsTheWholeOpsBefore) {
    const char* text = R"((module (func (export "run") (param $a i32) (param $n i32) (result i32) (local $i i32)
        (loop $l
          (local.set $a (i32.add (local.get $a) (local.get $i)))
          (local.set $i (i32.add (local.get $i) (i32.const 1)))
          (br_if $l (i32.lt_u (local.get $i) (local.get $n))))
        (local.get $a))))";
    Engine engine(Config{.tier = Tier::Interpreter});
    auto m = Module::compile(engine, wat(text));
    ASSERT_TRUE(m) << m.error().text();
    const CompiledFunc f = prepared(m);
    // Each op's start, and the end.
    std::vector<size_t> starts;
    for (size_t pos = 1, w = 0; pos < f.code.size(); pos += w) {
        w = op_width(f.code.data(), pos, f.code.size());
        ASSERT_NE(w, 0u) << disassemble(f);
        starts.push_back(pos);
    }
    starts.push_back(f.code.size());
    size_t cut_ops = 0;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        if (starts[i + 1] - starts[i] < 2) continue;
        CompiledFunc whole = f, cut = f;
        whole.code.resize(starts[i]);
        cut.code.resize(starts[i] + 1);
        jit::PinScratch scratch;
        const jit::Pins want = jit::choose_pins(m->data()->info, 0, whole, true, true, true, scratch);
        EXPECT_TRUE(scratch.branches_whole);
        const auto branches = scratch.branches;
        const jit::Pins got = jit::choose_pins(m->data()->info, 0, cut, true, true, true, scratch);
        EXPECT_FALSE(scratch.branches_whole) << "cut inside the op at " << starts[i];
        EXPECT_EQ(scratch.branches, branches) << "cut inside the op at " << starts[i];
        EXPECT_EQ(pins_of(got), pins_of(want)) << "cut inside the op at " << starts[i] << "\n" << disassemble(f);
        ++cut_ops;
    }
    EXPECT_GT(cut_ops, 3u);
}

// Word `word` of the last op of `f` that `is` holds for, if any.
template <class Is>
std::optional<uint32_t> last_operand(const CompiledFunc& f, Is is, size_t word) {
    std::optional<uint32_t> found;
    for (size_t pos = 1, w = 0; pos < f.code.size(); pos += w) {
        w = op_width(f.code.data(), pos, f.code.size());
        if (w == 0) return std::nullopt;
        if (is(Op(f.code[pos]))) found = f.code[pos + word];
    }
    return found;
}
bool is_call(Op op) { return op == Op::call || op == Op::call_local; }

// A float loop in a function that also calls: its temporaries sit in the
// slots the call passes its argument and takes its result in.
constexpr const char* kFloatLoopBesideACall = R"((module
    (func $half (param f64) (result f64) (f64.mul (local.get 0) (f64.const 0.5)))
    (func (export "run") (param $n i32) (param $x f64) (result f64) (local $s f64) (local $i i32)
      (loop $l
        (local.set $s (f64.add (f64.mul (local.get $s) (f64.const 0.75)) (f64.mul (local.get $x) (local.get $x))))
        (local.set $x (f64.add (local.get $x) (f64.const 0.125)))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br_if $l (i32.lt_u (local.get $i) (local.get $n))))
      (f64.add (call $half (f64.add (local.get $s) (local.get $x))) (local.get $s)))))";

// An i32 loop in a function that also calls: its temporaries sit in the
// slot the call passes its argument and takes its result in.
constexpr const char* kIntLoopBesideACall = R"((module
    (func $twice (param i32) (result i32) (i32.add (local.get 0) (local.get 0)))
    (func (export "run") (param $n i32) (param $x i32) (result i32) (local $s i32) (local $i i32)
      (loop $l
        (local.set $s (i32.add (local.get $s)
          (select (local.get $x) (i32.mul (local.get $x) (i32.const 3)) (i32.gt_s (local.get $x) (local.get $i)))))
        (local.set $x (i32.xor (i32.add (local.get $x) (i32.const 7)) (i32.shr_u (local.get $s) (i32.const 3))))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br_if $l (i32.lt_u (local.get $i) (local.get $n))))
      (i32.add (call $twice (i32.add (local.get $s) (local.get $x))) (local.get $s)))))";

TEST(PinChoice, ASlotACallPassesMayLiveInARegister) {
    // The slot the call passes its argument in, which the loop computes in too.
    for (const auto& [text, xmm] : {std::pair{kFloatLoopBesideACall, true}, std::pair{kIntLoopBesideACall, false}}) {
        SCOPED_TRACE(xmm ? "float" : "i32");
        Engine engine(Config{.tier = Tier::Interpreter});
        auto m = Module::compile(engine, wat(text));
        ASSERT_TRUE(m) << m.error().text();
        const CompiledFunc f = prepared(m, 1);
        const std::optional<uint32_t> passed = last_operand(f, is_call, 2);
        ASSERT_TRUE(passed) << disassemble(f);
        jit::PinScratch scratch;
        const jit::Pins pins = jit::choose_pins(m->data()->info, 1, f, true, true, true, scratch);
        EXPECT_EQ(pins.xmm_of(*passed).has_value(), xmm) << "slot " << *passed << "\n" << disassemble(f);
        EXPECT_EQ(pins.reg_of(*passed).has_value(), !xmm) << "slot " << *passed << "\n" << disassemble(f);
    }
}

TEST(PinChoice, AValuePassedFromARegisterAndTakenBackIsTheInterpreters) {
    REQUIRE_COMPILED_TIER();
    struct Case {
        const char* text;
        std::vector<Value> args;
    };
    const Case cases[] = {
        {kFloatLoopBesideACall, {Value::i32(37), Value::f64(1.5)}},
        {kIntLoopBesideACall, {Value::i32(53), Value::i32(11)}},
    };
    for (const Case& c : cases) {
        const auto run = [&](Tier tier, bool metered) -> uint64_t {
            Engine engine(Config{.tier = tier, .consume_fuel = metered});
            auto m = Module::compile(engine, wat(c.text));
            EXPECT_TRUE(m) << m.error().text();
            if (!m) return 0;
            Store store(engine);
            Instance inst = test::instantiate_fueled(store, *m);
            auto r = inst.get_func("run")->call(store, c.args);
            EXPECT_TRUE(r) << r.error().text();
            return r ? (*r)[0].bits : 0;
        };
        for (bool metered : {false, true}) {
            SCOPED_TRACE(std::string(metered ? "metered " : "plain ") + c.text);
            const uint64_t want = run(Tier::Interpreter, metered);
            EXPECT_NE(want, 0u);
            EXPECT_EQ(run(Tier::Compiled, metered), want);
        }
    }
}

TEST(PinChoice, CallsOnAWayOutOfALoopWeighAsOftenAsTheyRun) {
    // A float chain in a loop inside a loop, and six calls inside the
    // inner loop's span: with the way out, the calls run once and the
    // chain's slot takes an xmm register; going on into the loop, they run
    // every turn and writing the register out around them costs more.
    struct Case {
        const char* what;
        const char* after_calls;
        bool pinned;
    };
    const Case cases[] = {
        {"calls on a way out", "(br $done)", true},
        {"calls inside the loop", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string calls;
        for (int i = 0; i < 6; ++i) calls += " (call $note (local.get $s))";
        std::string text = R"((module
            (func $note (param f64))
            (func (export "run") (param $n i32) (param $x f64) (result f64) (local $s f64) (local $i i32) (local $j i32)
              (block $done
                (loop $outer
                  (local.set $i (i32.const 0))
                  (loop $inner
                    (block $on
                      (br_if $on (i32.ne (local.get $i) (i32.const -1))))";
        text += calls + " " + c.after_calls;
        text += R"()
                    (local.set $s (f64.div (f64.add (local.get $s) (local.get $x)) (f64.const 3)))
                    (local.set $x (f64.add (local.get $x) (f64.const 0.125)))
                    (local.set $i (i32.add (local.get $i) (i32.const 1)))
                    (br_if $inner (i32.lt_u (local.get $i) (local.get $n))))
                  (local.set $j (i32.add (local.get $j) (i32.const 1)))
                  (br_if $outer (i32.lt_u (local.get $j) (local.get $n)))))
              (local.get $s))))";
        Engine engine(Config{.tier = Tier::Interpreter});
        auto m = Module::compile(engine, wat(text));
        ASSERT_TRUE(m) << m.error().text();
        const CompiledFunc f = prepared(m, 1);
        // The chain's slot: the one the divide writes.
        const std::optional<uint32_t> chain = last_operand(f, [](Op op) { return op == Op::f64_div; }, 1);
        ASSERT_TRUE(chain) << disassemble(f);
        jit::PinScratch scratch;
        const jit::Pins pins = jit::choose_pins(m->data()->info, 1, f, true, true, true, scratch);
        EXPECT_EQ(pins.xmm_of(*chain).has_value(), c.pinned) << "slot " << *chain << "\n" << disassemble(f);
    }
}

} // namespace

namespace {

TEST(PinChoice, AJumpFromAPadPastTheCodeIsNoWayBack) {
    // The branch to $skip goes through a pad past the function's code that
    // copies and jumps back, as the interpreter's preparation sinks a copy
    // onto the one edge that reads it. That jump is no loop's way back: the
    // code from $skip on runs once, and the loop alone is one.
    const char* text = R"((module
        (func (export "run") (param $a i32) (param $b i32) (param $n i32) (result i32) (local $t i32) (local $i i32)
          (loop $l
            (local.set $i (i32.add (local.get $i) (i32.const 1)))
            (br_if $l (i32.lt_u (local.get $i) (local.get $n))))
          (block $skip
            (br_if $skip (local.get $b))
            (return (i32.mul (local.get $i) (local.get $n))))
          (i32.add (local.get $t) (i32.mul (local.get $i) (local.get $a))))))";
    Engine engine(Config{.tier = Tier::Interpreter});
    auto m = Module::compile(engine, wat(text));
    ASSERT_TRUE(m) << m.error().text();
    CompiledFunc f = prepared(m);
    std::optional<size_t> br_if, loop_end;
    for (size_t pos = 1, w = 0; pos < f.code.size(); pos += w) {
        w = op_width(f.code.data(), pos, f.code.size());
        ASSERT_NE(w, 0u) << disassemble(f);
        if (Op(f.code[pos]) == Op::br_if) br_if = pos;
        if (!loop_end && op_branches(Op(f.code[pos])) && branch_target(f.code.data(), pos, pos + w - 1) <= int64_t(pos))
            loop_end = pos + w;
    }
    ASSERT_TRUE(br_if && loop_end) << disassemble(f);
    const uint32_t target = uint32_t(branch_target(f.code.data(), *br_if, *br_if + 2));
    const uint32_t pad = uint32_t(f.code.size());
    f.code.insert(f.code.end(), {uint32_t(Op::copy_br), 4, 0, target - pad});
    f.code[*br_if + 2] = pad - uint32_t(*br_if);
    jit::PinScratch scratch;
    (void)jit::choose_pins(m->data()->info, 0, f, true, true, true, scratch);
    ASSERT_FALSE(scratch.loop_starts.empty()) << disassemble(f);
    EXPECT_EQ(scratch.loop_starts.front(), 1u) << disassemble(f);
    EXPECT_LE(scratch.loop_ends.back(), *loop_end) << disassemble(f);
    for (const auto& [to, past] : scratch.loop_spans) EXPECT_LE(past, *loop_end) << disassemble(f);
}

} // namespace

namespace {

TEST(PinChoice, ALoopKeepsWhatItsTurnsCarryBeforeItsTemporaries) {
    // xxh64's stripe: four lanes, each read once a turn and written from a
    // temporary that a chain of ops computes. Counted per use, the
    // temporaries come first and, with rbp holding the fuel, a lane goes
    // to the frame, its load and store on the chain from turn to turn; a
    // temporary in the frame only costs a store off that chain.
    std::string body;
    for (int lane = 0; lane < 4; ++lane) {
        const std::string t = "$t" + std::to_string(lane), v = "$v" + std::to_string(lane);
        body += "(local.set " + t + " (i64.load offset=" + std::to_string(lane * 8) + " (local.get $p)))";
        body += "(local.set " + t + " (i64.mul (local.get " + t + ") (local.get $k1)))";
        body += "(local.set " + t + " (i64.add (local.get " + t + ") (local.get " + v + ")))";
        body += "(local.set " + t + " (i64.rotl (local.get " + t + ") (i64.const 31)))";
        body += "(local.set " + v + " (i64.mul (local.get " + t + ") (local.get $k2)))";
    }
    const std::string text =
        R"((module (memory 1) (func (export "run") (param $p i32) (param $end i32) (param $k1 i64) (param $k2 i64)
              (param $v0 i64) (param $v1 i64) (param $v2 i64) (param $v3 i64) (result i64)
              (local $t0 i64) (local $t1 i64) (local $t2 i64) (local $t3 i64)
              (loop $l )" +
        body + R"(
                (local.set $p (i32.add (local.get $p) (i32.const 32)))
                (br_if $l (i32.lt_u (local.get $p) (local.get $end))))
              (i64.xor (i64.xor (local.get $v0) (local.get $v1)) (i64.xor (local.get $v2) (local.get $v3))))))";
    Engine engine(Config{.tier = Tier::Interpreter});
    auto m = Module::compile(engine, wat(text));
    ASSERT_TRUE(m) << m.error().text();
    const CompiledFunc f = prepared(m);
    for (const bool rbp_free : {true, false}) {
        SCOPED_TRACE(rbp_free ? "rbp free" : "rbp holding the fuel");
        jit::PinScratch scratch;
        const jit::Pins pins = jit::choose_pins(m->data()->info, 0, f, rbp_free, true, true, scratch);
        // The loop's pins: its region's, or the function's where it has none.
        ASSERT_FALSE(scratch.loop_starts.empty()) << disassemble(f);
        const uint32_t head = scratch.loop_starts.front();
        std::vector<jit::Pin> in_loop = pins.pins;
        for (const jit::PinRegion& r : pins.regions)
            if (r.start <= head && r.end > head) in_loop = r.pins;
        for (uint32_t lane = 4; lane < 8; ++lane)
            EXPECT_TRUE(std::ranges::any_of(in_loop, [&](const jit::Pin& p) { return p.slot == lane; }))
                << "lane " << lane - 4 << "\n" << disassemble(f);
    }
}

} // namespace

namespace {

TEST(PinChoice, ALongCountedLoopKeepsTheRowOffsetsItReadsOnceATurn) {
    // All-pairs shortest paths as clang writes it: the innermost loop turns
    // 320 times each time it is entered and reads two row offsets once a
    // turn, beside temporaries whose every use is the next op's. Weighed as
    // eight turns, moving the offsets in and out never paid, and each turn
    // loaded both from the frame.
    const std::string text = R"((module (memory 180)
      (func $fill (param i32) (i32.store (i32.const 0) (local.get 0)))
      (func $fold (param i32 i32 i32) (result i32) (i32.add (local.get 0) (local.get 2)))
      (func (export "run") (result i32) (local i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)
        (call $fill (i32.const 44))
        (local.set 0 (i32.const 0)) (local.set 1 (i32.const 9835600))
        (loop $k
          (local.set 2 (i32.const 9835600)) (local.set 3 (i32.const 0))
          (loop $i
            (local.set 4 (i32.load (i32.add (i32.shl (i32.add (i32.mul (local.get 3) (i32.const 640)) (local.get 0))
                                                      (i32.const 2)) (i32.const 9835600))))
            (local.set 5 (i32.const 0))
            (loop $j
              (i32.store (local.tee 6 (i32.add (local.get 2) (local.get 5)))
                (select (local.tee 8 (i32.add (i32.load (local.tee 7 (i32.add (local.get 1) (local.get 5))))
                                              (local.get 4)))
                        (local.tee 9 (i32.load (local.get 6)))
                        (i32.lt_s (local.get 8) (local.get 9))))
              (i32.store (local.tee 6 (i32.add (local.get 6) (i32.const 4)))
                (select (local.tee 7 (i32.add (i32.load (i32.add (local.get 7) (i32.const 4))) (local.get 4)))
                        (local.tee 6 (i32.load (local.get 6)))
                        (i32.lt_s (local.get 7) (local.get 6))))
              (br_if $j (i32.ne (local.tee 5 (i32.add (local.get 5) (i32.const 8))) (i32.const 2560))))
            (local.set 2 (i32.add (local.get 2) (i32.const 2560)))
            (br_if $i (i32.ne (local.tee 3 (i32.add (local.get 3) (i32.const 1))) (i32.const 640))))
          (local.set 1 (i32.add (local.get 1) (i32.const 2560)))
          (br_if $k (i32.ne (local.tee 0 (i32.add (local.get 0) (i32.const 1))) (i32.const 640))))
        (call $fold (i32.const 9835600) (i32.const 409600) (i32.const 4)))))";
    Engine engine(Config{.tier = Tier::Interpreter});
    auto m = Module::compile(engine, wat(text));
    ASSERT_TRUE(m) << m.error().text();
    const CompiledFunc f = prepared(m, 2);
    // The innermost loop's head, where its step of 8 goes back to, and the
    // slots its first two ops add the counter to: the row offsets.
    std::optional<uint32_t> head;
    for (size_t pos = 0; pos < f.code.size(); pos += whole_width(f.code.data(), pos))
        if (Op(f.code[pos]) == Op::step_imm_ne && f.code[pos + 3] == 8)
            head = uint32_t(branch_target(f.code.data(), pos, pos + 5));
    ASSERT_TRUE(head) << disassemble(f);
    std::vector<uint32_t> offsets;
    for (size_t pos = *head, k = 0; k < 2; pos += whole_width(f.code.data(), pos), ++k) {
        ASSERT_EQ(Op(f.code[pos]), Op::i32_add) << disassemble(f);
        offsets.push_back(f.code[pos + 2]);
    }
    jit::PinScratch scratch;
    const jit::Pins pins = jit::choose_pins(m->data()->info, 2, f, true, true, true, scratch);
    std::vector<jit::Pin> in_loop = pins.pins;
    for (const jit::PinRegion& r : pins.regions)
        if (r.start <= *head && r.end > *head) in_loop = r.pins;
    for (uint32_t s : offsets)
        EXPECT_TRUE(std::ranges::any_of(in_loop, [&](const jit::Pin& p) { return p.slot == s; }))
            << "slot " << s << "\n" << disassemble(f);
}

} // namespace
