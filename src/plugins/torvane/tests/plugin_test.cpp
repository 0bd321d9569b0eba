/*
 * Checks the plugin as a whole: the verbs it offers, which endpoint and token it picks, and what
 * it answers before a request is sent. The tests change the fixture's own endpoint, settings or
 * hub session, then ask the plugin again, so the choice has to be made afresh on each call. Where
 * a call should stop early, the recorded requests must stay empty; where it goes out, its path and
 * headers are read back from the same record.
 */
#include "plugins/torvane/tests/torvane_fixture.hpp"

#include "hub/client.hpp"

#include <gtest/gtest.h>

namespace {

using tallowin::plugins::torvane::TokenSource;
using tallowin::plugins::torvane::TorvaneEndpoint;
using torvane_test::Response;
using torvane_test::Service;

TEST(TorvanePlugin, OffersItsVerbsInOrderWithOnlyTheWritesFlaggedAndThePreface) {
    Service s;
    std::vector<std::string> names;
    for (const auto& v : s.plugin().verbs()) {
        names.push_back(v.name);
        // The flag is compared for each verb in turn, so a new verb that writes has to be added to
        // this condition as well as to the list below.
        EXPECT_EQ(v.writes, v.name == "torvane.ask" || v.name == "torvane.run_cancel" ||
                                v.name == "torvane.assignment_decide" || v.name == "torvane.answer")
            << v.name;
    }
    // Comparing whole vectors fixes the order too: a verb that is added, dropped or moved fails
    // here.
    EXPECT_EQ(names, (std::vector<std::string>{"torvane.agents", "torvane.agent", "torvane.runs", "torvane.sessions",
                                               "torvane.history", "torvane.knowledge", "torvane.assignments", "torvane.assignment", "torvane.ask", "torvane.run_cancel", "torvane.assignment_decide", "torvane.answer"}));
    EXPECT_EQ(s.plugin().name(), "torvane");
    EXPECT_EQ(s.plugin().preface(),
              "torvane agents go by name, name#discriminator or id (torvane.agents lists them). Pass the session "
              "torvane.ask names back as `session` to keep one conversation going. torvane.answer takes the "
              "question's id and its assignment's (torvane.assignments prints both).");
}

TEST(TorvanePlugin, ChoosesItsOwnEndpointThenConfiguredSettingsThenTheHubSession) {
    Service s;
    // A usable own endpoint wins over the rest. Outer blanks and trailing slashes come off the
    // URL, and blanks come off the token.
    s.own = tallowin::plugins::PluginEndpoint{"  https://x//  ", " t "};
    EXPECT_EQ(s.plugin().endpoint(), (TorvaneEndpoint{"https://x", "t", std::nullopt, std::nullopt, TokenSource::Own}));

    // A blank base URL rules the own endpoint out even though it has a token, so the choice falls
    // through to the settings.
    s.own = tallowin::plugins::PluginEndpoint{"   ", "t"};
    s.settings.configured = true;
    s.settings.rest = " https://svc.example/ ";
    // A blank gRPC address counts as not given and must come out as nullopt, not as an empty
    // string.
    s.settings.grpc = "  ";
    s.settings.token = "cfg";
    EXPECT_EQ(s.plugin().endpoint(),
              (TorvaneEndpoint{"https://svc.example", "cfg", std::nullopt, std::nullopt, TokenSource::Settings}));

    // Configured without a token: the hub session is used.
    s.settings.token = "";
    auto hub = s.plugin().endpoint();
    ASSERT_TRUE(hub) << hub.error();
    // The hub route adds its own path prefix to the session's base URL, and it also fills in the
    // caller's identity, which the two routes above leave empty.
    EXPECT_EQ(hub->base_url, s.server.base_url() + "/torvane");
    EXPECT_EQ(hub->token, "meridel-token");
    EXPECT_EQ(hub->token_source, TokenSource::Hub);
    EXPECT_EQ(hub->identity, (std::pair<std::string, std::string>{plugins_test::kUserId, "ann"}));

    // Works on a copy of the live session so that the base URL is the one thing that differs. The
    // gRPC address keeps just the host, in lower case: path and scheme are dropped, and https with
    // port 9091 is used even for an http base.
    auto session = std::make_shared<tallowin::hub::HubSession>(*s.hub.client->session());
    for (const char* base : {"https://Hub.Example/m/", "http://HUB.example"}) {
        session->base_url = base;
        s.hub.client->publish_session(session);
        EXPECT_EQ(s.plugin().endpoint()->grpc_url, "https://hub.example:9091") << base;
    }
}

TEST(TorvanePlugin, SignedOutWithNothingConfiguredEveryVerbAnswersTheHubsSentence) {
    Service s;
    // The fixture starts with an own endpoint, which would keep the plugin on, so it has to go
    // before signing out has an effect.
    s.own.reset();
    s.hub.client->clear_session();
    s.hub.client->set_status(tallowin::hub::SignedOut{});
    const std::string sentence = tallowin::hub::status_text(*s.hub.client);
    EXPECT_TRUE(sentence.starts_with("not signed in to the obrix hub")) << sentence;
    // The unknown name x.y gets the same sentence, so the sign-in check comes before the verb
    // lookup.
    for (const char* verb : {"torvane.agents", "x.y"}) EXPECT_EQ(s.text(verb), "ERROR: " + sentence) << verb;
    EXPECT_TRUE(s.server.requests().empty());
    // Its own endpoint keeps it on without the hub.
    s.own = tallowin::plugins::PluginEndpoint{"https://x", ""};
    EXPECT_EQ(s.plugin().surface_check(), std::nullopt);
    EXPECT_TRUE(s.plugin().enabled());
}

TEST(TorvanePlugin, AVerbNameMustMatchExactly) {
    Service s;
    // Case, a trailing blank and an extra letter each make a name unknown. The error quotes the
    // name without its trailing blanks, which is why the expected text trims them.
    for (const char* verb : {"Torvane.agents", "torvane.agents ", "torvane.asks"})
        EXPECT_EQ(s.text(verb), fmt::format("ERROR: unknown tool `{}` — torvane has: torvane.agents, torvane.agent, "
                                            "torvane.runs, torvane.sessions, torvane.history, torvane.knowledge, torvane.assignments, torvane.assignment, torvane.ask, torvane.run_cancel, torvane.assignment_decide, torvane.answer",
                                            std::string_view(verb).substr(0, std::string_view(verb).find_last_not_of(' ') + 1)))
            << verb;
    EXPECT_TRUE(s.server.requests().empty());
}

TEST(TorvanePlugin, RequestsCarryTheTokenOnlyWhenThereIsOne) {
    Service s;
    s.server.enqueue(Response::json(200, "[]"));
    s.server.enqueue(Response::json(200, "[]"));
    EXPECT_EQ(s.text("torvane.agents"), "No torvane agents you can reach on this Meridel yet.");
    // An empty token must leave the authorization header out altogether instead of sending a bare
    // Bearer. The added slashes must not show in the second target.
    s.own->pat = "";
    s.own->base_url += "//";
    EXPECT_EQ(s.text("torvane.agents"), "No torvane agents you can reach on this Meridel yet.");
    const auto requests = s.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/agent/agents");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer own-token");
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_EQ(requests[1].target, "/api/agent/agents");
    EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
}

} // namespace
