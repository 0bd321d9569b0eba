// The compiled tier against the interpreter: the same results, traps with
// the same sentences, the same fuel left, calls into and out of v128 code, and
// the compatibility of serialised modules per tier.

#include "wasm/jit/jit.hpp"
#include "wasm/jit/pins.hpp"
#include "wasm/jit/runtime.hpp"
#include "wasm/jit/x64.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/compiled_tier.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <thread>

using namespace wasm;
using wasm::test::wat;

namespace {

// One module serves several tests. Table slots 0 to 2 hold fib, sum and ideep and slot 3 stays
// null, so index 3 finds no function while index 4 is past the table. `wide` ors its divisor with
// 1 and takes a remainder by -7, so neither can trap, and the br_table in `pick` sends an index of
// 2 or more to $c. The global, the memory's bytes and its size outlive a call: `global` of 5 gives
// 12 on a fresh instance (7 + 5) and 17 the next time.
constexpr const char* kTierKernels = R"((module
  (memory (export "mem") 1 65536)
  (global $g (mut i64) (i64.const 7))
  (table 4 funcref)
  (elem (i32.const 0) $fib $sum $ideep)
  (type $unary (func (param i32) (result i32)))
  (func $fib (export "fib") (param i32) (result i32)
    (if (result i32) (i32.lt_u (local.get 0) (i32.const 2))
      (then (local.get 0))
      (else (i32.add (call $fib (i32.sub (local.get 0) (i32.const 1)))
                     (call $fib (i32.sub (local.get 0) (i32.const 2)))))))
  (func $sum (export "sum") (param i32) (result i32) (local i32)
    (block $out (loop $again
      (br_if $out (i32.eqz (local.get 0)))
      (local.set 1 (i32.add (local.get 1) (i32.mul (local.get 0) (local.get 0))))
      (local.set 0 (i32.sub (local.get 0) (i32.const 1)))
      (br $again)))
    (local.get 1))
  (func (export "bytes") (param $n i32) (result i32) (local $i i32) (local $h i32)
    (block $out (loop $fill
      (br_if $out (i32.ge_u (local.get $i) (local.get $n)))
      (i32.store8 offset=16 (local.get $i) (i32.xor (local.get $i) (i32.const 0x5A)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $fill)))
    (local.set $i (i32.const 0))
    (block $done (loop $hash
      (br_if $done (i32.ge_u (local.get $i) (local.get $n)))
      (local.set $h (i32.add (i32.rotl (local.get $h) (i32.const 5))
                             (i32.load8_u offset=16 (local.get $i))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $hash)))
    (local.get $h))
  (func (export "wide") (param i64 i64) (result i64)
    (i64.add (i64.mul (local.get 0) (local.get 1))
             (i64.add (i64.div_u (local.get 0) (i64.or (local.get 1) (i64.const 1)))
                      (i64.add (i64.rem_s (local.get 0) (i64.const -7))
                               (i64.add (i64.shr_s (local.get 0) (local.get 1))
                                        (i64.add (i64.clz (local.get 1)) (i64.popcnt (local.get 0))))))))
  (func (export "floats") (param f64 f64) (result f64)
    (f64.add (f64.mul (local.get 0) (local.get 1))
             (f64.add (f64.sqrt (f64.abs (local.get 1)))
                      (f64.add (f64.min (local.get 0) (local.get 1))
                               (f64.convert_i32_s (i32.trunc_sat_f64_s (local.get 0)))))))
  (func (export "pick") (param i32) (result i32)
    (block $c (block $b (block $a
      (br_table $a $b $c (local.get 0)))
      (return (i32.const 10)))
      (return (i32.const 20)))
    (i32.const 30))
  (func (export "indirect") (param i32 i32) (result i32)
    (call_indirect (type $unary) (local.get 1) (local.get 0)))
  (func (export "global") (param i64) (result i64)
    (global.set $g (i64.add (global.get $g) (local.get 0)))
    (global.get $g))
  (func (export "load") (param i32) (result i32) (i32.load (local.get 0)))
  (func (export "load_far") (param i32) (result i32) (i32.load offset=0xFFFFFFFF (local.get 0)))
  (func (export "grow_then_store") (param i32) (result i32)
    (drop (memory.grow (i32.const 1)))
    (i32.store (local.get 0) (i32.const 99))
    (i32.load (local.get 0)))
  (func (export "div") (param i32 i32) (result i32) (i32.div_s (local.get 0) (local.get 1)))
  (func (export "trunc") (param f32) (result i32) (i32.trunc_f32_s (local.get 0)))
  (func (export "boom") (unreachable))
  (func $deep (export "deep") (param i32) (result i32)
    (if (result i32) (i32.eqz (local.get 0))
      (then (i32.const 0))
      (else (i32.add (i32.const 1) (call $deep (i32.sub (local.get 0) (i32.const 1)))))))
  (func $ideep (export "ideep") (param i32) (result i32)
    (if (result i32) (i32.eqz (local.get 0))
      (then (i32.const 0))
      (else (i32.add (i32.const 2)
                     (call_indirect (type $unary) (i32.sub (local.get 0) (i32.const 1)) (i32.const 2))))))
))";

// One call to make on an instance. It says nothing of a tier or of the expected answer, so the
// same case can be handed to both tiers and their outcomes compared.
struct TierCase {
    const char* name;
    // In the export's parameter order and with its value types; an export without parameters, such
    // as `boom`, has an empty list.
    std::vector<Value> args;
};

// What one call came to: results or the error's text, and the fuel left.
struct Outcome {
    // Raw bits, one word per result in the export's order, so an f64 of -0 (0x8000000000000000)
    // differs from +0 (0). A NaN is written as all ones by TierRun::call. The list is empty after
    // an error, and also for an export that returns nothing.
    std::vector<uint64_t> results;
    // Empty when the call returned; otherwise the sentence of the trap or host error, without the
    // backtrace. `show` decides between the two by this being empty.
    std::string error;
    // What is left of the budget after the call, whether it returned or trapped; 0 when the engine
    // does not meter.
    uint64_t fuel = 0;
    // Compares results, error text and remaining fuel together. One EXPECT_EQ on two outcomes
    // therefore also catches a tier that gets the right result or the right trap but charges a
    // different amount on the way there.
    bool operator==(const Outcome&) const = default;
};

// Writes an outcome on one line for failure messages. An unmetered fib(10) gives "results 0x37,
// fuel 0", and a trap gives its sentence in quotes in place of the word "results".
std::string show(const Outcome& o) {
    std::string s = o.error.empty() ? "results" : "error \"" + o.error + "\"";
    for (uint64_t r : o.results) s += fmt::format(" {:#x}", r);
    return s + fmt::format(", fuel {}", o.fuel);
}
// GoogleTest finds this by argument-dependent lookup and uses it to print an Outcome in a failed
// comparison. It has to stay in the same namespace as Outcome, or the failure would show the
// object's raw bytes instead.
void PrintTo(const Outcome& o, std::ostream* os) { *os << show(o); }

// A fresh instance of `text` under `config`, each call on its own store;
// `imports` defines the host functions it imports.
struct TierRun {
    // Compiles the text, lets `imports` define the host functions, then instantiates. A failure on
    // the way is reported to the running test and leaves `instance` empty, which `call` checks
    // for. Host functions are handed a reference to the `instance` member, so a TierRun must stay
    // where it was built for as long as its guest code may run.
    TierRun(const Config& config, const std::string& text,
            const std::function<void(Linker&, const Instance& self)>& imports = {})
        : engine(config), store(engine) {
        // The text goes to binary first and is compiled under this run's own engine, so the tier
        // and the metering are those of `config`. Streaming m.error() on the next line is
        // evaluated only when the expectation fails, so a module that compiled is not asked for an
        // error.
        auto m = Module::compile(engine, wat(text));
        EXPECT_TRUE(m.has_value()) << m.error().text();
        if (!m) return;
        module.emplace(std::move(*m));
        // The store gets its fuel before instantiation. At this point `fuel_given` still has its
        // initial 1'000'000: a test that lowers it afterwards changes the budget of its calls and
        // not that of the instantiation, so even a budget of 0 gets an instance to call.
        if (config.consume_fuel) {
            EXPECT_TRUE(store.set_fuel(fuel_given));
        }
        // `instance` is still empty when `imports` receives it. The host functions keep the
        // reference and look an export up when they are called, by which time the assignment below
        // has filled it. A copy taken here would stay empty.
        Linker linker(engine);
        if (imports) imports(linker, instance);
        auto i = linker.instantiate(store, *module);
        EXPECT_TRUE(i.has_value()) << i.error().text();
        if (i) instance = *i;
    }
    // Calls the export on this run's one store and records what came of it. Only the fuel is
    // renewed between calls: memory, globals and table carry over, so a list of cases has to be
    // run in the same order on the two instances compared.
    Outcome call(const TierCase& c) {
        Outcome o;
        // The constructor already reported why there is no instance, so the default outcome here
        // adds no second failure of its own.
        if (!instance) return o;
        // Refilled for each call, so the fuel left tells of this call alone. With 1'000'000 given
        // and 999'400 left, the call was charged 600, whatever the cases before it used.
        if (engine.config().consume_fuel) {
            EXPECT_TRUE(store.set_fuel(fuel_given));
        }
        auto f = instance.get_func(c.name);
        EXPECT_TRUE(f.has_value()) << c.name;
        if (!f) return o;
        // A trap comes back as an error value and not as a C++ exception, which is what lets the
        // loops over the cases go on to the next call on the same store.
        auto r = f->call(store, std::span<const Value>(c.args));
        if (r) {
            // Results are reduced to words so that the two tiers can be compared exactly except
            // for NaNs. The check for a NaN needs the value's type first: the bits of an integer
            // result may look like a NaN's and must be kept as they are.
            for (const Value& v : *r) {
                // NaNs agree in kind only: their bits are the host's choice.
                const bool nan = (v.type == ValType::F64 && std::isnan(v.as_f64())) ||
                                 (v.type == ValType::F32 && std::isnan(v.as_f32()));
                // Quiet NaNs of either sign, 0x7FF8000000000000 and 0xFFF8000000000000, both
                // become all ones here and so compare equal. Infinities and zeros keep their bits,
                // so a wrong sign on a zero still shows.
                o.results.push_back(nan ? UINT64_MAX : v.bits);
            }
        } else {
            o.error = r.error().text();
        }
        // Read after errors as well as after results, so a trap is compared with the fuel that was
        // left when it happened. After running out it shows what each tier leaves on the meter.
        if (engine.config().consume_fuel) o.fuel = store.fuel().value_or(0);
        return o;
    }
    // The budget of each call, used only when the engine meters. Tests set it between calls,
    // mostly to small numbers that end a run in the middle of a loop.
    uint64_t fuel_given = 1'000'000;
    // Members are built in this order and destroyed in reverse. The store is made from the engine
    // in the initialiser list, so the engine has to be declared before it, and the instance is the
    // first to go.
    Engine engine;
    Store store;
    std::optional<Module> module;
    Instance instance;
};

// The config is taken by value, so the mode a test loops over is unchanged and can be turned into
// the other tier as well. Everything but the tier stays equal between the two.
Config with_compiler(Config c) {
    c.tier = Tier::Compiled;
    return c;
}

// The counterpart of with_compiler: the same config with the tier that the tests take as their
// reference.
Config with_interpreter(Config c) {
    c.tier = Tier::Interpreter;
    return c;
}

// The modes the tiers are compared in: plain, metered, interruptible, and both at once with NaNs
// canonicalised. The list is shared and const; expect_tiers_agree takes a copy because it reorders
// it.
const std::vector<Config>& tier_modes() {
    static const std::vector<Config> modes = {
        Config{}, Config{.consume_fuel = true}, Config{.epoch_interruption = true},
        Config{.consume_fuel = true, .epoch_interruption = true, .canonicalize_nans = true}};
    return modes;
}

// The cases run in this order on one instance per tier, and later ones see what earlier ones left.
// The loads at the end of the first page come before `grow_then_store`: 65532 is the last address
// where four bytes fit in 65536, 65533 traps, and once the memory has grown by a page both would
// succeed. That store goes to 65636, which is inside the memory only if the new size is seen at
// once. `load_far` with -1 reaches 8589934590, a sum that must not wrap at 32 bits.
const std::vector<TierCase>& tier_cases() {
    static const std::vector<TierCase> cases = {
        {"fib", {Value::i32(20)}},
        {"sum", {Value::i32(1000)}},
        {"bytes", {Value::i32(3000)}},
        {"bytes", {Value::i32(70'000)}}, // the fill runs off the memory's end
        {"wide", {Value::i64(-123456789012345), Value::i64(13)}},
        {"wide", {Value::i64(INT64_MIN), Value::i64(-1)}},
        {"floats", {Value::f64(2.5), Value::f64(-3.25)}},
        {"floats", {Value::f64(NAN), Value::f64(1.0)}},
        {"pick", {Value::i32(0)}},
        {"pick", {Value::i32(2)}},
        {"pick", {Value::i32(-1)}},
        {"indirect", {Value::i32(0), Value::i32(10)}},
        {"indirect", {Value::i32(1), Value::i32(10)}},
        {"indirect", {Value::i32(2), Value::i32(10)}},
        {"indirect", {Value::i32(3), Value::i32(10)}},
        {"indirect", {Value::i32(4), Value::i32(10)}},
        {"ideep", {Value::i32(15'000)}},
        {"ideep", {Value::i32(1'000'000)}},
        {"global", {Value::i64(5)}},
        {"load", {Value::i32(65532)}},
        {"load", {Value::i32(65533)}},
        {"load", {Value::i32(-1)}},
        {"load_far", {Value::i32(0)}},
        {"load_far", {Value::i32(-1)}},
        {"grow_then_store", {Value::i32(65536 + 100)}},
        {"div", {Value::i32(7), Value::i32(0)}},
        {"div", {Value::i32(INT32_MIN), Value::i32(-1)}},
        {"div", {Value::i32(-7), Value::i32(2)}},
        {"trunc", {Value::f32(NAN)}},
        {"trunc", {Value::f32(3e9f)}},
        {"boom", {}},
        {"deep", {Value::i32(1000)}},
        {"deep", {Value::i32(1'000'000)}},
    };
    return cases;
}

// The interpreter's own answer to `c`, so both tiers going wrong alike shows too.
void expect_interpreter_answer(const std::string& text, const TierCase& c, uint64_t want) {
    // A fresh instance in the default mode, without host functions, so this helper serves only
    // texts that import nothing. Memory and globals start at their initial values whatever the
    // comparison before it did.
    TierRun plain(with_interpreter({}), text);
    // The expected list has exactly one word. A trap gives an empty list and fails here too, so
    // `want` need not be distinguished from an error.
    EXPECT_EQ(plain.call(c).results, std::vector<uint64_t>{want});
}

} // namespace

// A function the compiler leaves to the interpreter would still pass the agreement tests, since it
// would be compared with itself. Counting the compiled functions is what shows that those tests
// exercise compiled code.
TEST(JitTier, TakesEveryScalarFunction) {
    Engine engine(with_compiler({}));
    auto m = Module::compile(engine, wat(kTierKernels));
    ASSERT_TRUE(m.has_value()) << m.error().text();
    REQUIRE_COMPILED_TIER();
    // Both sides count the functions the module defines, so one refused function is enough to fail
    // here.
    EXPECT_EQ(jit::compiled_count(*m->data()), m->data()->funcs.size());
}

// Runs the shared cases on one interpreted and one compiled instance in each mode. As both
// instances keep their state from case to case, a wrong write to memory or to the global in one
// case can also show in the result of a later one.
TEST(JitTier, AgreesWithTheInterpreter) {
    for (const Config& mode : tier_modes()) {
        TierRun interpreted(with_interpreter(mode), kTierKernels);
        TierRun native(with_compiler(mode), kTierKernels);
        for (const TierCase& c : tier_cases()) {
            // Both calls are made before the comparison, so the two instances stay in step even
            // when a case disagrees, and a later mismatch is not merely the consequence of a call
            // that one side skipped.
            Outcome want = interpreted.call(c), got = native.call(c);
            EXPECT_EQ(got, want) << c.name << " fuel=" << mode.consume_fuel << " epoch=" << mode.epoch_interruption
                                 << "\n  compiled:    " << show(got) << "\n  interpreted: " << show(want);
        }
    }
}

// Checks the sentences against text written out here and not against the interpreter, so a
// sentence changed in both tiers shows as well. The single instance goes through the traps one
// after another, which also tests that each leaves the store fit for the next call.
TEST(JitTier, TrapsWithTheInterpretersSentences) {
    TierRun native(with_compiler({}), kTierKernels);
    // Each pair reaches its trap by one definite route. INT32_MIN / -1 would be 2147483648, one
    // more than an i32 holds, hence an overflow and not a division by zero. In the table of 4,
    // index 5 is out of bounds while index 3 is inside but null, and the two have different
    // sentences.
    const std::pair<TierCase, const char*> traps[] = {
        {{"load_far", {Value::i32(0)}}, "out of bounds memory access"},
        {{"load", {Value::i32(65533)}}, "out of bounds memory access"},
        {{"div", {Value::i32(1), Value::i32(0)}}, "integer divide by zero"},
        {{"div", {Value::i32(INT32_MIN), Value::i32(-1)}}, "integer overflow"},
        {{"boom", {}}, "unreachable"},
        {{"deep", {Value::i32(1'000'000)}}, "call stack exhausted"},
        {{"indirect", {Value::i32(5), Value::i32(1)}}, "out of bounds table access"},
        {{"indirect", {Value::i32(3), Value::i32(1)}}, "uninitialized element"},
        {{"ideep", {Value::i32(1'000'000)}}, "call stack exhausted"},
    };
    // Where faults can be caught, loads and stores leave the bounds to the guard pages.
    EXPECT_EQ(jit::needs_guard_pages(*native.module->data()), vmem::catch_faults());
    // Runs on the instance whose module was just asked about guard pages, so the sentences for
    // memory accesses are checked whichever way the bounds are enforced on this host.
    for (const auto& [c, sentence] : traps) EXPECT_EQ(native.call(c).error, sentence) << c.name;
    // And the store runs on after each.
    EXPECT_EQ(native.call({"fib", {Value::i32(10)}}).results, std::vector<uint64_t>{55});
}

// A fault on the guard pages is turned into the trap of the very access:
// its backtrace names the same functions and code offsets as the interpreter's.
TEST(JitTier, OutOfBoundsTrapsCarryTheInterpretersBacktrace) {
    // Runs one case on a fresh instance and returns the whole error with its backtrace. The two
    // ways of not getting an error return other texts, which the search for "wasm backtrace:"
    // below turns into a failure.
    auto full_error = [](const Config& config, const TierCase& c) {
        TierRun run(config, kTierKernels);
        auto f = run.instance.get_func(c.name);
        if (!f) return std::string("no function ") + c.name;
        auto r = f->call(run.store, std::span<const Value>(c.args));
        return r ? std::string("no trap") : r.error().describe_full();
    };
    // The first two cases fault on a single access: -1 is the address 4294967295, and 1 plus the
    // offset 0xFFFFFFFF is 4294967296, which would be address 0 if it wrapped. The third faults
    // inside a loop, where the store at $i + 16 reaches 65536 when $i is 65520, so the position
    // has to be right among several ops.
    for (const TierCase& c : {TierCase{"load", {Value::i32(-1)}}, TierCase{"load_far", {Value::i32(1)}},
                              TierCase{"bytes", {Value::i32(70'000)}}}) {
        // The interpreter's full text is the expectation. Checking first that it contains a
        // backtrace rules out two equal texts that merely say there was no trap.
        const std::string want = full_error(with_interpreter({}), c);
        EXPECT_NE(want.find("wasm backtrace:"), std::string::npos) << want;
        EXPECT_EQ(full_error(with_compiler({}), c), want) << c.name;
    }
}

// The budget decides where a run stops, and stopping must happen at the same op in both tiers:
// results, error and fuel left are all compared. Interruption by epochs is tested beside plain
// metering because the two checks are combined in one mode.
TEST(JitTier, RunsOutOfFuelWhereTheInterpreterDoes) {
    for (Config mode : {Config{.consume_fuel = true}, Config{.consume_fuel = true, .epoch_interruption = true}}) {
        // The budgets go from nothing, which must stop a run before it does any work that the
        // interpreter would not do, to enough for the shorter cases to finish. Fresh instances are
        // made per budget, so the bytes written by a run that was cut short do not reach the next
        // one.
        for (uint64_t fuel : {0ull, 1ull, 17ull, 500ull, 12'345ull}) {
            TierRun interpreted(with_interpreter(mode), kTierKernels), native(with_compiler(mode), kTierKernels);
            // Set after construction, so the instantiation had its full fuel and only the calls
            // below are short of it.
            interpreted.fuel_given = native.fuel_given = fuel;
            for (const TierCase& c : {TierCase{"sum", {Value::i32(100)}}, TierCase{"fib", {Value::i32(12)}},
                                      TierCase{"bytes", {Value::i32(100)}}}) {
                // With an equal charge up to the stop, the outcomes match in all fields. A tier
                // that charged a block late would give the same error but a different remainder.
                Outcome want = interpreted.call(c), got = native.call(c);
                EXPECT_EQ(got, want) << c.name << " with " << fuel << "\n  compiled:    " << show(got)
                                     << "\n  interpreted: " << show(want);
            }
        }
    }
}

namespace {

// Loops whose locals the compiled code keeps in registers, with what must
// see them in the frame or keep them whole around it: compiled calls to a
// function using every register, a host call that runs the guest again, an
// indirect call and slow ops reading and writing those locals, a result
// left in a parameter, and a trap mid-loop.
constexpr const char* kPinnedLoops = R"((module
  (import "host" "again" (func $again (param i32) (result i32)))
  (memory (export "mem") 1)
  (table 2 funcref)
  (elem (i32.const 0) $spread $spread_less)
  (type $two (func (param i32 i32) (result i32)))
  (func $spread (export "spread") (param $x i32) (param $n i32) (result i32)
    (local $a i32) (local $b i32) (local $c i32) (local $d i32) (local $e i32) (local $f i32)
    (local.set $a (local.get $x))
    (local.set $b (i32.const 7))
    (block $out (loop $l
      (br_if $out (i32.eqz (local.get $n)))
      (local.set $a (i32.add (local.get $a) (local.get $b)))
      (local.set $b (i32.xor (local.get $b) (i32.shl (local.get $a) (i32.const 3))))
      (local.set $c (i32.add (local.get $c) (i32.mul (local.get $a) (local.get $b))))
      (local.set $d (i32.sub (local.get $d) (local.get $c)))
      (local.set $e (i32.rotl (i32.xor (local.get $e) (local.get $d)) (i32.const 7)))
      (local.set $f (i32.add (local.get $f) (i32.or (local.get $e) (local.get $x))))
      (local.set $n (i32.sub (local.get $n) (i32.const 1)))
      (br $l)))
    (i32.xor (i32.add (local.get $a) (local.get $b))
             (i32.add (i32.add (local.get $c) (local.get $d)) (i32.add (local.get $e) (local.get $f)))))
  (func $spread_less (param i32 i32) (result i32)
    (i32.sub (call $spread (local.get 0) (local.get 1)) (i32.const 1)))
  (func (export "across") (param $n i32) (result i32)
    (local $i i32) (local $s i32) (local $t i32) (local $u i32) (local $v f64) (local $w i32)
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $i) (local.get $n)))
      (local.set $s (i32.add (local.get $s) (call $spread (local.get $i) (i32.const 3))))
      (local.set $t (i32.xor (local.get $t) (call $again (local.get $i))))
      (local.set $u (i32.add (local.get $u)
        (call_indirect (type $two) (local.get $s) (i32.const 2) (i32.and (local.get $i) (i32.const 1)))))
      (local.set $v (f64.add (local.get $v) (f64.const 1.75)))
      (local.set $w (i32.add (local.get $w) (i32.trunc_sat_f64_s (local.get $v))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (i32.add (i32.add (local.get $s) (local.get $w))
             (i32.add (i32.mul (local.get $t) (i32.const 3)) (i32.mul (local.get $u) (i32.const 7)))))
  (func (export "into_param") (param $x i32) (param $n i32) (result i32)
    (block $out (loop $l
      (br_if $out (i32.eqz (local.get $n)))
      (local.set $x (i32.add (i32.mul (local.get $x) (i32.const 3)) (local.get $n)))
      (local.set $n (i32.sub (local.get $n) (i32.const 1)))
      (br $l)))
    (local.get $x))
  (func (export "call_into_param") (param $n i32) (result i32) (local $i i32) (local $s i32)
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $i) (local.get $n)))
      (local.set $s (i32.add (local.get $s) (call 4 (local.get $i) (i32.const 5))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (local.get $s))
  (func $through_host (param $x i32) (result i32) (i32.add (call $again (local.get $x)) (i32.const 1)))
  (func (export "held_over_callee") (param $n i32) (result i32) (local $i i32) (local $a i32) (local $b i32) (local $c i32)
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $i) (local.get $n)))
      (local.set $a (i32.add (local.get $a) (call $through_host (local.get $i))))
      (local.set $b (i32.xor (local.get $b) (i32.add (local.get $a) (local.get $i))))
      (local.set $c (i32.add (local.get $c) (i32.mul (local.get $b) (local.get $i))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (i32.add (local.get $a) (i32.add (local.get $b) (local.get $c))))
  (func (export "slow_in_loop") (param $n i32) (result i32) (local $v f64) (local $w i32) (local $h i32) (local $i i32)
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $i) (local.get $n)))
      (local.set $v (f64.add (local.get $v) (f64.const 1.75)))
      (local.set $w (i32.trunc_sat_f64_s (local.get $v)))
      (local.set $h (i32.add (i32.rotl (local.get $h) (i32.const 3)) (i32.xor (local.get $w) (local.get $i))))
      (local.set $h (i32.add (local.get $h) (i32.mul (local.get $w) (local.get $w))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (i32.add (local.get $h) (local.get $w)))
  (func (export "fill_until_trap") (param $at i32) (param $step i32) (local $k i32)
    (loop $l
      (i32.store (local.get $at) (i32.mul (local.get $k) (local.get $step)))
      (local.set $k (i32.add (local.get $k) (i32.const 1)))
      (local.set $at (i32.add (local.get $at) (local.get $step)))
      (br $l)))
  ;; Twenty locals to clear at entry, each used too little to be held in a register.
  (func $many_locals (param $x i32) (param $n i32) (result i32) (local $l0 i32) (local $l1 i32) (local $l2 i32) (local $l3 i32) (local $l4 i32) (local $l5 i32) (local $l6 i32) (local $l7 i32) (local $l8 i32) (local $l9 i32) (local $l10 i32) (local $l11 i32) (local $l12 i32) (local $l13 i32) (local $l14 i32) (local $l15 i32) (local $l16 i32) (local $l17 i32) (local $l18 i32) (local $l19 i32)
    (if (i32.and (local.get $x) (local.get $n)) (then (local.set $l0 (i32.const 3)) (local.set $l3 (i32.const 6)) (local.set $l6 (i32.const 9)) (local.set $l9 (i32.const 12)) (local.set $l12 (i32.const 15)) (local.set $l15 (i32.const 18)) (local.set $l18 (i32.const 21))))
    (i32.add (local.get $x) (i32.add (i32.add (i32.add (i32.add (i32.add (i32.add (i32.add (i32.add (i32.add (i32.add (i32.add (i32.add (i32.add (i32.add (i32.add (i32.add (i32.add (i32.add (i32.add (local.get $l0) (local.get $l1)) (local.get $l2)) (local.get $l3)) (local.get $l4)) (local.get $l5)) (local.get $l6)) (local.get $l7)) (local.get $l8)) (local.get $l9)) (local.get $l10)) (local.get $l11)) (local.get $l12)) (local.get $l13)) (local.get $l14)) (local.get $l15)) (local.get $l16)) (local.get $l17)) (local.get $l18)) (local.get $l19))))
  (func (export "held_over_clearing") (param $n i32) (result i32)
    (local $i i32) (local $a i32) (local $b i32) (local $c i32) (local $d i32) (local $e i32) (local $f i32)
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $i) (local.get $n)))
      (local.set $a (i32.add (local.get $a) (call $many_locals (local.get $i) (i32.const 2))))
      (local.set $b (i32.xor (local.get $b) (i32.add (local.get $a) (local.get $i))))
      (local.set $c (i32.add (local.get $c) (i32.mul (local.get $b) (local.get $i))))
      (local.set $d (i32.sub (local.get $d) (i32.xor (local.get $c) (local.get $a))))
      (local.set $e (i32.add (local.get $e) (i32.rotl (local.get $d) (i32.const 5))))
      (local.set $f (i32.xor (local.get $f) (i32.add (local.get $e) (local.get $b))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (i32.add (i32.add (local.get $a) (local.get $b)) (i32.add (i32.add (local.get $c) (local.get $d))
                                                               (i32.add (local.get $e) (local.get $f)))))
  ;; $x is stored from a scratch register, the next op writes only a register,
  ;; and the one after overwrites $x from itself: only $x's store is dead.
  ;; The loop's locals take every register, so $x stays in the frame.
  (func (export "stored_then_overwritten") (param $n i32) (result i32) (local $i i32) (local $a i32) (local $b i32) (local $c i32) (local $d i32) (local $e i32) (local $f i32) (local $g i32) (local $x i32)
    (i32.store (i32.const 32) (i32.const 1000))
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $i) (local.get $n)))
      (local.set $b (i32.add (local.get $b) (i32.const 3)))
      (local.set $c (i32.xor (local.get $c) (local.get $i)))
      (local.set $d (i32.add (local.get $d) (local.get $b)))
      (local.set $e (i32.xor (local.get $e) (local.get $d)))
      (local.set $f (i32.add (local.get $f) (local.get $e)))
      (local.set $g (i32.xor (local.get $g) (local.get $f)))
      (local.set $a (i32.add (local.get $a) (local.get $c)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (local.set $x (i32.load (i32.const 32)))
    (local.set $a (i32.sub (local.get $b) (local.get $c)))
    (local.set $x (i32.add (local.get $x) (local.get $a)))
    (i32.add (i32.add (local.get $x) (local.get $g)) (i32.mul (local.get $a) (i32.const 7))))
  (func (export "checksum") (result i32) (local $p i32) (local $h i32)
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $p) (i32.const 65536)))
      (local.set $h (i32.add (i32.rotl (local.get $h) (i32.const 1)) (i32.load (local.get $p))))
      (local.set $p (i32.add (local.get $p) (i32.const 4)))
      (br $l)))
    (local.get $h))
))";

// `again` runs the guest's `spread` from the host, then doubles what it gave.
void pinned_loops_imports(Linker& linker, const Instance& self) {
    // The lambda keeps a reference to the run's instance, which is empty now and filled once the
    // module is instantiated. ASSERT_TRUE returns from this function on failure; the instantiation
    // then fails for want of the import and reports it.
    ASSERT_TRUE(linker.func_new("host", "again", FuncType{{ValType::I32}, {ValType::I32}},
                                [&self](Caller& c, std::span<const Value> args, std::span<Value> results) -> Result<void> {
                                    // Runs guest code from inside a host call on the same store,
                                    // so it draws on the same fuel as the outer call. `spread`
                                    // uses many locals, and the loop that called the host must
                                    // find its own values as they were.
                                    auto r = self.get_func("spread")->call(c.store(), {args[0], Value::i32(2)});
                                    // A trap or an empty fuel tank inside the inner call is handed
                                    // on as the host function's error, so the outer guest call
                                    // ends too instead of going on with an unset result.
                                    if (!r) return std::unexpected(r.error());
                                    results[0] = Value::i32((*r)[0].as_i32() * 2);
                                    return {};
                                }));
}

using Imports = std::function<void(Linker&, const Instance& self)>;

// Each case of `text` in every mode and, metered, with each budget of
// `fuels`: the compiled tier's outcome is the interpreter's.
void expect_tiers_agree(const char* text, const Imports& imports, std::span<const TierCase> cases,
                        std::initializer_list<uint64_t> fuels, const std::vector<uint32_t>& left_interpreted = {}) {
    // Metered first: a local lost in a register there runs out of fuel
    // rather than looping on, and the first mode that disagrees stops the test.
    std::vector<Config> modes = tier_modes();
    // Stable, so the order within each half stays. From tier_modes this gives: metered, metered
    // with epochs and canonical NaNs, then plain, then epochs alone.
    std::ranges::stable_partition(modes, [](const Config& c) { return c.consume_fuel; });
    for (const Config& mode : modes) {
        // Looks at the whole test so far and not just at this call, so a caller's earlier failure
        // also keeps the remaining modes from running. One mode still finishes all its budgets and
        // cases before the check is made again.
        if (::testing::Test::HasFailure()) return;
        for (uint64_t fuel : fuels) {
            // Without metering the budget has no effect, so those modes run once, for the first
            // entry of `fuels`. The first entry is therefore best one that lets the cases finish,
            // as the callers have it.
            if (!mode.consume_fuel && fuel != *fuels.begin()) continue;
            // Both instances are made anew for each mode and budget. Within one budget the cases
            // share them, so a case may read what the one before it wrote to memory.
            TierRun interpreted(with_interpreter(mode), text, imports);
            // The numbers in `left_interpreted` count imported functions first, as the module's
            // own indices do: with one import, the first function defined in the text is 1. An
            // empty list leaves the choice to the compiler alone.
            Config mixed = with_compiler(mode);
            mixed.interpreted_functions = left_interpreted;
            TierRun native(mixed, text, imports);
            // One budget for both, given after the constructors have instantiated with the
            // default.
            interpreted.fuel_given = native.fuel_given = fuel;
            for (const TierCase& c : cases) {
                // Called in pairs, so at the start of each case both instances have gone through
                // the same calls.
                Outcome want = interpreted.call(c), got = native.call(c);
                EXPECT_EQ(got, want) << c.name << " fuel=" << mode.consume_fuel << " epoch=" << mode.epoch_interruption
                                     << " given " << fuel << "\n  compiled:    " << show(got)
                                     << "\n  interpreted: " << show(want);
            }
        }
    }
}

} // namespace

// Compares loops whose locals may be held in registers over what disturbs them: compiled and host
// calls, indirect calls, slow ops and a trap. Two answers worked out by hand follow the
// comparison.
TEST(JitTier, RegisterHeldLocalsAgreeWithTheInterpreter) {
    // The order matters for the stores: `checksum` reads the memory that `fill_until_trap` left.
    // From 60000 in steps of 12 the store at 65532 still fits and the one at 65544 traps, so 462
    // words have been written by then, and a missing or extra one changes the sum.
    // `call_into_param` calls by index: 4 is `into_param`, counting the import as 0, so a function
    // added before it would change the callee.
    const TierCase cases[] = {
        {"spread", {Value::i32(11), Value::i32(40)}},
        {"across", {Value::i32(25)}},
        {"into_param", {Value::i32(2), Value::i32(30)}},
        {"call_into_param", {Value::i32(20)}},
        {"held_over_callee", {Value::i32(30)}},
        {"slow_in_loop", {Value::i32(50)}},
        {"fill_until_trap", {Value::i32(60'000), Value::i32(12)}},
        {"checksum", {}},
        {"held_over_clearing", {Value::i32(30)}},
        {"stored_then_overwritten", {Value::i32(20)}},
    };
    // The small budgets end the runs in different turns and in different callees, the host's inner
    // call included. At each of these stops the locals are abandoned in whatever place they were
    // held.
    expect_tiers_agree(kPinnedLoops, pinned_loops_imports, cases, {1'000'000, 40, 333, 2'000, 9'999});
    // A disagreement may mean that a loop counter was lost, and the run below has no fuel to stop
    // it with, so it is left out then.
    if (HasFailure()) return;
    // The interpreter's answers themselves, so both tiers going wrong alike shows too.
    TierRun native(with_compiler({}), kPinnedLoops, pinned_loops_imports);
    // Three turns from $x = 1, multiplying by 3 and adding the counter: 3 + 3 = 6, 18 + 2 = 20, 60
    // + 1 = 61. The result is left in a parameter, not in a local declared by the function.
    EXPECT_EQ(native.call({"into_param", {Value::i32(1), Value::i32(3)}}).results, std::vector<uint64_t>{61});
    // Stores go to 65000, 65100 and so on; the one at 65500 ends at 65504 and the next, at 65600,
    // is past the memory. The trap is thus reached in the seventh turn.
    EXPECT_EQ(native.call({"fill_until_trap", {Value::i32(65'000), Value::i32(100)}}).error,
              "out of bounds memory access");
}

// Loops and a recursion that the interpreter's passes reshape: coalescing
// gives $i and $next one slot, the scan's head is copied to its jump back,
// and the recursion's compare joins its return, its calls their callee.
constexpr const char* kReshapedLoops = R"((module
  (memory 1)
  (func (export "walk") (param $n i32) (result i32) (local $i i32) (local $next i32) (local $h i32)
    (loop $l
      (local.set $next (i32.add (local.get $i) (i32.const 1)))
      (local.set $h (i32.xor (i32.mul (local.get $h) (i32.const 31)) (local.get $next)))
      (i32.store (i32.mul (local.get $next) (i32.const 4096)) (local.get $h))
      (if (i32.and (local.get $h) (i32.const 4))
        (then (local.set $i (local.get $next)))
        (else (local.set $i (i32.add (local.get $next) (i32.const 1)))))
      (br_if $l (i32.lt_u (local.get $i) (local.get $n))))
    (i32.add (local.get $h) (local.get $i)))
  (func $fib (export "fib") (param $n i32) (result i32)
    (if (i32.lt_u (local.get $n) (i32.const 2)) (then (return (local.get $n))))
    (i32.add (call $fib (i32.sub (local.get $n) (i32.const 1))) (call $fib (i32.sub (local.get $n) (i32.const 2)))))
  (func (export "scan") (param $p i32) (result i32) (local $c i32)
    (i32.store (i32.const 0) (i32.const 0x01020304))
    (block $out (loop $l
      (br_if $out (i32.eqz (i32.load8_u (local.get $p))))
      (local.set $p (i32.add (local.get $p) (i32.const 1)))
      (local.set $c (i32.add (local.get $c) (i32.const 1)))
      (br $l)))
    (local.get $c))
))";

// Whether an op of `f` has a name starting with `name`.
bool has_op(const CompiledFunc& f, std::string_view name) {
    // The code is a sequence of ops with their operands behind them, so the walk has to advance by
    // each op's width. Going word by word would take an operand for an op and look up a name for
    // it.
    for (size_t pos = 0; pos < f.code.size(); pos += op_width(f.code.data(), pos, f.code.size()))
        if (kOpInfo[f.code[pos]].name.starts_with(name)) return true;
    // Reached when the walk passes the end without a match. The comparison is by prefix, so asking
    // for "copy" also finds ops whose names merely begin with it.
    return false;
}

// Unmetered, the compiled tier leaves out the passes only the interpreter
// gains from; charged, it prepares exactly the interpreter's code, so both
// run out of fuel at the same instruction at every budget through the loops.
TEST(JitTier, PreparesItsOwnCodeOnlyWhereNoFuelIsCharged) {
    // The expectations about copies and self calls concern code prepared for the compiled tier, so
    // the macro comes before them and before the comparisons that follow.
    REQUIRE_COMPILED_TIER();
    // Compiles the text once per tier in each mode and looks at the prepared code itself, before
    // running anything. The modules' functions are numbered in the order of the text: 0 is `walk`,
    // 1 is `fib`, 2 is `scan`.
    for (const Config& mode : tier_modes()) {
        SCOPED_TRACE(fmt::format("fuel={} epoch={}", mode.consume_fuel, mode.epoch_interruption));
        // The engines are temporaries that end with these statements, while the modules are read
        // below, so what is inspected has to be owned by the modules.
        auto interpreted = Module::compile(Engine(with_interpreter(mode)), wat(kReshapedLoops));
        auto compiled = Module::compile(Engine(with_compiler(mode)), wat(kReshapedLoops));
        ASSERT_TRUE(interpreted && compiled);
        const auto& want = interpreted->data()->funcs;
        const auto& got = compiled->data()->funcs;
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(jit::compiled_count(*compiled->data()), 3u);
        // In `walk` the locals $i and $next share a slot after coalescing, so the assignment of
        // one to the other leaves no copy op. Its presence or absence below shows whether that
        // pass ran.
        EXPECT_FALSE(has_op(want[0], "copy")) << disassemble(want[0]);
        // When fuel is charged the two tiers must have identical code and constants, because the
        // charges belong to ops: a different arrangement would move the point at which a budget
        // runs out.
        if (mode.consume_fuel) {
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].code, want[i].code) << disassemble(got[i]) << disassemble(want[i]);
                EXPECT_EQ(got[i].consts, want[i].consts);
            }
        } else {
            // Without metering, the copy is still there and the recursion still uses an ordinary
            // call, while the interpreter's version has its call_self. These are the signs that
            // the passes were left out for the compiled tier and applied for the interpreter.
            EXPECT_TRUE(has_op(got[0], "copy")) << disassemble(got[0]);
            EXPECT_FALSE(has_op(got[1], "call_self")) << disassemble(got[1]);
            EXPECT_TRUE(has_op(want[1], "call_self")) << disassemble(want[1]);
        }
    }
    // `walk` stores at 4096 times $next: with 12 the last address is at most 49152, with 40 it
    // reaches 65536 and traps. `scan` writes 0x01020304 at address 0, which is the bytes 4, 3, 2,
    // 1 in memory, and counts up to the zero behind them, giving 4. The walk's stores start at
    // 4096 and so do not disturb that zero.
    const TierCase cases[] = {
        {"walk", {Value::i32(12)}},
        {"walk", {Value::i32(40)}}, // stores past the memory before it ends
        {"fib", {Value::i32(5)}},
        {"scan", {Value::i32(0)}},
    };
    expect_tiers_agree(kReshapedLoops, {}, cases, {1'000'000, 33});
    // Tries each budget from 0 to 420 in the metered modes, so a charge that is off by a single op
    // is found wherever it lies on the way through the loops.
    for (const Config& mode : tier_modes()) {
        // Unmetered modes would repeat the same run 421 times, and after a failure the sweep would
        // only repeat its message.
        if (!mode.consume_fuel || HasFailure()) continue;
        TierRun interpreted(with_interpreter(mode), kReshapedLoops), native(with_compiler(mode), kReshapedLoops);
        for (uint64_t fuel = 0; fuel <= 420; ++fuel) {
            // The same two instances serve the entire sweep. What a cut-short `walk` left in
            // memory therefore stays for the next budget, and the two memories have to remain
            // alike for `scan` to agree.
            interpreted.fuel_given = native.fuel_given = fuel;
            for (const TierCase& c : cases)
                EXPECT_EQ(native.call(c), interpreted.call(c)) << c.name << " epoch=" << mode.epoch_interruption
                                                               << " given " << fuel;
        }
        // The last budget is enough for every run to end by itself.
        for (const TierCase& c : cases) EXPECT_NE(native.call(c).error, "all fuel consumed by WebAssembly") << c.name;
    }
    // The interpreter running the compiled tier's code, as it does a function the compiler refuses.
    expect_tiers_agree(kReshapedLoops, {}, cases, {1'000'000, 7, 150}, {0, 1, 2});
    // Plain compiled code against answers known in advance: fib(7) is 13, `scan` counts the four
    // nonzero bytes it wrote itself, and `walk` with 40 ends in a trap.
    TierRun native(with_compiler({}), kReshapedLoops);
    EXPECT_EQ(native.call({"walk", {Value::i32(40)}}).error, "out of bounds memory access");
    EXPECT_EQ(native.call({"fib", {Value::i32(7)}}).results, std::vector<uint64_t>{13});
    EXPECT_EQ(native.call({"scan", {Value::i32(0)}}).results, std::vector<uint64_t>{4});
}

// Float locals the compiled code keeps in xmm registers, which every call
// changes: a compiled callee with float locals of its own, a host function
// that runs guest code again, and ops left to C++ (min, floor), all inside
// loops whose sums carry on across them. f32 results keep their upper bits
// clear; -0, infinities and NaNs go through as the interpreter has them.
constexpr const char* kFloatLoops = R"((module
  (import "host" "halve" (func $halve (param f64) (result f64)))
  (memory 1)
  (func $mix (export "mix") (param $a f32) (param $b f64) (result f64) (local $k i32) (local $u f64) (local $v f32)
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $k) (i32.const 5)))
      (local.set $v (f32.add (f32.mul (local.get $v) (f32.const 0.75)) (local.get $a)))
      (local.set $u (f64.sub (f64.mul (local.get $u) (f64.const 0.5)) (f64.promote_f32 (local.get $v))))
      (local.set $k (i32.add (local.get $k) (i32.const 1)))
      (br $l)))
    (f64.add (local.get $u) (f64.mul (local.get $b) (f64.const 0.125))))
  (func (export "sums") (param $n i32) (param $x f64) (result f64 f32 f64 i32)
    (local $i i32) (local $s f64) (local $t f32) (local $m f64) (local $nan i32)
    (local.set $m (f64.const -0))
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $i) (local.get $n)))
      (local.set $s (f64.add (local.get $s) (f64.mul (local.get $x) (f64.const 1.5))))
      (if (i32.eqz (i32.and (local.get $i) (i32.const 7)))
        (then (local.set $s (call $halve (local.get $s)))))
      (if (i32.eq (i32.and (local.get $i) (i32.const 3)) (i32.const 1))
        (then (local.set $s (f64.add (local.get $s) (call $mix (local.get $t) (local.get $s))))))
      (local.set $m (f64.min (local.get $m) (f64.floor (f64.neg (local.get $s)))))
      (f32.store (i32.const 64) (local.get $t))
      (local.set $t (f32.sub (f32.load (i32.const 64)) (f32.sqrt (f32.abs (local.get $t)))))
      (local.set $t (f32.add (f32.demote_f64 (f64.mul (local.get $s) (f64.const 3))) (f32.mul (local.get $t) (f32.const 0.5))))
      (local.set $nan (i32.add (local.get $nan) (f64.ne (local.get $s) (local.get $s))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (local.get $s) (local.get $t) (local.get $m) (local.get $nan))
))";

TEST(JitTier, FloatLocalsInRegistersAgreeWithTheInterpreter) {
    // `halve` calls back into the guest before it returns, so compiled code with float locals runs
    // both above and below the host's frame. The instance is captured by reference, for it is
    // filled only after the imports are defined.
    const auto imports = [](Linker& linker, const Instance& self) {
        ASSERT_TRUE(linker.func_new("host", "halve", FuncType{{ValType::F64}, {ValType::F64}},
                                    [&self](Caller& c, std::span<const Value> args, std::span<Value> results) -> Result<void> {
                                        auto r = self.get_func("mix")->call(c.store(), {Value::f32(2.5f), args[0]});
                                        // An error inside `mix`, for example running out of fuel,
                                        // ends the host call as well and so the loop that made it.
                                        if (!r) return std::unexpected(r.error());
                                        // A finite result of `mix` adds just a zero here, so the
                                        // inner call matters for the registers it uses. If the
                                        // argument is infinite, `mix` returns an infinity, and
                                        // infinity times 0.0 is a NaN that goes on into the
                                        // caller's sum and its count of NaNs.
                                        results[0] = Value::f64(args[0].as_f64() * 0.5 + (*r)[0].as_f64() * 0.0);
                                        return {};
                                    }));
    };
    // The counts of 0 leave the loop at its head with the locals as they were set. An $x of -3e300
    // stays finite in the f64 sum at first, but three times that sum is demoted to an f32 and
    // becomes -infinity. The NaN case makes `f64.ne` of $s with itself count one on each turn.
    const TierCase cases[] = {
        {"sums", {Value::i32(0), Value::f64(1.0)}},
        {"sums", {Value::i32(40), Value::f64(1.25)}},
        {"sums", {Value::i32(40), Value::f64(-0.0)}},
        {"sums", {Value::i32(40), Value::f64(INFINITY)}},
        {"sums", {Value::i32(40), Value::f64(NAN)}},
        {"sums", {Value::i32(40), Value::f64(-3e300)}},
        {"mix", {Value::f32(-0.0f), Value::f64(-0.0)}},
    };
    // The two small budgets stop runs inside the loop, in turns where a guest or host callee may
    // be active.
    expect_tiers_agree(kFloatLoops, imports, cases, {1'000'000, 300, 1'234});
    // The interpreter's answer itself, so both tiers going wrong alike shows too.
    TierRun native(with_compiler({}), kFloatLoops, imports);
    // Run in compiled code only; the expected bits are the ones IEEE 754 prescribes. A zero with
    // the wrong sign would show, because results are compared as bits and not as floats.
    const Outcome zero = native.call({"mix", {Value::f32(-0.0f), Value::f64(-0.0)}});
    EXPECT_EQ(zero.results, std::vector<uint64_t>{0}); // +0 + -0
    // With no turns taken the four results are the initial locals in order: $s and $t are +0, $m
    // was set to -0 before the loop, hence the lone sign bit, and the count of NaNs is 0.
    const Outcome none = native.call({"sums", {Value::i32(0), Value::f64(1.0)}});
    EXPECT_EQ(none.results, (std::vector<uint64_t>{0, 0, 0x8000000000000000ull, 0}));
}

namespace {

// Calls between compiled and interpreted functions of one module, with the
// tiers chosen per function: a dozen integer and float locals live across
// every call, a host function that runs the guest again, indirect calls both
// ways and a trap in the innermost frame that unwinds through both tiers.
// Functions: 0 the host's, 1 outer, 2 mid, 3 leaf.
constexpr const char* kMixedCalls = R"((module
  (import "host" "back" (func $back (param i32) (result i32)))
  (table 2 funcref)
  (elem (i32.const 0) $mid $leaf)
  (type $two (func (param i32 i32) (result i32)))
  (func $outer (export "outer") (param $n i32) (param $bad i32) (result i64)
    (local $i i32) (local $a i32) (local $b i32) (local $c i32) (local $d i32) (local $e i32)
    (local $f i32) (local $g i32) (local $h i64) (local $k i64) (local $x f64) (local $y f64)
    (local.set $b (i32.const 0x1234567))
    (local.set $k (i64.const -3))
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $i) (local.get $n)))
      (local.set $a (i32.add (local.get $a) (call $mid (local.get $i) (local.get $bad))))
      (local.set $b (i32.xor (local.get $b) (i32.rotl (local.get $a) (i32.const 5))))
      (local.set $c (i32.add (local.get $c) (i32.mul (local.get $b) (i32.const 3))))
      (local.set $d (i32.sub (local.get $d)
        (call_indirect (type $two) (local.get $c) (local.get $bad) (i32.and (local.get $i) (i32.const 1)))))
      (local.set $e (i32.add (local.get $e) (i32.xor (local.get $d) (local.get $i))))
      (local.set $f (i32.xor (local.get $f) (i32.add (local.get $e) (local.get $a))))
      (local.set $g (i32.add (local.get $g) (i32.or (local.get $f) (local.get $b))))
      (local.set $h (i64.add (local.get $h) (i64.mul (i64.extend_i32_u (local.get $g)) (local.get $k))))
      (local.set $k (i64.rotl (i64.xor (local.get $k) (local.get $h)) (i64.const 9)))
      (local.set $x (f64.add (local.get $x) (f64.convert_i32_s (local.get $e))))
      (local.set $y (f64.mul (f64.add (local.get $y) (f64.const 0.5)) (f64.const 0.75)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (i64.add (i64.add (local.get $h) (local.get $k))
      (i64.extend_i32_u (i32.add (i32.add (i32.add (local.get $a) (local.get $b)) (i32.add (local.get $c) (local.get $d)))
        (i32.add (i32.add (local.get $e) (local.get $f))
          (i32.add (local.get $g) (i32.trunc_sat_f64_s (f64.add (local.get $x) (local.get $y)))))))))
  (func $mid (param $x i32) (param $bad i32) (result i32) (local $p i32) (local $q i32) (local $r i32) (local $s i32)
    (local.set $p (i32.mul (local.get $x) (i32.const 7)))
    (local.set $q (call $leaf (local.get $p) (local.get $bad)))
    (local.set $r (i32.xor (local.get $q) (call $back (local.get $x))))
    (local.set $s (i32.add (local.get $r) (call_indirect (type $two) (local.get $x) (local.get $bad) (i32.const 1))))
    (i32.add (i32.add (local.get $p) (local.get $q)) (i32.add (local.get $r) (local.get $s))))
  (func $leaf (export "leaf") (param $x i32) (param $bad i32) (result i32)
    (local $i i32) (local $u i32) (local $v i32) (local $w i32) (local $z i32)
    (local.set $u (local.get $x))
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $i) (i32.const 6)))
      (local.set $u (i32.add (i32.mul (local.get $u) (i32.const 31)) (local.get $i)))
      (local.set $v (i32.xor (local.get $v) (local.get $u)))
      (local.set $w (i32.add (local.get $w) (i32.rotr (local.get $v) (i32.const 3))))
      (local.set $z (i32.sub (local.get $z) (i32.or (local.get $w) (local.get $i))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (i32.add (i32.div_u (i32.const 1000) (i32.sub (local.get $x) (local.get $bad)))
             (i32.add (i32.add (local.get $u) (local.get $v)) (i32.add (local.get $w) (local.get $z)))))
))";

// `back` runs the guest's `leaf` from the host and adds one.
void mixed_calls_imports(Linker& linker, const Instance& self) {
    // Defines the import the mixed module needs. The function runs `leaf` on the caller's store,
    // so whichever tier `leaf` was left to is entered from the host as well as from `mid`.
    ASSERT_TRUE(linker.func_new("host", "back", FuncType{{ValType::I32}, {ValType::I32}},
                                [&self](Caller& c, std::span<const Value> args, std::span<Value> results) -> Result<void> {
                                    // With -1 as the second argument `leaf` divides 1000 by the
                                    // argument plus 1, which is nonzero for the turn numbers
                                    // `outer` passes through `mid`. The traps in these cases thus
                                    // come from the guest's own calls and not from this one.
                                    auto r = self.get_func("leaf")->call(c.store(), {args[0], Value::i32(-1)});
                                    // Hands on the inner error, such as the end of the fuel, so
                                    // the frames of both tiers below the host's are unwound too.
                                    if (!r) return std::unexpected(r.error());
                                    results[0] = Value::i32((*r)[0].as_i32() + 1);
                                    return {};
                                }));
}

} // namespace

// Runs the same calls with different functions left to the interpreter and expects the outcomes
// and backtraces of a run that is interpreted throughout. The splits between them make `outer`,
// `mid` and `leaf` each the odd one out at least once.
TEST(JitTier, CallsBetweenCompiledAndInterpretedFunctionsAgree) {
    // The functions left to the interpreter, each split calling across the tiers both ways.
    const std::vector<uint32_t> splits[] = {{2}, {1, 3}, {3}, {1}};
    // The order tests recovery: the third case repeats the first after the trap, on the same
    // store. In the trapping case $x is 9 when 7 * 9 equals 63, so nine turns have completed and
    // the locals of `outer` are in use when its frames are dropped.
    const TierCase cases[] = {
        {"outer", {Value::i32(25), Value::i32(-1)}},
        // mid passes 7 * 9 to leaf, which divides by zero: the trap leaves every frame.
        {"outer", {Value::i32(25), Value::i32(63)}},
        {"outer", {Value::i32(25), Value::i32(-1)}}, // the store goes on after the trap
        // Out of every budget but the first, in whichever frame the fuel ends.
        {"outer", {Value::i32(200), Value::i32(-1)}},
    };
    for (const std::vector<uint32_t>& interpreted : splits) {
        // Built anew for each split; the indices count the host's function as 0, so {2} leaves
        // `mid` to the interpreter.
        Config mixed = with_compiler({});
        mixed.interpreted_functions = interpreted;
        TierRun native(mixed, kMixedCalls, mixed_calls_imports);
        if (!jit::unavailable()) {
            // The module defines three functions. The exact count shows that the listed ones were
            // left out and that the compiler took the others; otherwise the mix being tested would
            // not be the one intended by the split.
            ASSERT_EQ(jit::compiled_count(*native.module->data()), 3 - interpreted.size());
        }
        // Makes its own instances with the same split; `native` above is kept for the backtrace.
        // The budgets of 60 to 2'500 let the fuel end in different frames, compiled or
        // interpreted.
        expect_tiers_agree(kMixedCalls, mixed_calls_imports, cases, {1'000'000, 60, 777, 2'500}, interpreted);
        if (HasFailure()) return;
        // The trap's backtrace names the same frames and positions whichever tier ran each.
        auto full = [&](TierRun& run) {
            // The arguments of the trapping case, called directly because Outcome keeps only the
            // sentence and the backtrace is wanted here.
            auto r = run.instance.get_func("outer")->call(run.store, {Value::i32(25), Value::i32(63)});
            return r ? std::string("no trap") : r.error().describe_full();
        };
        TierRun plain(with_interpreter({}), kMixedCalls, mixed_calls_imports);
        // The expectation comes from a run in which one tier made all frames, and the next line
        // makes sure that it did trap. Matching it means that frames and code positions do not
        // reveal which tier ran them.
        const std::string want = full(plain);
        EXPECT_NE(want.find("integer divide by zero"), std::string::npos) << want;
        EXPECT_EQ(full(native), want);
    }
    // The interpreter's answer itself, so both tiers going wrong alike shows too.
    TierRun plain(with_interpreter({}), kMixedCalls, mixed_calls_imports);
    // The instance has run nothing before, so this is the first case from initial state.
    EXPECT_EQ(plain.call(cases[0]).results, std::vector<uint64_t>{8115138771070511456ull});
}

// More locals busy in a loop than registers without r14 and rbx, which hold
// the run's state and the top call record otherwise: the loop also reads
// globals, memory and its size and may fault, and the code after it calls
// compiled and host code and may trap.
constexpr const char* kStateAndTenLocals = R"((module
  (import "host" "plus" (func $plus (param i32) (result i32)))
  (memory 1)
  (global $g (mut i32) (i32.const 5))
  (func $callee (param i32) (result i32) (i32.add (local.get 0) (global.get $g)))
  (func (export "hot") (param $n i32) (param $d i32) (result i32)
    (local $i i32) (local $a i32) (local $b i32) (local $c i32) (local $e i32) (local $f i32)
    (local $p i32) (local $q i32) (local $r i32) (local $m i32) (local $t i32) (local $j i32) (local $k i32)
    (local.set $b (i32.const 0x9e3779b9))
    (local.set $k (i32.add (i32.and (local.get $n) (i32.const 7)) (i32.const 3)))
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $i) (local.get $n)))
      (local.set $a (i32.add (local.get $a) (i32.mul (local.get $b) (local.get $i))))
      (local.set $b (i32.xor (local.get $b) (i32.rotl (local.get $a) (i32.const 3))))
      (local.set $c (i32.add (local.get $c) (i32.add (local.get $a) (local.get $b))))
      (local.set $e (i32.xor (local.get $e) (i32.add (local.get $c) (local.get $i))))
      (local.set $f (i32.add (local.get $f) (i32.mul (local.get $e) (local.get $a))))
      (local.set $p (i32.xor (local.get $p) (i32.add (local.get $f) (local.get $b))))
      (local.set $q (i32.add (local.get $q) (i32.xor (local.get $p) (local.get $c))))
      (local.set $r (i32.add (local.get $r) (i32.add (local.get $q) (local.get $e))))
      (local.set $m (i32.xor (local.get $m) (i32.add (local.get $r) (local.get $f))))
      (local.set $t (i32.sub (local.get $t) (i32.xor (local.get $m) (local.get $p))))
      (local.set $q (i32.add (local.get $q) (i32.rotr (local.get $t) (i32.const 7))))
      (local.set $r (i32.xor (local.get $r) (i32.add (local.get $m) (local.get $t))))
      (local.set $a (i32.add (local.get $a) (i32.mul (local.get $b) (local.get $i))))
      (local.set $b (i32.xor (local.get $b) (i32.rotl (local.get $a) (i32.const 3))))
      (local.set $c (i32.add (local.get $c) (i32.add (local.get $a) (local.get $b))))
      (local.set $e (i32.xor (local.get $e) (i32.add (local.get $c) (local.get $i))))
      (local.set $f (i32.add (local.get $f) (i32.mul (local.get $e) (local.get $a))))
      (local.set $p (i32.xor (local.get $p) (i32.add (local.get $f) (local.get $b))))
      (local.set $q (i32.add (local.get $q) (i32.xor (local.get $p) (local.get $c))))
      (local.set $r (i32.add (local.get $r) (i32.add (local.get $q) (local.get $e))))
      (local.set $m (i32.xor (local.get $m) (i32.add (local.get $r) (local.get $f))))
      (local.set $t (i32.sub (local.get $t) (i32.xor (local.get $m) (local.get $p))))
      (local.set $q (i32.add (local.get $q) (i32.rotr (local.get $t) (i32.const 7))))
      (local.set $r (i32.xor (local.get $r) (i32.add (local.get $m) (local.get $t))))
      (i32.store (i32.add (local.get $d) (i32.and (local.get $i) (i32.const 1020))) (local.get $m))
      (global.set $g (i32.add (global.get $g) (i32.load (i32.and (local.get $q) (i32.const 1020)))))
      (local.set $a (i32.add (local.get $a) (memory.size)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    ;; A strided fill whose counter and value stay in the frame: the loop above has the registers.
    (local.set $j (i32.and (local.get $b) (i32.const 255)))
    (loop $fill
      (i32.store8 (i32.add (local.get $j) (i32.const 2048)) (local.get $f))
      (local.set $j (i32.add (local.get $j) (local.get $k)))
      (br_if $fill (i32.lt_u (local.get $j) (i32.const 3000))))
    (local.set $a (i32.add (local.get $a) (i32.add (local.get $j) (i32.load offset=2048 (i32.and (local.get $e) (i32.const 1020))))))
    (local.set $a (i32.add (local.get $a) (call $callee (local.get $b))))
    (local.set $a (i32.add (local.get $a) (call $plus (local.get $c))))
    (i32.add (i32.div_u (local.get $a) (local.get $d))
      (i32.add (i32.add (i32.add (local.get $b) (local.get $c)) (i32.add (local.get $e) (local.get $f)))
        (i32.add (i32.add (i32.add (local.get $p) (local.get $q)) (i32.add (local.get $r) (local.get $m)))
          (i32.add (local.get $t) (global.get $g))))))
))";

TEST(JitTier, TenLocalsInRegistersBesideTheStateAgree) {
    // The host function needs nothing of the guest, so the instance parameter goes unnamed. It is
    // still a call out of compiled code, after the loop that used the registers.
    const auto imports = [](Linker& linker, const Instance&) {
        ASSERT_TRUE(linker.func_new("host", "plus", FuncType{{ValType::I32}, {ValType::I32}},
                                    [](Caller&, std::span<const Value> args, std::span<Value> results) -> Result<void> {
                                        results[0] = Value::i32(args[0].as_i32() + 1);
                                        return {};
                                    }));
    };
    // The second argument is used twice, as the base of the loop's stores and as the final
    // divisor. With 0 the stores are in bounds and the division at the very end traps; with
    // 0x7fff0000 the first store is already far past the single page. A count of 0 skips the loop
    // and reaches the code after it with the locals barely touched.
    const TierCase cases[] = {
        {"hot", {Value::i32(300), Value::i32(3)}},
        {"hot", {Value::i32(300), Value::i32(0)}}, // divides by zero after the calls
        {"hot", {Value::i32(0), Value::i32(1)}},
        {"hot", {Value::i32(300), Value::i32(0x7fff0000)}}, // the store faults on the guard pages
    };
    // The cases share an instance per tier, and $g keeps what the earlier ones added to it, so the
    // global is compared indirectly as well.
    expect_tiers_agree(kStateAndTenLocals, imports, cases, {1'000'000, 500, 4'321});
    // The fault's backtrace is found with the call record out of its register.
    auto full = [&](const Config& config) {
        // A fresh run per tier, so the global and the memory are initial and the two texts differ
        // only if the trap is described differently. The case used is the one whose store leaves
        // the memory.
        TierRun run(config, kStateAndTenLocals, imports);
        auto r = run.instance.get_func("hot")->call(run.store, std::span<const Value>(cases[3].args));
        return r ? std::string("no trap") : r.error().describe_full();
    };
    // Checked for the expected sentence before it is used, so that two runs without a trap, which
    // would return equal texts, do not count as agreement.
    const std::string want = full(with_interpreter({}));
    EXPECT_NE(want.find("out of bounds memory access"), std::string::npos) << want;
    EXPECT_EQ(full(with_compiler({})), want);
    // The interpreter's answer itself, so both tiers going wrong alike shows too.
    TierRun plain(with_interpreter({}), kStateAndTenLocals, imports);
    // On a new instance, since an earlier call would have changed the global that the result
    // includes.
    EXPECT_EQ(plain.call(cases[0]).results, std::vector<uint64_t>{2450345101});
}

// More values than registers, mixed as a hash round mixes them: sums of two
// registers into a third or into the frame, products by constants, and
// temporaries that die at their one use beside ones read again later.
constexpr const char* kManyLiveValues = R"((module
  (func (export "mix") (param $n i32) (param $s i64) (result i64)
    (local $a i64) (local $b i64) (local $c i64) (local $d i64) (local $e i64) (local $f i64)
    (local $g i64) (local $h i64) (local $i i64) (local $j i64) (local $k i64) (local $l i64)
    (local $t i64) (local $u i64) (local $x i32) (local $y i32) (local $z i32)
    (local $hot i64) (local $w1 i64) (local $w2 i64) (local $w3 i64) (local $w4 i64) (local $w5 i64)
    (local.set $a (local.get $s))
    (local.set $b (i64.mul (local.get $s) (i64.const 0x9E3779B97F4A7C15)))
    (local.set $c (i64.add (local.get $b) (i64.const -7)))
    (local.set $d (i64.xor (local.get $c) (i64.const 0x5555)))
    (local.set $x (i32.wrap_i64 (local.get $s)))
    (block $out (loop $round
      (local.set $a (i64.add (i64.add (local.get $a) (local.get $b)) (local.get $e)))
      (local.set $d (i64.rotr (i64.xor (local.get $d) (local.get $a)) (i64.const 32)))
      (local.set $c (i64.add (local.get $c) (local.get $d)))
      (local.set $b (i64.rotr (i64.xor (local.get $b) (local.get $c)) (i64.const 24)))
      (local.set $e (i64.add (i64.add (local.get $e) (local.get $f)) (local.get $a)))
      (local.set $h (i64.rotr (i64.xor (local.get $h) (local.get $e)) (i64.const 16)))
      (local.set $g (i64.add (local.get $g) (local.get $h)))
      (local.set $f (i64.rotl (i64.xor (local.get $f) (local.get $g)) (i64.const 1)))
      ;; $t is read again after the op that reads it first.
      (local.set $t (i64.xor (local.get $i) (local.get $j)))
      (local.set $k (i64.rotl (local.get $t) (i64.const 7)))
      (local.set $l (i64.add (local.get $t) (local.get $k)))
      (local.set $u (i64.mul (local.get $l) (i64.const 31)))
      (local.set $i (i64.add (local.get $u) (local.get $a)))
      (local.set $j (i64.add (local.get $j) (i64.add (local.get $c) (local.get $g))))
      ;; Ones read once, from a value read on after them.
      (local.set $hot (i64.add (local.get $hot) (i64.add (local.get $a) (i64.extend_i32_u (local.get $n)))))
      (local.set $w1 (i64.xor (local.get $hot) (i64.const 0x1234)))
      (local.set $w2 (i64.mul (local.get $hot) (i64.const 0x12345)))
      (local.set $c (i64.sub (local.get $c) (i64.shl (local.get $hot) (i64.const 5))))
      (local.set $g (i64.sub (local.get $g) (i64.rotl (local.get $hot) (i64.const 9))))
      ;; A difference whose right operand the op before left in a register.
      (local.set $w3 (i64.sub (local.get $a) (local.tee $w4 (i64.xor (local.get $b) (local.get $d)))))
      ;; 32-bit sums wrap.
      (local.set $x (i32.mul (local.get $x) (i32.const 0x9E3779B1)))
      (local.set $y (i32.add (local.get $x) (i32.const 0x7fffffff)))
      (local.set $z (i32.add (local.get $z) (i32.add (local.get $x) (local.get $y))))
      (local.set $y (i32.add (i32.shl (local.get $y) (i32.const 3)) (i32.const -3)))
      ;; A value read where the loop leaves, though written again on the way round.
      (local.set $w5 (i64.xor (local.get $hot) (i64.const 99)))
      (br_if $out (i32.eqz (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
      (local.set $hot (i64.rotl (local.get $w5) (i64.const 3)))
      (br $round)))
    (i64.xor (i64.xor (i64.xor (local.get $a) (local.get $b)) (i64.xor (local.get $c) (local.get $d)))
      (i64.xor (i64.xor (i64.xor (local.get $e) (local.get $f)) (i64.xor (local.get $g) (local.get $h)))
        (i64.xor (i64.xor (i64.xor (local.get $i) (local.get $j)) (i64.sub (local.get $w1) (local.get $w2)))
          (i64.xor (i64.xor (i64.xor (local.get $w3) (local.get $w4)) (i64.add (local.get $w5) (local.get $hot)))
            (i64.xor (i64.extend_i32_u (local.get $z))
              (i64.shl (i64.extend_i32_u (i32.xor (local.get $x) (local.get $y))) (i64.const 32))))))))
))";

// Compares a hash-like round with far more values than registers. The result xors the locals
// together, so one lost or stale value is likely to change it.
TEST(JitTier, ManyLiveValuesAgreeWithTheInterpreter) {
    // One turn shows the values as first computed; 100 and 1000 turns also carry them round the
    // loop. -1 as the seed sets all 64 bits, including the upper half that the 32-bit sums must
    // drop.
    const TierCase cases[] = {
        {"mix", {Value::i32(1), Value::i64(1)}},
        {"mix", {Value::i32(100), Value::i64(0x0123456789abcdef)}},
        {"mix", {Value::i32(1000), Value::i64(-1)}},
    };
    // 777 stops the longer runs inside a round, at a point where temporaries may be held in
    // registers only.
    expect_tiers_agree(kManyLiveValues, {}, cases, {1'000'000, 777});
    // The case with 100 turns; the seed there has mixed bits in both halves.
    expect_interpreter_answer(kManyLiveValues, cases[1], 1599202242645345241ull);
}

// Selects and branches on a compare just made: the flag read once or again
// later, the result in the slot of an operand or of the condition.
constexpr const char* kSelects = R"((module
  (func (export "choose") (param $n i32) (param $s i32) (result i64)
    (local $lo i32) (local $hi i32) (local $c i32) (local $k i32) (local $x i32) (local $t i32) (local $acc i64)
    (local.set $lo (i32.const 0x7fffffff))
    (local.set $hi (i32.const 0x80000000))
    (local.set $x (local.get $s))
    (loop $round
      (local.set $x (i32.add (i32.mul (local.get $x) (i32.const 1103515245)) (i32.const 12345)))
      (local.set $lo (select (local.get $x) (local.get $lo) (i32.lt_s (local.get $x) (local.get $lo))))
      (local.set $hi (select (local.get $hi) (local.get $x) (i32.le_s (local.get $x) (local.get $hi))))
      ;; The flag read again after its select.
      (local.set $t (i32.shr_u (local.get $x) (i32.const 3)))
      (local.set $c (i32.gt_u (local.get $x) (i32.const 0x40000000)))
      (local.set $k (select (local.get $t) (local.get $k) (local.get $c)))
      (local.set $acc (i64.add (local.get $acc) (i64.extend_i32_u (local.get $c))))
      ;; Into the condition's own slot, and a branch on a flag kept for later.
      (local.set $c (i32.eqz (i32.and (local.get $x) (i32.const 0x30))))
      (local.set $c (select (local.get $k) (local.get $x) (local.get $c)))
      (local.set $acc (i64.add (local.get $acc) (i64.extend_i32_u (local.get $c))))
      (local.set $c (i32.and (local.get $x) (i32.const 0x300)))
      (local.set $c (select (local.get $lo) (local.get $hi) (local.get $c)))
      (local.set $acc (i64.add (local.get $acc) (i64.extend_i32_u (local.get $c))))
      (local.set $c (i32.ge_s (local.get $x) (i32.const 0)))
      (if (local.get $c) (then (local.set $acc (i64.sub (local.get $acc) (i64.const 3)))))
      (local.set $acc (i64.xor (local.get $acc) (i64.extend_i32_u (local.get $c))))
      (br_if $round (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (i64.add (i64.add (local.get $acc) (i64.shl (i64.extend_i32_u (local.get $k)) (i64.const 32)))
      (i64.add (i64.extend_i32_u (local.get $lo)) (i64.shl (i64.extend_i32_u (local.get $hi)) (i64.const 20)))))
))";

// Tests selects whose condition was just computed, where the compare's flag may be used directly.
// Both ways of each select and of the branch have to come up, which the generator for $x in the
// loop sees to over many turns.
TEST(JitTier, SelectsOnFreshComparesAgreeWithTheInterpreter) {
    // In the single turn $lo and $hi are compared with their starting limits, 0x7fffffff and
    // 0x80000000. Over 300 turns they settle and the other side of the selects is taken.
    const TierCase cases[] = {
        {"choose", {Value::i32(1), Value::i32(5)}},
        {"choose", {Value::i32(300), Value::i32(-77)}},
    };
    // A budget of 901 ends the long run part of the way through its turns and leaves the short one
    // to finish if it can.
    expect_tiers_agree(kSelects, {}, cases, {1'000'000, 901});
    // The answer of the 300-turn case, written as the unsigned reading of the i64 result.
    expect_interpreter_answer(kSelects, cases[1], 1069341364322740519ull);
}

// Values the next op reads once from the register they were made in, while
// more locals than registers are live: some are dead after, others are read
// again on another path, at the loop's head or after a call.
constexpr const char* kReadOnceStart = R"((module
  (memory 1)
  (func $twice (param i32) (result i32) (i32.add (local.get 0) (local.get 0)))
  (func (export "once") (param $n i32) (param $s i32) (result i64)
    (local $a i32) (local $b i32) (local $c i32) (local $d i32) (local $e i32) (local $f i32)
    (local $g i32) (local $h i32) (local $i i32) (local $j i32) (local $k i32) (local $l i32)
    (local $t i32) (local $u i32) (local $v i32) (local $w i32) (local $acc i64)
    (local.set $a (local.get $s))
    (local.set $b (i32.mul (local.get $s) (i32.const 0x9E3779B1)))
    (loop $round
)";
// Enough mixing, three times a turn, that these and not the values below get the registers.
constexpr const char* kReadOnceMix = R"(
      (local.set $a (i32.add (local.get $a) (local.get $b)))
      (local.set $c (i32.xor (local.get $c) (local.get $a)))
      (local.set $d (i32.add (local.get $d) (local.get $c)))
      (local.set $e (i32.rotl (i32.xor (local.get $e) (local.get $d)) (i32.const 5)))
      (local.set $f (i32.add (local.get $f) (local.get $e)))
      (local.set $g (i32.xor (local.get $g) (local.get $f)))
      (local.set $h (i32.add (local.get $h) (local.get $g)))
      (local.set $i (i32.rotl (i32.xor (local.get $i) (local.get $h)) (i32.const 7)))
      (local.set $j (i32.add (local.get $j) (local.get $i)))
      (local.set $k (i32.xor (local.get $k) (local.get $j)))
      (local.set $l (i32.add (local.get $l) (local.get $k)))
      (local.set $b (i32.add (local.get $b) (local.get $l)))
)";
// The tail of the text started by kReadOnceStart; the module parses only with both ends in place.
// The addresses are masked with 0xfffc, so the highest is 65532 and four bytes from there just fit
// in the one page: whatever the mixing yields, the load and store cannot trap.
constexpr const char* kReadOnceEnd = R"(
      ;; An address made for one load and a stored value made for one store.
      (i32.store (i32.and (i32.add (local.get $a) (local.get $c)) (i32.const 0xfffc))
        (i32.xor (local.get $d) (local.get $e)))
      (local.set $acc (i64.add (local.get $acc)
        (i64.extend_i32_u (i32.load (i32.and (i32.add (local.get $f) (local.get $g)) (i32.const 0xfffc))))))
      ;; Read by the next op, then again where the branch goes.
      (local.set $t (i32.and (local.get $h) (local.get $i)))
      (local.set $w (i32.add (local.get $t) (i32.const 3)))
      (block $skip
        (br_if $skip (i32.and (local.get $w) (i32.const 1)))
        (local.set $t (i32.const 0)))
      (local.set $acc (i64.add (local.get $acc) (i64.extend_i32_u (local.get $t))))
      ;; Read by the next op, then at the loop's head before it is made again.
      (local.set $acc (i64.xor (local.get $acc) (i64.extend_i32_u (local.get $u))))
      (local.set $u (i32.shl (local.get $j) (i32.const 2)))
      (local.set $w (i32.sub (local.get $u) (local.get $k)))
      (local.set $acc (i64.add (local.get $acc) (i64.extend_i32_u (local.get $w))))
      ;; Read by the next op, then after a call.
      (local.set $v (i32.or (local.get $l) (local.get $a)))
      (local.set $w (i32.xor (local.get $v) (local.get $b)))
      (local.set $w (call $twice (local.get $w)))
      (local.set $acc (i64.add (local.get $acc) (i64.extend_i32_u (i32.add (local.get $v) (local.get $w)))))
      (br_if $round (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (i64.add (local.get $acc)
      (i64.extend_i32_u (i32.xor (i32.xor (local.get $a) (local.get $b)) (local.get $l)))))
))";

// Puts a function together whose mixed locals compete for the registers with a few short-lived
// values, and compares it in the usual modes.
TEST(JitTier, ValuesReadOnceAgreeWithTheInterpreter) {
    // With one turn $u is read while it is still 0; over 500 turns it brings the value of the turn
    // before to the loop's head.
    const TierCase cases[] = {
        {"once", {Value::i32(1), Value::i32(5)}},
        {"once", {Value::i32(500), Value::i32(-77)}},
    };
    // The mixing text appears three times in the loop. Its twelve locals are named in the text, so
    // every function it is pasted into has to declare $a to $l as i32.
    const std::string text = std::string(kReadOnceStart) + kReadOnceMix + kReadOnceMix + kReadOnceMix + kReadOnceEnd;
    // The text is a std::string here, and `text` stays alive for as long as the callee uses its
    // characters.
    expect_tiers_agree(text.c_str(), {}, cases, {1'000'000, 1'234});
    // The longer case on a fresh instance, since the stores of earlier calls would be read back by
    // the loads.
    TierRun plain(with_interpreter({}), text);
    EXPECT_EQ(plain.call(cases[1]).results, std::vector<uint64_t>{2639474876985ull});
}

// Two functions alike up to a value read by the next op, which the first
// makes again before reading it and the second reads after: what the first
// learned of the value being dead must not leave out the second's store.
std::string dead_then_live() {
    // Builds the text in one string: both functions have the same parameters, locals and loop and
    // differ in their tails alone. The raw string ends right after the word `module`, and the
    // closing parenthesis comes with the exports.
    std::string text = R"((module)";
    // The order of the tails is the order of the functions. The first sets $t to 7 before reading
    // it, so the masked value stored just before has no reader beyond $w; the second reads that
    // value, which must still be there. Swapped, the pair would no longer follow a dead value with
    // a live one.
    for (const char* tail : {"(local.set $t (i32.const 7)) (i32.add (local.get $t) (local.get $w))",
                             "(i32.add (local.get $t) (local.get $w))"}) {
        // Everything up to the tail is the same for both, so $t gets the same slot and the op that
        // makes it stands at the same place in the two functions, which is the situation under
        // test.
        text += R"(
  (func (param $n i32) (param $s i32) (result i32)
    (local $a i32) (local $b i32) (local $c i32) (local $d i32) (local $e i32) (local $f i32)
    (local $g i32) (local $h i32) (local $i i32) (local $j i32) (local $k i32) (local $l i32)
    (local $t i32) (local $w i32)
    (local.set $a (local.get $s))
    (local.set $b (i32.mul (local.get $s) (i32.const 0x9E3779B1)))
    (loop $round
)" + std::string(kReadOnceMix) + kReadOnceMix + R"(
      (br_if $round (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.set $t (i32.and (local.get $h) (local.get $i)))
    (local.set $w (i32.add (local.get $t) (i32.const 3)))
    )" + tail + ")";
    }
    // The exports name the functions by index, 0 for the first tail and 1 for the second;
    // reordering the tails would have to be matched here.
    return text + R"(
  (export "dead" (func 0)) (export "live" (func 1)))
)";
}

// Agreement on `dead` alone would prove little; `live` is the one whose result is wrong if its
// store was left out. It is run with two inputs, so that a stale slot that happens to hold the
// right number is less likely.
TEST(JitTier, ValuesDeadInOneFunctionAndLiveInTheNextAgreeWithTheInterpreter) {
    REQUIRE_COMPILED_TIER();
    // For equal arguments the two results differ by what was masked into $t: `dead` returns 7 +
    // $w, and `live` returns $t + $w, where $w is $t + 3.
    const TierCase cases[] = {
        {"dead", {Value::i32(3), Value::i32(5)}},
        {"live", {Value::i32(3), Value::i32(5)}},
        {"live", {Value::i32(9), Value::i32(-77)}},
    };
    const std::string text = dead_then_live();
    // The first call on the fresh instance of each tier is `dead`, then `live`, so a value left
    // behind on the stack by the former could not pass for the latter's unless the numbers agreed.
    expect_tiers_agree(text.c_str(), {}, cases, {1'000'000, 1'234});
}

// A value the next op reads from the register it was made in, while the
// mixing holds every register: on from there, both ways of a branch write
// it before reading it, or one way reads it again, or returns it.
constexpr const char* kAcrossBranchesStart = R"((module
  (memory 1)
  (data (i32.const 0) "\07\00\fe\31\00\42\13\80\01\99\00\5a\ff\02\c3\10")
  (func (export "across") (param $r i32) (param $s i32) (result i32)
    (local $a i32) (local $b i32) (local $c i32) (local $d i32) (local $e i32) (local $f i32)
    (local $g i32) (local $h i32) (local $i i32) (local $j i32) (local $k i32) (local $l i32)
    (local $t i32) (local $u i32) (local $n i32)
    (local.set $n (i32.const 9))
    (local.set $a (local.get $s))
    (local.set $b (i32.mul (local.get $s) (i32.const 0x9E3779B1)))
    (loop $round
)";
// Completes the text begun by kAcrossBranchesStart. The loads are masked to the first 256 bytes,
// where the data segment supplies 16 values and the rest are zero, so they cannot trap and $t is
// often 0. After the loop the product of $a and $b decides by its lowest bit whether it is
// returned itself or replaced by a sum.
constexpr const char* kAcrossBranchesEnd = R"(
      ;; Written again on both ways before any read.
      (local.set $t (i32.load8_u (i32.and (local.get $a) (i32.const 0xff))))
      (local.set $u (i32.sub (local.get $t) (local.get $c)))
      (if (local.get $u)
        (then (local.set $t (i32.add (local.get $d) (i32.const 1))))
        (else (local.set $t (i32.xor (local.get $e) (i32.const 3)))))
      (local.set $k (i32.add (local.get $k) (local.get $t)))
      ;; Read again where the branch goes.
      (local.set $t (i32.load8_u (i32.and (local.get $f) (i32.const 0xff))))
      (local.set $u (i32.sub (local.get $t) (local.get $g)))
      (block $far
        (br_if $far (i32.and (local.get $u) (i32.const 1)))
        (local.set $t (i32.const 5)))
      (local.set $l (i32.add (local.get $l) (local.get $t)))
      (br_if $round (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    ;; The result, read by the next op, then returned on one way.
    (local.set $r (i32.mul (local.get $a) (local.get $b)))
    (local.set $u (i32.and (local.get $r) (i32.const 1)))
    (if (local.get $u) (then (return (local.get $r))))
    (i32.add (i32.add (local.get $k) (local.get $l)) (i32.xor (local.get $c) (local.get $h))))
))";

// Checks values that are dead on some paths out of a branch and alive on others. The loop's count
// is a local set to 9 in the text, so the arguments vary only the data.
TEST(JitTier, ValuesDeadAcrossBranchesAgreeWithTheInterpreter) {
    // The first argument is overwritten before it is read and is 0 in all four cases; the second
    // seeds $a and $b. Both outcomes of the last branch are needed, since the value returned early
    // is the one that must not have been dropped.
    const TierCase cases[] = {
        // The first two return early, the others after the sum.
        {"across", {Value::i32(0), Value::i32(1)}},
        {"across", {Value::i32(0), Value::i32(4)}},
        {"across", {Value::i32(0), Value::i32(5)}},
        {"across", {Value::i32(0), Value::i32(-77)}},
    };
    // Start, three rounds of mixing and end make one module. The mixing is what keeps $t and $u
    // out of the registers held across the loop.
    const std::string text =
        std::string(kAcrossBranchesStart) + kReadOnceMix + kReadOnceMix + kReadOnceMix + kAcrossBranchesEnd;
    expect_tiers_agree(text.c_str(), {}, cases, {1'000'000, 777});
}

// Rotates by constants, each amount's edge (none, one, a half, all but one,
// past the width) in both widths, from locals in registers into others and
// into themselves, with a 32-bit result then used as an address's half.
constexpr const char* kRotates = R"((module
  (memory 1)
  (func (export "rot") (param $n i32) (param $s i64) (result i64)
    (local $a i64) (local $b i64) (local $c i64) (local $x i32) (local $y i32) (local $z i32) (local $acc i64)
    (local.set $a (local.get $s))
    (local.set $x (i32.wrap_i64 (i64.shr_u (local.get $s) (i64.const 17))))
    (loop $l
      (local.set $b (i64.rotl (local.get $a) (i64.const 13)))
      (local.set $c (i64.rotr (local.get $b) (i64.const 1)))
      (local.set $a (i64.xor (i64.rotl (local.get $c) (i64.const 63)) (i64.rotl (local.get $b) (i64.const 32))))
      (local.set $a (i64.add (local.get $a) (i64.rotl (local.get $a) (i64.const 64))))
      (local.set $a (i64.add (local.get $a) (i64.rotr (local.get $c) (i64.const 71))))
      (local.set $y (i32.rotl (local.get $x) (i32.const 7)))
      (local.set $z (i32.rotr (local.get $y) (i32.const 31)))
      (local.set $x (i32.add (i32.rotl (local.get $z) (i32.const 0)) (i32.rotr (local.get $y) (i32.const 16))))
      (local.set $x (i32.xor (local.get $x) (i32.rotl (local.get $x) (i32.const 37))))
      (i64.store (i32.and (i32.rotr (local.get $z) (i32.const 3)) (i32.const 0xfff8)) (local.get $a))
      (local.set $acc (i64.add (i64.rotl (local.get $acc) (i64.const 5))
        (i64.add (local.get $a) (i64.load (i32.and (i32.rotl (local.get $y) (i32.const 9)) (i32.const 0xfff8))))))
      (local.set $acc (i64.xor (local.get $acc) (i64.extend_i32_u (local.get $x))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (i64.add (local.get $acc) (i64.shl (i64.extend_i32_u (local.get $z)) (i64.const 32))))
))";

// Shifts by counts in locals, in registers and in the frame: counts past
// the width and negative ones, a count in the result's own local (shifting
// a value in a register and one in the frame), the value shifted in place,
// and many locals so that some live in the frame.
constexpr const char* kShifts = R"((module
  (func (export "shifts") (param $n i32) (param $s i64) (param $k i32) (result i64)
    (local $a i64) (local $b i64) (local $c i64) (local $x i32) (local $y i32) (local $z i32) (local $acc i64)
    (local $f0 i64) (local $f1 i64) (local $f2 i32) (local $f3 i32) (local $cold i32)
    (local.set $a (local.get $s))
    (local.set $cold (i32.wrap_i64 (i64.shr_u (local.get $s) (i64.const 29))))
    (local.set $x (i32.wrap_i64 (local.get $s)))
    (loop $l
      (local.set $k (i32.add (i32.mul (local.get $k) (i32.const 1103515245)) (i32.const 12345)))
      (local.set $b (i64.shl (local.get $a) (i64.extend_i32_s (local.get $k))))
      (local.set $c (i64.shr_u (local.get $b) (i64.extend_i32_u (i32.shr_u (local.get $k) (i32.const 7)))))
      (local.set $a (i64.xor (local.get $a) (i64.shr_s (local.get $c) (local.get $b))))
      (local.set $y (i32.shl (local.get $x) (local.get $k)))
      (local.set $z (i32.shr_s (local.get $y) (i32.shr_u (local.get $k) (i32.const 11))))
      (local.set $k (i32.shr_u (local.get $z) (local.get $k)))
      (local.set $x (i32.add (local.get $x) (local.get $k)))
      (local.set $k (i32.shl (local.get $cold) (local.get $k)))
      (local.set $x (i32.add (local.get $x) (i32.xor (local.get $y) (local.get $z))))
      (local.set $x (i32.shl (local.get $x) (i32.sub (i32.const 0) (local.get $k))))
      (local.set $f0 (i64.add (local.get $f0) (local.get $b)))
      (local.set $f1 (i64.shr_u (local.get $f0) (local.get $f1)))
      (local.set $f2 (i32.shl (local.get $f3) (local.get $f2)))
      (local.set $f3 (i32.add (local.get $f3) (i32.shr_s (local.get $x) (local.get $f2))))
      (local.set $acc (i64.add (i64.rotl (local.get $acc) (i64.const 9))
        (i64.xor (i64.xor (local.get $a) (local.get $c)) (i64.xor (local.get $f1) (i64.extend_i32_u (local.get $f3))))))
      (local.set $acc (i64.add (local.get $acc) (i64.extend_i32_u (i32.xor (local.get $x) (local.get $k)))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.get $acc))
))";

// WebAssembly takes a shift count modulo the width, so counts past 31 or 63 and negative ones are
// legal and have to be masked. In this loop counts come from a generator and are also overwritten
// by the shift they belong to.
TEST(JitTier, ShiftsByCountsInLocalsAgreeWithTheInterpreter) {
    // The last argument is not itself the first count: the loop first multiplies it by 1103515245
    // and adds 12345. From 3 that gives 3310558080, whose lowest six bits are 0, so the first
    // 64-bit shift moves nothing; from 64 it gives a count of 57, and from -5 one of 24.
    const TierCase cases[] = {
        {"shifts", {Value::i32(1), Value::i64(1), Value::i32(3)}},
        {"shifts", {Value::i32(1000), Value::i64(0x0123456789abcdef), Value::i32(-5)}},
        {"shifts", {Value::i32(77), Value::i64(-2), Value::i32(64)}},
    };
    expect_tiers_agree(kShifts, {}, cases, {1'000'000, 555});
    // The long case on a fresh instance; it folds the results of 1000 turns into one word, so a
    // single wrong shift changes it.
    expect_interpreter_answer(kShifts, cases[1], 11841680117364781445ull);
}

// The amounts are constants in the text: 64 turns a 64-bit value by nothing, 71 acts as 7, and 37
// on an i32 acts as 5. The memory addresses are masked with 0xfff8, so an 8-byte access ends at
// 65536 at the latest and the runs end by their count.
TEST(JitTier, RotatesByConstantsAgreeWithTheInterpreter) {
    // The seed 1 follows a single bit through the rotates, -2 a single clear one, and the mixed
    // constant shows a swap of halves.
    const TierCase cases[] = {
        {"rot", {Value::i32(1), Value::i64(1)}},
        {"rot", {Value::i32(1000), Value::i64(0x0123456789abcdef)}},
        {"rot", {Value::i32(77), Value::i64(-2)}},
    };
    expect_tiers_agree(kRotates, {}, cases, {1'000'000, 555});
    // The answer after 1000 turns. It depends on values stored and loaded again, hence the fresh
    // instance.
    expect_interpreter_answer(kRotates, cases[1], 5195205303136271923ull);
}

// Joined ops whose last step adds (ands, xors) into a local held in a
// register, where that local is the op's own result and where it is not,
// beside loads joined with their sum and a clear-bits and, both ways round.
constexpr const char* kJoinedIntoLocals = R"((module
  (memory 1)
  (data (i32.const 1000) "\01\02\03\04\05\06\07\08\09\0a\0b\0c\0d\0e\0f\10\f1\f2\f3\f4\f5\f6\f7\f8")
  (func (export "joined") (param $n i32) (param $w i32) (result i64)
    (local $s i32) (local $t i32) (local $u i32) (local $v i32) (local $m i32) (local $acc i64)
    (local.set $s (i32.const 0x6a09e667))
    (local.set $t (local.get $w))
    (loop $l
      (local.set $s (i32.add (local.get $s) (i32.xor (i32.xor (i32.rotl (local.get $w) (i32.const 30))
        (i32.rotr (local.get $w) (i32.const 13))) (i32.rotl (local.get $w) (i32.const 42)))))
      (local.set $u (i32.add (i32.xor (i32.xor (i32.rotl (local.get $s) (i32.const 25))
        (i32.rotl (local.get $s) (i32.const 14))) (i32.shr_u (local.get $s) (i32.const 3))) (local.get $u)))
      (local.set $t (i32.add (i32.and (local.get $s) (local.get $w)) (local.get $t)))
      (local.set $t (i32.add (local.get $t) (i32.and (local.get $u) (i32.xor (local.get $s) (i32.const -1)))))
      (local.set $u (i32.add (local.get $u) (i32.xor (i32.xor (local.get $t) (i32.const 0x0f0f0f0f))
        (i32.and (local.get $t) (local.get $u)))))
      (local.set $v (i32.add (local.get $v)
        (i32.load offset=4 (i32.add (i32.and (local.get $t) (i32.const 15)) (i32.const 1000)))))
      (local.set $m (i32.add (local.get $u)
        (i32.load offset=2 (i32.add (i32.and (local.get $s) (i32.const 15)) (i32.const 1000)))))
      (local.set $w (i32.and (i32.xor (local.get $m) (i32.const -1)) (local.get $w)))
      (local.set $m (i32.and (i32.xor (local.get $v) (i32.const -1)) (local.get $t)))
      (local.set $w (i32.xor (local.get $w) (i32.add (local.get $m) (i32.const 0x9e3779b9))))
      (local.set $acc (i64.add (i64.rotl (local.get $acc) (i64.const 7))
        (i64.xor (i64.extend_i32_u (local.get $s)) (i64.shl (i64.extend_i32_u (local.get $v)) (i64.const 32)))))
      (local.set $acc (i64.xor (local.get $acc) (i64.extend_i32_u (i32.xor (local.get $m) (local.get $t)))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (i64.add (local.get $acc) (i64.shl (i64.extend_i32_u (local.get $u)) (i64.const 17))))
))";

// Each step combines a few ops that may be joined into one and adds the outcome to a local, with
// that local sometimes first and sometimes second. Getting the wrong operand overwritten would
// corrupt a value that the next step reads.
TEST(JitTier, JoinedOpsIntoLocalsInRegistersAgreeWithTheInterpreter) {
    // The loads read from the 24 bytes placed at 1000: the index is masked to 15, so with an
    // offset of 4 the last word read starts at 1019 and ends before 1024. The words passed are a
    // zero, one with only its outer bits set and one with all bits set.
    const TierCase cases[] = {
        {"joined", {Value::i32(1), Value::i32(0)}},
        {"joined", {Value::i32(1000), Value::i32(int32_t(0x80000001u))}},
        {"joined", {Value::i32(77), Value::i32(-1)}},
    };
    expect_tiers_agree(kJoinedIntoLocals, {}, cases, {1'000'000, 555});
    // The case of 1000 turns; the constant is the i64 result read as unsigned.
    expect_interpreter_answer(kJoinedIntoLocals, cases[1], 1643867868800475801ull);
}

// An address in a register known clear above 32 bits on one way into a
// join and sign-extended on another: where the ways meet it must be
// cleared again, or the access lands below the memory.
constexpr const char* kJoinedAddresses = R"((module
  (memory 1)
  (data (i32.const 0) "\80")
  (data (i32.const 16) "\01\02\03\04\05\06\07\08\09\0a\0b\0c\0d\0e\0f\10")
  (func (export "else_wide") (param $n i32) (param $bad i32) (result i32) (local $a i32) (local $s i32)
    (loop $l
      (if (i32.eq (local.get $n) (local.get $bad))
        (then (local.set $a (i32.load8_s (i32.const 0))))
        (else (local.set $a (i32.and (local.get $n) (i32.const 15)))))
      (local.set $s (i32.add (local.get $s) (i32.load8_u offset=16 (local.get $a))))
      (local.set $s (i32.xor (local.get $s) (i32.shl (local.get $s) (i32.const 3))))
      (local.set $s (i32.add (local.get $s) (i32.load8_u offset=17 (local.get $a))))
      (local.set $s (i32.xor (local.get $s) (i32.shr_u (local.get $s) (i32.const 5))))
      (local.set $s (i32.add (local.get $s) (i32.load8_u offset=18 (local.get $a))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.get $s))
  (func (export "then_wide") (param $n i32) (param $bad i32) (result i32) (local $a i32) (local $s i32)
    (loop $l
      (if (i32.ne (local.get $n) (local.get $bad))
        (then (local.set $a (i32.and (local.get $n) (i32.const 15))))
        (else (local.set $a (i32.load8_s (i32.const 0)))))
      (local.set $s (i32.add (local.get $s) (i32.load8_u offset=16 (local.get $a))))
      (local.set $s (i32.xor (local.get $s) (i32.shl (local.get $s) (i32.const 3))))
      (local.set $s (i32.add (local.get $s) (i32.load8_u offset=17 (local.get $a))))
      (local.set $s (i32.xor (local.get $s) (i32.shr_u (local.get $s) (i32.const 5))))
      (local.set $s (i32.add (local.get $s) (i32.load8_u offset=18 (local.get $a))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.get $s))
  (func (export "skip_wide") (param $n i32) (param $bad i32) (result i32) (local $a i32) (local $s i32)
    (loop $l
      (block $j
        (local.set $a (i32.and (local.get $n) (i32.const 15)))
        (br_if $j (i32.ne (local.get $n) (local.get $bad)))
        (local.set $a (i32.load8_s (i32.const 0))))
      (local.set $s (i32.add (local.get $s) (i32.load8_u offset=16 (local.get $a))))
      (local.set $s (i32.xor (local.get $s) (i32.shl (local.get $s) (i32.const 3))))
      (local.set $s (i32.add (local.get $s) (i32.load8_u offset=17 (local.get $a))))
      (local.set $s (i32.xor (local.get $s) (i32.shr_u (local.get $s) (i32.const 5))))
      (local.set $s (i32.add (local.get $s) (i32.load8_u offset=18 (local.get $a))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.get $s))
))";

// The three exports compute the same thing with the branch laid out differently: the sign-extended
// address comes from the else part, from the then part or by falling through. The join has to be
// right for each layout.
TEST(JitTier, AddressesMeetingFromBranchesAgreeWithTheInterpreter) {
    // Collected in a vector because the names are combined with two arguments; the names are
    // literals, so the pointers kept in the cases stay valid.
    std::vector<TierCase> cases;
    for (const char* name : {"else_wide", "then_wide", "skip_wide"}) {
        // The turn counter runs from 40 down to 1 and does not equal 0 inside the loop, so the
        // masked address is used in each turn and the run finishes.
        cases.push_back({name, {Value::i32(40), Value::i32(0)}});
        cases.push_back({name, {Value::i32(40), Value::i32(7)}}); // the sign-extended way, past the memory
    }
    // In the trapping cases the byte 0x80 is read as -128, the address 4294967168, and the load
    // with offset 16 is far past the page. Taken as a signed 64-bit index it would be -112, below
    // the memory.
    expect_tiers_agree(kJoinedAddresses, {}, cases, {1'000'000, 77});
    // The first case: `else_wide` with 40 turns and no wide address.
    expect_interpreter_answer(kJoinedAddresses, cases[0], 3302591825u);
}

// Bytes loaded and then shifted by a count that stays in the frame, with
// more hot values than registers: the count must not take the register the
// loaded byte is still in.
// Ten values each updated three times a turn, so that they hold every register.
constexpr const char* kTenHotValues = R"(      (local.set $a (i32.add (local.get $a) (i32.xor (local.get $n) (local.get $b))))
      (local.set $b (i32.add (local.get $b) (i32.xor (local.get $a) (local.get $d))))
      (local.set $d (i32.add (local.get $d) (i32.xor (local.get $b) (local.get $e))))
      (local.set $e (i32.add (local.get $e) (i32.xor (local.get $d) (local.get $f))))
      (local.set $f (i32.add (local.get $f) (i32.xor (local.get $e) (local.get $g))))
      (local.set $g (i32.add (local.get $g) (i32.xor (local.get $f) (local.get $h))))
      (local.set $h (i32.add (local.get $h) (i32.xor (local.get $g) (local.get $k))))
      (local.set $k (i32.add (local.get $k) (i32.xor (local.get $h) (local.get $m))))
      (local.set $m (i32.add (local.get $m) (i32.xor (local.get $k) (local.get $q))))
      (local.set $q (i32.add (local.get $q) (i32.xor (local.get $m) (local.get $a))))
)";
// Built when the program starts, as the pieces are joined with +. The ten updates are pasted three
// times into the loop, so the ten locals are written thirty times a turn, while the shift count $c
// is read just four times and loses the contest for a register.
const std::string kShiftedBytes = std::string(R"((module
  (memory 1)
  (data (i32.const 0) "\01\02\03\04\05\06\07\08\09\0a\0b\0c\0d\0e\0f\10\81\92\a3\b4\c5\d6\e7\f8")
  (func (export "shifted_bytes") (param $n i32) (param $c i32) (result i64)
    (local $a i32) (local $b i32) (local $d i32) (local $e i32) (local $f i32) (local $g i32)
    (local $h i32) (local $k i32) (local $m i32) (local $q i32) (local $acc i32) (local $wide i64)
    (loop $l
)") + kTenHotValues + kTenHotValues +
                                  kTenHotValues + R"(      (local.set $acc (i32.add (local.get $acc) (i32.xor (local.get $b)
        (i32.shl (i32.load8_u (i32.and (local.get $n) (i32.const 15))) (local.get $c)))))
      (local.set $acc (i32.xor (local.get $acc) (i32.add (local.get $d) (i32.add (local.get $h)
        (i32.shr_u (i32.load8_u offset=8 (i32.and (local.get $n) (i32.const 15))) (local.get $c))))))
      (local.set $acc (i32.add (local.get $acc) (i32.xor (local.get $e)
        (i32.shr_s (i32.load8_s offset=4 (i32.and (local.get $n) (i32.const 15))) (local.get $c)))))
      (local.set $wide (i64.add (local.get $wide) (i64.xor (i64.extend_i32_u (local.get $g))
        (i64.shl (i64.load8_u offset=2 (i32.and (local.get $n) (i32.const 15))) (i64.extend_i32_u (local.get $c))))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (i64.add (local.get $wide) (i64.extend_i32_u (i32.xor (local.get $acc)
      (i32.xor (local.get $a) (i32.xor (local.get $f) (local.get $q)))))))
))";

// The count is a parameter that the loop does not change, so it stays where the allocation put it
// for the entire run. The loaded bytes are shifted at once, in three kinds of shift and two
// widths.
TEST(JitTier, LoadedValuesShiftedByCountsInTheFrameAgreeWithTheInterpreter) {
    // Counts are taken modulo the width: -1 shifts an i32 by 31 and, extended without sign, an i64
    // by 63; 64 shifts neither. A count masked for the wrong width would give different results
    // for the two.
    const TierCase cases[] = {
        {"shifted_bytes", {Value::i32(100), Value::i32(3)}},
        {"shifted_bytes", {Value::i32(37), Value::i32(-1)}},
        {"shifted_bytes", {Value::i32(5), Value::i32(64)}},
    };
    // 99 ends the runs early, with the loaded byte and the count of the current turn in use.
    expect_tiers_agree(kShiftedBytes.c_str(), {}, cases, {1'000'000, 99});
    // The case with 100 turns and a shift by 3, on an instance of its own.
    expect_interpreter_answer(kShiftedBytes, cases[0], 230921218068ull);
}

// Two loops, each with more hot values than registers beside the other's,
// which each keep in registers of their own: the second left by every way
// out (a branch, a table's targets, a return, the end) at a turn `exit`
// picks, with a host call, a compiled callee and a divide that may trap
// inside it. Every landing reads the values both loops changed.
constexpr const char* kLoopPins = R"((module
  (import "host" "twice" (func $twice (param i64) (result i64)))
  (func $mixer (param i64 i64) (result i64)
    (i64.xor (i64.rotl (local.get 0) (i64.const 13)) (local.get 1)))
  (func (export "loops") (param $n i32) (param $exit i32) (param $div i64) (result i64)
    (local $k i32) (local $x i64)
    (local $a i64) (local $b i64) (local $c i64) (local $d i64) (local $e i64) (local $f i64) (local $g i64) (local $h i64)
    (local $p i64) (local $q i64) (local $r i64) (local $s i64) (local $t i64) (local $u i64) (local $v i64) (local $w i64)
    (local.set $a (i64.extend_i32_u (local.get $n)))
    (local.set $t (i64.const 1000003))
    (loop $one
      (local.set $a (i64.add (local.get $a) (i64.const 0x9E3779B97F4A7C15)))
      (local.set $b (i64.xor (local.get $b) (local.get $a)))
      (local.set $c (i64.add (local.get $c) (i64.rotl (local.get $b) (i64.const 7))))
      (local.set $d (i64.mul (i64.xor (local.get $d) (local.get $c)) (i64.const 31)))
      (local.set $e (i64.add (local.get $e) (local.get $d)))
      (local.set $f (i64.xor (local.get $f) (i64.rotl (local.get $e) (i64.const 11))))
      (local.set $g (i64.add (local.get $g) (local.get $f)))
      (local.set $h (i64.xor (local.get $h) (i64.add (local.get $g) (local.get $a))))
      (br_if $one (i32.lt_u (local.tee $k (i32.add (local.get $k) (i32.const 1))) (i32.const 40))))
    (local.set $k (i32.const 0))
    (block $done (block $second (block $first
      (loop $two
        (local.set $p (i64.add (local.get $p) (i64.xor (local.get $w) (i64.extend_i32_u (local.get $k)))))
        (local.set $q (i64.xor (local.get $q) (i64.rotl (local.get $p) (i64.const 5))))
        (local.set $r (i64.add (local.get $r) (i64.mul (local.get $q) (i64.const 0x100000001B3))))
        (local.set $s (i64.xor (local.get $s) (i64.shr_u (local.get $r) (i64.const 3))))
        (local.set $u (i64.add (local.get $u) (i64.rotl (local.get $s) (i64.const 17))))
        (local.set $v (i64.xor (local.get $v) (i64.add (local.get $u) (local.get $p))))
        (local.set $w (i64.add (local.get $w) (i64.mul (local.get $v) (i64.const 0x5851F42D))))
        (if (i32.eqz (i32.and (local.get $k) (i32.const 7)))
          (then (local.set $q (call $twice (local.get $q)))))
        (local.set $r (call $mixer (local.get $r) (local.get $w)))
        (local.set $t (i64.add (local.get $t)
          (i64.div_s (local.get $s) (i64.sub (local.get $div) (i64.extend_i32_u (local.get $k))))))
        (if (i32.eq (local.get $k) (i32.shr_u (local.get $exit) (i32.const 3)))
          (then
            (br_if $first (i32.eqz (i32.and (local.get $exit) (i32.const 7))))
            (if (i32.eq (i32.and (local.get $exit) (i32.const 7)) (i32.const 3))
              (then (return (i64.add (local.get $p) (i64.xor (local.get $w) (local.get $h))))))
            (br_table $first $second $done $second (i32.and (local.get $exit) (i32.const 7)))))
        (br_if $two (i32.lt_u (local.tee $k (i32.add (local.get $k) (i32.const 1))) (local.get $n))))
      (local.set $x (i64.const 1))
      (br $done))
      (local.set $x (i64.const 2))
      (br $done))
    (local.set $x (i64.const 3)))
    (i64.add (i64.mul (local.get $x) (i64.const 0x1000))
      (i64.xor (i64.xor (i64.xor (i64.add (local.get $a) (local.get $b)) (i64.add (local.get $c) (local.get $d)))
                        (i64.xor (i64.add (local.get $e) (local.get $f)) (i64.add (local.get $g) (local.get $h))))
               (i64.xor (i64.xor (i64.add (local.get $p) (local.get $q)) (i64.add (local.get $r) (local.get $s)))
                        (i64.xor (i64.add (local.get $t) (local.get $u)) (i64.add (local.get $v) (local.get $w)))))))
))";

// Leaves the second loop by each of its ways out, and the code at the landing reads the locals of
// both loops. Values moved to registers for one loop must be back where the landing expects them
// on each of these ways.
TEST(JitTier, LoopsKeepingOtherValuesInRegistersAgreeWithTheInterpreter) {
    const auto imports = [](Linker& linker, const Instance&) {
        ASSERT_TRUE(linker.func_new("host", "twice", FuncType{{ValType::I64}, {ValType::I64}},
                                    [](Caller&, std::span<const Value> args, std::span<Value> results) -> Result<void> {
                                        // Computed as uint64_t, where 2 * x + 1 wraps as the
                                        // guest's own arithmetic does; doubling a large int64_t
                                        // could overflow, which C++ leaves undefined.
                                        results[0] = Value::i64(int64_t(uint64_t(args[0].as_i64()) * 2 + 1));
                                        return {};
                                    }));
    };
    // The guest splits `exit` into a turn (shifted right by 3) and a way (the low three bits).
    // at(9, 0) is 72: on turn 9 the br_if leaves. A way of 1 or 2 goes through the table, 3
    // returns, and 4 or more is the table's default, so `way` must stay below 8.
    const auto at = [](int turn, int way) { return Value::i32(turn * 8 + way); };
    // An exit of -1 asks for turn 536870911, which 30 turns do not reach, so the loop ends by
    // itself. With 1 << 20 as the last argument the divisor stays positive; with 17 it is 17 - 17
    // = 0 on turn 17. The multiple of 0x1000 added to the result tells the landings apart.
    const TierCase cases[] = {
        {"loops", {Value::i32(30), Value::i32(-1), Value::i64(1 << 20)}}, // runs to its end
        {"loops", {Value::i32(30), at(9, 0), Value::i64(1 << 20)}},       // br_if out
        {"loops", {Value::i32(30), at(10, 1), Value::i64(1 << 20)}},      // the table's targets
        {"loops", {Value::i32(30), at(11, 2), Value::i64(1 << 20)}},
        {"loops", {Value::i32(30), at(12, 4), Value::i64(1 << 20)}},      // the table's default
        {"loops", {Value::i32(30), at(13, 3), Value::i64(1 << 20)}},      // return from inside
        {"loops", {Value::i32(30), at(0, 3), Value::i64(1 << 20)}},
        {"loops", {Value::i32(30), Value::i32(-1), Value::i64(17)}},      // divides by zero on turn 17
    };
    // The budgets below the first end runs in the first loop, in the second or in its callees,
    // depending on the case.
    expect_tiers_agree(kLoopPins, imports, cases, {1'000'000, 300, 1'111, 2'500});
    // The interpreter's answer itself, so both tiers going wrong alike shows too.
    TierRun plain(with_interpreter({}), kLoopPins, imports);
    // The exit on turn 10 through the table's second target, where $x becomes 3 before the sums
    // are put together.
    EXPECT_EQ(plain.call(cases[2]).results, std::vector<uint64_t>{14321682500286731972ull});
    // The divide's trap, raised in the middle of the second loop after its calls.
    EXPECT_EQ(plain.call(cases[7]).error, "integer divide by zero");
}

// Metered, rbp holds the fuel, and a function with more values than the
// registers left keeps one in rdx, which divisions, remainders and
// compiled callees take for their own, as do the helpers of calls through
// the table; the shifts by counts in slots, the bit counts and the sigma
// functions work around it. Rounds of sums make every value used enough
// to be worth the moves.
std::string rdx_held_module() {
    // One letter per i64 local of the two functions; the generated statements index into this
    // string, so the locals' names and its length of 8 go together.
    const std::string v = "abcdefgh";
    // Holds 24 statements, eight per round. In round 0 the first reads `$a = $a + ($b ^ $d)` and
    // the last `$h = $h + ($a ^ $c)`, the indices going round modulo 8. The text is pasted into
    // both loops below, which raises the use count of all eight locals.
    std::string mix;
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < v.size(); ++i)
            mix += fmt::format("(local.set ${0} (i64.add (local.get ${0}) (i64.xor (local.get ${1}) (local.get ${2}))))\n",
                               v[i], v[(i + 1 + round) % 8], v[(i + 3) % 8]);
    // The functions are numbered 0 for `$mod`, 1 for `mix` and 2 for `spin`, which the test relies
    // on when it asks for their register choice. `$mod` is called directly and through the table,
    // and ors its divisor with 1 so that it cannot trap.
    return R"((module
  (type $bin (func (param i64 i64) (result i64)))
  (memory 1)
  (table 1 funcref)
  (elem (i32.const 0) $mod)
  (func $mod (param $x i64) (param $y i64) (result i64)
    (i64.rem_u (local.get $x) (i64.or (local.get $y) (i64.const 1))))
  (func (export "mix") (param $n i32) (param $s i64) (param $k i32) (result i64)
    (local $a i64) (local $b i64) (local $c i64) (local $d i64) (local $e i64) (local $f i64)
    (local $g i64) (local $h i64) (local $q i32) (local $r i32)
    (local.set $a (local.get $s))
    (local.set $b (i64.mul (local.get $s) (i64.const 0x9E3779B97F4A7C15)))
    (local.set $h (i64.const -3))
    (local.set $q (local.get $k))
    (loop $l
      (local.set $a (i64.add (local.get $a) (i64.div_s (local.get $h) (i64.or (local.get $b) (i64.const 1)))))
      (local.set $c (i64.add (local.get $c) (i64.shl (local.get $a) (local.get $d))))
      (local.set $d (i64.add (local.get $d) (i64.shr_u (local.get $b) (local.get $c))))
      (local.set $e (i64.xor (local.get $e) (call $mod (local.get $c) (local.get $f))))
      (local.set $f (i64.add (local.get $f)
        (call_indirect (type $bin) (local.get $e) (local.get $h) (i32.const 0))))
      ;; $q is the lowest i32 on the way in from one case: over -1 it traps.
      (local.set $q (i32.add (i32.div_s (local.get $q) (i32.or (local.get $r) (i32.const -1)))
                             (i32.wrap_i64 (local.get $g))))
      (local.set $r (i32.add (local.get $r) (i32.shr_s (local.get $q) (local.get $r))))
      ;; Hashes' sigma functions, their three terms of one value.
      (local.set $r (i32.add (local.get $r) (i32.xor (i32.xor (i32.rotl (local.get $q) (i32.const 30))
        (i32.rotr (local.get $q) (i32.const 13))) (i32.rotl (local.get $q) (i32.const 10)))))
      (local.set $q (i32.xor (i32.xor (i32.rotl (local.get $r) (i32.const 25))
        (i32.rotl (local.get $r) (i32.const 14))) (i32.shr_u (local.get $r) (i32.const 3))))
      (local.set $g (i64.add (local.get $g) (i64.extend_i32_u (i32.clz (local.get $r)))))
      (local.set $g (i64.add (local.get $g) (i64.ctz (local.get $e))))
      (local.set $h (i64.rotl (local.get $h) (local.get $a)))
      (local.set $h (i64.add (local.get $h) (i64.rem_u (local.get $c) (i64.const 7))))
)" + mix + R"(
      (i64.store (i32.and (local.get $r) (i32.const 0xfff8)) (local.get $a))
      (local.set $h (i64.xor (local.get $h) (i64.load (i32.and (local.get $q) (i32.const 0xfff8)))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (i64.xor (i64.xor (i64.xor (local.get $a) (local.get $b)) (i64.xor (local.get $c) (local.get $d)))
      (i64.xor (i64.xor (local.get $e) (local.get $f)) (i64.xor (local.get $g)
        (i64.xor (local.get $h) (i64.extend_i32_u (i32.xor (local.get $q) (local.get $r))))))))
  ;; Its loop's charges are tested once a turn: short of fuel, the run goes
  ;; on in the copy testing every charge, with the values in their registers.
  (func (export "spin") (param $n i32) (param $s i64) (result i64)
    (local $a i64) (local $b i64) (local $c i64) (local $d i64) (local $e i64) (local $f i64)
    (local $g i64) (local $h i64)
    (local.set $a (local.get $s))
    (local.set $e (i64.mul (local.get $s) (i64.const 0x9E3779B97F4A7C15)))
    (loop $l
)" + mix + R"(
      (local.set $a (i64.add (local.get $a) (i64.const 1)))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (i64.xor (i64.xor (i64.xor (local.get $a) (local.get $b)) (i64.xor (local.get $c) (local.get $d)))
      (i64.xor (i64.xor (local.get $e) (local.get $f)) (i64.xor (local.get $g) (local.get $h)))))
))";
}

// First shows that the register choice puts a value in rdx for both loops, then compares the
// tiers, and last checks that the copy testing every charge is made, also by a module that was
// saved and loaded.
TEST(JitTier, AValueKeptInRdxAgreesWithTheInterpreter) {
    const std::string text = rdx_held_module();
    // The metered functions do keep a value in rdx.
    {
        // The interpreter's tier with metering gives the prepared code without compiling it, and
        // metered code is the same for both tiers, as PreparesItsOwnCodeOnlyWhereNoFuelIsCharged
        // checks.
        Engine engine(Config{.tier = Tier::Interpreter, .consume_fuel = true});
        auto m = Module::compile(engine, wat(text));
        ASSERT_TRUE(m) << m.error().text();
        // The exported functions `mix` and `spin`; 0 is the small callee, which has too few values
        // to need the register.
        for (const uint32_t def : {1, 2}) {
            // A copy, because an op is put in front of its code for the question below. The
            // module's own function stays as it was prepared.
            CompiledFunc f = m->data()->funcs[def];
            f.code.insert(f.code.begin(), uint32_t(Op::jit_enter));
            jit::PinScratch scratch;
            const jit::Pins pins = jit::choose_pins(m->data()->info, def, f, false, true, true, scratch);
            // Without this the comparisons could pass while no value was ever kept in rdx, and the
            // moves around divisions and calls would go untested. The code is listed on failure to
            // show what the choice was made from.
            ASSERT_TRUE(pins.slot_in(jit::rdx)) << disassemble(f);
        }
    }
    // In the third case $q starts as INT32_MIN and $r as 0, so the divisor 0 | -1 is -1 and the
    // first turn's division overflows, in a loop that keeps values in registers.
    const TierCase cases[] = {
        {"mix", {Value::i32(40), Value::i64(0x0123456789abcdef), Value::i32(5)}},
        {"mix", {Value::i32(300), Value::i64(-77), Value::i32(-9)}},
        {"mix", {Value::i32(3), Value::i64(1), Value::i32(INT32_MIN)}}, // the division overflows
        {"spin", {Value::i32(5'000), Value::i64(0x0123456789abcdef)}}, // past a slice of fuel
    };
    expect_tiers_agree(text.c_str(), {}, cases, {1'000'000, 700, 2'345});
    // The spin's run went on in the copy testing every charge.
    TierRun sliced(with_compiler(Config{.consume_fuel = true, .epoch_interruption = true}), text);
    // The default budget has to suffice for the 5'000 turns: the point is a run that passes from
    // one slice of fuel to the next, not one that ends for lack of it.
    EXPECT_TRUE(sliced.call(cases[3]).error.empty());
    // The count of those bytes is read after the call, since the run is what leads to the copy
    // being made.
    EXPECT_GT(jit::careful_bytes(*sliced.module->data()), 0u);
    // Saved and loaded, the code makes that copy with the registers it kept.
    {
        // Saved after the run. What is loaded is run under the same engine but in a store of its
        // own, so it starts with its own fuel.
        auto saved = sliced.module->serialize();
        ASSERT_TRUE(saved) << saved.error().text();
        auto loaded = Module::deserialize_vouched(sliced.engine, *saved);
        ASSERT_TRUE(loaded) << loaded.error().text();
        Store store(sliced.engine);
        // The same budget as the run it is compared with, as the fuel left is part of the outcome.
        ASSERT_TRUE(store.set_fuel(sliced.fuel_given));
        auto inst = Linker(sliced.engine).instantiate(store, *loaded);
        ASSERT_TRUE(inst) << inst.error().text();
        // Called without TierRun, which compiles from text and could not take a module that was
        // loaded.
        auto r = inst->get_func("spin")->call(store, std::span<const Value>(cases[3].args));
        ASSERT_TRUE(r) << r.error().text();
        // A second call on the first run gives the same as before, for `spin` touches neither
        // memory nor globals and the fuel is refilled.
        const Outcome want = sliced.call(cases[3]);
        // Puts result bits, an empty error and the fuel left into an Outcome, so the loaded code
        // is held to the same charge as well as the same result.
        EXPECT_EQ((Outcome{{(*r)[0].bits}, {}, store.fuel().value_or(0)}), want);
        // Asked of the loaded module, so it is this module's own copy that is counted and not the
        // one made by the run before it was saved.
        EXPECT_GT(jit::careful_bytes(*loaded->data()), 0u);
    }
    // The interpreter's answer itself, so both tiers going wrong alike shows too.
    TierRun plain(with_interpreter({}), text);
    // The first case, 40 turns, on a fresh instance, since `mix` writes to the memory that it
    // reads back.
    EXPECT_EQ(plain.call(cases[0]).results, std::vector<uint64_t>{13027195239400749800ull});
    EXPECT_EQ(plain.call(cases[2]).error, "integer overflow");
}

// i32 addresses in registers whose upper half may be set: a sign-extending
// load's result, a local made anew by one after an add, and a local that a
// join reaches from both. Read as a 64-bit index, each lands back inside the
// memory (on 42 at 128) where the interpreter traps out of bounds.
constexpr const char* kAddressWidths = R"((module
  (memory 1)
  (data (i32.const 0) "\80\ff\10\00\00\80")
  (data (i32.const 128) "\2a\00\00\00")
  (func (export "signed") (param $x i32) (result i32) (local $p i32)
    (local.set $p (i32.load8_s (local.get $x)))
    (i32.load offset=256 (local.get $p)))
  (func (export "remade") (param $x i32) (result i32) (local $p i32)
    (local.set $p (i32.add (local.get $x) (i32.const 100)))
    (i32.store (i32.const 8) (local.get $p))
    (local.set $p (i32.load16_s (local.get $x)))
    (i32.load offset=40000 (local.get $p)))
  (func (export "joined") (param $x i32) (result i32) (local $p i32)
    (local.set $p (i32.load8_s (local.get $x)))
    (if (i32.eqz (local.get $x))
      (then (local.set $p (i32.add (local.get $p) (local.get $x)))))
    (i32.load offset=256 (local.get $p)))
))";

// The byte 0x80 at address 0 is loaded as -128, the i32 address 0xFFFFFF80. With the offset 256
// that is 4294967424 and must trap; a 64-bit index of -128 would give 128, where the 42 lies, and
// no trap.
TEST(JitTier, AddressesWithTheirUpperHalfSetTrapAsInTheInterpreter) {
    // Each export gets an input with a negative value and one with a positive value. At address 2
    // the bytes are 0x10 and 0, so the value is 16 by either load, and the second access is at 272
    // or 40016, inside the page and zero. `joined` with 0 goes through the add, with 1 and 2 past
    // it.
    const TierCase cases[] = {
        {"signed", {Value::i32(0)}}, {"signed", {Value::i32(1)}}, {"signed", {Value::i32(2)}},
        {"remade", {Value::i32(4)}}, {"remade", {Value::i32(2)}},
        {"joined", {Value::i32(0)}}, {"joined", {Value::i32(1)}}, {"joined", {Value::i32(2)}},
    };
    expect_tiers_agree(kAddressWidths, {}, cases, {1'000'000, 3});
    TierRun plain(with_interpreter({}), kAddressWidths);
    // `signed` with 1 loads 0xff, that is -1, and the access at 4294967551 is out of bounds.
    EXPECT_EQ(plain.call(cases[1]).error, "out of bounds memory access");
    // `signed` with 2 reads the word at 272, which no data segment sets.
    EXPECT_EQ(plain.call(cases[2]).results, std::vector<uint64_t>{0});
}

// Branches and selects right after an add, sub, and, or or xor of both
// widths, on its result against zero: each compare a branch can make of
// it, on operands whose result is zero, negative, or wrapped past the sign
// (where the overflow flag is set).
std::string alu_flags_module() {
    // Ten ops, five per width; the type's name is also part of the locals' names, so "i32" selects
    // $i32x, $i32y and $ri32. Subtraction and addition can set carry and overflow, which the
    // bitwise ops leave clear, so the tests after them cannot all be answered from the flags
    // alike.
    const std::pair<const char*, const char*> ops[] = {
        {"i32", "add"}, {"i32", "sub"}, {"i32", "and"}, {"i32", "or"}, {"i32", "xor"},
        {"i64", "add"}, {"i64", "sub"}, {"i64", "and"}, {"i64", "or"}, {"i64", "xor"},
    };
    // All compare with zero. `eqz` takes one operand and is written apart from the others below;
    // the unsigned `gt_u` and `le_u` against 0 amount to asking whether the result is nonzero or
    // zero.
    const char* tests[] = {"eqz", "lt_s", "ge_s", "gt_u", "le_u", "gt_s", "ne"};
    std::string body;
    // Numbers the tests as they are generated. Taken modulo 63 it keeps the shift at 62 or less,
    // so the constant stays a positive int64_t; the 64th test uses bit 0 again.
    int bit = 0;
    for (auto [t, op] : ops) {
        // The operands as text, for instance "(local.get $i32x)". They are parameters, so the
        // compiler cannot work the result out beforehand.
        const std::string x = std::string("(local.get $") + t + "x)", y = std::string("(local.get $") + t + "y)";
        // For i32 and add this is `$ri32 = i32.add($i32x, $i32y)`. It is repeated before each test
        // so that the branch directly follows the op and its flags are still those of that op.
        const std::string make = fmt::format("(local.set $r{0} ({0}.{1} {2} {3}))\n", t, op, x, y);
        for (const char* test : tests) {
            const std::string cond = std::string_view(test) == "eqz"
                                         ? fmt::format("({}.eqz (local.get $r{}))", t, t)
                                         : fmt::format("({0}.{1} (local.get $r{0}) ({0}.const 0))", t, test);
            // A branch taken skips the xor, so the bit of a test is flipped when its condition is
            // false. Results of different tests stay distinguishable in $acc instead of merely
            // being counted.
            body += make + fmt::format("(block $b (br_if $b {}) (local.set $acc (i64.xor (local.get $acc) "
                                       "(i64.const {}))))\n",
                                       cond, int64_t(1) << (bit++ % 63));
        }
        // A select on the result, and a branch on it as it is.
        const std::string nonzero = std::string_view(t) == "i32" ? "(local.get $ri32)" : "(i64.ne (local.get $ri64) (i64.const 0))";
        // An i32 result can be a select's condition as it is, while an i64 needs a compare,
        // because a condition is an i32 in WebAssembly. The 3 or 5 added shows which side was
        // taken.
        body += make + fmt::format("(local.set $acc (i64.add (local.get $acc) (select (i64.const 3) (i64.const 5) {})))\n", nonzero);
        // The rotation also moves the bits gathered so far, so tests that use the same constant
        // for different ops affect different places of the final word.
        body += make + fmt::format("(block $b (br_if $b {}) (local.set $acc (i64.rotl (local.get $acc) (i64.const 9))))\n", nonzero);
    }
    // One function with the operands of both widths, so one call covers the twenty op and operand
    // combinations in a row. The parameter order here is the order of the arguments in the cases.
    return "(module (func (export \"flags\") (param $i32x i32) (param $i32y i32) (param $i64x i64) (param $i64y i64)"
           " (result i64) (local $ri32 i32) (local $ri64 i64) (local $acc i64)\n" +
           body + "(local.get $acc)))";
}

// Compares with zero made from an op's flags have to ignore its overflow flag, since the compare
// is of the wrapped result. For INT32_MAX + 1 the result is INT32_MIN: it is less than zero,
// though the overflow flag is set and a plain signed-less condition would say otherwise.
TEST(JitTier, TestsOfAnAluResultAgreeWithTheInterpreter) {
    constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    constexpr int64_t kMin64 = INT64_MIN, kMax64 = INT64_MAX;
    // Among these, 5 - 5 and -1 + 1 give zero, the latter with a carry; INT32_MIN - 1 wraps to a
    // positive number; INT32_MIN + INT32_MIN is zero with an overflow; 0xf0 and 0x0f have no
    // common bit. 1 << 32 has a zero lower half but is not zero, which tells a 64-bit test from a
    // 32-bit one.
    const TierCase cases[] = {
        {"flags", {Value::i32(0), Value::i32(0), Value::i64(0), Value::i64(0)}},
        {"flags", {Value::i32(5), Value::i32(5), Value::i64(5), Value::i64(5)}},
        {"flags", {Value::i32(-1), Value::i32(1), Value::i64(-1), Value::i64(1)}},
        {"flags", {Value::i32(kMax), Value::i32(1), Value::i64(kMax64), Value::i64(1)}},
        {"flags", {Value::i32(kMin), Value::i32(1), Value::i64(kMin64), Value::i64(1)}},
        {"flags", {Value::i32(kMin), Value::i32(kMin), Value::i64(kMin64), Value::i64(kMin64)}},
        {"flags", {Value::i32(0xf0), Value::i32(0x0f), Value::i64(int64_t(1) << 32), Value::i64(1)}},
        {"flags", {Value::i32(-7), Value::i32(3), Value::i64(int64_t(0xffffffff)), Value::i64(1)}},
    };
    // Generated once and given to both tiers, and to the check of the interpreter's own answer.
    const std::string text = alu_flags_module();
    expect_tiers_agree(text.c_str(), {}, cases, {1'000'000, 97});
    // The case of the two least values with 1, where the subtractions overflow.
    expect_interpreter_answer(text, cases[4], 11356766299771380276ull);
}

// Tests of an ALU result on the ways a branch on it leads: past a branch on
// it not being zero (the one way in), on the way on after a compare of it
// with another constant or with zero, and where a second way in changed it.
std::string edge_flags_module() {
    // Six ops, chosen from both widths; each is combined with eight tests and, for each test, with
    // several shapes of control flow around it.
    const std::pair<const char*, const char*> ops[] = {
        {"i32", "add"}, {"i32", "sub"}, {"i32", "and"}, {"i64", "add"}, {"i64", "sub"}, {"i64", "xor"},
    };
    // Here all of them take two operands, `eq` with 0 standing in for `eqz`, so a single pattern
    // writes every condition.
    const char* tests[] = {"le_s", "gt_s", "lt_s", "ge_s", "eq", "ne", "le_u", "gt_u"};
    std::string body;
    int bit = 0;
    // Each call hands out the next bit, so it has an effect beyond its text. Where one format call
    // uses it twice, the order in which the two are evaluated is left to the C++ compiler, so the
    // module's text and its answer may differ between builds. Both tiers get the same text, and
    // the test compares them with each other.
    const auto flip = [&] { return fmt::format("(local.set $acc (i64.xor (local.get $acc) (i64.const {})))", int64_t(1) << (bit++ % 63)); };
    for (auto [t, op] : ops) {
        // Text for the result and for the second operand, which some shapes below test as well so
        // that a block can be left on a value other than the result.
        const std::string r = fmt::format("(local.get $r{})", t), y = fmt::format("(local.get ${}y)", t);
        // Put in front of each shape, so the branches work on a result that was just made and not
        // on one a previous shape changed.
        const std::string make = fmt::format("(local.set $r{0} ({0}.{1} (local.get ${0}x) {2}))\n", t, op, y);
        const std::string nonzero = fmt::format("({}.ne {} ({}.const 0))", t, r, t);
        for (const char* test : tests) {
            // The test whose answer may partly be known from how it is reached: past a branch on
            // `nonzero`, `le_s` and `lt_s` are the same question.
            const std::string cond = fmt::format("({0}.{1} {2} ({0}.const 0))", t, test, r);
            // Only the branch on it not being zero leads past the inner block.
            body += make + fmt::format("(block $out (block $nz (br_if $nz {}) {} (br $out)) (block $b (br_if $b {}) {}))\n",
                                       nonzero, flip(), cond, flip());
            // The way on after a compare with another constant, then with zero.
            body += make + fmt::format("(block $b (br_if $b ({0}.gt_u {1} ({0}.const 7))) (br_if $b {2}) {3})\n", t, r,
                                       cond, flip());
            // The way on from `eqz` knows the result is nonzero, and the next branch may use that.
            body += make + fmt::format("(block $b (br_if $b ({0}.eqz {1})) (br_if $b {2}) {3})\n", t, r, cond, flip());
            // Past a branch on it being zero, or not, over a jump out.
            for (const std::string& test : {nonzero, fmt::format("({}.eqz {})", t, r)})
                body += make + fmt::format("(block $out (block $in (br_if $in {}) (br $out)) (block $b (br_if $b {}) {}))\n",
                                           test, cond, flip());
            // Right after it, where it may be zero.
            body += make + fmt::format("(block $b (br_if $b {}) {})\n", cond, flip());
            // Two ways in, one of which made it zero.
            body += make + fmt::format("(block $j (br_if $j {0}) (local.set $r{1} ({1}.const 0)) (br_if $j ({1}.eqz {2})) {3})"
                                       " (block $b (br_if $b {4}) {5})\n",
                                       nonzero, t, y, flip(), cond, flip());
            // Two branches in, the last on it not being zero, the other on another value.
            body += make + fmt::format("(block $out (block $j (br_if $j ({0}.eqz {1})) (br_if $j {2}) {3} (br $out))"
                                       " (block $b (br_if $b {4}) {5}))\n",
                                       t, y, nonzero, flip(), cond, flip());
            // A branch in on it not being zero, and the way on, which changes it.
            body += make + fmt::format("(block $j (br_if $j {0}) {1} (local.set $r{2} ({2}.const -5)))"
                                       " (block $b (br_if $b {3}) {4})\n",
                                       nonzero, flip(), t, cond, flip());
        }
    }
    // The signature is that of the other generator's function, so cases look alike; only the
    // export's name differs.
    return "(module (func (export \"edges\") (param $i32x i32) (param $i32y i32) (param $i64x i64) (param $i64y i64)"
           " (result i64) (local $ri32 i32) (local $ri64 i64) (local $acc i64)\n" +
           body + "(local.get $acc)))";
}

// What a branch says of a value holds on one way out of it, and no longer where another way joins
// with the value changed. The generated shapes mix such places, and a test answered from the wrong
// way flips a different bit.
TEST(JitTier, TestsOnTheWaysABranchLeftAgreeWithTheInterpreter) {
    constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    constexpr int64_t kMin64 = INT64_MIN, kMax64 = INT64_MAX;
    // The additions cover results that are zero, positive, negative and wrapped: 6 + 0 is not
    // above the constant 7 used in one shape, -3 + 0 is above it as an unsigned number, and 3 - 9
    // is negative where 3 + 9 is 12.
    const TierCase cases[] = {
        {"edges", {Value::i32(0), Value::i32(0), Value::i64(0), Value::i64(0)}},
        {"edges", {Value::i32(5), Value::i32(5), Value::i64(5), Value::i64(5)}},
        {"edges", {Value::i32(-1), Value::i32(1), Value::i64(-1), Value::i64(1)}},
        {"edges", {Value::i32(3), Value::i32(9), Value::i64(3), Value::i64(9)}},
        {"edges", {Value::i32(kMax), Value::i32(1), Value::i64(kMax64), Value::i64(1)}},
        {"edges", {Value::i32(kMin), Value::i32(1), Value::i64(kMin64), Value::i64(1)}},
        {"edges", {Value::i32(kMin), Value::i32(kMin), Value::i64(kMin64), Value::i64(kMin64)}},
        {"edges", {Value::i32(-7), Value::i32(-9), Value::i64(-7), Value::i64(-9)}},
        {"edges", {Value::i32(-3), Value::i32(0), Value::i64(-3), Value::i64(0)}},
        {"edges", {Value::i32(6), Value::i32(0), Value::i64(6), Value::i64(0)}},
    };
    const std::string text = edge_flags_module();
    // The budget of 211 ends the metered runs among the early shapes. No fixed answer follows,
    // since the bits depend on the order in which the text was generated.
    expect_tiers_agree(text.c_str(), {}, cases, {1'000'000, 211});
}

// The fused 32-bit ops' results used as addresses as they are, wrapping
// past 2^32 to a small address; and values read and rewritten by the next
// op, a load of its own address and an add to itself, whose frame copy
// is then left out.
constexpr const char* kFusedResults = R"((module
  (memory 1)
  (data (i32.const 0) "\10\00\00\00\20\00\00\00\08\00\00\00\00\00\00\00\1c\00\00\00\0c\00\00\00\18\00\00\00\04\00\00\00")
  (func (export "fused") (param $n i32) (param $base i32) (param $i i32) (result i32)
    (local $p i32) (local $q i32) (local $acc i32)
    (loop $l
      (local.set $p (i32.add (local.get $base) (i32.shl (local.get $i) (i32.const 2))))
      (local.set $acc (i32.add (local.get $acc) (i32.load8_u (local.get $p))))
      (local.set $p (i32.and (local.get $p) (i32.const 0x1c)))
      (local.set $p (i32.load (local.get $p)))
      (local.set $p (i32.load (local.get $p)))
      (local.set $q (i32.xor (i32.rotl (local.get $acc) (i32.const 7)) (local.get $p)))
      (local.set $q (i32.add (i32.and (local.get $q) (i32.const 0x7fc)) (local.get $base)))
      (local.set $acc (i32.add (local.get $acc) (i32.load offset=4 (local.get $q))))
      (local.set $q (i32.extend8_s (local.get $acc)))
      (local.set $q (i32.add (i32.popcnt (local.get $q)) (i32.clz (local.get $p))))
      (local.set $acc (i32.add (local.get $acc) (i32.load16_u (local.get $q))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.get $acc))
  ;; A base read once, left in the frame by the values mixed more often,
  ;; scaled onto an index just made.
  (func (export "cold") (param $n i32) (param $base i32) (result i32)
    (local $a i32) (local $b i32) (local $c i32) (local $d i32) (local $e i32) (local $f i32)
    (local $g i32) (local $h i32) (local $i i32) (local $j i32) (local $k i32) (local $acc i32) (local $p i32)
    (local.set $a (local.get $n))
    (loop $l
      (local.set $a (i32.add (local.get $a) (local.get $b)))
      (local.set $b (i32.xor (local.get $b) (local.get $c)))
      (local.set $c (i32.add (local.get $c) (local.get $d)))
      (local.set $d (i32.xor (local.get $d) (local.get $e)))
      (local.set $e (i32.add (local.get $e) (local.get $f)))
      (local.set $f (i32.xor (local.get $f) (local.get $g)))
      (local.set $g (i32.add (local.get $g) (local.get $h)))
      (local.set $h (i32.xor (local.get $h) (local.get $i)))
      (local.set $i (i32.add (local.get $i) (local.get $j)))
      (local.set $j (i32.xor (local.get $j) (local.get $k)))
      (local.set $k (i32.add (local.get $k) (i32.add (local.get $a) (i32.const 7))))
      (local.set $p (i32.add (local.get $base) (i32.shl (i32.and (local.get $k) (i32.const 7)) (i32.const 2))))
      (local.set $acc (i32.add (i32.add (local.get $acc) (local.get $p)) (i32.load8_u (local.get $p))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (i32.xor (local.get $acc) (i32.xor (local.get $a) (local.get $k))))
))";

// Addresses computed by fused ops are 32 bits wide and wrap: a base of -16 plus 4 << 2 is exactly
// 2^32 and so address 0. Had the sum been kept in 64 bits, the load would be out of bounds.
TEST(JitTier, FusedResultsAsAddressesAgreeWithTheInterpreter) {
    // A base of -4 with index 1 wraps to 0 likewise. In `cold`, 50 turns from a base of -16 begin
    // with $k = 57, so the scaled index is 4 and the address -12, which is out of bounds as an
    // unsigned number and traps at once. From 0xfff0 an index of 4 or more reaches 65536, the end
    // of the page.
    const TierCase cases[] = {
        {"fused", {Value::i32(5), Value::i32(0), Value::i32(0)}},
        {"fused", {Value::i32(40), Value::i32(-16), Value::i32(4)}},
        {"fused", {Value::i32(9), Value::i32(-4), Value::i32(1)}},
        // Past the memory, after the wrapped addresses.
        {"fused", {Value::i32(3), Value::i32(0x10000), Value::i32(0)}},
        {"cold", {Value::i32(50), Value::i32(0)}},
        {"cold", {Value::i32(50), Value::i32(-16)}},
        {"cold", {Value::i32(9), Value::i32(0xfff0)}},
    };
    // The same pair of instances takes the cases in turn, including those that trap part of the
    // way.
    expect_tiers_agree(kFusedResults, {}, cases, {1'000'000, 61});
    TierRun plain(with_interpreter({}), kFusedResults);
    // A base of 0x10000 is one past the last byte, so the first load of the first turn traps.
    EXPECT_EQ(plain.call(cases[3]).error, "out of bounds memory access");
}

// Loops whose heads count on 32-bit values in registers: an address
// that enters with its upper half set (a signed load's negative value,
// in a memory of 4 GiB where it is in bounds) and is read at the head
// before the loop remakes it, one remade on one way through only, a loop
// inside another, one whose head a branch back from after it also
// reaches, one that remakes the address as a select's 64 bits, and a
// 64-bit value remade by 32-bit loads that comes in with its upper half
// set, there read first as a store's value or by a 64-bit add, or left
// on a way out before the loop remakes it.
constexpr const char* kLoopHeads = R"((module
  (memory 65536)
  (data (i32.const 0) "\80\ff\10\00\00\80\05\00\09")
  (data (i32.const 0xffff8000) "\07\01\02\03\04\05\06\07\08\09\0a")
  (data (i32.const 0xffffff7f) "\07\01\02\03\04\05\06\07\08\09\0a")
  (func (export "heads") (param $x i32) (param $n i32) (result i32) (local $p i32) (local $q i32) (local $acc i32)
    (local.set $p (i32.load8_s (local.get $x)))
    (local.set $q (i32.load16_s (local.get $x)))
    (loop $l
      (local.set $acc (i32.add (local.get $acc) (i32.load8_u (local.get $p))))
      (local.set $p (i32.add (local.get $p) (i32.const 3)))
      (if (i32.and (local.get $acc) (i32.const 1))
        (then (local.set $q (i32.add (local.get $q) (i32.const 1)))))
      (local.set $acc (i32.xor (local.get $acc) (i32.load8_u offset=7 (local.get $q))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.get $acc))
  (func (export "nested") (param $x i32) (param $n i32) (result i32) (local $p i32) (local $i i32) (local $acc i32)
    (local.set $p (i32.load8_s (local.get $x)))
    (loop $outer
      (local.set $i (i32.const 4))
      (loop $inner
        (local.set $acc (i32.add (local.get $acc) (i32.load8_u (local.get $p))))
        (local.set $p (i32.add (local.get $p) (local.get $i)))
        (br_if $inner (local.tee $i (i32.sub (local.get $i) (i32.const 1)))))
      (local.set $p (i32.and (local.get $p) (i32.const 0xfff)))
      (br_if $outer (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.get $acc))
  (func (export "again") (param $x i32) (param $n i32) (result i32) (local $p i32) (local $acc i32)
    (local.set $p (i32.load8_s (local.get $x)))
    (block $done
      (loop $l
        (local.set $acc (i32.add (local.get $acc) (i32.load8_u (local.get $p))))
        (local.set $p (i32.add (local.get $p) (i32.const 1)))
        (br_if $l (i32.and (local.get $p) (i32.const 3)))
        (br_if $done (i32.eqz (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
        (local.set $p (select (i32.load8_s (local.get $x)) (local.get $p) (i32.and (local.get $acc) (i32.const 1))))
        (br $l)))
    (local.get $acc))
  ;; A 64-bit value the loop remakes only from 32-bit loads, whose upper half is set on the way in.
  (func (export "wide") (param $x i32) (param $n i32) (result i32) (local $v i64) (local $acc i64)
    (local.set $v (i64.shl (i64.extend_i32_u (local.get $n)) (i64.const 33)))
    (loop $l
      (local.set $acc (i64.add (i64.rotl (local.get $acc) (i64.const 7)) (local.get $v)))
      (local.set $v (i64.load32_u (local.get $x)))
      (local.set $x (i32.add (local.get $x) (i32.const 1)))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (i32.wrap_i64 (i64.xor (local.get $acc) (i64.shr_u (local.get $acc) (i64.const 32)))))
  ;; The same value first stored in part, the store reading its low half only.
  (func (export "stored") (param $x i32) (param $n i32) (result i32) (local $v i64) (local $acc i64)
    (local.set $v (i64.shl (i64.extend_i32_u (local.get $n)) (i64.const 33)))
    (loop $l
      (i64.store32 offset=64 (local.get $x) (local.get $v))
      (local.set $acc (i64.add (i64.rotl (local.get $acc) (i64.const 7)) (local.get $v)))
      (local.set $v (i64.load32_u (local.get $x)))
      (local.set $x (i32.add (local.get $x) (i32.const 1)))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (i32.wrap_i64 (i64.xor (local.get $acc) (i64.shr_u (local.get $acc) (i64.const 32)))))
  ;; The same value remade after two ways out of the loop, the first turn leaving before it.
  (func (export "exits") (param $x i32) (param $n i32) (result i32) (local $v i64) (local $a i32) (local $b i32)
    (local.set $v (i64.or (i64.shl (i64.extend_i32_u (local.get $n)) (i64.const 33)) (i64.const 5)))
    (block $out
      (loop $l
        (local.set $a (i32.add (local.get $a) (i32.mul (local.get $n) (i32.const 3))))
        (local.set $b (i32.xor (local.get $b) (i32.rotl (local.get $a) (i32.const 5))))
        (local.set $a (i32.add (local.get $a) (i32.mul (local.get $b) (i32.const 7))))
        (br_if $out (i32.eq (local.get $a) (i32.const 12345)))
        (local.set $b (i32.xor (local.get $b) (i32.rotl (local.get $a) (i32.const 9))))
        (br_if $out (i32.lt_s (local.tee $n (i32.sub (local.get $n) (i32.const 2))) (i32.const 0)))
        (local.set $v (i64.load32_u (local.get $x)))
        (br $l)))
    (i32.wrap_i64 (i64.xor (local.get $v) (i64.shr_u (local.get $v) (i64.const 32)))))
  (func (export "reloads") (param $x i32) (param $n i32) (result i32) (local $p i32) (local $acc i32)
    (local.set $p (i32.load8_s (local.get $x)))
    (loop $l
      (local.set $acc (i32.add (local.get $acc) (i32.load8_u (local.get $p))))
      (local.set $p (i32.add (local.get $p) (i32.const 1)))
      (local.set $p (select (i32.load8_s (local.get $x)) (local.get $p) (i32.and (local.get $acc) (i32.const 1))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.get $acc))
))";

// The memory has 65536 pages, which is 4 GiB, so an address such as 0xFFFFFF80 is valid. A head
// that took a register with sign bits above it as clean would compute a different address, and the
// read would go wrong instead of trapping in both tiers.
TEST(JitTier, LoopHeadsCountingOn32BitValuesAgreeWithTheInterpreter) {
    // Seven exports, five start addresses and three turn counts make 105 cases, run in order on
    // one instance per tier. `stored` writes to the memory at 64 and above, which later cases find
    // there in both.
    std::vector<TierCase> cases;
    for (const char* name : {"heads", "nested", "again", "reloads", "wide", "stored", "exits"})
        for (int x : {0, 1, 2, 3, 6})
            for (int n : {1, 5, 40}) cases.push_back({name, {Value::i32(x), Value::i32(n)}});
    // The budget of 77 ends the longer runs soon after the first turns, when the value that came
    // in from outside has just been replaced.
    expect_tiers_agree(kLoopHeads, {}, cases, {1'000'000, 77});
    TierRun plain(with_interpreter({}), kLoopHeads);
    // Checks the interpreter itself on three cases. For `exits` with 0 and 1 the loop is left in
    // its first turn, so $v is still (1 << 33) | 5: its lower half 5 xor its upper half 2 gives 7.
    // A $v cut to 32 bits would give 5.
    EXPECT_EQ(plain.call({"heads", {Value::i32(0), Value::i32(5)}}).results, std::vector<uint64_t>{5});
    EXPECT_EQ(plain.call({"nested", {Value::i32(6), Value::i32(40)}}).results, std::vector<uint64_t>{128});
    EXPECT_EQ(plain.call({"exits", {Value::i32(0), Value::i32(1)}}).results, std::vector<uint64_t>{7});
}

// A counted loop turning more than a slice of fuel holds, so that metered
// runs turn it in the copy testing every charge, whose head counts on the
// stepped address being clear above 32 bits: it enters with that half set
// (a signed load's negative value, in bounds of a memory of 4 GiB), from
// 0xffff8000 for 32736 turns, or from 0xffffff80 for 96.
constexpr const char* kCountedWide = R"((module
  (memory 65536)
  (data (i32.const 0) "\00\80\80\ff")
  (data (i32.const 0xffff8000) "\07\01\02\03\04\05\06\07\08\09\0a")
  (data (i32.const 0xffffffc0) "\0b\0c\0d")
  (func (export "counted") (param $x i32) (result i32) (local $p i32) (local $s i32)
    (local.set $p (i32.load16_s (local.get $x)))
    (loop $l
      (local.set $s (i32.add (i32.rotl (local.get $s) (i32.const 3)) (i32.load8_u (local.get $p))))
      (local.set $s (i32.xor (local.get $s) (i32.load8_u offset=5 (local.get $p))))
      (br_if $l (i32.lt_u (local.tee $p (i32.add (local.get $p) (i32.const 1))) (i32.const 0xffffffe0))))
    (local.get $s))
))";

// The loop's address steps up to 0xffffffe0 and does not wrap. It enters sign-extended from a
// 16-bit load, and a copy of the loop that assumes clear upper bits must not be entered with them
// set.
TEST(JitTier, CountedLoopsEnteringWithAddressesSetAboveAgreeWithTheInterpreter) {
    // The argument picks the bytes to load: at 0 they make 0x8000, which becomes 0xffff8000, and
    // at 2 they make 0xff80, which becomes 0xffffff80. The first is the long run and the second
    // the short one.
    const TierCase cases[] = {{"counted", {Value::i32(0)}}, {"counted", {Value::i32(2)}}};
    // Enough for the long loop, in slices it cannot fit in; and budgets ending runs in it.
    expect_tiers_agree(kCountedWide, {}, cases, {10'000'000, 77, 100'003});
    // Unmetered and interpreted, so neither slices of fuel nor the second copy of the loop play a
    // part in the expected numbers.
    TierRun plain(with_interpreter({}), kCountedWide);
    EXPECT_EQ(plain.call(cases[0]).results, std::vector<uint64_t>{4104737642});
    // The 96-turn case passes the three bytes placed at 0xffffffc0, so it does not merely sum
    // zeros.
    EXPECT_EQ(plain.call(cases[1]).results, std::vector<uint64_t>{2525014849});
}

// Loops long enough that metered runs leave for the stubs of their charges
// between the ops of a turn and come back to them: 32-bit addresses kept in
// registers across charges and branches that charge on the way on (one
// entering with its upper half set), a 64-bit value beside them, and more
// locals than registers, so values the op before left in scratch registers
// are read after a charge.
constexpr const char* kChargedLoops = R"((module
  (memory 65536)
  (data (i32.const 0) "\80\ff\10\00\00\80\05\00\09")
  (data (i32.const 0xffffff7f) "\07\01\02\03\04\05\06\07\08\09\0a")
  (func (export "walk") (param $x i32) (param $n i32) (result i32) (local $p i32) (local $acc i32) (local $w i64)
    (local.set $p (i32.load8_s (local.get $x)))
    (local.set $w (i64.shl (i64.extend_i32_u (local.get $n)) (i64.const 33)))
    (loop $l
      (local.set $acc (i32.add (local.get $acc) (i32.load8_u (local.get $p))))
      (local.set $p (i32.and (i32.add (local.get $p) (i32.const 3)) (i32.const 0x7ff)))
      (if (i32.and (local.get $acc) (i32.const 4))
        (then (local.set $acc (i32.xor (local.get $acc) (i32.load8_u offset=5 (local.get $p))))))
      (local.set $w (i64.add (i64.rotl (local.get $w) (i64.const 5)) (i64.extend_i32_u (local.get $p))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (i32.add (local.get $acc) (i32.wrap_i64 (i64.shr_u (local.get $w) (i64.const 29)))))
  (func (export "crowd") (param $n i32) (result i32)
    (local $a i32) (local $b i32) (local $c i32) (local $d i32) (local $e i32) (local $f i32)
    (local $g i32) (local $h i32) (local $i i32) (local $j i32) (local $k i32) (local $m i32)
    (loop $l
      (local.set $a (i32.add (local.get $a) (local.get $n)))
      (local.set $b (i32.xor (local.get $b) (i32.rotl (local.get $a) (i32.const 3))))
      (local.set $c (i32.add (local.get $c) (i32.load8_u (i32.and (local.get $b) (i32.const 0xff)))))
      (if (i32.and (local.get $c) (i32.const 1)) (then (local.set $d (i32.add (local.get $d) (local.get $c)))))
      (local.set $e (i32.sub (local.get $e) (local.get $d)))
      (local.set $f (i32.add (local.get $f) (i32.mul (local.get $e) (i32.const 7))))
      (if (i32.lt_s (local.get $f) (i32.const 0)) (then (local.set $g (i32.add (local.get $g) (local.get $f)))))
      (local.set $h (i32.xor (local.get $h) (local.get $g)))
      (local.set $i (i32.add (local.get $i) (i32.shr_u (local.get $h) (i32.const 3))))
      (if (i32.and (local.get $i) (i32.const 2)) (then (local.set $j (i32.sub (local.get $j) (local.get $i)))))
      (local.set $k (i32.add (local.get $k) (local.get $j)))
      (local.set $m (i32.xor (local.get $m) (i32.add (local.get $k) (local.get $a))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (i32.add (i32.add (local.get $m) (local.get $h)) (i32.add (local.get $c) (local.get $f))))
))";

// Long metered loops, where the path taken when a charge needs attention leaves the loop's code
// and comes back to it. Registers, scratch ones included, have to be as they were on the return.
TEST(JitTier, LoopsLeavingForTheirChargesAgreeWithTheInterpreter) {
    // The first `walk` enters with the address 0xffffff80, from the byte 0x80, and masks it to
    // 0x7ff after the first turn. The short runs of 9 and 7 turns show the same loops without a
    // slice ending in them.
    const TierCase cases[] = {
        {"walk", {Value::i32(0), Value::i32(60'000)}}, {"walk", {Value::i32(1), Value::i32(9)}},
        {"crowd", {Value::i32(30'000)}}, {"crowd", {Value::i32(7)}},
    };
    // Budgets past a slice of fuel, ending the runs at different ops of a turn.
    expect_tiers_agree(kChargedLoops, {}, cases, {10'000'000, 70'001, 200'003, 333'334, 1'000'000});
    // Fresh and unmetered; the two long cases are the ones with fixed answers.
    TierRun plain(with_interpreter({}), kChargedLoops);
    // The interpreter's answers themselves, so both tiers going wrong alike shows too.
    EXPECT_EQ(plain.call(cases[0]).results, std::vector<uint64_t>{3275499854});
    // The 30'000-turn `crowd`, whose result adds four of its twelve locals, some of them fed by
    // the conditional steps.
    EXPECT_EQ(plain.call(cases[2]).results, std::vector<uint64_t>{313296864});
}

// Metered loops whose head, after its charge, computes a value that may be
// the same on every turn: once from slots the loop never writes, in an outer
// loop and an inner one reading what the outer changes, and heads that stay
// (the operand changes later, the result is written again or feeds itself,
// a call in the loop). Small budgets stop runs at the head's charge on the
// way in, where the value is already made.
constexpr const char* kChargedHeads = R"((module
  (func (export "base") (param $n i32) (result i32) (local $base i32) (local $k i32) (local $s i32)
    (local.set $base (i32.mul (local.get $n) (i32.const 3)))
    (loop $l (local.set $k (i32.add (local.get $base) (i32.const 192)))
      (local.set $s (i32.add (local.get $s) (i32.xor (local.get $k) (local.get $n))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (i32.add (local.get $s) (local.get $k)))
  (func (export "changing") (param $n i32) (result i32) (local $base i32) (local $k i32) (local $s i32)
    (loop $l (local.set $k (i32.add (local.get $base) (i32.const 192)))
      (local.set $s (i32.add (local.get $s) (local.get $k)))
      (local.set $base (i32.add (local.get $base) (i32.const 1)))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.get $s))
  (func (export "rewritten") (param $n i32) (result i32) (local $base i32) (local $k i32) (local $s i32)
    (local.set $base (i32.const 100))
    (loop $l (local.set $k (i32.add (local.get $base) (i32.const 192)))
      (local.set $s (i32.add (local.get $s) (local.get $k)))
      (local.set $k (i32.add (local.get $k) (local.get $n)))
      (local.set $s (i32.add (local.get $s) (local.get $k)))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.get $s))
  (func (export "feeds") (param $n i32) (result i32) (local $k i32) (local $s i32)
    (loop $l (local.set $k (i32.add (local.get $k) (i32.const 5)))
      (local.set $s (i32.add (local.get $s) (local.get $k)))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.get $s))
  (func (export "nested") (param $n i32) (result i32) (local $j i32) (local $i i32) (local $k i32) (local $s i32)
    (loop $outer (local.set $i (i32.const 3))
      (loop $inner (local.set $k (i32.add (local.get $j) (i32.const 10)))
        (local.set $s (i32.add (local.get $s) (i32.mul (local.get $k) (local.get $i))))
        (br_if $inner (local.tee $i (i32.sub (local.get $i) (i32.const 1)))))
      (local.set $j (i32.add (local.get $j) (i32.const 1)))
      (br_if $outer (i32.lt_u (local.get $j) (local.get $n))))
    (local.get $s))
  (func (export "wide") (param $n i32) (result i64) (local $base i64) (local $k i64) (local $s i64)
    (local.set $base (i64.shl (i64.extend_i32_u (local.get $n)) (i64.const 35)))
    (loop $l (local.set $k (i64.add (local.get $base) (i64.const -7)))
      (local.set $s (i64.add (i64.rotl (local.get $s) (i64.const 3)) (local.get $k)))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.get $s))
  (func (export "call") (param $n i32) (result i32) (local $base i32) (local $k i32) (local $s i32)
    (local.set $base (i32.const 40))
    (loop $l (local.set $k (i32.add (local.get $base) (i32.const 2)))
      (local.set $s (i32.add (local.get $s) (call $twice (local.get $k))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (local.get $s))
  (func $twice (param i32) (result i32) (i32.add (local.get 0) (local.get 0)))
))";

// A value that is the same on each turn may be computed before the loop, but the head's charge has
// to stop the run where the interpreter does. The exports include loops where the value does
// change and must be computed again.
TEST(JitTier, MeteredLoopHeadsComputedOnceAgreeWithTheInterpreter) {
    // Each export runs for 1, 3 and 40'000 turns; in `nested` the count is that of the outer loop,
    // with three inner turns each. For one turn that is 10 * 3 + 10 * 2 + 10 * 1 = 60.
    std::vector<TierCase> cases;
    for (const char* name : {"base", "changing", "rewritten", "feeds", "nested", "wide", "call"})
        for (int n : {1, 3, 40'000}) cases.push_back({name, {Value::i32(n)}});
    // Budgets of 2 to 17 end the runs at or near the head in the first turns, the two large ones
    // far into the long runs, and 10'000'000 is meant for runs that reach their end.
    expect_tiers_agree(kChargedHeads, {}, cases, {10'000'000, 2, 5, 9, 17, 70'001, 400'003});
    TierRun plain(with_interpreter({}), kChargedHeads);
    // k = 9 + 192 = 201, xor'd with 3, 2, 1, and then added once.
    EXPECT_EQ(plain.call({"base", {Value::i32(3)}}).results, std::vector<uint64_t>{(201 ^ 3) + (201 ^ 2) + (201 ^ 1) + 201});
    // $base is 0, 1 and 2 in the three turns, so $k differs each time. Computed once, it would
    // give 3 * 192 = 576 instead of 579.
    EXPECT_EQ(plain.call({"changing", {Value::i32(3)}}).results, std::vector<uint64_t>{192 + 193 + 194});
}

// The loop has no exit of its own, so the call can return only if compiled code looks at the epoch
// on the way back to the head. With metering the test for the epoch has to work beside the one for
// fuel.
TEST(JitTier, EpochDeadlineStopsATightLoop) {
    for (Config mode : {Config{.epoch_interruption = true}, Config{.consume_fuel = true, .epoch_interruption = true}}) {
        Engine engine(with_compiler(mode));
        Store store(engine);
        // So much fuel that the loop does not use it up: the call must end by the deadline, with
        // "interrupt" and not with the sentence for lack of fuel.
        if (mode.consume_fuel) {
            ASSERT_TRUE(store.set_fuel(UINT64_MAX / 2));
        }
        auto m = Module::compile(engine, wat(R"((module (func (export "spin") (loop $l (br $l)))))"));
        ASSERT_TRUE(m.has_value()) << m.error().text();
        auto i = Linker(engine).instantiate(store, *m);
        ASSERT_TRUE(i.has_value());
        // Counts the times the deadline was reached; written by the callback and read after the
        // call has returned.
        int calls = 0;
        // One epoch from now. The ticker starts only after the deadline and the callback are set,
        // so the first tick already finds them in place.
        store.set_epoch_deadline(1);
        // Lets the loop go on twice, by one more epoch each time, and stops it at the third
        // deadline. The loop is thus resumed after an interruption as well as ended by one.
        store.epoch_deadline_callback([&](Store&) -> Result<EpochUpdate> {
            return ++calls < 3 ? EpochUpdate::continue_for(1) : EpochUpdate::stop();
        });
        // Shared by the two threads, hence atomic. It and the engine are captured by reference, so
        // the thread has to be joined before they go out of scope.
        std::atomic<bool> done{false};
        // Advances the engine's epoch about once a millisecond while the calling thread is busy in
        // the guest's loop. Without it the call below would not return.
        std::thread ticker([&] {
            while (!done) {
                engine.increment_epoch();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto r = i->get_func("spin")->call(store, {});
        // The ticker is stopped and joined before the first ASSERT: that macro returns from the
        // test on failure, and destroying a std::thread that is still joinable ends the program.
        done = true;
        ticker.join();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), "interrupt");
        // Two continuations and one stop. A smaller count would mean that the loop ended without
        // asking, a larger one that the stop was not heeded.
        EXPECT_EQ(calls, 3);
    }
}

// Host functions between compiled frames: one calls back into the guest,
// one fails; the store goes on either way.
TEST(JitTier, HostCallsReenterAndFailCleanly) {
    Engine engine(with_compiler({}));
    Store store(engine);
    Linker linker(engine);
    // Captured by reference in `twice` and filled after instantiation. It is declared before the
    // call that uses it and lives to the end of the test, as the host function requires.
    Instance self;
    // Goes back into compiled code two times from one host call, the second time with the first
    // result, so the state of the outer compiled frame has to survive both entries.
    ASSERT_TRUE(linker.func_new("host", "twice", FuncType{{ValType::I32}, {ValType::I32}},
                                [&](Caller& c, std::span<const Value> args, std::span<Value> results) -> Result<void> {
                                    auto r = self.get_func("inc")->call(c.store(), {args[0]});
                                    if (!r) return std::unexpected(r.error());
                                    auto again = self.get_func("inc")->call(c.store(), {(*r)[0]});
                                    if (!again) return std::unexpected(again.error());
                                    results[0] = (*again)[0];
                                    return {};
                                }));
    // Fails on each call without touching the guest. The unnamed `auto` parameters accept the
    // spans of arguments and results, both empty here.
    ASSERT_TRUE(linker.func_new("host", "fail", FuncType{{}, {}},
                                [](Caller&, auto, auto) -> Result<void> { return err("the host gave up"); }));
    auto m = Module::compile(engine, wat(R"((module
      (import "host" "twice" (func $twice (param i32) (result i32)))
      (import "host" "fail" (func $fail))
      (func (export "inc") (param i32) (result i32) (i32.add (local.get 0) (i32.const 1)))
      (func (export "outer") (param i32) (result i32) (i32.mul (call $twice (local.get 0)) (i32.const 10)))
      (func (export "failing") (result i32) (call $fail) (i32.const 1))))"));
    ASSERT_TRUE(m.has_value()) << m.error().text();
    auto i = linker.instantiate(store, *m);
    ASSERT_TRUE(i.has_value()) << i.error().text();
    // From here on `twice` can find `inc`; a call before this line would look it up in an empty
    // instance.
    self = *i;
    // inc(inc(4)) is 6, and the compiled caller multiplies by 10.
    auto r = self.get_func("outer")->call(store, {Value::i32(4)});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ((*r)[0].as_i32(), 60);
    // The host's error has to pass through the compiled frame of `failing`. The text gets a prefix
    // that marks it as the host's, and the backtrace is there as for a trap.
    auto failed = self.get_func("failing")->call(store, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "host error: the host gave up");
    EXPECT_FALSE(failed.error().backtrace().empty());
    // The same store after a failed call: inc(inc(1)) * 10 is 30. Frames or state left over from
    // the failure would show here.
    auto again = self.get_func("outer")->call(store, {Value::i32(1)});
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ((*again)[0].as_i32(), 30);
}

// A function the compiler leaves to the interpreter (it uses SIMD) between
// compiled ones, called both ways, by a caller compiled before it and by one after.
// A function of v128 code between scalar ones, calling one and called by
// two, a v128 passed and returned through the frames on the way.
TEST(JitTier, SimdFunctionsCallAndAreCalledByScalarOnes) {
    // For the argument 5, `$leaf` adds 15 to the lanes 1, 2, 3, 4 and lane 2 becomes 18; `$vector`
    // returns 19, so `top` gives 1019 and `first` gives 18. `first` stands before the vector
    // functions in the module and `top` after them.
    const char* text = R"((module
      (func (export "first") (param i32) (result i32) (i32.sub (call $vector (local.get 0)) (i32.const 1)))
      (func $leaf (param i32) (param v128) (result v128)
        (i32x4.add (local.get 1) (i32x4.splat (i32.mul (local.get 0) (i32.const 3)))))
      (func $vector (param i32) (result i32) (local v128)
        (local.set 1 (call $leaf (local.get 0) (v128.const i32x4 1 2 3 4)))
        (i32.add (i32x4.extract_lane 2 (local.get 1)) (i32.const 1)))
      (func (export "top") (param i32) (result i32) (i32.add (call $vector (local.get 0)) (i32.const 1000)))))";
    for (const Config& mode : tier_modes()) {
        TierRun interpreted(with_interpreter(mode), text), native(with_compiler(mode), text);
        // All four functions are expected to be compiled, the two that use v128 among them, so the
        // calls between them stay within compiled code.
        if (!jit::unavailable()) {
            ASSERT_EQ(jit::compiled_count(*native.module->data()), 4u);
        }
        // The expected numbers are written out beside the comparison, so the tiers have to agree
        // with each other and with the sum worked out from the text.
        for (auto [name, result] : {std::pair{"top", 1019}, std::pair{"first", 18}}) {
            TierCase c{name, {Value::i32(5)}};
            Outcome want = interpreted.call(c), got = native.call(c);
            EXPECT_EQ(got, want) << name << ": " << show(got) << " / " << show(want);
            EXPECT_EQ(got.results, std::vector<uint64_t>{uint64_t(result)}) << name;
        }
    }
}

// Compiled modules are saved with machine code in them, so an engine of the other tier has to
// refuse the bytes and one of the same tier has to take them and run them.
TEST(JitTier, SerialisedModulesStayWithTheirTier) {
    // Two engines that differ in their tier alone. The fingerprints must differ because of that,
    // and the compatibility text must name the compiled target.
    Engine interpreter(with_interpreter({})), native(with_compiler({}));
    EXPECT_NE(interpreter.fingerprint(), native.fingerprint());
    EXPECT_NE(native.compatibility().find("target=compiled-x86_64"), std::string::npos);
    auto m = Module::compile(native, wat(kTierKernels));
    ASSERT_TRUE(m.has_value());
    auto bytes = m->serialize();
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
    // A refusal comes back as an error value; nothing of the module is usable then, so only its
    // absence is checked.
    EXPECT_FALSE(Module::deserialize(interpreter, *bytes).has_value());
    auto back = Module::deserialize(native, *bytes);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    TierRun run(with_compiler({}), kTierKernels);
    // The loaded module runs in a store of its own under the engine that saved it: fib(15) is 610.
    Store store(native);
    auto i = Linker(native).instantiate(store, *back);
    ASSERT_TRUE(i.has_value());
    auto r = i->get_func("fib")->call(store, {Value::i32(15)});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ((*r)[0].as_i32(), 610);
    // The correct result alone could come from the interpreter. The count shows that the loaded
    // module has compiled code for all its functions.
    if (!jit::unavailable()) {
        EXPECT_EQ(jit::compiled_count(*back->data()), back->data()->funcs.size());
    }
}

namespace {
// The permissions of the mapping holding `p` in /proc/self/maps ("r-xp"), or empty.
std::string jit_mapping_of(const void* p) {
    // The kernel lists one mapping per line, starting with the address range and the permissions.
    // This file exists on Linux; where it cannot be opened the loop reads nothing and the result
    // is empty.
    std::ifstream maps("/proc/self/maps");
    const auto at = uintptr_t(p);
    for (std::string line; std::getline(maps, line);) {
        unsigned long lo = 0, hi = 0;
        // Four permission letters and the terminating zero; the %4s below limits what sscanf
        // writes to that.
        char perms[5] = {};
        // All three fields must be read before they are used. The upper address is the first one
        // past the mapping, so `p` equal to it belongs to the next mapping, if there is one.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) == 3 && at >= lo && at < hi) return perms;
    }
    return {};
}
} // namespace

// Looks at the kernel's view of the pages at three times: after compiling, after the module handle
// is gone, and after the instance, store and engine are gone too.
TEST(JitTier, CodePagesAreExecutableNeverWritableAndGoWithTheModule) {
    REQUIRE_COMPILED_TIER();
    // Kept outside the scopes to be looked up after the code is gone. It is compared with address
    // ranges and not read through.
    const void* base = nullptr;
    {
        // The outer scope holds engine, store and instance, the inner one the module handle. Their
        // ends are the two moments at which something that may own the code goes away.
        Engine engine(with_compiler({}));
        Store store(engine);
        Instance instance;
        {
            auto m = Module::compile(engine, wat(kTierKernels));
            ASSERT_TRUE(m.has_value()) << m.error().text();
            ASSERT_TRUE(m->data()->native);
            base = m->data()->native->region.base();
            // Readable and executable but not writable: the pages must have been switched after
            // the code was written to them.
            EXPECT_EQ(jit_mapping_of(base), "r-xp");
            auto i = Linker(engine).instantiate(store, *m);
            ASSERT_TRUE(i.has_value());
            // Assigned to the variable of the outer scope, so the instance remains when `m` and
            // `i` are destroyed.
            instance = *i;
        }
        // The instance holds the code when the module handle is gone.
        auto r = instance.get_func("fib")->call(store, {Value::i32(10)});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(jit_mapping_of(base), "r-xp");
    }
    // Tests for "not executable" and not for an empty answer, because the address may since have
    // been given to some other mapping.
    EXPECT_NE(jit_mapping_of(base), "r-xp");
}

// A function the compiler refuses is rewound: the jumps in its bytes that
// wait for a label must never be patched into the code written there next,
// while those before it still are, also when dropped bytes held a jump
// already bound whose use the next jump takes again.
TEST(JitAssembler, RorxNamesBothRegistersAndTheWidth) {
    // Each case names the width, both registers and the count together with the exact bytes
    // expected. A register put in the other's field assembles to a valid instruction that does the
    // wrong thing, so it is the bytes that are compared.
    struct Case {
        bool wide;
        jit::Reg dst, src;
        uint8_t n;
        std::vector<uint8_t> bytes;
    };
    // Source and destination differ in each case, so exchanging them changes the bytes. Registers
    // above and below r8 appear on both sides, since the upper ones need an extra bit in the
    // encoding.
    const Case cases[] = {
        {true, jit::rbp, jit::rdi, 51, {0xC4, 0xE3, 0xFB, 0xF0, 0xEF, 0x33}},
        {false, jit::rsi, jit::r9, 7, {0xC4, 0xC3, 0x7B, 0xF0, 0xF1, 0x07}},
        {true, jit::r13, jit::rax, 1, {0xC4, 0x63, 0xFB, 0xF0, 0xE8, 0x01}},
        {false, jit::r8, jit::r10, 31, {0xC4, 0x43, 0x7B, 0xF0, 0xC2, 0x1F}},
    };
    // A new assembler per case, so its buffer holds this one instruction. The registers are
    // printed by number on failure.
    for (const Case& c : cases) {
        jit::Assembler a;
        ASSERT_TRUE(a.reserve(64));
        a.rorx(c.wide, c.dst, c.src, c.n);
        EXPECT_EQ(a.bytes(), c.bytes) << int(c.dst) << " <- " << int(c.src);
    }
}

// These shifts take the count from a register named in the instruction and not from cl, so there
// are three registers that can be mixed up. Left, logical right and arithmetic right shifts are
// covered.
TEST(JitAssembler, ShiftxNamesItsCountAndBothOtherRegisters) {
    struct Case {
        bool wide;
        jit::Shift op;
        jit::Reg dst, src, count;
        std::vector<uint8_t> bytes;
    };
    // The three registers of a case are all different, so an exchange of any two gives other
    // bytes. Upper and lower registers occur in each of the three roles.
    const Case cases[] = {
        {true, jit::kShl, jit::rax, jit::rbx, jit::rcx, {0xC4, 0xE2, 0xF1, 0xF7, 0xC3}},
        {false, jit::kShr, jit::r13, jit::rdi, jit::r9, {0xC4, 0x62, 0x33, 0xF7, 0xEF}},
        {true, jit::kSar, jit::rsi, jit::r11, jit::r14, {0xC4, 0xC2, 0x8A, 0xF7, 0xF3}},
        {false, jit::kShl, jit::r8, jit::r10, jit::rbp, {0xC4, 0x42, 0x51, 0xF7, 0xC2}},
    };
    // As above, one instruction per assembler and a comparison of the entire buffer, which also
    // catches a byte too many.
    for (const Case& c : cases) {
        jit::Assembler a;
        ASSERT_TRUE(a.reserve(64));
        a.shiftx(c.wide, c.op, c.dst, c.src, c.count);
        EXPECT_EQ(a.bytes(), c.bytes) << int(c.dst) << " <- " << int(c.src) << " by " << int(c.count);
    }
}

// An encoder finding too little room grows the buffer and starts again:
// the bytes are those written into room reserved ahead, and the jumps taken
// while their lists grow still reach their labels.
TEST(JitAssembler, GrowingKeepsTheBytesOfEveryEncoder) {
    using namespace jit;
    // Emits the same sequence into whichever assembler it is given. The labels are local and both
    // are bound before it returns, so no jump is left waiting for a label that has gone.
    auto emit = [](Assembler& a) {
        Label back, ahead;
        a.bind(back);
        // Enough turns to outgrow the buffer several times and, as each encoder comes round often,
        // to have the lack of room discovered in different ones.
        for (int i = 0; i < 3000; ++i) {
            // The displacements grow with the turn, so both sizes occur: 8 * 15 = 120 fits in a
            // signed byte and 8 * 16 = 128 does not, and -i leaves that range after -128.
            const Mem frame{r15, 8 * i}, indexed{rsp, -i, r10, 4};
            a.mov(i % 2, rax, r9);
            a.load(i % 2, r13, frame);
            a.store(true, indexed, rdi);
            a.alu(true, kXor, rsi, r11);
            a.alu(false, kAdd, rdx, frame);
            a.alu(true, kSub, indexed, rcx);
            // Alternates between an immediate that fits in a byte and one that needs four, as do
            // the lines like it below, so an encoder starting over has to choose the same form
            // again.
            a.alu_imm(true, kAnd, r8, i % 3 ? 12 : 1 << 20);
            a.alu_imm(false, kOr, frame, i % 3 ? -5 : 1 << 21);
            a.test(true, rbx, r12);
            a.imul_imm(false, r14, rbp, i % 3 ? 3 : 100000);
            a.shift_imm(true, kShl, rax, uint8_t(i % 63));
            // The three values need different forms: a small one, a negative one that can be
            // sign-extended, and one of more than 32 bits.
            a.mov_imm(r10, i % 3 == 0 ? 7 : i % 3 == 1 ? uint64_t(-9) : 0x123456789ull);
            a.lea(rdx, indexed);
            a.lea32(r9, frame);
            a.push(r13);
            a.pop(rcx);
            // One jump to a label already bound and one to a label still ahead per turn. The
            // latter leaves 3000 places waiting for `ahead`, so the list of them has to grow too
            // without losing an entry.
            a.jcc(kNE, back);
            a.jmp(ahead);
        }
        // Patches the waiting jumps, by which time the buffer has moved since the first of them
        // was written. Positions, not pointers, are what still lead to them.
        a.bind(ahead);
    };
    Assembler grown, roomy;
    // The reference: 4 MiB reserved ahead, so none of its encoders runs out of room. `grown` gets
    // no reservation at all.
    ASSERT_TRUE(roomy.reserve(1 << 22));
    emit(grown);
    emit(roomy);
    // Makes sure that enough was written for the growing to have taken place. The comparison after
    // it is a plain truth value, so a failure does not print two buffers of this size.
    EXPECT_GT(grown.size(), 100000u);
    EXPECT_TRUE(grown.bytes() == roomy.bytes());
}

// Bytes cut out leave the code as if never emitted: the jumps after them
// still reach their labels, one bound before the cut, one bound among the
// bytes that moved, and one bound later.
TEST(JitAssembler, CutBytesLeaveTheCodeAsIfNeverEmitted) {
    using namespace jit;
    // With true the conditional jump goes back to a label before the cut bytes, so its distance
    // shrinks; with false both the jump and its label lie after the cut and move together, so the
    // distance stays.
    for (const bool back_past_cut : {true, false}) {
        // Emits the sequence with an extra store that is then cut out, or without it. The two must
        // end as the same bytes.
        auto emit = [&](Assembler& a, bool cut) {
            Label head, inside, ahead;
            a.bind(head);
            a.mov(true, rax, r9);
            // The positions before and after the store; without it they are equal and no cut is
            // made.
            const size_t from = a.size();
            if (cut) a.store(true, Mem{r15, 8}, rax);
            const size_t to = a.size();
            // Emitted after the store and still waiting for `ahead` when the cut is made, so the
            // place to be patched moves forward in the list as well as in the bytes.
            a.jmp(ahead);
            a.bind(inside);
            a.alu(false, kAdd, rdx, rcx);
            a.jcc(kNE, back_past_cut ? head : inside);
            // Made before `ahead` is bound and after `inside` was, so the cut meets a label of
            // each kind.
            if (cut) a.cut(from, to);
            a.int3();
            a.bind(ahead);
            a.ret();
        };
        Assembler cut, plain;
        ASSERT_TRUE(cut.reserve(256) && plain.reserve(256));
        emit(cut, true);
        emit(plain, false);
        // The message says which of the two jumps was used, as the bytes alone do not show it.
        EXPECT_EQ(cut.bytes(), plain.bytes()) << (back_past_cut ? "back past the cut" : "back among the moved bytes");
    }
}

// Label positions are 32 bits: room past a rel32 jump's reach is refused,
// never made and then jumped across wrongly.
TEST(JitAssembler, RefusesRoomPastWhatAJumpReaches) {
    jit::Assembler a;
    // The refusal is a false return and leaves the assembler usable, as the next reservation
    // shows.
    EXPECT_FALSE(a.reserve(jit::Assembler::kMaxBytes + 1));
    ASSERT_TRUE(a.reserve(4096));
    jit::Label at_start;
    // A label bound at the start of the buffer has position 0, which must not be confused with one
    // that is not bound yet.
    EXPECT_FALSE(at_start.bound());
    a.bind(at_start);
    EXPECT_TRUE(at_start.bound());
    EXPECT_EQ(at_start.position(), 0);
}

// Drops bytes that contain jumps and then binds the labels of those jumps. Patching them would
// write into whatever code was put in their place.
TEST(JitAssembler, RewindDropsOnlyTheJumpsInTheDroppedBytes) {
    jit::Assembler a;
    ASSERT_TRUE(a.reserve(4096));
    jit::Label kept, dropped, bound, again;
    // This jump is 5 bytes long, the opcode 0xE9 and a 32-bit distance, and lies before `start`,
    // so it must survive.
    a.jmp(kept); // waits before the rewind point
    const size_t start = a.size();
    // Emitted and bound at once, so it no longer waits when the bytes are truncated. Its record is
    // free to be used again by the next jump.
    a.jmp(bound);
    a.bind(bound);
    a.truncate(start);
    a.jmp(again); // takes the use the bound jump freed
    a.jmp(dropped);
    a.jmp(kept);
    // Drops three waiting jumps. One of them waits for `kept`, so that label has one use that goes
    // and one that stays.
    a.rewind(start);
    // The use before the rewind point still counts, while the other two labels were used in the
    // dropped bytes only.
    EXPECT_TRUE(a.awaited(kept));
    EXPECT_FALSE(a.awaited(dropped));
    EXPECT_FALSE(a.awaited(again));
    // Fills the place of the dropped jumps with 32 bytes of 0xCC, so a patch that should not
    // happen leaves a visible mark.
    for (int i = 0; i < 32; ++i) a.int3();
    a.bind(kept);
    a.bind(dropped);
    a.bind(again);
    const std::vector<uint8_t>& bytes = a.bytes();
    ASSERT_EQ(bytes.size(), start + 32);
    int32_t rel = 0;
    // The distance is copied out, since it lies at an odd address and may not be read through an
    // int32_t pointer.
    std::memcpy(&rel, &bytes[1], 4);
    EXPECT_EQ(bytes[0], 0xE9);
    // A jump's distance counts from the instruction after it, which is `start`; the label was
    // bound after the filler, so the distance is 32.
    EXPECT_EQ(rel, int32_t(bytes.size() - start));
    for (size_t i = start; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xCC) << "byte " << i;
}

// Moves from a base alone take a short way; rsp and r12 need a SIB byte,
// rbp and r13 a displacement even when it is 0.
TEST(JitAssembler, MovesFromABaseEncodeEachBaseAndDisplacementSize) {
    using namespace jit;
    // One case is a move between a register and memory at a base plus displacement, in the
    // direction and width the flags say, with the bytes expected.
    struct Case {
        bool load, wide;
        Reg reg, base;
        int32_t disp;
        std::vector<uint8_t> bytes;
    };
    // The displacements sit at the limits of the short form: -128 still fits in a signed byte,
    // while 128 and -129 need four bytes. The bases include the four with special rules, tried
    // where leaving out the extra byte would name a different address.
    const Case cases[] = {
        {true, true, rax, r15, 0, {0x49, 0x8B, 0x07}},
        {true, false, rcx, r15, 8, {0x41, 0x8B, 0x4F, 0x08}},
        {false, true, r13, r15, -128, {0x4D, 0x89, 0x6F, 0x80}},
        {false, false, r9, r15, 128, {0x45, 0x89, 0x8F, 0x80, 0x00, 0x00, 0x00}},
        {true, true, r11, r15, 0x12345, {0x4D, 0x8B, 0x9F, 0x45, 0x23, 0x01, 0x00}},
        {false, true, rsp, r15, -129, {0x49, 0x89, 0xA7, 0x7F, 0xFF, 0xFF, 0xFF}},
        {true, true, rax, r13, 0, {0x49, 0x8B, 0x45, 0x00}},
        {false, false, rdx, rbp, 0, {0x89, 0x55, 0x00}},
        {true, true, r12, r14, 0x40, {0x4D, 0x8B, 0x66, 0x40}},
        {true, true, rax, rsp, 0, {0x48, 0x8B, 0x04, 0x24}},
        {false, true, rdi, r12, 8, {0x49, 0x89, 0x7C, 0x24, 0x08}},
        {true, false, rsi, rcx, -8, {0x8B, 0x71, 0xF8}},
    };
    for (const Case& c : cases) {
        Assembler a;
        ASSERT_TRUE(a.reserve(64));
        // A load names the register first and a store the memory, following the order of
        // destination and source.
        if (c.load) a.load(c.wide, c.reg, Mem{c.base, c.disp});
        else a.store(c.wide, Mem{c.base, c.disp}, c.reg);
        EXPECT_EQ(a.bytes(), c.bytes) << (c.load ? "load " : "store ") << int(c.reg) << " at " << int(c.base) << "+"
                                      << c.disp;
    }
}

// The combined forms must give the bytes of the single instructions, order included, or a pop
// would restore a value into the wrong register.
TEST(JitAssembler, PushingAListIsPushingEachInTurn) {
    using namespace jit;
    // Lower and upper registers alternate, so the prefix that the upper ones need has to be
    // decided for each entry and not for the list.
    const Reg regs[] = {rsi, r13, rdi, r8, rbx, r15, rax};
    Assembler listed, each;
    ASSERT_TRUE(listed.reserve(64));
    ASSERT_TRUE(each.reserve(64));
    // Both calls take the list in the same order; it is pop_all that goes through it backwards, as
    // a stack requires. Callers therefore need not reverse it.
    listed.push_all(regs, std::size(regs));
    listed.pop_all(regs, std::size(regs));
    for (Reg r : regs) each.push(r);
    // Tests before it decrements, so the unsigned index goes from 6 down to 0 and the loop ends
    // without wrapping.
    for (size_t i = std::size(regs); i-- > 0;) each.pop(regs[i]);
    EXPECT_EQ(listed.bytes(), each.bytes());
}

// A stretch copied again is its bytes, also into a buffer that grows on the
// way; once bytes were dropped it may no longer be there.
TEST(JitAssembler, StretchesRepeatUntilBytesAreDropped) {
    using namespace jit;
    // No room is reserved, so the thousand copies make the buffer move while its own bytes are
    // being copied from.
    Assembler a;
    // One byte ahead of the stretch, so it begins at position 1 and a copy taken from the start of
    // the buffer would be noticed.
    a.int3();
    const size_t from = a.size();
    a.store(true, Mem{r15, 16}, r10);
    a.load(false, rdx, Mem{r14, 8});
    const Assembler::Stretch moves = a.stretch_from(from);
    // A copy of the bytes, because the buffer they are in moves as it grows and iterators into it
    // would no longer be valid.
    const std::vector<uint8_t> once(a.bytes().begin() + ptrdiff_t(from), a.bytes().end());
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(a.again(moves));
    const std::vector<uint8_t>& bytes = a.bytes();
    // The original and its 1000 copies, with the single byte in front. The loop after this
    // compares each copy with the original bytes.
    ASSERT_EQ(bytes.size(), from + 1001 * once.size());
    for (size_t k = from; k < bytes.size(); k += once.size())
        ASSERT_TRUE(std::equal(once.begin(), once.end(), bytes.begin() + ptrdiff_t(k))) << "copy at " << k;
    // Dropping a single byte at the very end leaves the original stretch untouched, yet it is
    // refused: any shortening ends the use of stretches taken before it.
    a.truncate(a.size() - 1);
    EXPECT_FALSE(a.again(moves));
    // A stretch that was never taken from an assembler is refused too, so a default one can stand
    // for having none.
    EXPECT_FALSE(a.again(Assembler::Stretch{}));
}

namespace {

// A value a branch reads, and then written on some ways on before any read
// and read first on others. Eleven locals are hot in each loop, so that the
// branches' values stay in the frame: `kElevenHot` is what each loop turns
// over them.
constexpr const char* kElevenHot = R"(
      (local.set $a (i32.add (local.get $a) (local.get $i)))
      (local.set $b (i32.xor (local.get $b) (local.get $a)))
      (local.set $c (i32.add (local.get $c) (local.get $b)))
      (local.set $d (i32.xor (local.get $d) (local.get $c)))
      (local.set $e (i32.add (local.get $e) (local.get $d)))
      (local.set $f (i32.xor (local.get $f) (local.get $e)))
      (local.set $g (i32.add (local.get $g) (local.get $f)))
      (local.set $h (i32.xor (local.get $h) (local.get $g)))
      (local.set $j (i32.add (local.get $j) (local.get $h)))
      (local.set $k (i32.xor (local.get $k) (local.get $j)))
      (local.set $a (i32.add (local.get $a) (local.get $k)))
      (local.set $b (i32.xor (local.get $b) (local.get $j)))
      (local.set $c (i32.add (local.get $c) (local.get $h)))
      (local.set $d (i32.xor (local.get $d) (local.get $g)))
      (local.set $e (i32.add (local.get $e) (local.get $f)))
      (local.set $f (i32.xor (local.get $f) (local.get $c)))
      (local.set $g (i32.add (local.get $g) (local.get $b)))
      (local.set $h (i32.xor (local.get $h) (local.get $a)))
      (local.set $j (i32.add (local.get $j) (local.get $e)))
      (local.set $k (i32.xor (local.get $k) (local.get $d)))
)";

// The text is joined at program start, with kElevenHot pasted into the loops of all three
// functions, so each must declare the locals it names. In `switch` the table index is $i * $x & 7:
// 0 to 4 choose the five targets and 5 to 7 the default. In each of these paths $i goes up by one,
// so the loops end after $n turns unless `returned` leaves early.
const std::string kTempsBeforeBranches = std::string(R"((module
  (func (export "switch") (param $x i32) (param $n i32) (result i32)
    (local $i i32) (local $a i32) (local $b i32) (local $c i32) (local $d i32) (local $e i32) (local $f i32)
    (local $g i32) (local $h i32) (local $j i32) (local $k i32) (local $t i32) (local $u i32)
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $i) (local.get $n)))
)") + kElevenHot + R"(      (block $next
        (block $c4 (block $c3 (block $c2 (block $c1 (block $c0
          (br_table $c0 $c1 $c2 $c3 $c4 $next (local.tee $t (i32.and (i32.mul (local.get $i) (local.get $x)) (i32.const 7)))))
          ;; written before it is read
          (local.set $t (i32.xor (local.get $a) (local.get $g)))
          (local.set $u (i32.add (local.get $u) (local.get $t)))
          (br $next))
        ;; read first
        (local.set $u (i32.sub (local.get $u) (local.get $t)))
        (br $next))
        ;; read first past a branch that does not read it
        (br_if $next (i32.and (local.get $i) (i32.const 1)))
        (local.set $u (i32.add (local.get $u) (i32.mul (local.get $t) (i32.const 3))))
        (br $next))
        ;; written on one way, read on the other
        (if (i32.and (local.get $i) (i32.const 2))
          (then (local.set $t (local.get $b)))
          (else (local.set $u (i32.xor (local.get $u) (local.get $t)))))
        (br $next))
        ;; back to the loop's head, past its exit, which returns without it
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $l))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (i32.add (i32.add (i32.add (i32.add (local.get $a) (local.get $b)) (i32.add (local.get $c) (local.get $d)))
                      (i32.add (i32.add (local.get $e) (local.get $f)) (i32.add (local.get $g) (local.get $h))))
             (i32.add (i32.add (local.get $j) (local.get $k)) (local.get $u))))
  ;; A test's value, the value a branch carries out and a tested value, the
  ;; last two read first on one way on only, and values read on past a test.
  (func (export "carried") (param $x i32) (param $n i32) (result i32)
    (local $i i32) (local $a i32) (local $b i32) (local $c i32) (local $d i32) (local $e i32) (local $f i32)
    (local $g i32) (local $h i32) (local $j i32) (local $k i32) (local $s i32) (local $v i32) (local $w i32)
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $i) (local.get $n)))
)" + kElevenHot +
    R"(      (local.set $s (i32.add (local.get $s)
        (block $b (result i32)
          (drop (br_if $b (i32.add (local.get $a) (local.get $x))
                          (i32.and (i32.xor (local.get $i) (local.get $x)) (i32.const 1))))
          (i32.mul (local.get $c) (i32.const 5)))))
      (block $skip
        (br_if $skip (i32.eqz (local.tee $v (i32.and (local.get $i) (local.get $x)))))
        (local.set $s (i32.add (local.get $s) (i32.mul (local.get $v) (i32.const 3)))))
      ;; A value kept in a register past a test of another, loaded over it.
      (local.set $w (i32.add (local.get $i) (local.get $x)))
      (block $skip2
        (br_if $skip2 (i32.gt_u (local.get $v) (i32.const 5)))
        (local.set $s (i32.add (local.get $s) (local.get $w))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (i32.add (i32.add (i32.add (i32.add (local.get $a) (local.get $b)) (i32.add (local.get $c) (local.get $d)))
                      (i32.add (i32.add (local.get $e) (local.get $f)) (i32.add (local.get $g) (local.get $h))))
             (i32.add (i32.add (local.get $j) (local.get $k)) (local.get $s))))
  ;; The result, read by a branch past the return and written on the way it takes.
  (func (export "returned") (param $x i32) (param $n i32) (result i32)
    (local $i i32) (local $a i32) (local $b i32) (local $c i32) (local $d i32) (local $e i32) (local $f i32)
    (local $g i32) (local $h i32) (local $j i32) (local $k i32)
    (block $out (loop $l
      (br_if $out (i32.ge_u (local.get $i) (local.get $n)))
)" + kElevenHot + R"(      (local.set $x (i32.xor (local.get $x) (local.get $k)))
      (if (i32.lt_s (local.get $x) (i32.const 0)) (then (local.set $b (i32.const 1)) (return (local.get $x))))
      (local.set $x (i32.add (local.get $a) (local.get $b)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (local.get $a))
))";

} // namespace

// A store may be left out if the value is written again before it is read, but that has to hold on
// each way on from the branch. These functions have ways of both kinds after one branch.
TEST(JitTier, StoresAndRegistersAroundBranchesAgreeWithTheInterpreter) {
    REQUIRE_COMPILED_TIER();
    std::vector<TierCase> cases;
    // With 200 turns and an odd factor the index of `switch` takes each value from 0 to 7 25
    // times, so each target is reached. -1 also turns the products negative, where the mask keeps
    // the low three bits.
    for (const char* name : {"switch", "carried", "returned"})
        for (int32_t x : {1, 3, 5, -1})
            cases.push_back({name, {Value::i32(x), Value::i32(200)}});
    // 777 ends the metered runs after a part of the turns, at a point where a value may be in a
    // register and not yet in the frame.
    expect_tiers_agree(kTempsBeforeBranches.c_str(), {}, cases, {1'000'000, 777});
}
