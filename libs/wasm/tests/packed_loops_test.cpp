// Innermost f64 loops the compiled tier runs two lanes an instruction.
// Each case runs a small loop from several starts (odd and even turn
// counts, one turn) over memory holding NaNs of many payloads, and every
// tier and metering must leave the same memory, the same slots and the same
// trap as the interpreter (a NaN where it has one), and the same bits as
// the compiled tier one lane at a time. The cases the packing must refuse, or
// whose way-in check must send to the loop as it is, are here beside those
// it takes, and the recognition is asked of each.

#include "wasm/code.hpp"
#include "wasm/jit/packed_loops.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/compiled_tier.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace wasm;
using wasm::test::wat;

namespace {

constexpr uint32_t kPages = 2;
constexpr uint32_t kMemBytes = kPages * 65536;

struct LoopCase {
    const char* name;
    // The body; $t is $a + $i and $u is $b + $i, set before it.
    const char* body;
    uint32_t step;
    const char* test; // the compare of the stepped counter with the limit; `$n`: not equal to a slot
    int32_t limit;
    bool packs; // whether the loop qualifies at all
    // Arguments: bases $a and $b, and the starts of $i.
    uint32_t a, b;
    std::vector<int32_t> starts;
};

// Loop bodies several cases share, over other rows or to other limits.
constexpr const char* kRowsMultiplyAdd =
    "(f64.store (local.get $t) (local.tee $x (f64.add (f64.mul (f64.const 1.5) (f64.load (local.get $u)))"
    " (f64.load (local.get $t)))))";
constexpr const char* kMultiplyAddTwice =
    "(f64.store (local.get $t) (f64.add (f64.mul (f64.const -3.25) (f64.load (local.get $u)))"
    " (f64.load (local.get $t))))"
    "(f64.store offset=8 (local.get $t) (local.tee $x (f64.add (f64.mul (f64.const -3.25)"
    " (f64.load offset=8 (local.get $u))) (f64.load offset=8 (local.get $t)))))";

const LoopCase kCases[] = {
    {"five points from one array into another, at constants",
     "(f64.store (i32.add (local.get $i) (i32.const 40000))"
     " (local.tee $x (f64.mul (f64.add (f64.add (f64.add (f64.load offset=1000 (local.get $i))"
     " (f64.load offset=992 (local.get $i))) (f64.load offset=1008 (local.get $i)))"
     " (f64.add (f64.load offset=200 (local.get $i)) (f64.load offset=1800 (local.get $i)))) (f64.const 0.2))))",
     8, "i32.ne", 4096, true, 0, 0, {4088, 4080, 4072, 4064, 4056, 4000, 0}},
    {"a multiply-add of two rows",
     kRowsMultiplyAdd,
     8, "i32.ne", 2048, true, 8192, 20480, {2040, 2032, 2024, 1000, 0}},
    {"the same with the rows 8 bytes apart, each reading what the other wrote",
     kRowsMultiplyAdd,
     8, "i32.ne", 2048, true, 8192, 8184, {2040, 2024, 1000, 0}},
    {"the same with the second row the first",
     kRowsMultiplyAdd,
     8, "i32.ne", 2048, true, 8192, 8192, {2040, 1000, 0}},
    {"a multiply-add unrolled twice",
     kMultiplyAddTwice,
     16, "i32.ne", 4096, true, 16384, 40960, {4080, 4064, 4048, 2000, 0}},
    {"a scale unrolled four times, under a limit",
     "(f64.store (local.get $t) (f64.mul (f64.load (local.get $t)) (f64.const 0.25)))"
     "(f64.store offset=8 (local.get $t) (f64.mul (f64.load offset=8 (local.get $t)) (f64.const 0.25)))"
     "(f64.store offset=16 (local.get $t) (f64.mul (f64.load offset=16 (local.get $t)) (f64.const 0.25)))"
     "(f64.store offset=24 (local.get $t) (local.tee $x (f64.mul (f64.load offset=24 (local.get $t)) (f64.const 0.25))))",
     32, "i32.lt_u", 4096, true, 1024, 0, {4064, 4032, 4000, 3968, 1000, 0}},
    {"square roots and quotients, the counter signed below zero",
     "(f64.store (local.get $t) (local.tee $x (f64.div (f64.sqrt (f64.load (local.get $u)))"
     " (f64.sub (f64.load offset=8 (local.get $u)) (local.get $y)))))",
     8, "i32.lt_s", 0, true, 30000, 50000, {-8, -16, -24, -32, -1000, -4000}},
    {"an address wrapping below zero",
     "(f64.store (local.get $t) (local.tee $x (f64.add (f64.load (i32.add (local.get $u) (i32.const -64)))"
     " (f64.load offset=8 (local.get $u)))))",
     8, "i32.ne", 512, true, 4096, 0, {0, 8, 16, 40, 56, 64}},
    {"the second lane past the memory",
     "(f64.store (local.get $t) (local.tee $x (f64.mul (f64.load (local.get $u)) (f64.load (local.get $u)))))",
     8, "i32.ne", 2048, true, kMemBytes - 1024 + 8, 4096, {1016, 1008, 1000, 992, 0}},
    {"the last load of a turn past the memory",
     "(f64.store (local.get $t) (local.tee $x (f64.mul (f64.load (local.get $u)) (f64.load offset=16 (local.get $u)))))",
     8, "i32.ne", 2048, true, 4096, kMemBytes - 1024 - 16, {1008, 1000, 992, 0}},
    // The limit in a slot, as loops to a size the program gives run.
    {"a multiply-add of two rows to a limit in a slot",
     kRowsMultiplyAdd,
     8, "$n", 2048, true, 8192, 20480, {2040, 2032, 2024, 1000, 0, 2056}},
    {"the same with the rows 8 bytes apart",
     kRowsMultiplyAdd,
     8, "$n", 2048, true, 8192, 8184, {2040, 2024, 1000, 0}},
    {"a multiply-add unrolled twice to a limit in a slot",
     kMultiplyAddTwice,
     16, "$n", 4096, true, 16384, 40960, {4080, 4064, 4048, 2000, 0}},
    // Refused: each reads what the other lane writes, or carries a value.
    {"in place, reading the point the turn before wrote",
     "(f64.store (local.get $t) (local.tee $x (f64.mul (f64.add (f64.load offset=0 (i32.add (local.get $t) (i32.const -8)))"
     " (f64.load offset=8 (local.get $t))) (f64.const 0.5))))",
     8, "i32.ne", 2048, false, 8192, 0, {2040, 2032, 1000, 0}},
    {"a store 4 bytes past a load",
     "(f64.store offset=4 (local.get $t) (local.tee $x (f64.mul (f64.load (local.get $t)) (f64.const 2))))", 8,
     "i32.ne", 2048, false, 8192, 0, {2040, 2032, 1000, 0}},
    {"a store 4 bytes before a load",
     "(f64.store (local.get $t) (local.tee $x (f64.mul (f64.load offset=4 (local.get $t)) (f64.const 2))))", 8,
     "i32.ne", 2048, false, 8192, 0, {2040, 2032, 1000, 0}},
    {"a store the next turn's load reads",
     "(f64.store offset=8 (local.get $t) (local.tee $x (f64.add (f64.load (local.get $t)) (f64.const 1))))", 8,
     "i32.ne", 2048, false, 8192, 0, {2040, 2032, 1000, 0}},
    {"halves 16 bytes apart",
     "(f64.store (local.get $t) (f64.mul (f64.load (local.get $u)) (f64.const 2)))"
     "(f64.store offset=8 (local.get $t) (local.tee $x (f64.mul (f64.load offset=16 (local.get $u)) (f64.const 2))))",
     16, "i32.ne", 2048, false, 8192, 20480, {2032, 2016, 1000, 0}},
    {"a running sum",
     "(f64.store (local.get $t) (local.tee $y (f64.add (local.get $y) (f64.load (local.get $u)))))"
     "(local.set $x (local.get $y))",
     8, "i32.ne", 2048, false, 8192, 20480, {2040, 2032, 1000, 0}},
};

std::string module_text() {
    std::string funcs;
    for (size_t k = 0; k < std::size(kCases); ++k) {
        const LoopCase& c = kCases[k];
        funcs += fmt::format(R"(
  (func (export "loop{}") (param $a i32) (param $b i32) (param $i i32) (param $n i32) (result i32 i32 f64)
    (local $t i32) (local $u i32) (local $x f64) (local $y f64)
    (local.set $y (f64.const 0.75))
    (loop $l
      (local.set $t (i32.add (local.get $a) (local.get $i)))
      (local.set $u (i32.add (local.get $b) (local.get $i)))
      {}
      (br_if $l ({} (local.tee $i (i32.add (local.get $i) (i32.const {}))) {})))
    (local.get $i) (local.get $t) (local.get $x)))",
                             k, c.body, c.test == std::string_view("$n") ? "i32.ne" : c.test, c.step,
                             c.test == std::string_view("$n") ? "(local.get $n)" : fmt::format("(i32.const {})", c.limit));
    }
    return fmt::format(R"((module (memory (export "mem") {}) {}))", kPages, funcs);
}

// Doubles of many sizes and signs, and NaNs of many payloads, quiet and
// signalling, with either sign.
uint64_t filler(size_t k) {
    switch (k % 11) {
    case 3: return 0x7FF8000000000000ull | (k * 0x9E3779B97F4A7C15ull >> 14);
    case 7: return 0xFFF0000000000001ull | (k * 0x9E3779B97F4A7C15ull >> 16);
    case 9: return std::bit_cast<uint64_t>(k % 2 ? -0.0 : 1e-310);
    default: return std::bit_cast<uint64_t>(std::ldexp(double(int64_t(k * 2654435761u % 2001) - 1000), int(k % 9) * 5 - 20));
    }
}

struct Outcome {
    std::vector<uint8_t> memory;
    std::optional<TrapKind> trap;
    uint32_t i = 0, t = 0;
    uint64_t x = 0;
    uint64_t fuel_left = 0;
    bool operator==(const Outcome&) const = default;
};

// Whether two f64s are the same, or both NaNs: a NaN's payload where two
// NaNs meet is the host's choice, and the interpreter's is its C++ compiler's.
bool same_but_nan_payload(uint64_t a, uint64_t b) {
    return a == b || (std::isnan(std::bit_cast<double>(a)) && std::isnan(std::bit_cast<double>(b)));
}

// The same for every 8 bytes of two memories.
bool same_but_nan_payloads(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return false;
    for (size_t at = 0; at + 8 <= a.size(); at += 8) {
        uint64_t x = 0, y = 0;
        std::memcpy(&x, a.data() + at, 8);
        std::memcpy(&y, b.data() + at, 8);
        if (!same_but_nan_payload(x, y)) return false;
    }
    return true;
}

struct Meter {
    const char* name;
    Config config;
    bool saved = false; // the module saved and loaded back
};
const Meter kMeters[] = {
    {"compiled", Config{.tier = Tier::Compiled}},
    {"compiled, saved and loaded", Config{.tier = Tier::Compiled}, true},
    {"compiled with fuel", Config{.tier = Tier::Compiled, .consume_fuel = true}},
    {"compiled with epochs", Config{.tier = Tier::Compiled, .epoch_interruption = true}},
    {"compiled with fuel and epochs", Config{.tier = Tier::Compiled, .consume_fuel = true, .epoch_interruption = true}},
};

class PackedLoops : public ::testing::Test {
  protected:
    struct Loaded {
        Engine engine;
        Module module;
    };
    static Loaded load(const Meter& meter) {
        Engine engine(meter.config);
        auto m = Module::compile(engine, bytes());
        EXPECT_TRUE(m) << m.error().text();
        if (meter.saved) {
            auto saved = m->serialize();
            EXPECT_TRUE(saved);
            auto back = Module::deserialize(engine, *saved);
            EXPECT_TRUE(back) << back.error().text();
            return {engine, std::move(*back)};
        }
        return {engine, std::move(*m)};
    }
    static const std::vector<uint8_t>& bytes() {
        static const std::vector<uint8_t> b = wat(module_text());
        return b;
    }
    static Outcome run(Loaded& l, size_t k, int32_t start, bool fuel) {
        Store store(l.engine);
        if (fuel) {
            EXPECT_TRUE(store.set_fuel(100'000'000));
        }
        auto inst = Linker(l.engine).instantiate(store, l.module);
        EXPECT_TRUE(inst) << inst.error().text();
        if (!inst) return {};
        std::span<uint8_t> mem = inst->get_memory("mem")->data();
        for (size_t at = 0; at + 8 <= mem.size(); at += 8) {
            const uint64_t v = filler(at / 8);
            std::memcpy(mem.data() + at, &v, 8);
        }
        const LoopCase& c = kCases[k];
        auto r = inst->get_func(fmt::format("loop{}", k))
                     ->call(store, {Value::i32(int32_t(c.a)), Value::i32(int32_t(c.b)), Value::i32(start),
                                    Value::i32(c.limit)});
        Outcome out;
        out.memory.assign(mem.begin(), mem.end());
        out.fuel_left = store.fuel().value_or(0);
        if (r) {
            out.i = uint32_t((*r)[0].as_i32());
            out.t = uint32_t((*r)[1].as_i32());
            out.x = std::bit_cast<uint64_t>((*r)[2].as_f64());
        } else {
            out.trap = r.error().trap_kind();
        }
        return out;
    }
    static const CompiledFunc& func(const Module& m, size_t k) {
        const auto& info = m.data()->info;
        for (const auto& e : info.exports)
            if (e.name == fmt::format("loop{}", k)) return m.data()->funcs[e.index - info.imported_funcs];
        ADD_FAILURE() << "no export loop" << k;
        return m.data()->funcs.front();
    }
};

// Whether some loop of `f` qualifies, as the compiled tier asks at each loop head.
bool packs(const CompiledFunc& f) {
    std::vector<uint32_t> targeted(f.code.size(), 0);
    for (size_t pos = 0; pos < f.code.size(); pos += op_width(f.code.data(), pos, f.code.size()))
        for_each_target(f.code.data(), pos, [&](size_t k) {
            const int64_t t = branch_target(f.code.data(), pos, k);
            if (t >= 0 && size_t(t) < targeted.size()) targeted[size_t(t)] = 1;
        });
    for (size_t pos = 0; pos < f.code.size(); ++pos)
        if (targeted[pos] != 0 && jit::find_packed_loop(f.code, pos, targeted)) return true;
    return false;
}

TEST_F(PackedLoops, QualifyWhereNoLaneMeetsTheOther) {
    Loaded l = load(Meter{"interpreted", Config{.tier = Tier::Interpreter}});
    for (size_t k = 0; k < std::size(kCases); ++k)
        EXPECT_EQ(packs(func(l.module, k)), kCases[k].packs) << kCases[k].name << "\n" << disassemble(func(l.module, k));
}

// Every tier ends as the interpreter does, NaN payloads aside, and bit for
// bit as the compiled tier one lane at a time: metered code, whose loops
// charge in their bodies and are never packed.
TEST_F(PackedLoops, EveryTierLeavesWhatOneLaneAtATimeLeaves) {
    REQUIRE_COMPILED_TIER();
    Loaded plain = load(Meter{"interpreted", Config{.tier = Tier::Interpreter}});
    Loaded metered = load(Meter{"interpreted with fuel", Config{.tier = Tier::Interpreter, .consume_fuel = true}});
    Loaded one_lane = load(Meter{"compiled with fuel", Config{.tier = Tier::Compiled, .consume_fuel = true}});
    for (const Meter& meter : kMeters) {
        Loaded l = load(meter);
        for (size_t k = 0; k < std::size(kCases); ++k)
            for (int32_t start : kCases[k].starts) {
                SCOPED_TRACE(fmt::format("{}, from {}, {}", kCases[k].name, start, meter.name));
                const bool fuel = meter.config.consume_fuel;
                const Outcome want = run(fuel ? metered : plain, k, start, fuel), got = run(l, k, start, fuel);
                EXPECT_EQ(got.fuel_left, want.fuel_left);
                EXPECT_EQ(got.trap, want.trap);
                EXPECT_EQ(got.i, want.i);
                EXPECT_EQ(got.t, want.t);
                EXPECT_TRUE(same_but_nan_payload(got.x, want.x));
                EXPECT_TRUE(same_but_nan_payloads(got.memory, want.memory)) << "the memory differs";
                const Outcome lane = run(one_lane, k, start, true);
                EXPECT_EQ(got.x, lane.x);
                EXPECT_TRUE(got.memory == lane.memory) << "the memory differs from one lane at a time";
            }
    }
}

// The five points at constants and the multiply-add unrolled twice, as C
// loops over the same memory: every double the same, NaNs as NaNs.
TEST_F(PackedLoops, MatchesTheLoopsInC) {
    REQUIRE_COMPILED_TIER();
    Loaded l = load(kMeters[0]);
    const auto f64_at = [](const std::vector<uint8_t>& m, size_t at) {
        double v;
        std::memcpy(&v, m.data() + at, 8);
        return v;
    };
    const auto put = [](std::vector<uint8_t>& m, size_t at, double v) { std::memcpy(m.data() + at, &v, 8); };
    for (auto [k, start] : {std::pair{size_t(0), 0}, {size_t(0), 4056}, {size_t(4), 0}, {size_t(4), 4048}}) {
        SCOPED_TRACE(fmt::format("{}, from {}", kCases[k].name, start));
        const Outcome got = run(l, k, start, false);
        std::vector<uint8_t> m(kMemBytes);
        for (size_t at = 0; at + 8 <= m.size(); at += 8) {
            const uint64_t v = filler(at / 8);
            std::memcpy(m.data() + at, &v, 8);
        }
        if (k == 0) {
            for (uint32_t i = uint32_t(start); i != 4096; i += 8)
                put(m, i + 40000,
                    (((f64_at(m, i + 1000) + f64_at(m, i + 992)) + f64_at(m, i + 1008)) +
                     (f64_at(m, i + 200) + f64_at(m, i + 1800))) *
                        0.2);
        } else {
            const uint32_t c = kCases[k].a, b = kCases[k].b;
            for (uint32_t j = uint32_t(start); j != 4096; j += 8)
                put(m, c + j, -3.25 * f64_at(m, b + j) + f64_at(m, c + j));
        }
        size_t differ = 0;
        for (size_t at = 0; at + 8 <= m.size(); at += 8) {
            const double x = f64_at(m, at), y = f64_at(got.memory, at);
            if (std::memcmp(m.data() + at, got.memory.data() + at, 8) != 0 && !(std::isnan(x) && std::isnan(y))) ++differ;
        }
        EXPECT_EQ(differ, 0u);
    }
}

} // namespace
