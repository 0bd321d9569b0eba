#include "fixtures.hpp"

#include <gtest/gtest.h>

namespace wasm::canon {
namespace {

using testing::load;

// The reactor fixture: imports `log: func(msg: string)`, exports
// `test:reactor/adder@0.1.0` (add, greet) and `version`.
struct Reactor {
    Engine engine;
    Component component = load(engine, "reactor.wasm", true);
    Linker linker{engine};
    std::vector<std::string> logged;

    Reactor() {
        auto ok = linker.root().func("log", {{{"msg", Type::string()}}, std::nullopt},
                                     [this](CallContext&, std::span<Val> args, std::span<Val>) -> Result<void> {
                                         logged.push_back(args[0].as_string());
                                         return {};
                                     });
        EXPECT_TRUE(ok);
    }
};

TEST(Linker, CallsExportsAndHostImportsOfTheReactor) {
    Reactor r;
    auto pre = r.linker.instantiate_pre(r.component);
    ASSERT_TRUE(pre) << pre.error().text();
    Store store(r.engine);
    auto inst = pre->instantiate(store);
    ASSERT_TRUE(inst) << inst.error().text();

    auto add = inst->func(store, "test:reactor/adder@0.1.0", "add");
    ASSERT_TRUE(add) << add.error().text();
    Val pair = Val::record({Val::u32(40), Val::u32(2)});
    auto sum = add->call(store, std::span(&pair, 1));
    ASSERT_TRUE(sum) << sum.error().text();
    EXPECT_EQ(*sum, Val::u32(42));

    auto greet = inst->func(store, "test:reactor/adder@0.1.0", "greet");
    ASSERT_TRUE(greet);
    Val args[] = {Val::string("Ada"), Val::enum_(1)};
    auto g = greet->call(store, args);
    ASSERT_TRUE(g) << g.error().text();
    EXPECT_EQ(*g, Val::ok(Val::string("Ada")));
    EXPECT_EQ(r.logged, std::vector<std::string>{"Ada"});

    auto version = inst->func(store, "version");
    ASSERT_TRUE(version);
    auto v = version->call(store, {});
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, Val::tuple({Val::u16(1), Val::u16(2)}));
}

} // namespace
} // namespace wasm::canon
