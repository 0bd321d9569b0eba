// What the account page's buttons start, against a loopback hub whose device
// start fails at once, so no run waits on a browser.

#include "hub/account_actions.hpp"

#include "hub/tests/fake_hub.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace tallowin::hub;
using namespace std::chrono_literals;
using hub_test::FakeHub;
using hub_test::Response;

namespace {

// Waits up to 30 s for `done`.
template <class F>
bool eventually(F done) {
    // The work being watched ends on another thread, so `done` is polled. It is asked before the
    // first sleep, so a condition that already holds costs no wait.
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the final sleep, so a result that lands during it still counts.
    return done();
}

DeviceSteps no_browser() {
    DeviceSteps steps;
    // ADD_FAILURE neither throws nor returns, so the run goes on and the test still ends as
    // failed.
    steps.open_browser = [](std::string_view) { ADD_FAILURE() << "no browser may open"; };
    return steps;
}

} // namespace

TEST(HubAccountActions, SignInSavesTheNormalisedAddressAndStopsAnEarlierRun) {
    FakeHub hub;
    hub.answer(hub_test::kDevicePath, {Response::json(503, R"({"message":"later"})")});
    auto client = hub_test::client_for("https://elsewhere.example");
    auto earlier = std::make_shared<std::atomic<bool>>(false);
    client->set_pending_sign_in(earlier);

    // The address goes in with two trailing slashes; the client and the settings file must both
    // hold it without them.
    start_sign_in(client, hub.url() + "//", no_browser());
    EXPECT_TRUE(earlier->load());
    EXPECT_EQ(client->config_snapshot().url, hub.url());
    EXPECT_NE(hub.settings_file().find("url = \"" + hub.url() + "\""), std::string::npos) << hub.settings_file();
    // The run reports from its own thread. Asserting here stops the test before it reads a status
    // that is not settled yet.
    ASSERT_TRUE(eventually([&] { return client->last_message().has_value(); }));
    EXPECT_EQ(client->last_message(), "sign-in: HTTP 503: later");
    EXPECT_TRUE(std::holds_alternative<SignedOut>(client->status()));
    // One request shows that a 503 at the device start ends the run without a second try.
    EXPECT_EQ(hub.seen(hub_test::kDevicePath).size(), 1u);
    // The run let go of its own flag when it ended.
    ASSERT_TRUE(eventually([&] { return !client->take_pending_sign_in(); }));
}

TEST(HubAccountActions, CancelAndSignOutRaiseTheRunningFlag) {
    auto client = hub_test::client_for("https://hub.example");
    client->set_status(WaitingOnBrowser{"https://hub.example", "C", "V"});
    auto flag = std::make_shared<std::atomic<bool>>(false);
    client->set_pending_sign_in(flag);
    (void)client->drain_events();
    cancel_sign_in(*client);
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(std::holds_alternative<SignedOut>(client->status()));
    EXPECT_FALSE(client->take_pending_sign_in());
    // The queue was emptied just before the cancel, so what is counted here comes from the cancel
    // alone.
    const auto events = client->drain_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<StatusEvent>(events[0]));

    // A re-mint with no Meridel configured does nothing at all.
    start_remint(client);
    EXPECT_TRUE(client->drain_events().empty());

    // Points the session bus at a path where nothing is, so the sign-out cannot touch the keyring
    // of whoever runs the test.
    hub_test::EnvGuard no_keyring("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tallowin-test-bus");
    auto another = std::make_shared<std::atomic<bool>>(false);
    client->set_pending_sign_in(another);
    start_sign_out(client);
    // Read before any waiting: the flag must be up when start_sign_out returns, though the rest
    // finishes later.
    EXPECT_TRUE(another->load());
    ASSERT_TRUE(eventually([&] { return client->last_message() == "signed out"; }));
}
