// A sign-out or a cancel is never undone by a sign-in run that began before
// it and whose answer comes after, and the names the hub sends are cleaned
// before anything shows them. A held loopback reply stands for a slow hub;
// no keyring answers here (the keyring tests take the mint through one).

#include "hub/account_actions.hpp"
#include "hub/device_sign_in.hpp"
#include "hub/sign_in.hpp"

#include "hub/tests/fake_hub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace tallowin::hub;
using hub_test::FakeHub;
using hub_test::Response;
using namespace std::chrono_literals;

namespace {

// True if at least one text contains the part. An empty list gives false, so a negative check also
// passes when nothing was said at all.
bool has(const std::vector<std::string>& texts, std::string_view part) {
    return std::ranges::any_of(texts, [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

} // namespace

TEST(HubLateAnswers, ASignOutDuringTheUserCallStaysSignedOut) {
    hub_test::NoKeyring no_keyring;
    FakeHub hub;
    hub.answer(hub_test::kMePath, {Response::json(200, R"({"username":"ann"})")});
    // This reply is ready although no request for it is expected: a run that carried on after the
    // sign-out would get its list and show up in the checks below.
    hub.answer(hub_test::kMeridelsPath, {Response::json(200, "[]")});
    auto client = hub_test::client_for(hub.url());
    // Set before the thread starts, so that the user call cannot be answered before the sign-out.
    hub.hold_next(hub_test::kMePath);
    // resolve_session blocks on the held reply, so it needs its own thread. That thread uses
    // client and hub by reference and is joined before they go out of scope.
    std::thread boot([&] { resolve_session(*client, hub.url(), "hub-tok", std::nullopt); });
    ASSERT_TRUE(hub.wait_held());
    sign_out(*client);
    hub.release();
    boot.join();

    EXPECT_TRUE(std::holds_alternative<SignedOut>(client->status()));
    EXPECT_FALSE(client->account());
    EXPECT_TRUE(client->meridels().empty());
    // The run has to stop at the late user reply, before it asks for the list.
    EXPECT_TRUE(hub.seen(hub_test::kMeridelsPath).empty());
    EXPECT_FALSE(has(hub_test::messages(*client), "signed in as"));
}

TEST(HubLateAnswers, CancelDuringTheApprovingPollKeepsNothing) {
    hub_test::NoKeyring no_keyring;
    hub_test::LogLines log;
    FakeHub hub;
    hub.answer(hub_test::kDevicePath, {Response::json(200, hub_test::device_reply(900, 1))});
    hub.answer(hub_test::kPollPath, {Response::json(200, R"({"access_token":"t"})")});
    hub.answer(hub_test::kMePath, {Response::json(200, R"({"username":"ann"})")});
    auto client = hub_test::client_for(hub.url());
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The run and the client hold the same flag. cancel_sign_in is given only the client, so this
    // registration is what ties the cancel to the run.
    client->set_pending_sign_in(flag);
    hub.hold_next(hub_test::kPollPath);
    std::thread run([&] { device_sign_in(*client, hub.url(), flag, hub_test::quick_steps()); });
    ASSERT_TRUE(hub.wait_held());
    // The hub already has the poll that will be approved, so the token arrives after the cancel
    // and has to be thrown away.
    cancel_sign_in(*client);
    hub.release();
    run.join();

    EXPECT_TRUE(std::holds_alternative<SignedOut>(client->status()));
    EXPECT_TRUE(hub.seen(hub_test::kMePath).empty()); // the token went nowhere
    const auto said = log.texts("tallowin::hub");
    // Both the cancel and the run that ends because of it could report this, yet the line must
    // appear exactly once.
    EXPECT_EQ(std::ranges::count(said, std::string("hub :: sign-in canceled")), 1) << testing::PrintToString(said);
    for (const auto& line : said) EXPECT_FALSE(line.find("keychain") != std::string::npos) << line;
}

TEST(HubLateAnswers, ALateFirstSignInIsDroppedAndTheSecondStands) {
    hub_test::NoKeyring no_keyring;
    FakeHub hub;
    hub.answer(hub_test::kDevicePath, {Response::json(200, hub_test::device_reply(900, 1))});
    hub.answer(hub_test::kPollPath, {Response::json(200, R"({"access_token":"t"})")});
    hub.answer(hub_test::kMePath, {Response::json(200, R"({"username":"ann"})")});
    hub.answer(hub_test::kMeridelsPath, {Response::json(200, "[]")});
    auto client = hub_test::client_for(hub.url());

    // Each run has a flag of its own, so canceling the first leaves the second untouched.
    auto first = std::make_shared<std::atomic<bool>>(false);
    client->set_pending_sign_in(first);
    // Holds one request, the first run's poll. The second run's poll passes, which lets that run
    // finish while the first is still waiting.
    hub.hold_next(hub_test::kPollPath);
    std::thread late([&] { device_sign_in(*client, hub.url(), first, hub_test::quick_steps()); });
    ASSERT_TRUE(hub.wait_held());
    cancel_sign_in(*client);

    auto second = std::make_shared<std::atomic<bool>>(false);
    client->set_pending_sign_in(second);
    // Runs to its end on the test thread before the release, so the late answer meets a client
    // that is already signed in.
    device_sign_in(*client, hub.url(), second, hub_test::quick_steps());
    ASSERT_TRUE(std::holds_alternative<SignedIn>(client->status()));
    hub.release();
    late.join();

    EXPECT_TRUE(std::holds_alternative<SignedIn>(client->status()));
    // The one user call belongs to the second run. A count of 2 would mean that the canceled run
    // had used its token.
    EXPECT_EQ(hub.seen(hub_test::kMePath).size(), 1u);
}

TEST(HubLateAnswers, AStaleRunCannotWriteEvenPastTheCancelFlag) {
    // The generation alone, without the flag: a resolution begun before a
    // cancel writes nothing after it.
    hub_test::NoKeyring no_keyring;
    FakeHub hub;
    hub.answer(hub_test::kMePath, {Response::json(200, R"({"username":"ann"})")});
    auto client = hub_test::client_for(hub.url());
    hub.hold_next(hub_test::kMePath);
    std::thread run([&] { resolve_session(*client, hub.url(), "hub-tok", std::nullopt); });
    ASSERT_TRUE(hub.wait_held());
    // resolve_session was given no flag and none was registered with the client, so a flag cannot
    // be what stops this run.
    cancel_sign_in(*client);
    (void)client->drain_events();
    hub.release();
    run.join();
    // Events up to the cancel were drained before the release, so anything found here would have
    // been written by the stale run.
    EXPECT_TRUE(client->drain_events().empty());
    EXPECT_FALSE(client->account());
}

TEST(HubCleanText, NamesFromTheHubAreOneCleanLine) {
    hub_test::NoKeyring no_keyring;
    hub_test::LogLines log;
    FakeHub hub;
    // In a raw string these escapes reach the client as JSON escapes, and its parser turns them
    // into a real line break and a direction mark. The break becomes a space, "a b", and the mark
    // is dropped, "Ann".
    hub.answer(hub_test::kMePath, {Response::json(200, R"({"username":"a\nb","displayName":"Ann\u202E"})")});
    // The tab in the name becomes a space and the zero-width space after the role disappears. The
    // second entry has neither role nor origin and must still be listed.
    hub.answer(hub_test::kMeridelsPath,
               {Response::json(200, R"([{"id":"1","slug":"acme","name":"Ac\tme","role":"OWNER\u200B","origin":"https://acme.example"},)"
                                    R"({"id":"2","slug":"lab","name":"Lab"}])")});
    auto client = hub_test::client_for(hub.url(), "acme");
    resolve_session(*client, hub.url(), "hub-tok", std::string("acme"));

    const auto status = client->status();
    ASSERT_TRUE(std::holds_alternative<SignedIn>(status));
    EXPECT_EQ(std::get<SignedIn>(status).user.username, "a b");
    // The display name is preferred to the username, so this gives "Ann" and not "a b".
    EXPECT_EQ(shown_name(std::get<SignedIn>(status).user), "Ann");
    EXPECT_TRUE(has(log.texts("tallowin::hub"), "hub :: signed in as Ann"));
    const auto meridels = client->meridels();
    ASSERT_EQ(meridels.size(), 2u);
    EXPECT_EQ(meridels[0].name, "Ac me");
    EXPECT_EQ(meridels[0].role, "OWNER");
    // The configured Meridel still matched by its slug: the sign-in on it went
    // as far as the mint, which this hub does not answer.
    EXPECT_TRUE(has(hub_test::messages(*client), "minting a token for acme: "));
}

TEST(HubCleanText, ARefusedPollSaysTheHubsWordOnOneLine) {
    hub_test::NoKeyring no_keyring;
    FakeHub hub;
    hub.answer(hub_test::kDevicePath, {Response::json(200, hub_test::device_reply(900, 1))});
    // An error word the client has no special sentence for ends the sign-in and is quoted in the
    // message, with its line break turned into a space.
    hub.answer(hub_test::kPollPath, {Response::json(400, R"({"error":"bad\nthing"})")});
    auto client = hub_test::client_for(hub.url());
    // Nothing cancels this run, so the test keeps no handle to the flag.
    device_sign_in(*client, hub.url(), std::make_shared<std::atomic<bool>>(false), hub_test::quick_steps());
    EXPECT_EQ(client->last_message(), "sign-in failed: hub said `bad thing`");
}
