// Compiled modules survive serialisation, and damaged bytes are refused.

#include "wasm/instance.hpp"
#include "wasm/typed_func.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace wasm;
using wasm::test::wat;

namespace {

const char* kFib = R"((module (memory (export "memory") 1) (data (i32.const 0) "x")
  (func $fib (export "fib") (param i32) (result i32)
    (if (result i32) (i32.lt_u (local.get 0) (i32.const 2))
      (then (local.get 0))
      (else (i32.add (call $fib (i32.sub (local.get 0) (i32.const 1)))
                     (call $fib (i32.sub (local.get 0) (i32.const 2))))))))
)";

TEST(Serialize, RoundTripRuns) {
    Engine engine(Config{.consume_fuel = true});
    auto m = Module::compile(engine, wat(kFib));
    ASSERT_TRUE(m);
    auto bytes = m->serialize();
    ASSERT_TRUE(bytes);
    auto back = Module::deserialize(engine, *bytes);
    ASSERT_TRUE(back) << back.error().text();
    Store store(engine);
    ASSERT_TRUE(store.set_fuel(1'000'000));
    auto inst = instantiate(store, *back, {});
    ASSERT_TRUE(inst);
    auto fib = TypedFunc<int32_t(int32_t)>::lookup(*inst, "fib");
    EXPECT_EQ(*fib->call(store, 20), 6765);
}

TEST(Serialize, OtherEngineSettingsAreRefused) {
    Engine fuel(Config{.consume_fuel = true});
    Engine plain;
    EXPECT_NE(fuel.fingerprint(), plain.fingerprint());
    auto bytes = Module::compile(fuel, wat(kFib))->serialize();
    auto r = Module::deserialize(plain, *bytes);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("engine settings"), std::string::npos);
}

TEST(Serialize, ThousandCorruptionsAreEachRejected) {
    Engine engine;
    auto good = *Module::compile(engine, wat(kFib))->serialize();
    std::mt19937 rng(12345);
    int rejected = 0;
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint8_t> bad = good;
        switch (i % 4) {
        case 0: bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255); break; // one damaged byte
        case 1: bad.resize(rng() % bad.size()); break;                     // truncated
        case 2: bad.push_back(uint8_t(rng())); break;                      // trailing garbage
        case 3:                                                            // a burst of damage
            for (int k = 0; k < 8; ++k) bad[rng() % bad.size()] = uint8_t(rng());
            if (bad == good) bad[0] ^= 1;
            break;
        }
        auto r = Module::deserialize(engine, bad);
        if (!r) {
            ++rejected;
            EXPECT_FALSE(r.error().text().empty());
        }
    }
    EXPECT_EQ(rejected, 1000);
}

} // namespace
