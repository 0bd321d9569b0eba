#include "plugins/epistra/plugin.hpp"

#include "plugins/endpoints.hpp"
#include "plugins/tests/signed_in.hpp"

#include "hub/client.hpp"
#include "hub/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plugins = tallowin::plugins;
using plugins::EpistraPlugin;
using plugins::PluginEndpoint;
using plugins_test::Response;

namespace {

using Meridel = plugins_test::SignedIn<EpistraPlugin>;

EpistraPlugin::ClientSource no_hub() {
    return [] { return std::shared_ptr<const tallowin::hub::HubClient>(); };
}

EpistraPlugin::ClientSource hub_of(const Meridel& meridel) {
    return [c = meridel.client] { return std::shared_ptr<const tallowin::hub::HubClient>(c); };
}

// Start-up as the Daemon does it, in a child with exactly these variables of
// the environment: config.toml read, the plug-in made, the enclaves listed.
// The child's one request reaches the parent's loopback server.
[[noreturn]] void list_enclaves_in_child(Meridel& meridel, const std::string& config,
                                         const hub_test::EnvGuard::Vars& env) {
    hub_test::EnvGuard vars(env);
    testing_support::TempDir dir("epistra-config");
    const auto file = dir.write("config.toml", config);
    const EpistraPlugin plugin(plugins::read_explicit_endpoints(file).epistra, hub_of(meridel));
    const auto answer = plugin.call("epistra.enclaves", base::json::Value::object(), std::nullopt);
    if (!answer) std::fprintf(stderr, "%s\n", answer.error().c_str());
    std::fflush(stderr);
    std::_Exit(answer ? 0 : 1);
}

} // namespace

TEST(EpistraPlugin, ConfigAndEnvironmentChooseTheFeedsOwnEndpointOrTheHub) {
    Meridel meridel;
    const std::string at = meridel.server.base_url();
    struct Case {
        std::string config;
        hub_test::EnvGuard::Vars env;
        std::string target;
        std::optional<std::string> authorization;
    };
    const std::string listed = "[plugins]\nenabled = [\"Epistra\"]\n";
    const std::string feed_table = "[plugins.epistra]\nbase_url = \"" + at + "/file//\"\npat = \"t\"\n";
    const std::vector<Case> cases{
        {listed + feed_table, {}, "/file/api/enclaves", "Bearer t"},
        // Not listed as enabled: the address and token in the file are not used.
        {feed_table, {}, "/epistra/api/enclaves", "Bearer meridel-token"},
        {listed, {{"TALLOWIN_EPISTRA_PAT", "env-pat"}}, "/epistra/api/enclaves", "Bearer meridel-token"},
        {listed + feed_table, {{"TALLOWIN_EPISTRA_URL", at + "/env"}}, "/env/api/enclaves", "Bearer t"},
        {listed,
         {{"TALLOWIN_EPISTRA_URL", at + "/first"}, {"TARNIXTTY_EPISTRA_URL", at + "/second"}},
         "/first/api/enclaves",
         std::nullopt},
        {listed + "[plugins.epistra]\npat = \"t\"\n",
         {{"TARNIXTTY_EPISTRA_URL", at + "/old"}},
         "/old/api/enclaves",
         std::nullopt},
        // A blank token is no token: no authorization header at all.
        {listed + "[plugins.epistra]\nbase_url = \"" + at + "/file\"\npat = \"  \"\n",
         {},
         "/file/api/enclaves",
         std::nullopt},
    };
    for (const Case& c : cases) {
        hub_test::EnvGuard::Vars env{{"TALLOWIN_EPISTRA_URL", std::nullopt},
                                     {"TARNIXTTY_EPISTRA_URL", std::nullopt},
                                     {"TALLOWIN_EPISTRA_PAT", std::nullopt},
                                     {"TARNIXTTY_EPISTRA_PAT", std::nullopt}};
        env.insert(env.end(), c.env.begin(), c.env.end());
        const std::size_t before = meridel.server.requests().size();
        meridel.server.enqueue(Response::json(200, "[]"));
        EXPECT_EXIT(list_enclaves_in_child(meridel, c.config, env), testing::ExitedWithCode(0), "") << c.config;
        const auto requests = meridel.server.requests();
        ASSERT_EQ(requests.size(), before + 1) << c.config;
        EXPECT_EQ(requests.back().target, c.target) << c.config;
        EXPECT_EQ(requests.back().header("authorization"), c.authorization) << c.config;
    }
}

TEST(EpistraPlugin, AnAddressOfOnlySlashesTurnsThePlugInOffWithTheReason) {
    std::vector<std::unique_ptr<plugins::Plugin>> set;
    set.push_back(std::make_unique<EpistraPlugin>(PluginEndpoint{"///", "t"}, no_hub()));
    const plugins::PluginSet registry(std::move(set));
    EXPECT_FALSE(registry.plugins()[0]->enabled());
    EXPECT_EQ(plugins::dispatch(&registry, "epistra.enclaves", base::json::Value::object(), std::nullopt),
              (plugins::ToolOutcome{"epistra.enclaves: epistra is not available right now: `[plugins.epistra]` has no "
                                    "base_url",
                                    false}));

    const EpistraPlugin direct(PluginEndpoint{"https://feed.example/", ""}, no_hub());
    EXPECT_TRUE(direct.enabled()) << "a configured feed needs no hub";
    EXPECT_EQ(direct.surface_check(), std::nullopt);
}

TEST(EpistraPlugin, WithoutAFeedOfItsOwnItFollowsTheHub) {
    const EpistraPlugin off(std::nullopt, no_hub());
    EXPECT_FALSE(off.enabled());
    EXPECT_EQ(off.surface_check(), std::optional<std::string>(std::string(tallowin::hub::kNoClient)));
    EXPECT_EQ(off.call("epistra.enclaves", base::json::Value::object(), std::nullopt).error(),
              tallowin::hub::kNoClient);

    Meridel meridel;
    EXPECT_TRUE(EpistraPlugin(std::nullopt, hub_of(meridel)).enabled());
}

TEST(EpistraPlugin, ATokenIsNeverSentInTheClearToAnotherComputer) {
    const EpistraPlugin plugin(PluginEndpoint{"http://feed.example", "secret"}, no_hub());
    const auto answer = plugin.call("epistra.enclaves", base::json::Value::object(), std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "network: http://feed.example must use https unless it is on this computer");
    EXPECT_EQ(answer.error().find("secret"), std::string::npos);
}

TEST(EpistraPlugin, VerbTableIsFiveRowsWithTheThreeWritesFlaggedAndNamesMatchWhole) {
    Meridel meridel;
    const EpistraPlugin plugin(std::nullopt, hub_of(meridel));
    const auto verbs = plugin.verbs();
    std::vector<std::string> names, writes;
    for (const auto& verb : verbs) {
        names.push_back(verb.name);
        if (verb.writes) writes.push_back(verb.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"epistra.enclaves", "epistra.read", "epistra.post", "epistra.post_feed",
                                               "epistra.reply"}));
    EXPECT_EQ(writes, (std::vector<std::string>{"epistra.post", "epistra.post_feed", "epistra.reply"}));
    const auto args = base::json::parse(R"({"enclave_id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"})");
    ASSERT_TRUE(args);
    EXPECT_EQ(plugin.call("epistra.Read", *args, std::nullopt).error(), "unknown tool `epistra.Read`");
    EXPECT_EQ(plugin.call("epistra.read ", *args, std::nullopt).error(), "unknown tool `epistra.read`");
    EXPECT_TRUE(meridel.server.requests().empty());
}
