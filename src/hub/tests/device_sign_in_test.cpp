// The browser sign-in against a loopback hub, with the hub's seconds shortened.
// No keyring answers here, so an approved token is refused by the store and
// the run still goes on to session resolution.

#include "hub/device_sign_in.hpp"

#include "hub/tests/fake_hub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace tallowin::hub;
using namespace std::chrono_literals;
using hub_test::FakeHub;
using hub_test::Response;

namespace {

constexpr auto kSecond = 40ms;

struct Flow {
    std::vector<std::string> opened;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    DeviceSteps steps() {
        DeviceSteps s;
        s.open_browser = [this](std::string_view url) { opened.emplace_back(url); };
        s.second = kSecond;
        s.step = 5ms;
        return s;
    }
};

} // namespace

TEST(HubDeviceSignIn, OutcomesOfThePoll) {
    hub_test::NoKeyring no_keyring;
    hub_test::CleanEnv clean;
    struct Case {
        const char* name;
        std::vector<Response> polls;
        std::vector<std::string> said; // after "open … and enter …"
        std::size_t polls_sent;
    };
    const std::string kOpen = "open https://hub.example/device?c=9 and enter WXYZ-1234";
    const std::vector<Case> cases = {
        {"denied", {hub_test::pending(), Response::json(400, R"({"error":"access_denied"})")},
         {"⨯ sign-in was declined in the browser"}, 2},
        {"expired", {Response::json(400, R"({"error":"expired_token"})")},
         {"⨯ the sign-in code expired — try again"}, 1},
        {"unknown", {Response::json(400, R"({"error":"invalid_grant"})")},
         {"⨯ sign-in failed: hub said `invalid_grant`"}, 1},
        {"described", {Response::json(400, R"({"error":"invalid_grant","error_description":"The \u001b[31mcode\u001b[0m was revoked"})")},
         {"⨯ sign-in failed: hub said `invalid_grant`: The code was revoked"}, 1},
        {"no token", {Response::json(200, R"({"token_type":"bearer"})")},
         {"⨯ sign-in failed: hub returned an empty token"}, 1},
        {"gateway pages and empty refusals keep it polling",
         {Response::text(502, "<html>bad gateway</html>", "text/html"), Response::text(502, ""),
          Response::json(400, R"({"error":""})"), Response::json(400, R"({"error":"access_denied"})")},
         {"⨯ sign-in was declined in the browser"}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHub hub;
        hub.answer(hub_test::kDevicePath, {Response::json(200, hub_test::device_reply(900, 0))});
        hub.answer(hub_test::kPollPath, c.polls);
        auto client = hub_test::client_for(hub.url());
        Flow run;
        device_sign_in(*client, hub.url() + "//", run.cancel, run.steps());
        std::vector<std::string> said = {kOpen};
        said.insert(said.end(), c.said.begin(), c.said.end());
        EXPECT_EQ(hub_test::messages(*client), said);
        EXPECT_EQ(hub.seen(hub_test::kPollPath).size(), c.polls_sent);
        EXPECT_TRUE(std::holds_alternative<SignedOut>(client->status()));
        EXPECT_EQ(run.opened, std::vector<std::string>{"https://hub.example/device?c=9"});
        EXPECT_EQ(hub.seen(hub_test::kPollPath).at(0).request.body, R"({"deviceCode":"dev-7"})");
    }
}

TEST(HubDeviceSignIn, ApprovedTokenGoesToSessionResolution) {
    hub_test::NoKeyring no_keyring;
    hub_test::CleanEnv clean;
    hub_test::LogLines log;
    FakeHub hub;
    hub.answer(hub_test::kDevicePath, {Response::json(200, hub_test::device_reply())});
    hub.answer(hub_test::kPollPath,
               {hub_test::pending(), hub_test::pending(), Response::json(200, R"({"access_token":"hub-SECRET-77"})")});
    hub.answer(hub_test::kMePath, {Response::json(200, R"({"id":"u1","username":"ada","displayName":" "})")});
    hub.answer(hub_test::kMeridelsPath, {Response::json(200, R"([{"slug":"a"},{"slug":"b"}])")});
    auto client = hub_test::client_for(hub.url());
    Flow run;
    const std::string typed = hub.url() + "/";
    device_sign_in(*client, typed, run.cancel, run.steps());

    // The waiting status carries the address as given; the calls go to one "/".
    const auto events = client->drain_events();
    ASSERT_FALSE(events.empty());
    const auto* first = std::get_if<StatusEvent>(&events.front());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, SignInStatus(WaitingOnBrowser{typed, "WXYZ-1234", "https://hub.example/device?c=9"}));
    EXPECT_EQ(hub.seen(hub_test::kPollPath).size(), 3u);
    const auto me = hub.seen(hub_test::kMePath);
    ASSERT_EQ(me.size(), 1u);
    EXPECT_EQ(me[0].request.header("authorization"), "Bearer hub-SECRET-77");

    EXPECT_EQ(client->status(), SignInStatus(SignedIn{typed, Me{"u1", "ada", std::string(), std::nullopt}}));
    EXPECT_EQ(client->account(), (HubAccount{typed, "hub-SECRET-77"}));
    EXPECT_EQ(client->meridels().size(), 2u);
    EXPECT_EQ(client->last_message(), "signed in — choose a Meridel");
    // No keyring answers here: the hub token is kept for this run, and no
    // refusal is told.
    const auto kept = client->keyring().get("primary:" + hub_key(hub.url()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, std::optional<std::string>("hub-SECRET-77"));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find("hub-SECRET-77"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("refused"), std::string::npos) << line.text;
    }
}

TEST(HubDeviceSignIn, TheCodeLifetimeAndSlowDown) {
    hub_test::NoKeyring no_keyring;
    {   // A lifetime of 3 seconds with a 1-second interval: no poll after the deadline.
        FakeHub hub;
        hub.answer(hub_test::kDevicePath, {Response::json(200, hub_test::device_reply(3, 1))});
        hub.answer(hub_test::kPollPath, {hub_test::pending()});
        auto client = hub_test::client_for(hub.url());
        Flow run;
        device_sign_in(*client, hub.url(), run.cancel, run.steps());
        EXPECT_EQ(client->last_message(), "the sign-in code expired — try again");
        const auto polls = hub.seen(hub_test::kPollPath).size();
        EXPECT_GE(polls, 1u);
        EXPECT_LE(polls, 3u);
    }
    {   // Each slow_down adds two seconds to the wait.
        FakeHub hub;
        hub.answer(hub_test::kDevicePath, {Response::json(200, hub_test::device_reply(900, 1))});
        hub.answer(hub_test::kPollPath,
                   {Response::json(400, R"({"error":"slow_down"})"), Response::json(400, R"({"error":"slow_down"})"),
                    Response::json(400, R"({"error":"access_denied"})")});
        auto client = hub_test::client_for(hub.url());
        Flow run;
        device_sign_in(*client, hub.url(), run.cancel, run.steps());
        const auto polls = hub.seen(hub_test::kPollPath);
        ASSERT_EQ(polls.size(), 3u);
        EXPECT_GE(polls[1].at - polls[0].at, 3 * kSecond);
        EXPECT_GE(polls[2].at - polls[1].at, 5 * kSecond);
    }
}

TEST(HubDeviceSignIn, ACancelDuringTheWaitEndsQuietly) {
    hub_test::LogLines log;
    FakeHub hub;
    hub.answer(hub_test::kDevicePath, {Response::json(200, hub_test::device_reply(900, 600))});
    auto client = hub_test::client_for(hub.url());
    Flow run;
    client->set_pending_sign_in(run.cancel);
    std::thread raise([&] {
        while (!std::holds_alternative<WaitingOnBrowser>(client->status())) std::this_thread::sleep_for(1ms);
        run.cancel->store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    device_sign_in(*client, hub.url(), run.cancel, run.steps());
    raise.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_TRUE(hub.seen(hub_test::kPollPath).empty());
    EXPECT_TRUE(std::holds_alternative<WaitingOnBrowser>(client->status()));
    EXPECT_FALSE(client->take_pending_sign_in());
    const auto texts = log.texts("tallowin::hub");
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "hub :: sign-in canceled");
}

TEST(HubDeviceSignIn, NoSignInOverPlainHttpToAnotherHost) {
    // Refused before any connection: nothing listens at the address.
    auto client = hub_test::client_for("http://hub.example");
    Flow run;
    device_sign_in(*client, "http://hub.example/", run.cancel, run.steps());
    EXPECT_EQ(client->last_message(),
              "sign-in: network: http://hub.example must use https unless it is on this computer");
    EXPECT_TRUE(std::holds_alternative<SignedOut>(client->status()));
    EXPECT_TRUE(run.opened.empty());
}

TEST(HubDeviceSignIn, AFailedStartSignsOut) {
    struct Case {
        Response reply;
        std::string expected;
    };
    const Case cases[] = {
        {Response::text(200, "<html>hi</html>", "text/html"),
         "sign-in: the server answered with an HTML page, not JSON — that surface may not be mounted on this "
         "Meridel"},
        {Response::json(200, R"({"device_code":"d","user_code":"u"})"),
         "sign-in: the service answered something tallowin does not understand for this call: it has no `verification_uri`"},
    };
    for (const auto& c : cases) {
        FakeHub hub;
        hub.answer(hub_test::kDevicePath, {c.reply});
        auto client = hub_test::client_for(hub.url());
        Flow run;
        // A newer sign-in's flag is not this run's to drop.
        auto newer = std::make_shared<std::atomic<bool>>(false);
        client->set_pending_sign_in(newer);
        device_sign_in(*client, hub.url(), run.cancel, run.steps());
        EXPECT_EQ(client->take_pending_sign_in(), newer);
        EXPECT_EQ(client->last_message(), c.expected);
        EXPECT_TRUE(std::holds_alternative<SignedOut>(client->status()));
        EXPECT_TRUE(run.opened.empty());
    }
}

TEST(HubDeviceSignIn, RefreshingTheMeridelList) {
    FakeHub hub;
    hub.answer(hub_test::kMeridelsPath, {Response::json(200, R"([{"slug":"x"}])"), Response::json(401, "")});
    auto client = hub_test::client_for(hub.url());
    refresh_meridels(*client); // signed out: nothing is asked
    EXPECT_EQ(hub.count(), 0u);
    EXPECT_TRUE(client->drain_events().empty());
    client->set_account(HubAccount{hub.url(), "t"});
    refresh_meridels(*client);
    ASSERT_EQ(client->meridels().size(), 1u);
    refresh_meridels(*client);
    EXPECT_EQ(client->meridels().size(), 1u);
    EXPECT_EQ(client->last_message(), "listing meridels: HTTP 401");
}

TEST(HubDeviceSignIn, TheBrowserOpensOnlyWebAddresses) {
    hub_test::LogLines log;
    for (const char* url : {"file:///etc/passwd?x", "/usr/bin/xterm", " https://hub.example/d"}) open_in_browser(url);
    std::vector<std::string> refused;
    for (int i = 0; i < 3000 && refused.size() < 3; ++i) {
        refused.clear();
        for (const auto& text : log.texts("tallowin::hub"))
            if (text.ends_with(": only http and https addresses are opened")) refused.push_back(text);
        if (refused.size() < 3) std::this_thread::sleep_for(10ms);
    }
    std::ranges::sort(refused);
    EXPECT_EQ(refused, (std::vector<std::string>{
                           "hub :: could not open  https://hub.example/d: only http and https addresses are opened",
                           "hub :: could not open /usr/bin/xterm: only http and https addresses are opened",
                           "hub :: could not open file:///etc/passwd: only http and https addresses are opened"}));
}

TEST(HubDeviceSignIn, TheBrowserOpenerKeepsCodesOutOfTheLog) {
    hub_test::LogLines log;
    // No display and no desktop: xdg-open fails at once.
    hub_test::EnvGuard env({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"BROWSER", "false"}});
    open_in_browser("https://hub.example/device?user_code=SECRET#frag");
    bool logged = false;
    for (int i = 0; i < 3000 && !logged; ++i) {
        for (const auto& text : log.texts("tallowin::hub")) logged |= text.starts_with("hub :: could not open ");
        if (!logged) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(logged);
    for (const auto& text : log.texts("tallowin::hub")) {
        if (!text.starts_with("hub :: could not open ")) continue;
        EXPECT_TRUE(text.starts_with("hub :: could not open https://hub.example/device: ")) << text;
        EXPECT_EQ(text.find("SECRET"), std::string::npos);
    }
}
