// Lifting failures: guests that hand over values the canonical ABI forbids
// fail the call with the runtime's sentence, and the host carries on.

#include "fixtures.hpp"
#include "wasm/canon/internal.hpp"

#include <random>

#include <gtest/gtest.h>

namespace wasm::canon {
namespace {

using testing::load;

class Broken : public ::testing::Test {
protected:
    Broken() {
        Type level = Type::enum_({"debug", "info", "warn", "error"});
        EXPECT_TRUE(linker.root().func("log", {{{"level", level}, {"msg", Type::string()}}, std::nullopt},
                                       [this](CallContext&, std::span<Val> a, std::span<Val>) -> Result<void> {
                                           logged.emplace_back(a[0].discriminant(), a[1].as_string());
                                           return {};
                                       }));
        auto p = linker.instantiate_pre(component);
        EXPECT_TRUE(p) << p.error().text();
        if (p) pre = *p;
    }

    // Runs one export in a fresh instance; the error text, or empty on success.
    std::string run(const std::string& name) {
        Store store(engine);
        if (!pre) return "not linked";
        auto inst = pre->instantiate(store);
        if (!inst) return "instantiate: " + inst.error().text();
        auto f = inst->func(store, name);
        if (!f) return f.error().text();
        Val out;
        auto r = f->call(store, {}, std::span(&out, f->type().result ? 1 : 0));
        return r ? std::string() : r.error().innermost().message();
    }

    Engine engine;
    Component component = load(engine, "broken.wasm");
    Linker linker{engine};
    std::optional<InstancePre> pre;
    std::vector<std::pair<uint32_t, std::string>> logged;
};

TEST_F(Broken, LiftingFailuresNameTheFault) {
    const std::pair<const char*, const char*> table[] = {
        {"bad-pointer", "pointer out of bounds of memory"},
        {"bad-list", "list pointer/length out of bounds of memory"},
        {"misaligned", "pointer not aligned"},
        {"bad-area", "pointer out of bounds of memory"},
        {"bad-result", "invalid expected discriminant"},
        {"bad-option", "invalid option discriminant"},
        {"bad-utf8", "string is not valid utf-8"},
        {"bad-char", "invalid char value 0xd800"},
        // Arguments of a host call are checked before the host body runs.
        {"bad-level", "invalid enum discriminant"},
        {"bad-message", "string is not valid utf-8"},
    };
    for (const auto& [name, sentence] : table) EXPECT_EQ(run(name), sentence) << name;
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(run("good-log"), "");
    EXPECT_EQ(logged, (std::vector<std::pair<uint32_t, std::string>>{{1, "hello"}}));
}

TEST_F(Broken, AFailedHostCallTrapsTheGuest) {
    Store store(engine);
    ASSERT_TRUE(pre);
    auto inst = pre->instantiate(store);
    ASSERT_TRUE(inst);
    auto f = inst->func(store, "bad-level");
    auto r = f->call(store, {}, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().trap_kind().has_value());
    EXPECT_EQ(inst->func(store, "good-log")->call(store, {}, {}).error().text(), "cannot enter component instance");
}

// The fuzz target's check, run on a fixed set of random memories: results read
// from arbitrary memory lift to a value or fail with a sentence.
TEST(ArbitraryMemory, LiftsOrFailsWithASentence) {
    Engine engine;
    auto component = load(engine, "peek.wasm");
    Linker linker(engine);
    ASSERT_TRUE(linker.instance("test:values/types@0.1.0"));
    auto pre = linker.instantiate_pre(component);
    ASSERT_TRUE(pre) << pre.error().text();
    std::mt19937 rng(7);
    const char* names[] = {"peek-string", "peek-bytes", "peek-strings", "peek-point", "peek-nested", "peek-tuple",
                           "peek-shape", "peek-shapes", "peek-maybe", "peek-deep", "peek-outcome", "peek-big"};
    int lifted = 0, refused = 0;
    for (int round = 0; round < 40; ++round) {
        for (const char* name : names) {
            Store store(engine);
            auto inst = pre->instantiate(store);
            ASSERT_TRUE(inst);
            wasm::Memory memory;
            for (const auto& item : inst->raw()->core_items)
                if (const auto* m = std::get_if<wasm::Memory>(&item)) memory = *m;
            auto bytes = memory.data();
            // Small numbers keep some pointers and lengths inside memory.
            for (size_t i = 0; i < 4096; ++i) bytes[i] = uint8_t(rng() % (round % 2 ? 256 : 8));
            Val out;
            auto r = inst->func(store, name)->call(store, {}, std::span(&out, 1));
            if (r) {
                ++lifted;
            } else {
                ++refused;
                EXPECT_FALSE(r.error().message().empty());
            }
        }
    }
    EXPECT_GT(lifted, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace wasm::canon
