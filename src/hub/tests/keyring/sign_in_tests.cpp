// The sign-in flows through a real credential store (with_keyring.sh) and a
// loopback hub: the browser sign-in keeps the hub token, the Meridel sign-in
// mints, keeps and reuses the scoped token, and sign-out forgets them all.
#include "hub/device_sign_in.hpp"
#include "hub/keychain.hpp"
#include "hub/sign_in.hpp"

#include "hub/tests/fake_hub.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace tallowin::hub {
namespace {

using hub_test::FakeHub;
using hub_test::Response;
using namespace std::chrono_literals;

// The poll reply hands this value out. The test then expects it in the credential store and in the
// session, and expects it in no log line.
constexpr const char* kHubToken = "hub-SECRET-4242";

// Folds the three outcomes of a read into one string: the value, "none" for an account with no
// entry, or "error: …" when the store itself fails. A broken store therefore fails a comparison
// with "none" and prints its reason, instead of passing as an empty one.
std::string stored(const std::string& account) {
    auto read = auth::keychain_get(account);
    if (!read) return "error: " + read.error().text;
    return read->value_or("none");
}

// Four stages share one client, hub and store: sign-in, reuse, re-mint and sign-out. Each starts
// from what the one before left behind, so their order matters.
TEST(HubSignInFlow, BrowserSignInMintsKeepsReusesAndForgets) {
    hub_test::CleanEnv clean;
    hub_test::LogLines log;
    FakeHub hub;
    hub.answer(hub_test::kDevicePath, {Response::json(200, hub_test::device_reply(900, 1))});
    // The first poll is told to wait and the second gets the token, so the run has to go on
    // polling after a pending reply.
    hub.answer(hub_test::kPollPath, {hub_test::pending(), Response::json(200, std::string(R"({"access_token":")") +
                                                                                  kHubToken + "\"}")});
    hub.answer(hub_test::kMePath, {Response::json(200, R"({"id":"u1","username":"ada","displayName":"Ada"})")});
    // The origin is the hub's URL with two slashes added, while the session's base_url is expected
    // to equal the bare URL, so this also covers the trimming of trailing slashes.
    hub.answer(hub_test::kMeridelsPath,
               {Response::json(200, R"([{"id":"m-1","slug":"acme","name":"Acme","origin":")" + hub.url() + R"(//"}])")});
    // The first reply is for the sign-in, the second for the later re-mint. The second has no id,
    // and its token must be accepted all the same.
    hub.answer(hub_test::kMintPath, {Response::json(200, R"({"id":"pat-1","plainTextToken":"scoped-SECRET-1"})"),
                                     Response::json(200, R"({"plainTextToken":"scoped-SECRET-2"})")});
    const std::string key = hub_key(hub.url());
    auto client = hub_test::client_for(hub.url(), "old");
    // The client starts out naming "old", which the hub's list does not contain, so the run has to
    // move to acme although a token for "old" is in the store.
    ASSERT_TRUE(auth::keychain_set("meridel2:" + key + "/old", "stale"));

    auto flag = std::make_shared<std::atomic<bool>>(false);
    // Runs on the test's own thread, so the whole flow, mint included, is over when it returns.
    // Nothing sets the flag here.
    device_sign_in(*client, hub.url(), flag, hub_test::quick_steps());

    EXPECT_EQ(stored("primary:" + key), kHubToken);
    EXPECT_EQ(stored("meridel2:" + key + "/acme"), "scoped-SECRET-1");
    const auto session = client->session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->base_url, hub.url());
    // The session carries both tokens: the scoped one as token, the browser one as hub_token.
    EXPECT_EQ(session->token, "scoped-SECRET-1");
    EXPECT_EQ(session->hub_token, kHubToken);
    EXPECT_EQ(session->hub_key, key);
    EXPECT_EQ(session->user.username, "ada");
    EXPECT_EQ(client->config_snapshot().meridel, "acme");
    // The choice is checked in the live configuration and in the file, since either could change
    // without the other.
    EXPECT_NE(hub.settings_file().find("meridel = \"acme\""), std::string::npos) << hub.settings_file();
    // Whole vectors are compared, so an extra, missing or reordered message fails as well.
    EXPECT_EQ(hub_test::messages(*client),
              (std::vector<std::string>{"open https://hub.example/device?c=9 and enter WXYZ-1234", "signed in as Ada",
                                        "minted a Meridel-scoped token for acme",
                                        "on Acme (" + hub.url() + ") via " + key}));
    EXPECT_EQ(log.texts("tallowin::hub::auth"),
              std::vector<std::string>{"hub :: minted PAT tallowin:" + key +
                                       "/acme (pat-1) — revoke it from the hub's token list if this machine goes away"});

    // Choosing it again reuses the kept token: no account call at all, and
    // the settings, already naming it, are not written.
    const auto account_calls = [&] {
        // Request counts only grow, so an equal sum before and after means that none of the three
        // paths was called.
        return hub.seen(hub_test::kMintPath).size() + hub.seen(hub_test::kMeridelsPath).size() +
               hub.seen(hub_test::kMePath).size();
    };
    const auto calls = account_calls();
    const auto settings = tallowin::paths::config_dir().value() / "config.toml";
    // With the file deleted first, its absence afterwards proves that nothing was written.
    // Comparing contents would not reveal a rewrite of the same text.
    std::filesystem::remove(settings);
    auth::sign_in(*client, "acme", false);
    EXPECT_EQ(account_calls(), calls);
    EXPECT_FALSE(std::filesystem::exists(settings));
    // This compares the session handles, not their contents: choosing the same Meridel again
    // installs a new session even though the token is the kept one.
    EXPECT_NE(client->session(), session);

    // A re-mint throws the kept token away, older entry included.
    ASSERT_TRUE(auth::keychain_set("meridel:" + key + "/acme", "older"));
    // The last argument asks for a new token even though one is kept, so the mint count goes from
    // 1 to 2 and the second reply's token replaces the first.
    auth::sign_in(*client, "acme", true);
    EXPECT_EQ(hub.seen(hub_test::kMintPath).size(), 2u);
    EXPECT_EQ(client->session()->token, "scoped-SECRET-2");
    EXPECT_EQ(stored("meridel2:" + key + "/acme"), "scoped-SECRET-2");
    EXPECT_EQ(stored("meridel:" + key + "/acme"), "none");

    // Sign-out forgets the hub token and the scoped ones.
    (void)client->drain_events();
    ASSERT_TRUE(auth::keychain_set("meridel2:" + key + "/gone", "x"));
    // The live session is still on acme while the configuration now names "gone". Sign-out has to
    // clear the scoped tokens of both.
    client->edit_config([](HubConfig& c) {
        c.meridel = "gone";
        return false;
    });
    sign_out(*client);
    EXPECT_EQ(hub_test::messages(*client), std::vector<std::string>{"signed out"});
    for (const std::string& account : {"primary:" + key, "meridel2:" + key + "/acme", "meridel2:" + key + "/gone"})
        EXPECT_EQ(stored(account), "none") << account;
    EXPECT_FALSE(client->session());
    EXPECT_TRUE(std::holds_alternative<SignedOut>(client->status()));
    // The test added this entry itself and the sign-out checks do not cover it, so it is removed
    // here rather than left in the store.
    ASSERT_TRUE(auth::keychain_delete("meridel2:" + key + "/old"));

    // Checked last, so that the log holds the lines of all four stages.
    for (const auto& line : log.lines())
        for (const char* secret : {kHubToken, "scoped-SECRET-1", "scoped-SECRET-2"})
            EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
}

TEST(HubSignInFlow, AFailedMintLeavesTheSessionAlone) {
    FakeHub hub;
    hub.answer(hub_test::kMintPath, {Response::json(500, R"({"message":"mint is down"})")});
    auto client = hub_test::client_for(hub.url());
    // Account and Meridel list are set by hand, so sign_in can go straight to the mint. The last
    // check confirms that it did not fetch the list again.
    client->set_account(HubAccount{hub.url(), "hub-tok"});
    client->set_meridels({MeridelInfo{"m-1", "acme", "", "", "", std::string("https://acme.example")}});
    (void)client->drain_events();
    auth::sign_in(*client, "acme", false);
    // A 500 after the mint was asked for may still have made the token.
    EXPECT_EQ(hub_test::messages(*client),
              std::vector<std::string>{"⨯ minting a token for acme: HTTP 500: mint is down — the server may still have "
                                       "done it; check before trying again"});
    // There was no session before the call, and a failed mint must not install one.
    EXPECT_FALSE(client->session());
    EXPECT_TRUE(hub.seen(hub_test::kMeridelsPath).empty());
}

// "hub-choose" and "hub-remint" waiting on the mint when a sign-out ends: the
// minted token is dropped, nothing comes back.
TEST(HubSignInFlow, AMintAnsweredAfterASignOutIsForgotten) {
    for (const bool remint : {false, true}) {
        SCOPED_TRACE(remint ? "hub-remint" : "hub-choose");
        FakeHub hub;
        hub.answer(hub_test::kMintPath, {Response::json(200, R"({"id":"pat-9","plainTextToken":"scoped-LATE"})")});
        const std::string key = hub_key(hub.url());
        auto client = hub_test::client_for(hub.url());
        client->set_account(HubAccount{hub.url(), "hub-tok"});
        client->set_status(SignedIn{hub.url(), Me{"u1", "ada", {}, {}}});
        client->set_meridels({MeridelInfo{"m-1", "acme", "Acme", "", "", hub.url()}});
        // Only the re-mint run gets a kept token. With one in the store, the plain choice would
        // reuse it and send no mint request, and there would be nothing to hold.
        if (remint) {
            ASSERT_TRUE(auth::keychain_set("meridel2:" + key + "/acme", "old"));
        }
        (void)client->drain_events();

        // The hold is set before the thread starts, or the reply could go out before the sign-out.
        hub.hold_next(hub_test::kMintPath);
        std::thread choose([&] { auth::sign_in(*client, "acme", remint); });
        // Once the request is held, the run is known to have begun before the sign-out that
        // follows.
        ASSERT_TRUE(hub.wait_held());
        sign_out(*client);
        (void)client->drain_events();
        hub.release();
        // After the join the late run has done all it will do, so the checks below cannot race
        // with it. The events were drained before the release, so a message found now would come
        // from that run.
        choose.join();

        EXPECT_TRUE(std::holds_alternative<SignedOut>(client->status()));
        EXPECT_FALSE(client->session());
        EXPECT_FALSE(client->account());
        EXPECT_FALSE(client->config_snapshot().meridel);
        EXPECT_EQ(hub.settings_file().find("meridel"), std::string::npos) << hub.settings_file();
        // In the re-mint case this covers two tokens: the "old" one, which sign-out removes, and
        // the late one, which must not be stored after it.
        EXPECT_EQ(stored("meridel2:" + key + "/acme"), "none");
        EXPECT_TRUE(hub_test::messages(*client).empty()); // no "on Acme …", no "minted …"
    }
}

} // namespace
} // namespace tallowin::hub
