/*
 * Exercises how drained hub events become log lines and follow callbacks, and how the agent
 * service settings are chosen from a config file. Events are either queued on a HubClient and
 * drained, or built by hand and passed in singly. A log capture filtered by target and a counting
 * or recording callback then show what the reaction did. The settings test writes a real config
 * file per case, because the path is the only input it passes.
 */
#include "app/hub_hooks.hpp"
#include "hub/tests/support.hpp"
#include "hub/routing.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace tallowin;

namespace {

// The login "ann" is fixed while the display name varies, so a log line ending in "ann" proves the
// fallback from a null or blank display name.
hub::SharedSession session_for(std::optional<std::string> display) {
    auto s = std::make_shared<hub::HubSession>();
    s->user = {"u1", "ann", std::move(display), std::nullopt};
    s->meridel.slug = "acme";
    s->base_url = "https://m.example";
    return s;
}

} // namespace

TEST(HubHooks, EventsBetweenFramesAreHandledInOrderAtTheNextFrame) {
    // The callback does nothing, so the three events below stay queued until the test drains them.
    auto client = hub::HubClient::create({}, std::make_shared<const std::function<void()>>([] {}));
    client->set_status(hub::SignedOut{});
    client->set_meridels({hub::MeridelInfo{}, hub::MeridelInfo{}});
    client->publish_session(session_for("Ann"));

    hub_test::LogLines log;
    std::vector<std::string> order;
    const std::size_t before = log.texts("tallowin::app").size();
    // Each callback records how many lines were captured when it ran, which puts callbacks and log
    // lines on one timeline. "follow@2" means both lines came first. The count covers every
    // captured target, not just tallowin::app.
    app::react_to_hub_events(client->drain_events(),
                             [&] { order.push_back("follow@" + std::to_string(log.lines().size())); });
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(log.texts("tallowin::app"),
              (std::vector<std::string>{"hub :: 2 meridel(s)", "hub :: session on https://m.example as Ann"}));
    // After the sign-out (before any line) and after the session line.
    EXPECT_EQ(order, (std::vector<std::string>{"follow@0", "follow@2"}));
}

TEST(HubHooks, Reactions) {
    struct Case {
        const char* what;
        hub::HubEvent event;
        int follows;
        std::vector<std::string> lines;
    };
    // A sign-in alone triggers no follow; the session event does. Blankness is judged without
    // regard to spaces, yet a name with content is logged as it stands, so " Ann " leaves two
    // spaces after "as".
    const Case cases[] = {
        {"signed in alone", hub::StatusEvent{hub::SignedIn{"https://hub.example", {}}}, 0, {}},
        {"waiting on the browser", hub::StatusEvent{hub::WaitingOnBrowser{}}, 1, {}},
        {"blank display name", hub::SessionEvent{session_for("  ")}, 1, {"hub :: session on https://m.example as ann"}},
        {"no display name", hub::SessionEvent{session_for(std::nullopt)}, 1,
         {"hub :: session on https://m.example as ann"}},
        {"display name shown untrimmed", hub::SessionEvent{session_for(" Ann ")}, 1,
         {"hub :: session on https://m.example as  Ann "}},
        {"information", hub::InfoEvent{"signed out"}, 0, {"hub :: signed out"}},
        {"failure", hub::FailureEvent{"keychain: locked"}, 0, {"hub :: keychain: locked"}},
    };
    for (const auto& c : cases) {
        // A new capture and counter per case keep earlier lines and calls out of the comparison.
        hub_test::LogLines log;
        int follows = 0;
        app::react_to_hub_events({c.event}, [&] { ++follows; });
        EXPECT_EQ(follows, c.follows) << c.what;
        EXPECT_EQ(log.texts("tallowin::app"), c.lines) << c.what;
    }
}

// The app's agent views ask the service the Daemon's plug-in is pointed at:
// with [plugins.torvane] naming its own endpoint, the hub's agent surface is
// left alone; [torvane] set by the user comes first.
TEST(HubHooks, TheAgentServiceFollowsThePluginsOwnEndpointOverTheHubs) {
    struct Case {
        std::string name;
        std::string file;
        std::string rest;
        std::optional<std::string> token;
        bool configured;
    };
    // The text ends inside [plugins.torvane], so a pat line appended to it lands in that table.
    // The spaces and trailing slash in base_url must be gone from the result.
    const std::string own =
        "[plugins]\nenabled = [\"torvane\"]\n[plugins.torvane]\nbase_url = \" https://agents.example/ \"\n";
    for (const Case& c : std::vector<Case>{
             {"own endpoint", own + "pat = \"own-pat\"\n", "https://agents.example", "own-pat", true},
             {"own endpoint, no pat", own, "https://agents.example", std::nullopt, true},
             {"own endpoint of a plug-in not enabled",
              "[plugins]\nenabled = []\n[plugins.torvane]\nbase_url = \"https://agents.example\"\n", "", std::nullopt,
              false},
             {"[torvane] first", own + "[torvane]\nrest = \"https://mine.example\"\npat = \"mine\"\n",
              "https://mine.example", "mine", true},
             {"neither", "", "", std::nullopt, false},
         }) {
        testing_support::TempDir dir{"agent-service"};
        const auto file = dir.write("config.toml", c.file);
        const hub::TorvaneSettings settings = app::agent_service_settings(file);
        EXPECT_EQ(settings.configured, c.configured) << c.name;
        if (!c.configured) {
            // Whatever the hub routes to, as it did before.
            EXPECT_EQ(settings, hub::torvane_settings(hub::TorvaneSettings{}, hub::installed_client())) << c.name;
            // For unconfigured cases the rest and token columns are only fillers and are not
            // compared.
            continue;
        }
        EXPECT_EQ(settings.rest, c.rest) << c.name;
        EXPECT_EQ(settings.token, c.token) << c.name;
    }
}
