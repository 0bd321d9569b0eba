// The loop of a dot product unrolled twice, as compilers write it, runs as
// one op. Each case runs that loop and the same loop with its last sum's
// operands the other way round, which no op joins and which costs the same
// fuel: the value, the trap and the fuel left agree with every metering and
// every budget, and the value is the one the instructions compute in order.

#include "wasm/code.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

using namespace wasm;
using wasm::test::wat;

namespace {

constexpr uint32_t kPages = 8;

// Walks `a + i` over one array and `b` over another with a stride, as a row
// times a column; `{0}` is the last sum. Returns the sum and the locals the
// loop leaves behind.
constexpr const char* kLoop = R"(
    (loop $l
      (local.set $s {0})
      (local.set $b (i32.add (local.get $b) (i32.const 48)))
      (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 16))) (i32.const 768))))
    (local.get $s) (local.get $t) (local.get $i) (local.get $b))";
// `{0}` is `$t`, set from the index added to `$a` (or to the pointer `$b`
// itself) where it is first read.
constexpr const char* kProduct = "(f64.mul (f64.load offset=24 (i32.add {0} (i32.const -8)))"
                                 " (f64.load offset=16 (i32.add (local.get $b) (i32.const 24))))";
constexpr const char* kSum = "(f64.add (f64.mul (f64.load offset=8 {0}) (f64.load (local.get $b))) (local.get $s))";

std::string dot_loop_module_text() {
    std::string funcs;
    for (auto [name, base] : {std::pair{"dot", "$a"}, {"dot_from_b", "$b"}}) {
        const std::string set = fmt::format("(local.tee $t (i32.add (local.get {}) (local.get $i)))", base);
        const std::string get = "(local.get $t)";
        for (bool joined : {true, false}) {
            std::string product = fmt::format(fmt::runtime(kProduct), joined ? set : get);
            std::string sum = fmt::format(fmt::runtime(kSum), joined ? get : set);
            std::string last =
                joined ? fmt::format("(f64.add {} {})", product, sum) : fmt::format("(f64.add {} {})", sum, product);
            funcs += fmt::format(R"(
  (func (export "{}{}") (param $a i32) (param $b i32) (param $i i32) (param $s f64) (result f64 i32 i32 i32)
    (local $t i32) {})
)",
                                 name, joined ? "" : "_apart", fmt::format(fmt::runtime(kLoop), last));
        }
    }
    return fmt::format(R"((module (memory (export "mem") {}) {}))", kPages, funcs);
}

// Doubles of many sizes, so that sums grouped another way round differently.
double filler(size_t k) {
    double v = double(int64_t((k * 2654435761u) % 2001) - 1000);
    return std::ldexp(v, int(k % 9) * 7 - 30);
}

void fill(std::span<uint8_t> mem) {
    static const std::vector<double> image = [] {
        std::vector<double> v(kPages * 65536 / 8);
        for (size_t k = 0; k < v.size(); ++k)
            v[k] = filler(k);
        return v;
    }();
    std::memcpy(mem.data(), image.data(), std::min(mem.size(), image.size() * 8));
}

struct DotLoopOutcome {
    std::optional<std::array<uint64_t, 4>> value; // the sum's bits, then t, i and b
    std::optional<TrapKind> trap;
    uint64_t fuel_left = 0;
    bool operator==(const DotLoopOutcome&) const = default;
};

// What the instructions compute in turn, over memory filled by `fill`.
DotLoopOutcome reference(uint32_t a, uint32_t b, uint32_t i, double s, bool from_b, size_t mem_size) {
    std::vector<uint8_t> mem(mem_size);
    fill(mem);
    auto load = [&](uint64_t at, double& v) {
        if (at + 8 > mem.size()) return false;
        std::memcpy(&v, mem.data() + at, 8);
        return true;
    };
    for (;;) {
        uint32_t t = (from_b ? b : a) + i;
        double x, y, z;
        if (!load(uint64_t(uint32_t(t - 8)) + 24, x) || !load(uint64_t(uint32_t(b + 24)) + 16, y))
            return {.trap = TrapKind::MemoryOutOfBounds};
        x = x * y;
        if (!load(uint64_t(t) + 8, y) || !load(b, z)) return {.trap = TrapKind::MemoryOutOfBounds};
        s = x + (y * z + s);
        b += 48;
        i += 16;
        if (i == 768) return {.value = std::array<uint64_t, 4>{std::bit_cast<uint64_t>(s), t, i, b}};
    }
}

struct DotLoopCase {
    const char* name;
    const char* func;
    uint32_t a, b, i;
    double s;
    bool joins = true;
};

const DotLoopCase kDotLoopCases[] = {
    {"a row times a column", "dot", 64, 4096, 0, 0.5},
    {"one turn", "dot", 64, 4096, 752, -3},
    {"index wrapping at 32 bits", "dot", 0xFFFFFE00u, 1000, 528, 0},
    {"index starting past the limit, wrapping round to it", "dot", 1u << 16, 0, 0xFFFF0000u + 768, 1},
    {"column walking past the memory", "dot", 64, kPages * 65536 - 48 * 5 - 40, 0, 0},
    {"column at the last double of the memory", "dot", 0, kPages * 65536 - 48 - 40, 752, 2},
    {"row past the memory", "dot", kPages * 65536 - 8, 0, 0, 0},
    // The index is added to the column's own pointer, which the loop steps.
    {"row that moves with the column", "dot_from_b", 0, 2048, 0, 0, false},
};

struct Meter {
    const char* name;
    Config config;
};
const Meter kMeters[] = {{"plain", Config{.tier = Tier::Interpreter}},
                         {"fuel", Config{.tier = Tier::Interpreter, .consume_fuel = true}},
                         {"fuel and epochs", Config{.tier = Tier::Interpreter, .consume_fuel = true, .epoch_interruption = true}},
                         {"epochs", Config{.tier = Tier::Interpreter, .epoch_interruption = true}},
                         // The compiled tier turns the loop in machine code.
                         {"compiled", Config{.tier = Tier::Compiled}},
                         {"compiled with fuel", Config{.tier = Tier::Compiled, .consume_fuel = true}},
                         {"compiled with fuel and epochs",
                          Config{.tier = Tier::Compiled, .consume_fuel = true, .epoch_interruption = true}},
                         {"compiled with epochs", Config{.tier = Tier::Compiled, .epoch_interruption = true}}};

bool uses_dot_loop(const CompiledFunc& f) {
    for (size_t pos = 0; pos < f.code.size(); pos += op_width(f.code.data(), pos, f.code.size()))
        if (Op(f.code[pos]) == Op::f64_dot2_loop) return true;
    return false;
}

class DotLoop : public ::testing::Test {
  protected:
    struct Loaded {
        Engine engine;
        Module module;
    };
    static Loaded load(Config config) {
        Engine engine(config);
        auto m = Module::compile(engine, wat(dot_loop_module_text()));
        EXPECT_TRUE(m) << m.error().text();
        return {engine, std::move(*m)};
    }
    static const CompiledFunc& func(const Module& m, std::string_view name) {
        const auto& info = m.data()->info;
        for (const auto& e : info.exports)
            if (e.name == name) return m.data()->funcs[e.index - info.imported_funcs];
        ADD_FAILURE() << "no export " << name;
        return m.data()->funcs.front();
    }
    static DotLoopOutcome run(Loaded& l, const DotLoopCase& c, std::string_view func, std::optional<uint64_t> fuel) {
        Store store(l.engine);
        if (fuel) {
            EXPECT_TRUE(store.set_fuel(*fuel));
        }
        auto inst = Linker(l.engine).instantiate(store, l.module);
        EXPECT_TRUE(inst) << inst.error().text();
        if (!inst) return {};
        fill(inst->get_memory("mem")->data());
        auto r = inst->get_func(func)->call(
            store, {Value::i32(int32_t(c.a)), Value::i32(int32_t(c.b)), Value::i32(int32_t(c.i)), Value::f64(c.s)});
        DotLoopOutcome out{.fuel_left = store.fuel().value_or(0)};
        if (r)
            out.value = {std::bit_cast<uint64_t>((*r)[0].as_f64()), uint32_t((*r)[1].as_i32()),
                         uint32_t((*r)[2].as_i32()), uint32_t((*r)[3].as_i32())};
        else
            out.trap = r.error().trap_kind();
        return out;
    }
};

TEST_F(DotLoop, AgreesWithTheInstructionsItJoins) {
    for (const Meter& meter : kMeters) {
        Loaded l = load(meter.config);
        for (const DotLoopCase& c : kDotLoopCases) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, meter.name));
            const std::string name = c.func;
            // Machine code runs the ops apart faster, except where fuel keeps every pass.
            const bool joins = c.joins && (meter.config.tier == Tier::Interpreter || meter.config.consume_fuel ||
                                           jit::unavailable());
            EXPECT_EQ(uses_dot_loop(func(l.module, name)), joins) << disassemble(func(l.module, name));
            EXPECT_FALSE(uses_dot_loop(func(l.module, name + "_apart")));
            std::optional<uint64_t> fuel;
            if (meter.config.consume_fuel) fuel = 1'000'000;
            DotLoopOutcome joined = run(l, c, name, fuel), apart = run(l, c, name + "_apart", fuel);
            DotLoopOutcome want = reference(c.a, c.b, c.i, c.s, name == "dot_from_b", kPages * 65536);
            want.fuel_left = joined.fuel_left;
            EXPECT_EQ(joined, want);
            EXPECT_EQ(joined, apart) << joined.fuel_left << " fuel left against " << apart.fuel_left;
        }
    }
}

// With fuel to spare the compiled loop charges its turns as it starts; a
// fault in a turn gives back those after it, so every case, its faults
// among them, leaves the fuel the interpreter's loop does.
TEST_F(DotLoop, LeavesTheInterpretersFuel) {
    for (const bool epochs : {false, true}) {
        Loaded interpreted = load(Config{.tier = Tier::Interpreter, .consume_fuel = true, .epoch_interruption = epochs});
        Loaded compiled = load(Config{.tier = Tier::Compiled, .consume_fuel = true, .epoch_interruption = epochs});
        for (const DotLoopCase& c : kDotLoopCases) {
            SCOPED_TRACE(fmt::format("{}, epochs {}", c.name, epochs));
            EXPECT_EQ(run(compiled, c, c.func, 1'000'000), run(interpreted, c, c.func, 1'000'000));
        }
    }
}

// Short loops, and one that spends several slices of fuel between looks at
// the epoch: every budget ends as the loop apart ends it.
TEST_F(DotLoop, EndsEveryBudgetAsTheInstructionsApart) {
    const DotLoopCase kShort{"three turns", "dot", 8, 512, 720, 1};
    const DotLoopCase kWrapped{"wrapped index", "dot", 0xFFFFFE00u, 1000, 528, 0};
    const DotLoopCase kLong{"long", "dot", 16u * 9000 - 768 + 64, 0, uint32_t(768 - 16 * 9000), 0};
    // Runs out of fuel before its fault at small budgets, and faults at large ones.
    const DotLoopCase kPastMemory{"column walking past the memory", "dot", 64, kPages * 65536 - 48 * 5 - 40, 0, 0};
    for (const Meter& meter : kMeters) {
        if (!meter.config.consume_fuel) continue;
        Loaded l = load(meter.config);
        for (const DotLoopCase& c : {kShort, kWrapped, kPastMemory}) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, meter.name));
            for (uint64_t budget = 0; budget <= 700; ++budget) {
                SCOPED_TRACE(budget);
                DotLoopOutcome joined = run(l, c, "dot", budget), apart = run(l, c, "dot_apart", budget);
                ASSERT_EQ(joined, apart) << joined.fuel_left << " fuel left against " << apart.fuel_left;
            }
            EXPECT_EQ(run(l, c, "dot", 0).trap, TrapKind::OutOfFuel);
        }
        EXPECT_TRUE(run(l, kShort, "dot", 700).value);
        EXPECT_TRUE(run(l, kWrapped, "dot", 700).value);
        EXPECT_EQ(run(l, kPastMemory, "dot", 700).trap, TrapKind::MemoryOutOfBounds);
        SCOPED_TRACE(meter.name);
        DotLoopOutcome whole = run(l, kLong, "dot", 1'000'000);
        ASSERT_TRUE(whole.value);
        const uint64_t spent = 1'000'000 - whole.fuel_left;
        EXPECT_GT(spent, 3u << 16);
        for (uint64_t budget : {spent - 1, spent, spent / 2, spent / 2 + 7, uint64_t(1) << 16}) {
            SCOPED_TRACE(budget);
            EXPECT_EQ(run(l, kLong, "dot", budget), run(l, kLong, "dot_apart", budget));
        }
    }
}

// A module the fuzzer made from the benchmark's kernels, whose dot loop is
// joined after its jumps were threaded, when the positions of its top-level
// code no longer hold. It is invalid further on, which compiling says; built
// with the address sanitizer, this also shows that the join reads no such
// position.
TEST_F(DotLoop, JoinsAfterThreadedJumpsInAFuzzedModule) {
    std::ifstream in(TALLOWIN_WASM_FOUND "/dot-loop-after-threaded-jumps.wasm", std::ios::binary);
    ASSERT_TRUE(in) << "the fuzzed module is missing";
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    for (const Meter& meter : kMeters) {
        SCOPED_TRACE(meter.name);
        auto m = Module::compile(Engine(meter.config), bytes);
        ASSERT_FALSE(m);
        EXPECT_NE(m.error().text().find("doesn't validate: unknown label"), std::string::npos) << m.error().text();
    }
}

// Sealed code is checked op by op: a dot loop that names a slot outside its
// frame, branches into an instruction or sits in a module with no memory is
// refused with a sentence, and the untouched module loads and runs.
TEST_F(DotLoop, ForgedLoopInSealedCodeIsRefused) {
    Loaded l = load(Config{.tier = Tier::Interpreter});
    const size_t index = size_t(&func(l.module, "dot") - l.module.data()->funcs.data());
    const CompiledFunc& dot = l.module.data()->funcs[index];
    size_t at = dot.code.size();
    for (size_t pos = 0; pos < dot.code.size(); pos += op_width(dot.code.data(), pos, dot.code.size()))
        if (Op(dot.code[pos]) == Op::f64_dot2_loop) at = pos;
    ASSERT_LT(at, dot.code.size()) << disassemble(dot);

    auto back = Module::deserialize(l.engine, *l.module.serialize());
    ASSERT_TRUE(back) << back.error().text();
    Loaded reloaded{l.engine, std::move(*back)};
    const DotLoopCase c{"a row times a column", "dot", 64, 4096, 0, 0.5};
    EXPECT_EQ(run(reloaded, c, "dot", std::nullopt), reference(c.a, c.b, c.i, c.s, false, kPages * 65536));

    const std::pair<const char*, std::function<void(ModuleData&)>> cases[] = {
        {"a slot outside the frame", [&](ModuleData& d) { d.funcs[index].code[at + 8] = d.funcs[index].frame_size; }},
        {"a branch into an instruction", [&](ModuleData& d) { d.funcs[index].code[at + 18] += 1; }},
    };
    for (const auto& [what, tamper] : cases) {
        SCOPED_TRACE(what);
        auto data = std::make_shared<ModuleData>(*l.module.data());
        tamper(*data);
        auto r = Module::deserialize(l.engine, *Module(data).serialize());
        ASSERT_FALSE(r) << "accepted";
        EXPECT_NE(r.error().describe_full().find("operand out of range"), std::string::npos)
            << r.error().describe_full();
    }

    // The same op, well formed but for the memory it loads from.
    Engine engine(Config{.tier = Tier::Interpreter});
    auto bare = Module::compile(engine, wat(R"((module (func (export "f") (param i32 i32 i32 f64) (result f64)
        (local i32 i32 i32 i32) (local.get 3))))"));
    ASSERT_TRUE(bare) << bare.error().text();
    auto data = std::make_shared<ModuleData>(*bare->data());
    CompiledFunc& f = data->funcs.back();
    ASSERT_GE(f.frame_size, 8u);
    f.code.assign(dot.code.begin() + ptrdiff_t(at), dot.code.begin() + ptrdiff_t(at) + 19);
    for (size_t k = 1; k <= 8; ++k)
        f.code[k] = uint32_t(k - 1);
    f.code[18] = 0;
    f.code.push_back(uint32_t(Op::ret));
    f.offsets = {{0, 0}};
    auto r = Module::deserialize(engine, *Module(data).serialize());
    ASSERT_FALSE(r) << "accepted";
    EXPECT_NE(r.error().describe_full().find("operand out of range"), std::string::npos) << r.error().describe_full();
}

} // namespace
