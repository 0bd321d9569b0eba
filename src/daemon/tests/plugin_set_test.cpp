/*
 * Starts a daemon on a temporary data folder, with its settings and hub client supplied through
 * injected callbacks, then inspects the plugin set it built. The checks go from the order of the
 * set, through verb lookup and write classification, to one real dispatch answered by the queued
 * fixture response.
 */
#include "daemon/daemon.hpp"

#include "ai/tests/ai_env.hpp"
#include "hub/client.hpp"
#include "plugins/briskel/tests/briskel_fixture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tallowin::daemon {
namespace {

class DaemonPlugins : public ai::testing::AiEnv {};

TEST_F(DaemonPlugins, StartOffersTheFeedFirstAndTheMachineListLastAndRunsThroughTheSession) {
    testing_support::TempDir dir{"daemon-plugins"};
    DaemonConfig config;
    config.enabled = true;
    config.data_dir = dir.path() / "daemon";
    config.daemon_md_path = dir.path() / "daemon.md";
    // The settings captured below are copies, so every change to config has to come before the
    // lambda that captures it.
    config.reflect_cadence_min = 0;
    ai::AiSettings ai;
    ai.role(ai::AiRole::Gate) = {"none", {}, {}};
    briskel_test::Tracker tracker;
    tracker.server.enqueue(briskel_test::Response::json(200, R"({"projects": [], "myArtifacts": []})"));

    StartOptions options;
    options.load_config = [config] { return config; };
    options.load_ai = [ai] { return ai; };
    options.loop_wait = std::chrono::milliseconds(20);
    // The capture holds its own copy of the fixture's client handle, and each call hands it out as
    // a pointer to const.
    options.plugin_sources.hub_client = [c = tracker.client] { return std::shared_ptr<const hub::HubClient>(c); };
    auto d = Daemon::start([] {}, std::move(options));
    // These two checks must abort rather than continue, because everything after them dereferences
    // d and d->plugins.
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->plugins, nullptr);

    std::vector<std::string_view> names;
    for (const auto& plugin : d->plugins->plugins()) names.push_back(plugin->name());
    // The comparison is positional and keeps duplicates, so two neighbouring plugins that both
    // answer to "kilnor" are expected here.
    EXPECT_EQ(names, (std::vector<std::string_view>{"epistra", "torvane", "kilnor", "kilnor", "parlen", "briskel",
                                                    "scrivet", "orvalle", "machines"}));
    ASSERT_NE(d->plugins->find("kilnor.vibes"), nullptr);
    ASSERT_NE(d->plugins->find("briskel.my_work"), nullptr);
    ASSERT_NE(d->plugins->find("torvane.agents"), nullptr);
    ASSERT_NE(d->plugins->find("kilnor.read_file"), nullptr);
    EXPECT_TRUE(plugins::verb_writes(d->plugins.get(), "kilnor.build_cancel"));
    EXPECT_TRUE(plugins::verb_writes(d->plugins.get(), "briskel.issue_move"));
    EXPECT_TRUE(plugins::verb_writes(d->plugins.get(), "orvalle.event_create"));
    EXPECT_TRUE(plugins::verb_writes(d->plugins.get(), "parlen.send"));
    EXPECT_FALSE(plugins::verb_writes(d->plugins.get(), "parlen.inbox"));

    const auto outcome = plugins::dispatch(d->plugins.get(), "briskel.my_work", base::json::Value::object(), std::nullopt);
    EXPECT_TRUE(outcome.ok) << outcome.text;
    EXPECT_TRUE(outcome.text.starts_with("Assigned to you: nothing.")) << outcome.text;
    // The reply text alone would not show which endpoint was called, so the recorded request is
    // checked too.
    EXPECT_EQ(tracker.only_request().target, "/briskel/api/dashboard");
}

} // namespace
} // namespace tallowin::daemon
