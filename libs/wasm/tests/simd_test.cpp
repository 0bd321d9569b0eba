// v128 code seen from the embedding: fuel and epochs in SIMD code, v128
// values across the host boundary and between instances, lane stores, and
// the refusal of relaxed SIMD.

#include "wasm/instance.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/fixture.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace wasm;
using wasm::test::Fixture;
using wasm::test::wat;

namespace {

// Sixteen different bytes, so a lost, swapped or repeated byte changes the value. From the fifth
// on the top bit is set, which also shows up a wrong sign extension. Read as little-endian i32
// lanes they are 0x67452301, 0xEFCDAB89, 0xC3D2E1F0 and 0x8796A5B4.
constexpr std::array<uint8_t, 16> kBytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                            0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};

// Each SIMD instruction beside a scalar one with the same effect on the
// stack's depth: the two bodies must cost the same fuel.
struct FuelCase {
    const char* name;
    const char* simd;
    const char* scalar;
};
// Each pair has the same number of instructions, and they push and pop alike. In the first case
// both bodies have five and leave the stack 1, 2, 2, 1 and 1 deep. A new case must keep this
// match, or the comparison of costs means nothing.
const FuelCase kFuelCases[] = {
    {"lane arithmetic",
     "(i32x4.extract_lane 2 (i32x4.add (v128.const i32x4 1 2 3 4) (i32x4.splat (i32.const 5))))",
     "(i32.eqz (i32.add (i32.const 1) (i32.eqz (i32.const 5))))"},
    {"memory and shuffles",
     "(v128.store (i32.const 16) (i8x16.shuffle 0 17 2 19 4 21 6 23 8 25 10 27 12 29 14 31 (v128.load (i32.const 0))"
     " (v128.load8_splat (i32.const 3)))) (i8x16.extract_lane_u 1 (v128.load (i32.const 16)))",
     "(i32.store (i32.const 16) (i32.add (i32.load (i32.const 0)) (i32.load8_u (i32.const 3))))"
     " (i32.eqz (i32.load (i32.const 16)))"},
    {"float lanes and tests",
     "(i32.add (v128.any_true (f32x4.sqrt (f32x4.mul (v128.const f32x4 1 2 3 4) (v128.const f32x4 -1 0 1 2))))"
     " (i32x4.bitmask (v128.bitselect (v128.const i64x2 -1 0) (v128.const i64x2 0 -1) (v128.const i64x2 0 0))))",
     "(i32.add (i32.eqz (i32.clz (i32.mul (i32.const 1) (i32.const -1))))"
     " (i32.eqz (select (i32.const -1) (i32.const 0) (i32.const 0))))"},
};

// The body must leave exactly one i32 on the stack. Both bodies of a case get this same wrapper,
// so what the function itself costs is equal on both sides and drops out of the comparison.
std::string fuel_module(const char* body) {
    return std::string(R"((module (memory 1) (func (export "run") (result i32) )") + body + "))";
}

TEST(SimdFuel, EachInstructionCostsWhatAScalarOneCosts) {
    for (Config config : {Config{.consume_fuel = true}, Config{.consume_fuel = true, .epoch_interruption = true}}) {
        SCOPED_TRACE(config.epoch_interruption ? "fuel and epochs" : "fuel");
        for (const FuelCase& c : kFuelCases) {
            SCOPED_TRACE(c.name);
            Fixture f(config);
            Instance simd = f.load(fuel_module(c.simd));
            Instance scalar = f.load(fuel_module(c.scalar));
            ASSERT_TRUE(simd && scalar);
            // Sets the fuel afresh, so runs don't affect each other, and returns what the call
            // used. An empty result means the call trapped. That trap must be OutOfFuel, so a body
            // that fails for another reason fails the test rather than passing for a short budget.
            auto spend = [&](Instance& inst, uint64_t fuel) -> std::optional<uint64_t> {
                EXPECT_TRUE(f.store.set_fuel(fuel));
                auto r = inst.get_func("run")->call(f.store, {});
                if (!r) {
                    EXPECT_EQ(r.error().trap_kind(), TrapKind::OutOfFuel) << r.error().text();
                    return std::nullopt;
                }
                return fuel - *f.store.fuel();
            };
            std::optional<uint64_t> simd_used = spend(simd, 1'000), scalar_used = spend(scalar, 1'000);
            ASSERT_TRUE(simd_used && scalar_used);
            EXPECT_EQ(*simd_used, *scalar_used);
            // Exactly that much runs to the end; one unit less runs out.
            EXPECT_TRUE(spend(simd, *simd_used));
            // Equal totals alone could hide fuel that is counted but not enforced. The limit is
            // therefore tried from both sides: a budget of exactly the measured cost finishes, and
            // one unit less must trap.
            EXPECT_FALSE(spend(simd, *simd_used - 1));
            EXPECT_FALSE(spend(scalar, *scalar_used - 1));
        }
    }
}

TEST(SimdEpochs, ALoopOfLaneAddsStopsAtTheDeadline) {
    for (Config config : {Config{.epoch_interruption = true}, Config{.consume_fuel = true, .epoch_interruption = true}}) {
        SCOPED_TRACE(config.consume_fuel ? "fuel and epochs" : "epochs");
        Fixture f(config);
        Instance inst = f.load(R"((module (func (export "spin") (param $v v128)
            (loop $l (local.set $v (i32x4.add (local.get $v) (v128.const i32x4 1 2 3 4))) (br $l)))))");
        ASSERT_TRUE(inst);
        if (config.consume_fuel) {
            // The budget has to outlast the endless loop until the epoch stops it. Were it small,
            // the call could end with OutOfFuel instead of the Interrupt expected below.
            ASSERT_TRUE(f.store.set_fuel(UINT64_MAX / 2));
        }
        // The deadline is set before the ticker starts, so that its first advance already counts
        // towards it, even if that comes before the call has entered the loop.
        f.store.set_epoch_deadline(1);
        std::atomic<bool> done{false};
        std::atomic<int> advances{0};
        std::thread ticker([&] {
            // One advance reaches the deadline; the next ones come only if
            // the loop has not stopped after a good while.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done && std::chrono::steady_clock::now() < give_up) {
                f.engine.increment_epoch();
                ++advances;
                // Waits about a second between advances, in steps of 10 ms. The thread so notices
                // `done` soon after the call returns, and the join below takes little time.
                for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        auto r = inst.get_func("spin")->call(f.store, {Value::v128(kBytes)});
        done = true;
        // The flag is set first, or the join would wait until the ticker gives up. The join comes
        // before the ASSERT lines because these return from the test at once, and destroying a
        // thread that is still joinable ends the process.
        ticker.join();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().trap_kind(), TrapKind::Interrupt) << r.error().text();
        // The first advance should be enough. A second is allowed because on a slow machine a
        // whole second may pass before the loop's thread gets to stop; more than that means the
        // deadline was missed.
        EXPECT_LE(advances.load(), 2);
    }
}

TEST(SimdValues, CrossTheHostBoundaryUnchanged) {
    Fixture f;
    // Filled by the host function through a captured reference, so it must outlive the calls. It
    // stays empty if the function isn't reached, which tells that apart from a wrong value.
    std::optional<Value> got;
    // Scalars around the v128 check that each value finds its own slots.
    FuncType type{{ValType::I32, ValType::V128, ValType::I64}, {ValType::V128, ValType::I32}};
    // Arguments come as i32, v128, i64 and results go back as v128, i32, so the vector sits at a
    // different place on the way in and on the way out. The i32 result is the sum of both scalars,
    // which proves that the value after the vector was read from the right place too.
    Func echo = f.store.create_func(type, [&](Caller&, std::span<const Value> args,
                                              std::span<Value> results) -> Result<void> {
        got = args[1];
        results[0] = args[1];
        results[1] = Value::i32(args[0].as_i32() + int32_t(args[2].as_i64()));
        return {};
    });
    ASSERT_TRUE(f.linker.define("host", "echo", Extern(echo)));
    // "through" passes on a vector that came from the host, and "made" one that the module builds
    // itself. In "made" the drop removes the i32 on top of the stack and leaves the v128 as the
    // result.
    Instance inst = f.load(R"((module (import "host" "echo" (func $echo (param i32 v128 i64) (result v128 i32)))
        (func (export "through") (param $v v128) (result v128 i32)
            (call $echo (i32.const 40) (local.get $v) (i64.const 2)))
        (func (export "made") (result v128)
            (drop (call $echo (i32.const 0) (v128.const i8x16 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16) (i64.const 0))))))");
    ASSERT_TRUE(inst);

    auto r = inst.get_func("through")->call(f.store, {Value::v128(kBytes)});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, ValType::V128);
    EXPECT_EQ(got->as_v128(), kBytes);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0], Value::v128(kBytes));
    // 40 + 2, the constants that "through" passes on either side of the vector.
    EXPECT_EQ((*r)[1], Value::i32(42));

    r = inst.get_func("made")->call(f.store, {});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)[0].as_v128(), (std::array<uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    // Lane 3 is bytes 12 to 15, here 13, 14, 15 and 16. The lowest address holds the lowest byte,
    // so they read as 0x100F0E0D.
    EXPECT_EQ((*r)[0].lane<uint32_t>(3), 0x100F0E0Du);

    // The host function called straight from the host.
    r = echo.call(f.store, {Value::i32(1), Value::v128(kBytes), Value::i64(1)});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)[0].as_v128(), kBytes);
    EXPECT_EQ((*r)[1], Value::i32(2));
}

// v128 parameters, locals, results and globals between instances and
// through a table, with scalars between them so that slots interleave.
TEST(SimdValues, CrossInstancesAndTablesUnchanged) {
    Fixture f;
    // "mix" returns its arguments in reverse order: b, then v plus the global, then a plus $y,
    // which is a local that was not set and so is zero. It also stores the vector sum in the
    // global, so a second call sees the first one's effect. Table slot 0 holds the same function.
    Instance lib = f.load(R"((module
        (global (export "g") (mut v128) (v128.const i32x4 1 2 3 4))
        (func (export "mix") (param $a i32) (param $v v128) (param $b f64) (result f64 v128 i32)
            (local $x i64) (local $w v128) (local $y i32)
            (local.set $w (i32x4.add (local.get $v) (global.get 0)))
            (global.set 0 (local.get $w))
            (local.get $b) (local.get $w) (i32.add (local.get $a) (local.get $y)))
        (table (export "t") 1 funcref) (elem (i32.const 0) func 0)))");
    ASSERT_TRUE(lib);
    // Must come before the next load, which looks up its imports under the name "lib".
    ASSERT_TRUE(f.linker.define_instance("lib", lib));
    // Results are popped last first: i32, v128, f64. After the direct call only the vector is
    // kept, and it becomes the argument of the call through the table. The second call's results
    // are then changed by 100 and by 1, so that "run" returns 7 + 100 = 107 and 0.5 + 1 = 1.5.
    Instance user = f.load(R"((module
        (import "lib" "mix" (func $mix (param i32 v128 f64) (result f64 v128 i32)))
        (import "lib" "t" (table 1 funcref))
        (import "lib" "g" (global $g (mut v128)))
        (type $t (func (param i32 v128 f64) (result f64 v128 i32)))
        (func (export "run") (param $v v128) (result i32 v128 v128 f64)
            (local $r v128) (local $n i32) (local $d f64)
            (call $mix (i32.const 7) (local.get $v) (f64.const 2.5))
            (drop) (local.set $r) (drop)
            (call_indirect (type $t) (i32.const 7) (local.get $r) (f64.const 0.5) (i32.const 0))
            (local.set $n) (local.set $r) (local.set $d)
            (i32.add (local.get $n) (i32.const 100)) (local.get $r) (global.get $g)
            (f64.add (local.get $d) (f64.const 1)))))");
    ASSERT_TRUE(user);
    auto r = user.get_func("run")->call(f.store, {Value::v128(kBytes)});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 4u);
    // Each call adds the global and stores the sum in it: v + g, then (v + g) + (v + g).
    Value v = Value::v128(kBytes);
    std::array<uint32_t, 4> once{}, twice{};
    // Lane i of the global starts as i + 1. Unsigned arithmetic wraps as i32x4.add does: lane 1 is
    // 0xEFCDAB89 + 2 = 0xEFCDAB8B, and twice that is 0xDF9B5716 once the carry is lost.
    for (uint32_t i = 0; i < 4; ++i) once[i] = v.lane<uint32_t>(i) + i + 1, twice[i] = 2 * once[i];
    EXPECT_EQ((*r)[0], Value::i32(107));
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*r)[1].lane<uint32_t>(i), twice[i]) << i;
        EXPECT_EQ((*r)[2].lane<uint32_t>(i), twice[i]) << i;
    }
    EXPECT_EQ((*r)[3], Value::f64(1.5));
    Global g = std::get<Global>(*lib.get_export("g"));
    // The third result was read by the importing instance, and this value comes from the exporting
    // one. They are equal only if both use one global and not two copies.
    EXPECT_EQ(g.get(), (*r)[2]);
}

// A lane added to a scalar, as vectorised code makes addresses, is one
// instruction that must wrap as the i32.add does: the host sees all 64 bits.
TEST(SimdValues, ALaneAddedToAScalarWrapsAt32Bits) {
    Fixture f;
    std::optional<Value> seen;
    ASSERT_TRUE(f.linker.func_new("host", "take", {{ValType::I32}, {}}, [&](Caller&, std::span<const Value> args,
                                                                             std::span<Value>) -> Result<void> {
        seen = args[0];
        return {};
    }));
    Instance inst = f.load(R"((module (import "host" "take" (func $take (param i32)))
        (func (export "sum") (param $x i32) (param $v v128)
            (call $take (i32.add (local.get $x) (i32x4.extract_lane 1 (local.get $v)))))))");
    ASSERT_TRUE(inst);
    std::array<uint8_t, 16> lanes{};
    lanes[4] = 5; // lane 1 is 5
    // As unsigned numbers this is 0xFFFFFFFC + 5. A 64-bit addition would give 0x100000001, while
    // a 32-bit one wraps to 1.
    auto r = inst.get_func("sum")->call(f.store, {Value::i32(-4), Value::v128(lanes)});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(seen);
    // Compares whole values rather than as_i32(), which would hide a stray bit above the low 32.
    EXPECT_EQ(*seen, Value::i32(1));
}

TEST(SimdMemory, ALaneStoreAtTheLastBytesLandsThere) {
    Fixture f;
    // One page is 65536 bytes, so a two-byte store at 65534 ends exactly at the limit. A bounds
    // check that is off by one, or that takes the store for a full 16 bytes, would trap here.
    Instance inst = f.load(R"((module (memory (export "memory") 1)
        (func (export "store") (param $v v128) (v128.store16_lane 5 (i32.const 65534) (local.get $v)))))");
    ASSERT_TRUE(inst);
    auto r = inst.get_func("store")->call(f.store, {Value::v128(kBytes)});
    ASSERT_TRUE(r) << r.error().text();
    const uint8_t* mem = inst.get_memory("memory")->raw()->data();
    // Lane 5 of 16-bit lanes is bytes 10 and 11 of the vector. The byte before them must still be
    // zero, which shows that the store was neither wider nor placed too low.
    EXPECT_EQ(mem[65533], 0);
    EXPECT_EQ(mem[65534], kBytes[10]);
    EXPECT_EQ(mem[65535], kBytes[11]);
}

TEST(SimdValidation, RelaxedSimdIsRefusedByName) {
    struct Case {
        const char* body;
        const char* name;
    };
    const Case cases[] = {
        {"(i8x16.relaxed_swizzle (local.get 0) (local.get 0))", "i8x16.relaxed_swizzle"},
        {"(f32x4.relaxed_madd (local.get 0) (local.get 0) (local.get 0))", "f32x4.relaxed_madd"},
        {"(i32x4.relaxed_laneselect (local.get 0) (local.get 0) (local.get 0))", "i32x4.relaxed_laneselect"},
    };
    // Asking for relaxed SIMD changes nothing: none of it runs.
    for (Config config : {Config{}, Config{.relaxed_simd = true}}) {
        Engine engine(config);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The assembler has to be told to accept these instructions. Otherwise it would reject
            // the text itself, and the engine's own refusal would go untested.
            auto bytes = wat(std::string("(module (func (param v128) (result v128) ") + c.body + "))",
                             "--enable-relaxed-simd");
            ASSERT_FALSE(bytes.empty());
            auto m = Module::compile(engine, bytes);
            ASSERT_FALSE(m);
            // The message must name the instruction, so a module refused for some other reason
            // doesn't pass.
            EXPECT_NE(m.error().text().find(std::string("relaxed SIMD instruction ") + c.name), std::string::npos)
                << m.error().text();
        }
    }
}

std::vector<uint8_t> read_kernels(const std::string& variant) {
    std::string path = std::string(TALLOWIN_WASM_SIMD_KERNELS) + "-" + variant + ".wasm";
    std::ifstream f(path, std::ios::binary);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A missing file
    // therefore yields an empty vector, and the caller stops on that.
    EXPECT_TRUE(f) << path << " is missing: the build makes it";
    return {std::istreambuf_iterator<char>(f), {}};
}

// What clang makes of vectorisable loops with -msimd128 computes what it
// makes of them without, plain and metered.
TEST(SimdKernels, ClangBuildsAgreeWithAndWithoutSimd128) {
    const std::vector<uint8_t> scalar = read_kernels("scalar"), simd = read_kernels("simd");
    ASSERT_FALSE(scalar.empty() || simd.empty());
    // The SIMD build does use SIMD, and the other does not.
    Engine without(Config{.simd = false});
    EXPECT_TRUE(Module::compile(without, scalar));
    auto refused = Module::compile(without, simd);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("SIMD instruction"), std::string::npos) << refused.error().text();

    // The exports of simd_kernels.c. Each one refills its inputs from a fixed seed and writes its
    // other arrays before reading them, so all can run in one instance and in any order.
    const char* kernels[] = {"bytes", "halves", "words", "doubles", "floats", "wides", "gather", "gather_from"};
    for (Config config : {Config{}, Config{.consume_fuel = true, .epoch_interruption = true, .canonicalize_nans = true}}) {
        SCOPED_TRACE(config.consume_fuel ? "metered" : "plain");
        Fixture f(config);
        if (config.consume_fuel) {
            // Set once for the kernels of both instances together, hence so large.
            ASSERT_TRUE(f.store.set_fuel(UINT64_MAX / 2));
        }
        // A failure is recorded here and an empty Instance returned, since a lambda that returns a
        // value can't use ASSERT. The check after both loads stops the test.
        auto load = [&](const std::vector<uint8_t>& bytes) {
            auto m = Module::compile(f.engine, bytes);
            EXPECT_TRUE(m) << m.error().text();
            auto i = m ? f.linker.instantiate(f.store, *m) : std::unexpected(m.error());
            EXPECT_TRUE(i) << i.error().text();
            return i.value_or(Instance());
        };
        Instance a = load(scalar), b = load(simd);
        ASSERT_TRUE(a && b);
        for (const char* k : kernels) {
            SCOPED_TRACE(k);
            auto want = a.get_func(k)->call(f.store, {});
            auto got = b.get_func(k)->call(f.store, {});
            ASSERT_TRUE(want && got) << (want ? got : want).error().text();
            EXPECT_EQ((*got)[0].as_i32(), (*want)[0].as_i32());
        }
    }
}

} // namespace
