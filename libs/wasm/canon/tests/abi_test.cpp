// Lifting failures: guests that hand over values the canonical ABI forbids
// fail the call with the runtime's sentence, and the host carries on.

#include "fixtures.hpp"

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

} // namespace
} // namespace wasm::canon
