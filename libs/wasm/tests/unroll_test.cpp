// Loops that rotate values through locals run one copy of their body per
// step of the rotation, so the loop moves no value; every exit, after any
// number of passes, still sees each local where it belongs, and metering
// charges what the loop as written would.

#include "wasm/code.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace wasm;
using wasm::test::wat;

namespace {

// A shift register of four values with a new one entering each pass, left
// from the middle of the body: every value, the new one too, is read after
// the loop, so leaving a copy needs a spare local to undo the rotation.
constexpr const char* kShiftLoop =
    "(param $n i32) (result i32) (local $a i32) (local $b i32) (local $c i32) (local $d i32)"
    " (local $t i32) (local $i i32)"
    " (local.set $a (i32.const 1)) (local.set $b (i32.const 2)) (local.set $c (i32.const 3))"
    " (local.set $d (i32.const 4))"
    " (block $done (loop $l"
    "  (local.set $t (i32.add (i32.mul (local.get $a) (i32.const 3)) (i32.xor (local.get $b) (local.get $d))))"
    "  (br_if $done (i32.ge_u (local.get $i) (local.get $n)))"
    "  (local.set $i (i32.add (local.get $i) (i32.const 1)))"
    "  (local.set $d (local.get $c)) (local.set $c (local.get $b)) (local.set $b (local.get $a))"
    "  (local.set $a (local.get $t)) (br $l)))"
    " (i32.add (i32.add (i32.mul (local.get $a) (i32.const 1000)) (i32.mul (local.get $b) (i32.const 100)))"
    "  (i32.add (i32.mul (local.get $c) (i32.const 10)) (i32.add (local.get $d) (i32.mul (local.get $t) (i32.const "
    "7)))))";

int32_t shift(int32_t n) {
    uint32_t a = 1, b = 2, c = 3, d = 4, t = 0;
    for (int32_t i = 0;; ++i) {
        t = a * 3 + (b ^ d);
        if (i >= n) break;
        d = c, c = b, b = a, a = t;
    }
    return int32_t(a * 1000 + b * 100 + c * 10 + d + t * 7);
}

// A swap through a spare local beside a rotation of three that a new value
// enters: cycles of two and four, so four copies.
constexpr const char* kTwoCycles =
    "(param $n i32) (result i32) (local $x i32) (local $y i32) (local $u i32)"
    " (local $p i32) (local $q i32) (local $r i32) (local $s i32)"
    " (local.set $x (i32.const 5)) (local.set $y (i32.const 9)) (local.set $p (i32.const 1))"
    " (local.set $q (i32.const 2)) (local.set $r (i32.const 3))"
    " (block $done (loop $l"
    "  (br_if $done (i32.eqz (local.get $n)))"
    "  (local.set $n (i32.sub (local.get $n) (i32.const 1)))"
    "  (local.set $s (i32.sub (i32.add (i32.mul (local.get $x) (i32.const 7)) (local.get $p)) (local.get $q)))"
    "  (local.set $u (local.get $x)) (local.set $x (local.get $y)) (local.set $y (local.get $u))"
    "  (local.set $p (local.get $q)) (local.set $q (local.get $r)) (local.set $r (local.get $s)) (br $l)))"
    " (i32.add (i32.add (i32.mul (local.get $x) (i32.const 10000)) (i32.mul (local.get $y) (i32.const 1000)))"
    "  (i32.add (i32.mul (local.get $p) (i32.const 100)) (i32.add (i32.mul (local.get $q) (i32.const 10))"
    "   (local.get $r))))";

int32_t two_cycles(int32_t n) {
    uint32_t x = 5, y = 9, p = 1, q = 2, r = 3;
    for (; n != 0; --n) {
        uint32_t s = x * 7 + p - q;
        std::swap(x, y);
        p = q, q = r, r = s;
    }
    return int32_t(x * 10000 + y * 1000 + p * 100 + q * 10 + r);
}

// A rotation tested at the bottom: the loop is left by falling through its
// back edge, so every copy has its own way out, and all four values, the
// new one too, are read after it.
constexpr const char* kBottomTested =
    "(param $n i32) (result i32) (local $a i32) (local $b i32) (local $c i32) (local $t i32)"
    " (local.set $a (i32.const 1)) (local.set $b (i32.const 2)) (local.set $c (i32.const 3))"
    " (local.set $n (i32.add (local.get $n) (i32.const 1)))"
    " (loop $l"
    "  (local.set $t (i32.add (i32.mul (local.get $a) (i32.const 5)) (local.get $c)))"
    "  (local.set $n (i32.sub (local.get $n) (i32.const 1)))"
    "  (local.set $c (local.get $b)) (local.set $b (local.get $a)) (local.set $a (local.get $t))"
    "  (br_if $l (local.get $n)))"
    " (i32.add (i32.add (i32.mul (local.get $a) (i32.const 1000)) (i32.mul (local.get $b) (i32.const 100)))"
    "  (i32.add (i32.mul (local.get $c) (i32.const 10)) (i32.mul (local.get $t) (i32.const 3))))";

int32_t bottom_tested(int32_t n) {
    uint32_t a = 1, b = 2, c = 3, t = 0;
    for (uint32_t left = uint32_t(n) + 1; left != 0;) {
        t = a * 5 + c;
        --left;
        c = b, b = a, a = t;
    }
    return int32_t(a * 1000 + b * 100 + c * 10 + t * 3);
}

// The same loop as kShiftLoop with one move changed so that no rotation is left
// (two locals take the same value): the same instructions run, moves and all.
std::string without_rotation() {
    std::string s = kShiftLoop;
    std::string from = "(local.set $b (local.get $a))", to = "(local.set $b (local.get $c))";
    s.replace(s.find(from), from.size(), to);
    return s;
}

// kShiftLoop with a loop that moves nothing before or after it: the
// rotation is not in the first loop, or not in the last.
std::string beside_another_loop(bool before) {
    std::string s = kShiftLoop;
    const std::string at = before ? " (block $done" : " (i32.add (i32.add";
    s.insert(s.find(at), " (loop $w (local.set $i (i32.add (local.get $i) (i32.const 1)))"
                         "  (br_if $w (i32.lt_u (local.get $i) (i32.const 3))))"
                         " (local.set $i (i32.const 0))");
    return s;
}

// Three rotating loops in a row, each adding what it makes to $s, so that
// no rotated value is read after its loop and no copy needs a way out
// that moves values. The second and third are unrolled in code that the
// ones before changed.
constexpr const char* kThreeLoopsLocals =
    "(param $n i32) (result i32) (local $a i32) (local $b i32) (local $c i32) (local $d i32)"
    " (local $t i32) (local $u i32) (local $i i32) (local $s i32)";
constexpr const char* kThreeLoops[] = {
    " (local.set $a (i32.const 1)) (local.set $b (i32.const 2)) (local.set $c (i32.const 3))"
    " (local.set $d (i32.const 4))"
    " (block $done (loop $l"
    "  (local.set $t (i32.add (i32.mul (local.get $a) (i32.const 3)) (i32.xor (local.get $b) (local.get $d))))"
    "  (br_if $done (i32.ge_u (local.get $i) (local.get $n)))"
    "  (local.set $i (i32.add (local.get $i) (i32.const 1)))"
    "  (local.set $s (i32.add (i32.mul (local.get $s) (i32.const 7)) (local.get $t)))"
    "  (local.set $d (local.get $c)) (local.set $c (local.get $b)) (local.set $b (local.get $a))"
    "  (local.set $a (local.get $t)) (br $l)))",
    // Tested at the bottom: only the machine code's preparation unrolls
    // this one, so in the interpreter's its moves stay.
    " (local.set $a (i32.const 5)) (local.set $b (i32.const 6)) (local.set $c (i32.const 7))"
    " (local.set $i (i32.add (local.get $n) (i32.const 1)))"
    " (loop $m"
    "  (local.set $t (i32.add (i32.mul (local.get $a) (i32.const 5)) (local.get $c)))"
    "  (local.set $i (i32.sub (local.get $i) (i32.const 1)))"
    "  (local.set $s (i32.add (i32.mul (local.get $s) (i32.const 3)) (local.get $t)))"
    "  (local.set $c (local.get $b)) (local.set $b (local.get $a)) (local.set $a (local.get $t))"
    "  (br_if $m (local.get $i)))",
    " (local.set $a (i32.const 5)) (local.set $b (i32.const 9)) (local.set $c (i32.const 1))"
    " (local.set $d (i32.const 2)) (local.set $i (i32.const 0))"
    " (block $out (loop $k"
    "  (br_if $out (i32.ge_u (local.get $i) (local.get $n)))"
    "  (local.set $i (i32.add (local.get $i) (i32.const 1)))"
    "  (local.set $t (i32.sub (i32.add (i32.mul (local.get $a) (i32.const 7)) (local.get $c)) (local.get $d)))"
    "  (local.set $s (i32.add (i32.mul (local.get $s) (i32.const 5)) (local.get $t)))"
    "  (local.set $u (local.get $a)) (local.set $a (local.get $b)) (local.set $b (local.get $u))"
    "  (local.set $c (local.get $d)) (local.set $d (local.get $t)) (br $k)))",
};

// The function of the loops `which` names, in order.
std::string with_loops(std::initializer_list<size_t> which) {
    std::string func = kThreeLoopsLocals;
    for (size_t i : which) func += kThreeLoops[i];
    return func + " (local.get $s)";
}

int32_t three_loops(int32_t n) {
    uint32_t a = 1, b = 2, c = 3, d = 4, s = 0;
    for (int32_t i = 0;; ++i) {
        uint32_t t = a * 3 + (b ^ d);
        if (i >= n) break;
        s = s * 7 + t;
        d = c, c = b, b = a, a = t;
    }
    a = 5, b = 6, c = 7;
    for (uint32_t left = uint32_t(n) + 1; left != 0;) {
        uint32_t t = a * 5 + c;
        s = s * 3 + t;
        --left;
        c = b, b = a, a = t;
    }
    a = 5, b = 9, c = 1, d = 2;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t t = a * 7 + c - d;
        s = s * 5 + t;
        std::swap(a, b);
        c = d, d = t;
    }
    return int32_t(s);
}

Result<Module> compile(const Engine& engine, const std::string& func) {
    return Module::compile(engine, wat(R"((module (func (export "run") )" + func + "))"));
}

// Whether every move between locals comes after the last jump back, where
// the pads that leave the copies are: the loop itself moves nothing.
bool loop_moves_nothing(const CompiledFunc& f) {
    size_t last_back = 0;
    std::vector<size_t> moves;
    for (size_t pos = 0; pos < f.code.size();) {
        size_t w = op_width(f.code.data(), pos, f.code.size());
        if (w == 0) return false;
        Op op = Op(f.code[pos]);
        auto local = [&](size_t k) { return f.code[pos + k] < f.num_locals; };
        if ((op == Op::br || op == Op::br_loop) && branch_target(f.code.data(), pos, pos + 1) < int64_t(pos)) last_back = pos;
        if (((op == Op::copy || op == Op::copy2 || op == Op::copy_br || op == Op::copy_br_loop) && local(1) &&
             local(2)) ||
            (op == Op::copy2 && local(3) && local(4)))
            moves.push_back(pos);
        pos += w;
    }
    return std::all_of(moves.begin(), moves.end(), [&](size_t m) { return m > last_back; });
}

// How many moves between locals the code has.
size_t moves_between_locals(const CompiledFunc& f) {
    size_t moves = 0;
    for (size_t pos = 0; pos < f.code.size();) {
        size_t w = op_width(f.code.data(), pos, f.code.size());
        if (w == 0) return SIZE_MAX;
        Op op = Op(f.code[pos]);
        auto local = [&](size_t k) { return f.code[pos + k] < f.num_locals; };
        if ((op == Op::copy || op == Op::copy2 || op == Op::copy_br || op == Op::copy_br_loop) && local(1) && local(2))
            ++moves;
        if (op == Op::copy2 && local(3) && local(4)) ++moves;
        pos += w;
    }
    return moves;
}

TEST(Unrolling, RotatingLoopsMoveNothingAndLeaveEveryCopyRight) {
    struct Loop {
        const char* name;
        std::string func;
        int32_t (*want)(int32_t);
    };
    // The machine code's own preparation unrolls too, from what the first pass saw of the loops.
    struct Mode {
        const char* name;
        Tier tier;
        bool metered;
    };
    for (const Loop& l : {Loop{"shift register", kShiftLoop, shift}, Loop{"two cycles", kTwoCycles, two_cycles},
                          Loop{"bottom tested", kBottomTested, bottom_tested},
                          Loop{"after another loop", beside_another_loop(true), shift},
                          Loop{"before another loop", beside_another_loop(false), shift}})
        for (const Mode& mode : {Mode{"plain", Tier::Interpreter, false}, Mode{"metered", Tier::Interpreter, true},
                                 Mode{"compiled", Tier::Compiled, false}}) {
            const bool metered = mode.metered;
            SCOPED_TRACE(fmt::format("{}, {}", l.name, mode.name));
            Engine engine(Config{.tier = mode.tier, .consume_fuel = metered, .epoch_interruption = metered});
            auto compiled = compile(engine, l.func);
            ASSERT_TRUE(compiled) << compiled.error().text();
            EXPECT_TRUE(loop_moves_nothing(compiled->data()->funcs[0])) << disassemble(compiled->data()->funcs[0]);
            // Saved and loaded again, the code passes the loader's checks.
            auto saved = compiled->serialize();
            ASSERT_TRUE(saved) << saved.error().text();
            auto loaded = Module::deserialize(engine, *saved);
            ASSERT_TRUE(loaded) << loaded.error().text();
            for (const Module* m : {&*compiled, &*loaded}) {
                Store store(engine);
                Linker linker(engine);
                auto inst = linker.instantiate(store, *m);
                ASSERT_TRUE(inst) << inst.error().text();
                // Past two whole turns of the longest rotation, leaving from each copy.
                for (int32_t n = 0; n <= 12; ++n) {
                    if (metered) {
                        ASSERT_TRUE(store.set_fuel(1'000'000));
                    }
                    auto r = inst->get_func("run")->call(store, {Value::i32(n)});
                    ASSERT_TRUE(r) << r.error().text();
                    EXPECT_EQ((*r)[0].as_i32(), l.want(n)) << "n = " << n;
                }
            }
        }
}

TEST(Unrolling, EachOfSeveralLoopsIsUnrolledInTheCodeTheOthersLeft) {
    for (const auto& [name, config] :
         {std::pair{"plain", Config{.tier = Tier::Interpreter}},
          std::pair{"metered", Config{.tier = Tier::Interpreter, .consume_fuel = true, .epoch_interruption = true}},
          std::pair{"compiled", Config{.tier = Tier::Compiled}}}) {
        SCOPED_TRACE(name);
        Engine engine(config);
        auto m = compile(engine, with_loops({0, 1, 2}));
        auto second = compile(engine, with_loops({1}));
        ASSERT_TRUE(m && second);
        // The loops around the second add no moves to those it keeps alone.
        const size_t second_moves = moves_between_locals(second->data()->funcs[0]);
        EXPECT_EQ(moves_between_locals(m->data()->funcs[0]), second_moves) << disassemble(m->data()->funcs[0]);
        if (config.tier == Tier::Compiled) {
            EXPECT_EQ(second_moves, 0u) << disassemble(second->data()->funcs[0]);
        }
        Store store(engine);
        Linker linker(engine);
        auto inst = linker.instantiate(store, *m);
        ASSERT_TRUE(inst) << inst.error().text();
        for (int32_t n = 0; n <= 12; ++n) {
            if (config.consume_fuel) {
                ASSERT_TRUE(store.set_fuel(1'000'000));
            }
            auto r = inst->get_func("run")->call(store, {Value::i32(n)});
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ((*r)[0].as_i32(), three_loops(n)) << "n = " << n;
        }
    }
}

TEST(Unrolling, FuelIsChargedAsForTheLoopAsWritten) {
    Engine engine(Config{.tier = Tier::Interpreter, .consume_fuel = true});
    auto unrolled = compile(engine, kShiftLoop);
    auto plain = compile(engine, without_rotation());
    ASSERT_TRUE(unrolled && plain);
    ASSERT_TRUE(loop_moves_nothing(unrolled->data()->funcs[0]));
    ASSERT_FALSE(loop_moves_nothing(plain->data()->funcs[0])) << disassemble(plain->data()->funcs[0]);
    auto used = [&](const Module& m, int32_t n) -> uint64_t {
        Store store(engine);
        Linker linker(engine);
        auto inst = linker.instantiate(store, m);
        EXPECT_TRUE(inst && store.set_fuel(1'000'000));
        EXPECT_TRUE(inst->get_func("run")->call(store, {Value::i32(n)}));
        return 1'000'000 - *store.fuel();
    };
    for (int32_t n : {0, 1, 4, 5, 6, 11})
        EXPECT_EQ(used(*unrolled, n), used(*plain, n)) << "n = " << n;
}

// A shift register of `length` locals with a new value entering: its
// rotation's period is length + 1.
std::string shift_register(int length) {
    std::string locals, init, moves, sum = "(i32.const 0)";
    for (int i = 0; i < length; ++i) {
        locals += fmt::format(" (local $r{} i32)", i);
        init += fmt::format(" (local.set $r{} (i32.const {}))", i, i + 1);
        if (i > 0) moves = fmt::format(" (local.set $r{} (local.get $r{}))", i, i - 1) + moves;
        sum = fmt::format("(i32.add (i32.mul {} (i32.const 3)) (local.get $r{}))", sum, i);
    }
    return fmt::format("(param $n i32) (result i32){} (local $t i32){}"
                       " (block $done (loop $l"
                       "  (local.set $t (i32.add (local.get $r0) (local.get $r{})))"
                       "  (br_if $done (i32.eqz (local.get $n)))"
                       "  (local.set $n (i32.sub (local.get $n) (i32.const 1))){} (local.set $r0 (local.get $t))"
                       "  (br $l))) {}",
                       locals, init, length - 1, moves, sum);
}

int32_t shift_register_result(int length, int32_t n) {
    std::vector<uint32_t> r(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        r[size_t(i)] = uint32_t(i + 1);
    for (; n > 0; --n) {
        uint32_t t = r[0] + r[size_t(length - 1)];
        for (size_t i = size_t(length - 1); i > 0; --i)
            r[i] = r[i - 1];
        r[0] = t;
    }
    uint32_t sum = 0;
    for (uint32_t v : r)
        sum = sum * 3 + v;
    return int32_t(sum);
}

TEST(Unrolling, LongRotationsKeepTheirMovesToBoundTheCode) {
    Engine engine(Config{.tier = Tier::Interpreter});
    for (auto [length, unrolled] : {std::pair{15, true}, std::pair{16, false}}) {
        SCOPED_TRACE(fmt::format("{} locals", length));
        auto m = compile(engine, shift_register(length));
        ASSERT_TRUE(m) << m.error().text();
        EXPECT_EQ(loop_moves_nothing(m->data()->funcs[0]), unrolled) << disassemble(m->data()->funcs[0]);
        Store store(engine);
        Linker linker(engine);
        auto inst = linker.instantiate(store, *m);
        ASSERT_TRUE(inst) << inst.error().text();
        for (int32_t n : {0, 5, 16, 33}) {
            auto r = inst->get_func("run")->call(store, {Value::i32(n)});
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ((*r)[0].as_i32(), shift_register_result(length, n)) << "n = " << n;
        }
    }
}

} // namespace
