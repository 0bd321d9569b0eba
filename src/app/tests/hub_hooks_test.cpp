#include "app/hub_hooks.hpp"
#include "hub/tests/support.hpp"

#include <gtest/gtest.h>

using namespace tallowin;

namespace {

hub::SharedSession session_for(std::optional<std::string> display) {
    auto s = std::make_shared<hub::HubSession>();
    s->user = {"u1", "ann", std::move(display), std::nullopt};
    s->meridel.slug = "acme";
    s->base_url = "https://m.example";
    return s;
}

} // namespace

TEST(HubHooks, EventsBetweenFramesAreHandledInOrderAtTheNextFrame) {
    auto client = hub::HubClient::create({}, std::make_shared<const std::function<void()>>([] {}));
    client->set_status(hub::SignedOut{});
    client->set_meridels({hub::MeridelInfo{}, hub::MeridelInfo{}});
    client->publish_session(session_for("Ann"));

    hub_test::LogLines log;
    std::vector<std::string> order;
    const std::size_t before = log.texts("tallowin::app").size();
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
        hub_test::LogLines log;
        int follows = 0;
        app::react_to_hub_events({c.event}, [&] { ++follows; });
        EXPECT_EQ(follows, c.follows) << c.what;
        EXPECT_EQ(log.texts("tallowin::app"), c.lines) << c.what;
    }
}
