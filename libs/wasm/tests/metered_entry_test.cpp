// A metered function that starts by returning unless a compare holds charges
// its entry in that test, once for each way out: every budget ends as it
// does with fuel alone, where the entry, the test and what follows charge
// apart; the epoch is looked at as the entry would; and sealed code that
// misuses the test is refused.

#include "wasm/code.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/instantiate.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace wasm;
using wasm::test::wat;

namespace {

constexpr Config kFuelAndEpochs{.consume_fuel = true, .epoch_interruption = true};
// The start of each case's module.
constexpr const char* kMemory = R"((module (memory (export "memory") 1) )";

bool has_entry_test(const CompiledFunc& f) {
    for (size_t pos = 0; pos < f.code.size(); pos += op_width(f.code.data(), pos, f.code.size()))
        if (is_entry_test(Op(f.code[pos]))) return true;
    return false;
}

struct Case {
    const char* name;
    const char* func; // exported as "f", of (param i32) (result i32)
    bool joins;       // whether its start becomes an entry test when metered
    std::vector<int32_t> args;
};

const Case kCases[] = {
    // As clang writes fib: one call in a loop that starts right after the test.
    {"a loop right after",
     R"((func $f (export "f") (param $n i32) (result i32) (local $acc i32)
          (block (br_if 0 (i32.ge_s (local.get $n) (i32.const 2))) (return (local.get $n)))
          (loop $l
            (local.set $acc (i32.add (call $f (i32.sub (local.get $n) (i32.const 1))) (local.get $acc)))
            (local.set $n (i32.sub (local.get $n) (i32.const 2)))
            (br_if $l (i32.ge_s (local.get $n) (i32.const 2))))
          (i32.add (local.get $n) (local.get $acc))))",
     true, {0, 1, 2, 5}},
    {"two calls and no loop",
     R"((func $f (export "f") (param $n i32) (result i32)
          (if (i32.lt_u (local.get $n) (i32.const 2)) (then (return (local.get $n))))
          (i32.add (call $f (i32.sub (local.get $n) (i32.const 1)))
                   (call $f (i32.sub (local.get $n) (i32.const 2))))))",
     true, {0, 1, 4}},
    // The loop's head comes after a store, which stays before it.
    {"a store, then a loop",
     R"((func (export "f") (param $n i32) (result i32)
          (if (i32.gt_u (local.get $n) (i32.const 100)) (then (return (local.get $n))))
          (i32.store (i32.const 0) (i32.add (i32.load (i32.const 0)) (local.get $n)))
          (loop $l (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
          (i32.load (i32.const 0))))",
     true, {101, 1, 3}},
    {"a trap after the test",
     R"((func (export "f") (param $n i32) (result i32)
          (if (i32.lt_s (local.get $n) (i32.const 1)) (then (return (local.get $n))))
          (i32.store (i32.const 0) (local.get $n))
          (i32.load offset=70000 (local.get $n))))",
     true, {0, 3}},
    // A loop at the start comes back to the entry's charge.
    {"a loop at the start",
     R"((func (export "f") (param $n i32) (result i32)
          (loop $l
            (if (i32.lt_s (local.get $n) (i32.const 1)) (then (return (local.get $n))))
            (local.set $n (i32.sub (local.get $n) (i32.const 3)))
            (br $l))
          (unreachable)))",
     false, {-1, 7}},
};

struct Outcome {
    std::optional<int32_t> value;
    std::optional<TrapKind> trap;
    uint64_t fuel_left = 0;
    int32_t stored = 0; // the word at address 0 afterwards
    bool operator==(const Outcome&) const = default;
};

// `c` with `arg` under each budget up to `budgets`, the last one to spare.
std::vector<Outcome> run(const Config& config, const Case& c, int32_t arg, uint64_t budgets) {
    Engine engine(config);
    auto m = Module::compile(engine, wat(std::string(kMemory) + c.func + ")"));
    EXPECT_TRUE(m) << m.error().text();
    if (!m) return {};
    EXPECT_EQ(has_entry_test(m->data()->funcs[0]), c.joins && config.epoch_interruption)
        << disassemble(m->data()->funcs[0]);
    Store store(engine);
    Instance inst = test::instantiate_fueled(store, *m);
    uint8_t* memory = inst.get_memory("memory")->data().data();
    std::vector<Outcome> outs;
    for (uint64_t budget = 0; budget <= budgets; ++budget) {
        std::memset(memory, 0, 4);
        if (config.consume_fuel) {
            EXPECT_TRUE(store.set_fuel(budget == budgets ? test::kSpareFuel : budget));
        }
        auto r = inst.get_func("f")->call(store, {Value::i32(arg)});
        Outcome out{.fuel_left = store.fuel().value_or(0)};
        if (r) out.value = (*r)[0].as_i32();
        else out.trap = r.error().trap_kind();
        std::memcpy(&out.stored, memory, 4);
        outs.push_back(out);
    }
    return outs;
}

TEST(MeteredEntry, EveryBudgetEndsAsWithFuelAlone) {
    constexpr uint64_t kBudgets = 160; // past what every run needs
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (int32_t arg : c.args) {
            SCOPED_TRACE(arg);
            std::vector<Outcome> joined = run(kFuelAndEpochs, c, arg, kBudgets);
            std::vector<Outcome> apart = run(Config{.consume_fuel = true}, c, arg, kBudgets);
            std::vector<Outcome> plain = run(Config{}, c, arg, 0);
            ASSERT_EQ(joined.size(), kBudgets + 1);
            ASSERT_EQ(apart.size(), kBudgets + 1);
            ASSERT_EQ(plain.size(), 1u);
            EXPECT_EQ(joined.back().value, plain[0].value);
            EXPECT_EQ(joined.back().trap, plain[0].trap);
            EXPECT_EQ(joined.back().stored, plain[0].stored);
            EXPECT_EQ(joined.front().trap, TrapKind::OutOfFuel);
            for (uint64_t budget = 0; budget <= kBudgets; ++budget) {
                SCOPED_TRACE(budget);
                EXPECT_TRUE(joined[budget] == apart[budget])
                    << joined[budget].fuel_left << " left against " << apart[budget].fuel_left << ", stored "
                    << joined[budget].stored << " against " << apart[budget].stored;
            }
        }
    }
}

// A deadline already passed stops the first call whichever way its test
// goes; a callback that grants more lets it return or go on as it would.
TEST(MeteredEntry, LooksAtTheEpochOnEitherWayOut) {
    const char* text = R"((module (func $f (export "f") (param $n i32) (result i32)
        (if (i32.lt_u (local.get $n) (i32.const 2)) (then (return (local.get $n))))
        (i32.add (call $f (i32.sub (local.get $n) (i32.const 1)))
                 (call $f (i32.sub (local.get $n) (i32.const 2)))))))";
    Engine engine(kFuelAndEpochs);
    auto m = Module::compile(engine, wat(text));
    ASSERT_TRUE(m) << m.error().text();
    ASSERT_TRUE(has_entry_test(m->data()->funcs[0])) << disassemble(m->data()->funcs[0]);
    struct Want {
        int32_t arg;
        int32_t value;
    };
    for (Want w : {Want{1, 1}, Want{10, 55}}) {
        SCOPED_TRACE(w.arg);
        for (bool grant : {false, true}) {
            SCOPED_TRACE(grant);
            Store store(engine);
            Instance inst = test::instantiate_fueled(store, *m);
            int asked = 0;
            store.epoch_deadline_callback([&](Store&) -> Result<EpochUpdate> {
                ++asked;
                return grant ? EpochUpdate::continue_for(1) : EpochUpdate::stop();
            });
            store.set_epoch_deadline(0);
            auto r = inst.get_func("f")->call(store, {Value::i32(w.arg)});
            EXPECT_EQ(asked, 1);
            if (!grant) {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().trap_kind(), TrapKind::Interrupt);
                continue;
            }
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ((*r)[0].as_i32(), w.value);
        }
    }
}

// The test is kept by a saved module; one whose slot lies outside the frame,
// or that ends the code though it goes on, is refused.
TEST(MeteredEntry, SavedModulesKeepItAndRefuseForgedOnes) {
    Engine engine(kFuelAndEpochs);
    auto m = Module::compile(engine, wat(std::string(kMemory) + kCases[1].func + ")"));
    ASSERT_TRUE(m) << m.error().text();
    const CompiledFunc& f = m->data()->funcs[0];
    ASSERT_TRUE(is_entry_test(Op(f.code[0]))) << disassemble(f);

    auto back = Module::deserialize(engine, *m->serialize());
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->data()->funcs[0].code, f.code);
    Store store(engine);
    Instance inst = test::instantiate_fueled(store, *back);
    auto r = inst.get_func("f")->call(store, {Value::i32(10)});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)[0].as_i32(), 55);

    struct Forgery {
        const char* what;
        std::function<void(CompiledFunc&)> forge;
        const char* says;
    };
    const Forgery forgeries[] = {
        {"a slot outside the frame", [](CompiledFunc& g) { g.code[1] = g.frame_size; }, "out of range"},
        {"the code ends with it",
         [](CompiledFunc& g) {
             g.code.resize(op_width(g.code.data(), 0, g.code.size()));
             g.offsets.clear();
         },
         "runs past its end"},
    };
    for (const Forgery& forgery : forgeries) {
        SCOPED_TRACE(forgery.what);
        auto data = std::make_shared<ModuleData>(*m->data());
        forgery.forge(data->funcs[0]);
        auto loaded = Module::deserialize(engine, *Module(data).serialize());
        ASSERT_FALSE(loaded) << "accepted";
        EXPECT_NE(loaded.error().describe_full().find(forgery.says), std::string::npos)
            << loaded.error().describe_full();
    }
}

} // namespace
