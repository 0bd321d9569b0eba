// Each function numbers the constants it names afresh: a large constant that
// a function compiled before it named never lends it that function's number.

#include "wasm/linker.hpp"
#include "wasm/tests/instantiate.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

using namespace wasm;
using wasm::test::instantiate_fueled;
using wasm::test::wat;

namespace {

// Constants too wide for an operand, in another order in each function.
constexpr const char* kConstantsModule = R"((module
    (func (export "a") (param i64) (result i64)
      (i64.add (i64.mul (local.get 0) (i64.const 0x100000001)) (i64.const 0x200000003)))
    (func (export "b") (param i64) (result i64)
      (i64.add (i64.mul (local.get 0) (i64.const 0x500000007)) (i64.const 0x100000001)))
    (func (export "c") (param i64) (result i64)
      (i64.xor (i64.const 0x200000003) (i64.add (local.get 0) (i64.const 0x900000000))))))";

// One call and its expected result; `want` is worked out by the C++ compiler, independently of
// either tier.
struct ConstantCase {
    const char* func;
    int64_t arg, want;
};
// With 3, `a` gives 0x300000003 + 0x200000003 = 0x500000006, `b` gives 0xF00000015 + 0x100000001 =
// 0x1000000016 and `c` gives 0x200000003 ^ 0x900000003 = 0xB00000000. 0x100000001 comes first in
// `a` but second in `b`, so a number carried over from `a` would change the result.
constexpr ConstantCase kConstantCases[] = {
    {"a", 3, 3 * 0x100000001 + 0x200000003},
    {"b", 3, 3 * 0x500000007 + 0x100000001},
    {"c", 3, 0x200000003 ^ (3 + 0x900000000)},
};

TEST(ConstantSlots, EachFunctionReadsItsOwnConstants) {
    // Metering is tried on the compiled tier only, with fuel and epochs together.
    for (Config config : {Config{.tier = Tier::Interpreter}, Config{.tier = Tier::Compiled},
                          Config{.tier = Tier::Compiled, .consume_fuel = true, .epoch_interruption = true}}) {
        SCOPED_TRACE(config.tier == Tier::Compiled ? (config.consume_fuel ? "compiled, metered" : "compiled")
                                                   : "interpreter");
        Engine engine(config);
        auto m = Module::compile(engine, wat(kConstantsModule));
        ASSERT_TRUE(m) << m.error().text();
        Store store(engine);
        Instance inst = instantiate_fueled(store, *m);
        ASSERT_TRUE(inst);
        // The three functions come from one compile and run on one instance, so a mix-up between
        // them can show.
        for (const ConstantCase& c : kConstantCases) {
            auto r = inst.get_func(c.func)->call(store, {Value::i64(c.arg)});
            // Stops here on a trap, since the next line reads the first result.
            ASSERT_TRUE(r) << c.func << ": " << r.error().text();
            EXPECT_EQ((*r)[0].as_i64(), c.want) << c.func;
        }
    }
}

} // namespace
