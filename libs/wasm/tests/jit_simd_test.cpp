// The compiled tier's v128 ops against the interpreter's: every SIMD
// instruction that takes only v128s (and a shift count), each in a function
// of its own, on lanes at the edges of each lane type (NaNs with payloads,
// signalling NaNs, -0, infinities, the limits of the saturating
// conversions), plain and metered with NaNs canonicalised. Bit for bit but
// for the payloads of NaN results, which are the host's choice (the
// interpreter's depend on how its C++ compiler orders a commutative
// operation's operands) until canonicalised.

#include "wasm/jit/jit.hpp"
#include "wasm/tests/nan_blind.hpp"
#include "wasm/tests/wat.hpp"
#include "wasm/linker.hpp"
#include "wasm/simd_names.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wasm;

namespace {

// The function types the instructions come in, as their binary encoding.
enum Shape : uint8_t { kUnary, kBinary, kTernary, kTest, kShift, kShapes };
const std::vector<uint8_t> kTypes[kShapes] = {
    {0x60, 1, 0x7B, 1, 0x7B},
    {0x60, 2, 0x7B, 0x7B, 1, 0x7B},
    {0x60, 3, 0x7B, 0x7B, 0x7B, 1, 0x7B},
    {0x60, 1, 0x7B, 1, 0x7F},
    {0x60, 2, 0x7B, 0x7F, 1, 0x7B},
};

struct SimdFunc {
    uint32_t sub;
    Shape shape;
};

void leb(std::vector<uint8_t>& out, uint32_t v) {
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        out.push_back(uint8_t(b | (v ? 0x80 : 0)));
    } while (v);
}

void section(std::vector<uint8_t>& out, uint8_t id, const std::vector<uint8_t>& body) {
    out.push_back(id);
    leb(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// A module of one exported function "f<i>" per entry: its parameters,
// then the instruction.
std::vector<uint8_t> module_of(const std::vector<SimdFunc>& funcs) {
    std::vector<uint8_t> m = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
    std::vector<uint8_t> types = {kShapes}, decls, exports, code;
    for (const auto& t : kTypes) types.insert(types.end(), t.begin(), t.end());
    leb(decls, uint32_t(funcs.size()));
    leb(exports, uint32_t(funcs.size()));
    leb(code, uint32_t(funcs.size()));
    for (uint32_t i = 0; i < funcs.size(); ++i) {
        decls.push_back(funcs[i].shape);
        const std::string name = fmt::format("f{}", i);
        leb(exports, uint32_t(name.size()));
        exports.insert(exports.end(), name.begin(), name.end());
        exports.push_back(0);
        leb(exports, i);
        std::vector<uint8_t> body = {0};
        const uint32_t params = kTypes[funcs[i].shape][1];
        for (uint32_t p = 0; p < params; ++p) body.insert(body.end(), {0x20, uint8_t(p)});
        body.push_back(0xFD);
        leb(body, funcs[i].sub);
        body.push_back(0x0B);
        leb(code, uint32_t(body.size()));
        code.insert(code.end(), body.begin(), body.end());
    }
    section(m, 1, types);
    section(m, 3, decls);
    section(m, 7, exports);
    section(m, 10, code);
    return m;
}

// Every instruction that validates in one of the shapes.
std::vector<SimdFunc> all_simd_funcs() {
    Engine engine(Config{.tier = Tier::Interpreter});
    std::vector<SimdFunc> out;
    for (uint32_t sub = 0; sub < 256; ++sub) {
        if (!simd_name(sub)) continue;
        for (uint8_t s = 0; s < kShapes; ++s)
            if (Module::compile(engine, module_of({{sub, Shape(s)}}))) out.push_back({sub, Shape(s)});
    }
    return out;
}

Value v128_of(uint64_t lo, uint64_t hi) { return Value{ValType::V128, lo, hi}; }
uint64_t f32x2(uint32_t a, uint32_t b) { return uint64_t(a) | uint64_t(b) << 32; }

const std::vector<Value>& edge_values() {
    static const std::vector<Value> values = {
        v128_of(0, 0),
        v128_of(~0ull, ~0ull),
        v128_of(0xEFCDAB8967452301ull, 0x8796A5B4C3D2E1F0ull),
        // f32 lanes: quiet NaN with a payload, negative signalling NaN, -0, 2^31; 2^32, below -2^31, 1.5, -0.5
        v128_of(f32x2(0x7FC00001, 0xFF800001), f32x2(0x80000000, 0x4F000000)),
        v128_of(f32x2(0x4F800000, 0xCF000001), f32x2(0x3FC00000, 0xBF000000)),
        // +inf, -inf, the least denormal, just below 2^31; 2.5, -2.5, 3e9, 0.49999997
        v128_of(f32x2(0x7F800000, 0xFF800000), f32x2(0x00000001, 0x4EFFFFFF)),
        v128_of(f32x2(0x40200000, 0xC0200000), f32x2(0x4F32D05E, 0x3EFFFFFF)),
        // f64 lanes: signalling NaN, -0; 2^31, below -2^31; 2^32, 1.5; quiet NaN with a payload, +inf
        v128_of(0x7FF4000000000001ull, 0x8000000000000000ull),
        v128_of(0x41E0000000000000ull, 0xC1E0000000200000ull),
        v128_of(0x41F0000000000000ull, 0x3FF8000000000000ull),
        v128_of(0x7FF8000000000123ull, 0x7FF0000000000000ull),
        // 4294967295.5, 2147483647.5
        v128_of(0x41EFFFFFFFF00000ull, 0x41DFFFFFFFE00000ull),
        // i16 lanes at their limits; i8 ones
        v128_of(0x00017FFF8000FFFFull, 0x7F80FF0000FF8001ull),
        v128_of(0x10FE01817F80FF00ull, 0xC040201008040201ull),
    };
    return values;
}

struct SimdRun {
    explicit SimdRun(const Config& c, const std::vector<uint8_t>& bytes) : engine(c), store(engine) {
        auto m = Module::compile(engine, bytes);
        EXPECT_TRUE(m) << m.error().text();
        if (!m) return;
        module.emplace(std::move(*m));
        auto i = Linker(engine).instantiate(store, *module);
        EXPECT_TRUE(i) << i.error().text();
        if (i) instance = *i;
    }
    // The result, or the error's text; and the fuel left when metered.
    struct Outcome {
        std::optional<Value> result;
        std::string error;
        uint64_t fuel = 0;
    };
    Outcome call(uint32_t f, const std::vector<Value>& args) {
        if (engine.config().consume_fuel) {
            EXPECT_TRUE(store.set_fuel(1'000));
        }
        auto r = instance.get_func(fmt::format("f{}", f))->call(store, args);
        Outcome o{r ? std::optional((*r)[0]) : std::nullopt, r ? "" : r.error().text(), store.fuel().value_or(0)};
        return o;
    }
    Engine engine;
    Store store;
    std::optional<Module> module;
    Instance instance;
};

std::string show(const std::vector<Value>& args) {
    std::string s;
    for (const Value& v : args)
        s += v.type == ValType::V128 ? fmt::format(" ({:#x} {:#x})", v.bits, v.hi) : fmt::format(" {}", v.as_i32());
    return s;
}

std::string show(const SimdRun::Outcome& o) {
    std::string s = o.result ? show(std::vector<Value>{*o.result}) : o.error;
    return s + fmt::format(", fuel {}", o.fuel);
}

// Bit for bit once NaNs are canonical; before, NaN payloads may differ.
bool same(const Value& a, const Value& b, bool canonical) {
    if (a.type != b.type) return false;
    if (a.bits == b.bits && a.hi == b.hi) return true;
    return !canonical && a.type == ValType::V128 && test::v128_same_but_nan_payloads(a.bits, a.hi, b.bits, b.hi);
}
bool alike(const SimdRun::Outcome& a, const SimdRun::Outcome& b, bool canonical) {
    return a.error == b.error && a.fuel == b.fuel && a.result.has_value() == b.result.has_value() &&
           (!a.result || same(*a.result, *b.result, canonical));
}

// `check(interpreted, compiled, canonical)` on the module in both tiers,
// plain and then metered with NaNs canonicalised.
template <class Check>
void in_both_tiers(const std::vector<uint8_t>& bytes, Check&& check) {
    for (Config mode : {Config{}, Config{.consume_fuel = true, .epoch_interruption = true, .canonicalize_nans = true}}) {
        SCOPED_TRACE(mode.consume_fuel ? "metered" : "plain");
        Config interpreted = mode, compiled = mode;
        interpreted.tier = Tier::Interpreter;
        compiled.tier = Tier::Compiled;
        SimdRun want(interpreted, bytes), got(compiled, bytes);
        ASSERT_TRUE(want.instance && got.instance);
        check(want, got, mode.canonicalize_nans);
    }
}

TEST(JitSimd, EveryLaneOpAgreesBitForBitWithTheInterpreter) {
    const std::vector<SimdFunc> funcs = all_simd_funcs();
    // All but the loads, stores, lane ops, constants and shuffles, which have immediates.
    ASSERT_GE(funcs.size(), 190u);
    const std::vector<uint8_t> bytes = module_of(funcs);
    const std::vector<Value>& values = edge_values();
    const int32_t counts[] = {0, 1, 7, 8, 9, 15, 16, 31, 32, 33, 63, 64, -1, 100};
    in_both_tiers(bytes, [&](SimdRun& want, SimdRun& got, bool canonical) {
        if (!jit::unavailable()) {
            EXPECT_EQ(jit::compiled_count(*got.module->data()), funcs.size());
        }
        size_t mismatches = 0;
        for (uint32_t f = 0; f < funcs.size() && mismatches < 20; ++f) {
            std::vector<std::vector<Value>> arg_sets;
            switch (funcs[f].shape) {
            case kUnary:
            case kTest:
                for (const Value& a : values) arg_sets.push_back({a});
                break;
            case kBinary:
                for (const Value& a : values)
                    for (const Value& b : values) arg_sets.push_back({a, b});
                break;
            case kTernary:
                for (size_t i = 0; i < values.size(); ++i)
                    arg_sets.push_back({values[i], values[(i + 3) % values.size()], values[(i + 7) % values.size()]});
                break;
            default:
                for (const Value& a : values)
                    for (int32_t n : counts) arg_sets.push_back({a, Value::i32(n)});
                break;
            }
            for (const auto& args : arg_sets) {
                const SimdRun::Outcome w = want.call(f, args), g = got.call(f, args);
                if (alike(w, g, canonical)) continue;
                ++mismatches;
                ADD_FAILURE() << simd_name(funcs[f].sub) << show(args) << "\n  compiled:    " << show(g)
                              << "\n  interpreted: " << show(w);
            }
        }
    });
}

} // namespace

namespace {

// Function 0 of `bytes`, given each edge value and each count of turns,
// gives in both tiers what the interpreter gives.
void agrees_over_edge_values(const std::vector<uint8_t>& bytes, std::initializer_list<int32_t> turns) {
    ASSERT_FALSE(bytes.empty());
    in_both_tiers(bytes, [&](SimdRun& want, SimdRun& got, bool canonical) {
        for (const Value& v : edge_values())
            for (int32_t n : turns) {
                const std::vector<Value> args = {v, Value::i32(n)};
                const SimdRun::Outcome w = want.call(0, args), g = got.call(0, args);
                EXPECT_TRUE(w.result && alike(w, g, canonical))
                    << show(args) << "\n  compiled:    " << show(g) << "\n  interpreted: " << show(w);
            }
    });
}

// Chains of v128 ops, each result read by the next, through a loop whose
// head is reached both from before it and from its end: a value the
// compiled code carries from op to op in a register must not reach the
// head from the wrong side.
TEST(JitSimd, ChainsAndLoopsOfLaneOpsAgreeWithTheInterpreter) {
    const std::vector<uint8_t> bytes = test::wat(R"((module
      (func (export "f0") (param $v v128) (param $n i32) (result v128) (local $a v128)
        (local.set $a (i32x4.add (local.get $v) (local.get $v)))
        (loop $l
          (local.set $a (i8x16.popcnt (local.get $a)))
          (local.set $a (i32x4.mul (local.get $a) (i8x16.abs (local.get $v))))
          (local.set $a (i16x8.sub (local.get $a) (v128.const i32x4 1 -1 7 9)))
          (local.set $v (v128.xor (local.get $v) (i8x16.shuffle 3 2 1 0 7 6 5 4 19 18 17 16 31 30 29 28
                                                 (local.get $a) (local.get $v))))
          (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
        (f32x4.add (local.get $a) (f32x4.min (local.get $v) (local.get $a))))))");
    agrees_over_edge_values(bytes, {1, 2, 5});
}

} // namespace

namespace {

// Float locals the compiled code holds in xmm registers stay intact across
// v128 ops in the same loop, which work in xmm registers of their own.
TEST(JitSimd, FloatLocalsInRegistersSurviveLaneOpsBesideThem) {
    const std::vector<uint8_t> bytes = test::wat(R"((module
      (func (export "f0") (param $v v128) (param $n i32) (result v128)
        (local $a f64) (local $b f64) (local $c f64) (local $d f64) (local $w v128)
        (local.set $a (f64.const 1.5)) (local.set $b (f64.const -2.25)) (local.set $c (f64.const 0.125))
        (local.set $d (f64.const 3))
        (loop $l
          (local.set $a (f64.add (f64.mul (local.get $a) (f64.const 1.0001)) (local.get $d)))
          (local.set $w (i64x2.mul (local.get $v) (i32x4.add (local.get $v) (local.get $w))))
          (local.set $w (f32x4.max (f32x4.min (local.get $w) (local.get $v)) (i8x16.abs (local.get $w))))
          (local.set $b (f64.sub (local.get $b) (f64.mul (local.get $a) (f64.const 0.25))))
          (local.set $w (i16x8.narrow_i32x4_s (local.get $w) (i8x16.popcnt (local.get $w))))
          (local.set $c (f64.add (local.get $c) (f64.div (local.get $b) (local.get $d))))
          (local.set $d (f64.add (local.get $d) (f64.const 0.5)))
          (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
        (f64x2.replace_lane 1
          (f64x2.replace_lane 0 (local.get $w) (f64.add (local.get $a) (local.get $b)))
          (f64.add (local.get $c) (local.get $d))))))");
    agrees_over_edge_values(bytes, {1, 3, 20});
}

} // namespace
