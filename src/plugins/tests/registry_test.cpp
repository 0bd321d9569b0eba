/*
 * Checks how a tool name finds its plug-in and what the caller reads when it finds none. Most
 * tests build the `forge_and_chat()` set, steer its stubs through the raw pointers in `set.stubs`,
 * and send a name through `plugins::dispatch`; the stubs' recorded calls then show which one ran.
 * Two stubs share the name `kilnor`, so these tests also settle how plug-ins under one prefix act
 * together. The others look at the registry itself: duplicate verbs, their write flags and
 * schemas, and which names are on.
 */
#include "plugins/registry.hpp"

#include "base/log.hpp"
#include "plugins/tests/stub_plugin.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace plugins_test;

namespace {

// The verbs of both `kilnor` stubs in registration order, as one list: a refusal speaks for the
// prefix, not for a single plug-in.
constexpr std::string_view kForgeVerbs = "kilnor.vibes, kilnor.vibe_create, kilnor.repos, kilnor.tree";

plugins::ToolOutcome run(const plugins::PluginSet* registry, std::string_view tool) {
    return plugins::dispatch(registry, tool, base::json::Value::object(), std::nullopt);
}

} // namespace

TEST(PluginDispatch, RefusalsNameTheToolAndWhy) {
    auto set = forge_and_chat();
    // Borrowed from `set`, which must stay alive while the cases run.
    const auto* reg = set.registry.get();
    struct Case {
        const plugins::PluginSet* registry;
        std::string_view tool;
        std::string expected;
    };
    // The prefix ends at the first dot, so `kilnor.vibes.extra` is an unknown tool of `kilnor`,
    // not an unknown plug-in. Case counts in both halves: `Kilnor` misses the plug-in and `VIBES`
    // misses the verb, each with its own sentence.
    const Case cases[] = {
        {nullptr, "x.y", "x.y: no plugins configured — enable it under [plugins] in config.toml"},
        {reg, "foo", "foo: plugin dispatch: `foo` has no '.'-namespace prefix (expected `<plugin>.<verb>`)"},
        {reg, ".x", ".x: plugin dispatch: `.x` has an empty plugin prefix"},
        {reg, "kilnor.nope", "kilnor.nope: unknown tool `kilnor.nope` — kilnor has: " + std::string(kForgeVerbs)},
        {reg, "kilnor.vibes.extra",
         "kilnor.vibes.extra: unknown tool `kilnor.vibes.extra` — kilnor has: " + std::string(kForgeVerbs)},
        {reg, "Kilnor.vibes",
         "Kilnor.vibes: plugin dispatch: no plugin named `Kilnor` for tool `Kilnor.vibes` (plugins: kilnor, parlen)"},
        {reg, "kilnor.VIBES", "kilnor.VIBES: unknown tool `kilnor.VIBES` — kilnor has: " + std::string(kForgeVerbs)},
    };
    for (const auto& c : cases) {
        const auto outcome = run(c.registry, c.tool);
        EXPECT_FALSE(outcome.ok) << c.tool;
        EXPECT_EQ(outcome.text, c.expected) << c.tool;
    }
}

TEST(PluginDispatch, PluginsThatAreOffAreExplained) {
    auto set = forge_and_chat();
    for (auto* stub : set.stubs) stub->on = false;
    // Just the first `kilnor` stub gets a reason; the second has none, which shows below whose
    // reason is taken.
    set.stubs[0]->refusal = "kilnor is not on the acme Meridel";

    EXPECT_EQ(run(set.registry.get(), "foo.x").text,
              "foo.x: plugin dispatch: no plugin named `foo` for tool `foo.x` (plugins: none are on right now)");
    EXPECT_EQ(run(set.registry.get(), "kilnor.vibes").text,
              "kilnor.vibes: kilnor is not available right now: kilnor is not on the acme Meridel");
    // An unknown verb under a prefix that is off takes the first plug-in's reason.
    EXPECT_EQ(run(set.registry.get(), "kilnor.nope").text,
              "kilnor.nope: kilnor is not available right now: kilnor is not on the acme Meridel");
    // No reason, or a blank one, reads as the sign-in hint.
    set.stubs[2]->refusal = "  ";
    EXPECT_EQ(run(set.registry.get(), "parlen.send").text,
              "parlen.send: parlen is not available right now: not signed in or not on this Meridel");
    // A plug-in that is off must be refused before its `call` is reached, not after.
    for (auto* stub : set.stubs) EXPECT_TRUE(stub->calls().empty());
}

TEST(PluginDispatch, RunsTheDeclaringPluginAndPassesItsAnswerThrough) {
    auto set = forge_and_chat();
    auto args = base::json::parse(R"({"repo":"a/b"})").value();
    // Both `kilnor` stubs match the prefix, so the declared verb decides: `vibes` goes to stub 0
    // and `repos` to stub 1. One recorded call on each proves that neither was tried for the
    // other's verb.
    const auto vibes = plugins::dispatch(set.registry.get(), "kilnor.vibes", args, std::string("/work/a"));
    EXPECT_EQ(vibes, (plugins::ToolOutcome{"ran kilnor.vibes", true}));
    const auto repos = plugins::dispatch(set.registry.get(), "kilnor.repos", args, std::nullopt);
    EXPECT_TRUE(repos.ok);
    ASSERT_EQ(set.stubs[0]->calls().size(), 1u);
    ASSERT_EQ(set.stubs[1]->calls().size(), 1u);
    EXPECT_EQ(set.stubs[0]->calls()[0].args, R"({"repo":"a/b"})");
    EXPECT_EQ(set.stubs[0]->calls()[0].folder, std::optional<std::string>("/work/a"));
    EXPECT_EQ(set.stubs[1]->calls()[0].verb, "kilnor.repos");

    // An error from the plug-in gets the tool name put in front, while a successful answer passes
    // through unchanged.
    set.stubs[2]->fail = "HTTP 403: no";
    EXPECT_EQ(run(set.registry.get(), "parlen.send"), (plugins::ToolOutcome{"parlen.send: HTTP 403: no", false}));

    // An enabled plug-in of that name without verbs.
    auto empty = make_set([] {
        // Built by hand because `unique_ptr` cannot be copied out of an initializer list.
        std::vector<std::unique_ptr<StubPlugin>> list;
        list.push_back(std::make_unique<StubPlugin>("scrivet", std::vector<plugins::VerbSpec>{}));
        return list;
    }());
    EXPECT_EQ(run(empty.registry.get(), "scrivet.read").text,
              "scrivet.read: unknown tool `scrivet.read` — scrivet offers no tools yet");
}

TEST(PluginRegistry, KeepsTheFirstOfTwoDeclarationsAndWarns) {
    std::vector<std::string> warnings;
    std::mutex mutex;
    // Registered before the set is built, because the warning is logged during construction. The
    // callback refers to locals of this test, so it must be removed before they go out of scope.
    const int listener = base::log::add_listener([&](base::log::Level level, std::string_view target,
                                                     std::string_view text) {
        std::lock_guard lock(mutex);
        // Filtered by level and target, so unrelated log lines cannot upset the count of one
        // warning.
        if (level == base::log::Level::Warn && target == "tallowin::plugins") warnings.emplace_back(text);
    });
    std::vector<std::unique_ptr<StubPlugin>> list;
    list.push_back(std::make_unique<StubPlugin>("a", std::vector<plugins::VerbSpec>{read_verb("v")}));
    list.push_back(std::make_unique<StubPlugin>("b", std::vector<plugins::VerbSpec>{write_verb("v"), read_verb("b.w")}));
    auto set = make_set(std::move(list));
    base::log::remove_listener(listener);

    // Three declarations leave two verbs: the second `v` is dropped, but its plug-in keeps `b.w`.
    ASSERT_EQ(set.registry->verbs().size(), 2u);
    EXPECT_EQ(set.registry->find("v")->plugin, 0u);
    EXPECT_EQ(set.registry->find("b.w")->plugin, 1u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "plugins :: `v` is declared by both `a` (#0) and `b` (#1) — keeping the first");

    // The kept `v` is the reading one from `a`; the writing one from `b` must not leak through. An
    // unknown verb or a null registry counts as a write, the answer that asks for more care.
    EXPECT_FALSE(plugins::verb_writes(set.registry.get(), "v"));
    EXPECT_TRUE(plugins::verb_writes(set.registry.get(), "nobody.knows"));
    EXPECT_TRUE(plugins::verb_writes(nullptr, "v"));
    EXPECT_EQ(plugins::verb_args_schema(set.registry.get(), "b.w"), std::optional<std::string>("{}"));
    EXPECT_EQ(plugins::verb_args_schema(set.registry.get(), "b.x"), std::nullopt);
}

TEST(PluginRegistry, NamesOnFollowEnabledAtEachAsk) {
    auto set = forge_and_chat();
    EXPECT_EQ(plugins::names_on(*set.registry), (std::vector<std::string_view>{"kilnor", "parlen"}));
    // `kilnor` stays listed because its second stub is still on. The refusal below then names just
    // that stub's verbs, with the same registry and no rebuild.
    set.stubs[0]->on = false;
    set.stubs[2]->on = false;
    EXPECT_EQ(plugins::names_on(*set.registry), (std::vector<std::string_view>{"kilnor"}));
    EXPECT_EQ(run(set.registry.get(), "kilnor.nope").text,
              "kilnor.nope: unknown tool `kilnor.nope` — kilnor has: kilnor.repos, kilnor.tree");
}

TEST(PluginDispatch, ManyThreadsShareOneRegistry) {
    auto set = forge_and_chat();
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        // Odd rounds go to stub 0 and even ones to stub 1, so the threads meet on both stubs: 4 ×
        // 200 calls make the 800 expected. `good` is atomic because they all add to it.
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (run(set.registry.get(), i % 2 ? "kilnor.vibes" : "kilnor.repos").ok) ++good;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 800);
}
