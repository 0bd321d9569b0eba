// Session resolution, the sign-in on a Meridel and sign-out against a
// loopback hub, up to where the credential store comes in: no keyring
// answers here (the keyring tests take the flows through it).

#include "hub/sign_in.hpp"

#include "hub/tests/fake_hub.hpp"

#include <gtest/gtest.h>

using namespace tallowin::hub;
using hub_test::FakeHub;
using hub_test::Response;

namespace {

const std::string kListed = R"([{"id":"1","slug":"acme","name":"Acme","origin":"https://acme.example//"},)"
                            R"({"id":"2","slug":"lab","origin":"  "},)"
                            R"({"id":"3","slug":"odd","origin":"file:///etc/passwd"}])";

} // namespace

TEST(HubSignIn, EndsEarlyWithoutChangingTheSession) {
    hub_test::NoKeyring no_keyring;
    FakeHub hub;
    hub.answer(hub_test::kMeridelsPath, {Response::json(200, kListed)});
    auto client = hub_test::client_for(hub.url());

    auth::sign_in(*client, "acme", false);
    EXPECT_EQ(hub_test::messages(*client), std::vector<std::string>{"⨯ choose a Meridel after signing in"});
    EXPECT_EQ(hub.count(), 0u);

    client->set_account(HubAccount{hub.url(), "hub-tok"});
    auth::sign_in(*client, "ACME", false);
    auto events = client->drain_events();
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<MeridelsEvent>(events[0]));
    EXPECT_EQ(std::get<FailureEvent>(events[1]).text, "no Meridel called `ACME` among yours");
    EXPECT_EQ(client->meridels().size(), 3u);

    const struct {
        std::string slug;
        std::string said;
    } cases[] = {
        {"lab", "⨯ `lab` has no Meridel origin on this hub (a local stack?) — machines need one"},
        {"odd", "⨯ `odd` has its Meridel origin at a `file:` address, which tallowin does not follow — only http and "
                "https"},
    };
    for (const auto& c : cases) {
        auth::sign_in(*client, c.slug, false);
        const auto said = hub_test::messages(*client);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_TRUE(said[0].starts_with(c.said)) << said[0];
    }
    EXPECT_FALSE(client->session());
    EXPECT_TRUE(hub.seen(hub_test::kMintPath).empty());
    EXPECT_FALSE(client->config_snapshot().meridel);

    hub.answer(hub_test::kMeridelsPath, {Response::json(500, R"({"message":"down"})")});
    auth::sign_in(*client, "gone", false);
    EXPECT_EQ(client->last_message(), "listing meridels: HTTP 500: down");
}

TEST(HubSignIn, ResolutionOfAHubToken) {
    hub_test::NoKeyring no_keyring;
    struct Case {
        const char* name;
        Response me;
        Response list;
        std::optional<std::string> configured;
        std::vector<std::string> said;
        bool signed_in;
    };
    const std::vector<Case> cases = {
        {"refused", Response::json(401, ""), Response::json(200, "[]"), std::nullopt,
         {"⨯ KEY: the saved token was rejected — sign in again"}, false},
        {"forbidden", Response::json(403, ""), Response::json(200, "[]"), std::nullopt,
         {"⨯ KEY: the saved token was rejected — sign in again"}, false},
        {"broken", Response::json(500, R"({"message":"oops"})"), Response::json(200, "[]"), std::nullopt,
         {"⨯ KEY: HTTP 500: oops"}, false},
        {"no list", Response::json(200, R"({"username":"ada","displayName":"  "})"), Response::json(502, ""),
         std::nullopt, {"signed in as ada", "⨯ listing meridels: HTTP 502", "signed in — choose a Meridel"}, true},
        {"no username", Response::json(200, R"({"username":"","displayName":"Ada"})"), Response::json(200, "[]"),
         std::nullopt,
         {"⨯ KEY: the service answered something tallowin does not understand for this call: it has no `username`"},
         false},
        {"a username of controls", Response::json(200, R"({"username":"\u200b\u0007"})"), Response::json(200, "[]"),
         std::nullopt,
         {"⨯ KEY: the service answered something tallowin does not understand for this call: it has no `username`"},
         false},
        {"configured one is gone", Response::json(200, R"({"username":"ada","displayName":"Ada L"})"),
         Response::json(200, kListed), std::string("old"), {"signed in as Ada L", "signed in — choose a Meridel"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHub hub;
        hub.answer(hub_test::kMePath, {c.me});
        hub.answer(hub_test::kMeridelsPath, {c.list});
        auto client = hub_test::client_for(hub.url());
        resolve_session(*client, hub.url() + "/", "hub-tok", c.configured);
        const std::string key = hub_key(hub.url());
        std::vector<std::string> said;
        for (std::string s : c.said) {
            if (const auto at = s.find("KEY"); at != std::string::npos) s.replace(at, 3, key);
            said.push_back(s);
        }
        EXPECT_EQ(hub_test::messages(*client), said);
        EXPECT_EQ(std::holds_alternative<SignedIn>(client->status()), c.signed_in);
        EXPECT_EQ(client->account().has_value(), c.signed_in);
        EXPECT_FALSE(client->session());
    }
}

TEST(HubSignIn, SignOutWithoutAKeyringStillForgetsEverything) {
    hub_test::NoKeyring no_keyring;
    FakeHub hub;
    auto client = hub_test::client_for(hub.url(), "acme");
    client->set_account(HubAccount{hub.url(), "hub-tok"});
    client->set_status(SignedIn{hub.url(), Me{"1", "ada", {}, {}}});
    client->set_meridels({MeridelInfo{"1", "acme", "", "", "", std::nullopt}});
    auto session = std::make_shared<HubSession>();
    session->meridel.slug = "acme";
    client->publish_session(session);
    client->set_catalog(SurfaceCatalog{"acme", "https://acme.example", {}, {}});
    (void)client->drain_events();

    sign_out(*client);
    // With no keyring there is nothing to delete there: no failure to tell.
    EXPECT_EQ(hub_test::messages(*client), std::vector<std::string>{"signed out"});
    EXPECT_FALSE(client->account());
    EXPECT_FALSE(client->session());
    EXPECT_FALSE(client->catalog());
    EXPECT_TRUE(client->meridels().empty());
    EXPECT_TRUE(std::holds_alternative<SignedOut>(client->status()));
    EXPECT_FALSE(client->config_snapshot().meridel);
    const std::string saved = hub.settings_file();
    const auto hub_part = saved.substr(saved.find("[hub]"));
    EXPECT_TRUE(hub_part.starts_with("[hub]\nurl = ")) << saved;
    EXPECT_EQ(hub_part.find("meridel"), std::string::npos) << saved;
}

// No keyring answers: the minted token lives in this run's memory, the
// session is published, a second sign-in reuses the token, and sign-out
// forgets it.
TEST(HubSignIn, WithoutAKeyringTheTokensLastThisRun) {
    hub_test::NoKeyring no_keyring;
    hub_test::LogLines log;
    FakeHub hub;
    hub.answer(hub_test::kMePath, {Response::json(200, R"({"username":"ann","displayName":"Ann"})")});
    hub.answer(hub_test::kMeridelsPath, {Response::json(200, kListed)});
    hub.answer(hub_test::kMintPath, {Response::json(200, R"({"id":"p1","plainTextToken":"scoped-1"})"),
                                     Response::json(200, R"({"id":"p2","plainTextToken":"scoped-2"})")});
    auto client = hub_test::client_for(hub.url(), "acme");
    const std::string key = hub_key(hub.url());
    EXPECT_FALSE(client->keyring().holds_in_memory());

    resolve_session(*client, hub.url(), "hub-tok", std::string("acme"));
    const auto session = client->session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->token, "scoped-1");
    EXPECT_EQ(session->base_url, "https://acme.example");
    EXPECT_TRUE(client->keyring().holds_in_memory());
    EXPECT_EQ(hub_test::messages(*client),
              (std::vector<std::string>{"signed in as Ann", "minted a Meridel-scoped token for acme, kept until Tallowin closes",
                                        "on Acme (https://acme.example) via " + key}));
    for (const auto& line : log.lines()) EXPECT_NE(line.level, ::base::log::Level::Warn) << line.text;

    // Chosen again: the token kept in memory, no second mint.
    auth::sign_in(*client, "acme", false);
    EXPECT_EQ(client->session()->token, "scoped-1");
    EXPECT_EQ(hub.seen(hub_test::kMintPath).size(), 1u);

    sign_out(*client);
    EXPECT_FALSE(client->keyring().holds_in_memory());
    EXPECT_EQ(hub_test::messages(*client).back(), "signed out");
    client->set_account(HubAccount{hub.url(), "hub-tok"});
    auth::sign_in(*client, "acme", false);
    EXPECT_EQ(client->session()->token, "scoped-2");
    EXPECT_EQ(hub.seen(hub_test::kMintPath).size(), 2u);
}
