/*
 * Checks the hub client without a network: strict decoding of the hub's records, the state the
 * client shares between threads, the routing answers drawn from that state, and the boot steps
 * that restore a sign-in. Setters store a value, and some also queue an event and ask for a frame;
 * draining hands the queue over once, in order. Routing reads the session and the catalog and
 * answers with a reason when a surface can't be used. The boot tests pass in their own keychain
 * and resolver functions, so no real store is read.
 */
#include "hub/boot.hpp"
#include "hub/client.hpp"
#include "hub/routing.hpp"
#include "hub/tests/support.hpp"

#include "base/thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <future>
#include <thread>

using namespace tallowin::hub;
namespace json = base::json;

namespace {

// The frame callback does nothing here; the test that counts frames creates its client directly
// with a callback of its own.
std::shared_ptr<HubClient> make_client(HubConfig config = {}) {
    return HubClient::create(std::move(config), std::make_shared<const std::function<void()>>([] {}));
}

// The hub key is written out rather than derived from the address, so the two have to be changed
// together. Both tokens are fixed, and callers vary the slug and base address to tell sessions
// apart.
SharedSession make_session(std::string slug, std::string base, std::string display = "Ann") {
    auto s = std::make_shared<HubSession>();
    s->hub_url = "https://hub.example";
    s->hub_key = "hub.example";
    s->user = {"u1", "ann", display, std::nullopt};
    s->meridel.slug = std::move(slug);
    s->base_url = std::move(base);
    s->hub_token = "hub-token";
    s->token = "meridel-token";
    return s;
}

} // namespace

TEST(HubRecords, DecodeStrictly) {
    // Unknown fields such as "extra" are skipped, a null is accepted for an optional field, and a
    // missing id becomes an empty string. Only the username is required here.
    auto me = json::from_text<Me>(R"({"username":"ann","displayName":null,"extra":{"a":1}})");
    ASSERT_TRUE(me) << me.error().message;
    EXPECT_EQ(*me, (Me{"", "ann", std::nullopt, std::nullopt}));
    auto meridel = json::from_text<MeridelInfo>(R"({"id":"m1","slug":"acme","origin":null})");
    ASSERT_TRUE(meridel) << meridel.error().message;
    EXPECT_EQ(meridel->slug, "acme");
    EXPECT_FALSE(meridel->origin);
    auto app = json::from_text<CatalogApp>(R"({"slug":"kilnor","apiBaseUrl":"https://m/kilnor","online":true})");
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_EQ(*app, (CatalogApp{"kilnor", "", "https://m/kilnor", "", "", true}));

    // A plain function pointer is enough because the lambdas below capture nothing. Each text in
    // the table must really fail to decode, since reading the error of a successful result is
    // undefined.
    struct Refused {
        std::string (*decode)(std::string_view);
        const char* text;
        const char* starts;
    };
    auto me_error = [](std::string_view t) { return json::from_text<Me>(t).error().message; };
    auto meridel_error = [](std::string_view t) { return json::from_text<MeridelInfo>(t).error().message; };
    auto app_error = [](std::string_view t) { return json::from_text<CatalogApp>(t).error().message; };
    // Null is refused wherever the field isn't optional, even for fields that may be left out
    // altogether: an app without "online" decodes, one with "online":null doesn't. Error bodies
    // are in the table because they are valid JSON objects, and only the required key keeps them
    // from passing as records.
    const Refused refused[] = {
        {me_error, R"({"id":"1","id":"2"})", "duplicate field `id`"},
        {me_error, R"({"username":null})", "invalid type: null, expected"},
        {meridel_error, R"({"slug":null})", "invalid type: null, expected"},
        {meridel_error, R"({"slug":"a","slug":"b"})", "duplicate field `slug`"},
        {app_error, R"({"online":null})", "invalid type: null, expected"},
        {app_error, R"({"apiBaseUrl":null})", "invalid type: null, expected"},
        {app_error, R"({"online":"yes"})", "invalid type: string \"yes\", expected"},
        // Without their keys they are no user, Meridel or app: never a blank one.
        {me_error, "{}", "missing field `username`"},
        {me_error, R"({"id":"u1","error":"expired"})", "missing field `username`"},
        {meridel_error, R"({"id":"m1","name":"Acme","origin":"https://acme.example"})", "missing field `slug`"},
        {meridel_error, R"({"error":"no access"})", "missing field `slug`"},
        {app_error, R"({"name":"Kilnor","online":true})", "missing field `slug`"},
    };
    for (const auto& r : refused) {
        const std::string message = r.decode(r.text);
        EXPECT_TRUE(message.starts_with(r.starts)) << r.text << " → " << message;
    }
}

TEST(HubClient, StatusTexts) {
    auto client = make_client();
    // The order matters: the first entry doubles as the expected text of a client that no one has
    // touched yet. The last one is signed in with no session published, which is reported as
    // having no Meridel chosen.
    const std::pair<SignInStatus, const char*> cases[] = {
        {ReadingKeychain{}, "still reading the keychain…"},
        {SignedOut{}, "not signed in to the obrix hub — Ctrl+, → obrix"},
        {WaitingOnBrowser{"https://hub.example", "ABCD", "https://hub.example/device"},
         "sign-in is waiting on the browser"},
        {SignedIn{"https://hub.example", {}}, "signed in, but no Meridel chosen — Ctrl+, → obrix"},
    };
    EXPECT_EQ(status_text(*client), cases[0].second);  // the initial state
    for (const auto& [status, text] : cases) {
        client->set_status(status);
        EXPECT_EQ(status_text(*client), text);
        // Without a session, the status text itself becomes the error of the lookup and the reason
        // for refusing a surface, so the user reads the same sentence in each place.
        const auto answer = session(client.get());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), text);
        EXPECT_EQ(require_surface(client.get(), "kilnor"), text);
    }
}

// A null client is a valid argument for both functions and gives a fixed text instead of a crash.
TEST(HubClient, WithoutAClient) {
    EXPECT_EQ(session(nullptr).error(), kNoClient);
    EXPECT_EQ(require_surface(nullptr, "kilnor"), std::string(kNoClient));
    EXPECT_EQ(kNoClient, "the app has not booted — the obrix hub client is not running in this process");
}

// The one test in this program that fills the process-wide slot.
TEST(HubClient, ProcessWideSlotIsFilledOnce) {
    hub_test::CleanEnv clean;
    // Stops the test at once, since the checks below hold only while the slot is empty.
    ASSERT_FALSE(client()) << "another test installed a hub client first";
    EXPECT_EQ(session().error(), kNoClient);
    EXPECT_EQ(require_surface("kilnor"), std::string(kNoClient));
    // With no client to route through, the result is just what the settings and environment give.
    // Once a session is published, the same call below answers with the session's base address
    // plus "/torvane".
    EXPECT_EQ(torvane_settings(), TorvaneSettings::load());

    auto first = make_client();
    auto second = make_client();
    EXPECT_TRUE(install_client(first));
    // The second install is refused and leaves the first client in place. The test doesn't empty
    // the slot afterwards, so later tests in the same process find this client there.
    EXPECT_FALSE(install_client(second));
    EXPECT_EQ(client(), first);
    EXPECT_EQ(session().error(), "still reading the keychain…");
    first->publish_session(make_session("acme", "https://m.example"));
    ASSERT_TRUE(session());
    EXPECT_EQ((*session())->base_url, "https://m.example");
    // No catalog has been set at this point. A session alone is enough to let a surface through; a
    // refusal needs a catalog that leaves the surface out.
    EXPECT_EQ(require_surface("kilnor"), std::nullopt);
    EXPECT_EQ(torvane_settings().rest, "https://m.example/torvane");
}

TEST(HubClient, ChangesGoOutAsEventsInOrderAfterTheStore) {
    auto client = make_client();
    hub_test::LogLines log;
    client->set_status(SignedOut{});
    client->set_meridels({MeridelInfo{"m1", "acme", "Acme", "team", "owner", "https://m.example"}});
    auto s = make_session("acme", "https://m.example");
    client->publish_session(s);
    // Reports do three things: queue an event with the bare text, keep that text as the last
    // message, and log it behind "hub :: ", as Info or as Warn for a failure.
    report_info(*client, "signed in as Ann");
    report_failure(*client, "listing meridels: boom");

    const auto events = client->drain_events();
    // Five changes give five events in the order of the calls, and draining empties the queue, so
    // a second drain right after finds nothing.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<SignedOut>(std::get<StatusEvent>(events[0]).status));
    EXPECT_EQ(std::get<MeridelsEvent>(events[1]).meridels.at(0).slug, "acme");
    EXPECT_EQ(std::get<SessionEvent>(events[2]).session, s);
    EXPECT_EQ(std::get<InfoEvent>(events[3]).text, "signed in as Ann");
    EXPECT_EQ(std::get<FailureEvent>(events[4]).text, "listing meridels: boom");
    EXPECT_TRUE(client->drain_events().empty());

    EXPECT_EQ(client->meridels().size(), 1u);
    EXPECT_EQ(client->session(), s);
    EXPECT_EQ(client->last_message(), "listing meridels: boom");
    const auto lines = log.lines();
    // Two lines for five changes: the status, Meridel and session setters don't log.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, base::log::Level::Info);
    EXPECT_EQ(lines[0].text, "hub :: signed in as Ann");
    EXPECT_EQ(lines[1].level, base::log::Level::Warn);
    EXPECT_EQ(lines[1].text, "hub :: listing meridels: boom");

    // Sign-out's steps: nothing of this sends an event.
    client->clear_session();
    client->clear_meridels();
    client->set_catalog(std::nullopt);
    client->set_account(std::nullopt);
    EXPECT_FALSE(client->session());
    EXPECT_TRUE(client->meridels().empty());
    EXPECT_TRUE(client->drain_events().empty());
    // The last message outlives the sign-out steps, so a failure can still be shown after the
    // session is gone.
    EXPECT_EQ(client->last_message(), "listing meridels: boom");
}

// The window sleeps while nothing moves: each change a worker thread makes
// asks for the frame that shows it, a browser sign-in's end among them.
TEST(HubClient, EveryEventAsksTheWindowForAFrame) {
    // Atomic because the callback runs on whichever thread makes the change, and shared because
    // the client keeps the callback.
    auto frames = std::make_shared<std::atomic<int>>(0);
    auto client = HubClient::create(HubConfig{"https://hub.example", std::nullopt, std::nullopt},
                                    std::make_shared<const std::function<void()>>([frames] { ++*frames; }));
    // Joining before the count is read makes the result exact: one status change, one frame. The
    // report and the session below bring it to three.
    std::thread([&] { client->set_status(SignedIn{"https://hub.example", Me{"1", "ann", {}, {}}}); }).join();
    EXPECT_EQ(frames->load(), 1);
    report_info(*client, "signed in as ann");
    client->publish_session(make_session("acme", "https://m.example"));
    EXPECT_EQ(frames->load(), 3);
    client->clear_session(); // no event, no frame
    EXPECT_EQ(frames->load(), 3);
}

TEST(HubClient, PendingSignInIsTakenOnce) {
    auto client = make_client();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    client->set_pending_sign_in(flag);
    // Taking hands over the very same flag and leaves null behind, so two callers can't both act
    // on one pending sign-in.
    EXPECT_EQ(client->take_pending_sign_in(), flag);
    EXPECT_EQ(client->take_pending_sign_in(), nullptr);
}

TEST(HubClientDeathTest, ASecondClientLockOnOneThreadPanics) {
    // This style runs the test binary again for the child process instead of only forking, which
    // is the dependable way when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto client = make_client();
    // The catalog callback runs while the client's lock is held, so asking for the session inside
    // it would take a second lock on the same thread. The client must end the process with a clear
    // line there rather than risk a deadlock.
    EXPECT_DEATH(
        {
            base::log::init();  // so the panic line reaches standard error
            (void)client->read_catalog([&](const SurfaceCatalog*) { return client->session(); });
        },
        "PANIC: hub :: a thread took a second hub client lock");
}

TEST(HubClient, SwappingSessionsWhileRoutingStaysConsistent) {
    auto client = make_client();
    // Only the acme catalog has kilnor, so the one correct refusal names beta. Any other refusal
    // means a session was judged by the other Meridel's catalog.
    SurfaceCatalog acme{"acme", "https://acme.example", {}, {"kilnor"}};
    SurfaceCatalog beta{"beta", "https://beta.example", {}, {}};
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, refused{0};
    client->publish_session(make_session("acme", "https://acme.example"));

    std::vector<std::jthread> threads;
    for (int w = 0; w < 4; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < 2000; ++i) {
                // Neighbouring writers are out of step: at i = 0, writers 0 and 2 publish acme
                // while 1 and 3 publish beta. Session and catalog are set by two separate calls,
                // so readers do meet mismatched pairs, and such a pair must not lead to a refusal.
                const bool a = (i + w) % 2 == 0;
                client->publish_session(a ? make_session("acme", "https://acme.example")
                                          : make_session("beta", "https://beta.example"));
                client->set_catalog(a ? acme : beta);
            }
        });
    std::vector<std::jthread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                // The returned pointer keeps one whole session alive while others replace it, so
                // its slug and address must belong together.
                if (auto s = client->session()) {
                    if ((s->meridel.slug == "acme") != (s->base_url == "https://acme.example")) ++torn;
                }
                if (auto why = require_surface(client.get(), "kilnor")) {
                    if (*why != "kilnor is not on the beta Meridel") ++torn;
                    ++refused;
                }
            }
        });
    // The writers have to be done before beta is published for the last time, or one of them could
    // still overwrite it and the final check would depend on timing.
    for (auto& t : threads) t.join();
    // Make sure the readers also took the refusing path at least once.
    client->publish_session(make_session("beta", "https://beta.example"));
    client->set_catalog(beta);
    // From here the state no longer changes, so one pass by a reader is enough to count a refusal.
    // The limit only keeps a failing run from waiting forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (refused == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Must come before the joins, because the readers loop until they see it.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(require_surface(client.get(), "kilnor"), "kilnor is not on the beta Meridel");
}

TEST(HubBoot, RestoreFindsTheTokenOrSignsOut) {
    hub_test::CleanEnv clean;
    struct Seen {
        std::vector<std::string> reads;
        std::optional<std::tuple<std::string, std::string, std::optional<std::string>>> resolved;
    };
    // The two steps record into the caller's Seen by reference, so it has to outlive them; the
    // stored answer is copied. The resolver only notes its arguments and publishes no session.
    auto steps_for = [](Seen& seen, std::expected<std::optional<std::string>, auth::KeychainError> stored) {
        RestoreSteps steps;
        steps.keychain_get = [&seen, stored](std::string_view account) {
            seen.reads.emplace_back(account);
            return stored;
        };
        steps.resolve_session = [&seen](const SignInRun&, std::string url, std::string token,
                                        std::optional<std::string> meridel) {
            seen.resolved.emplace(std::move(url), std::move(token), std::move(meridel));
        };
        return steps;
    };
    const HubConfig config{"https://Hub.Example:8443", "acme", std::nullopt};

    {  // A stored token goes to resolution with the configured hub and Meridel.
        Seen seen;
        auto client = make_client(config);
        restore_sign_in(*client, steps_for(seen, std::optional<std::string>(" tok ")));
        EXPECT_EQ(seen.reads, std::vector<std::string>{"primary:hub.example:8443"});
        ASSERT_TRUE(seen.resolved);
        EXPECT_EQ(*seen.resolved, std::make_tuple(std::string("https://Hub.Example:8443"), std::string(" tok "),
                                                  std::optional<std::string>("acme")));
    }
    {  // HUB_PAT is trimmed and the store is not read.
        hub_test::EnvGuard pat("TARNIXTTY_HUB_PAT", "  pat  ");
        Seen seen;
        auto client = make_client(config);
        // The store holds a different token, so a wrong source would show in the resolved value as
        // well as in the list of reads.
        restore_sign_in(*client, steps_for(seen, std::optional<std::string>("stored")));
        EXPECT_TRUE(seen.reads.empty());
        ASSERT_TRUE(seen.resolved);
        EXPECT_EQ(std::get<1>(*seen.resolved), "pat");
    }
    {  // A blank HUB_PAT and an empty store: signed out, with the hint logged.
        hub_test::EnvGuard pat("TALLOWIN_HUB_PAT", "  ");
        hub_test::LogLines log;
        Seen seen;
        auto client = make_client(config);
        restore_sign_in(*client, steps_for(seen, std::optional<std::string>()));
        // One read shows that the blank variable was treated as unset and the keychain was asked
        // after all.
        EXPECT_EQ(seen.reads.size(), 1u);
        EXPECT_FALSE(seen.resolved);
        EXPECT_TRUE(std::holds_alternative<SignedOut>(client->status()));
        EXPECT_EQ(log.texts("tallowin::hub"),
                  std::vector<std::string>{
                      "hub :: signed out — no token in the keychain for hub.example:8443 (Ctrl+, → obrix to sign in)"});
    }
    {  // A store that fails is reported, then treated as no token; a machine
       // with no keyring at all is told so without a warning.
        struct Case {
            bool no_store;
            base::log::Level level;
        };
        for (const Case c : {Case{false, base::log::Level::Warn}, Case{true, base::log::Level::Info}}) {
            hub_test::LogLines log;
            Seen seen;
            auto client = make_client(config);
            restore_sign_in(*client, steps_for(seen, std::unexpected(auth::KeychainError{
                                                         "keychain read primary:x: locked", c.no_store})));
            EXPECT_FALSE(seen.resolved);
            EXPECT_EQ(client->last_message(), "keychain: keychain read primary:x: locked");
            EXPECT_TRUE(std::holds_alternative<SignedOut>(client->status()));
            const auto lines = log.lines();
            // Searched for rather than taken by position, since other lines, such as the
            // signed-out hint, may be logged as well.
            const auto said = std::find_if(lines.begin(), lines.end(), [](const hub_test::Line& l) {
                return l.text == "hub :: keychain: keychain read primary:x: locked";
            });
            ASSERT_NE(said, lines.end());
            EXPECT_EQ(said->level, c.level);
        }
    }
    {  // Without a store or a resolver a HUB_PAT token cannot sign in.
        hub_test::EnvGuard pat("TALLOWIN_HUB_PAT", "pat");
        auto client = make_client(config);
        // Both steps are left unset. The token from the environment has nowhere to go, and the
        // restore has to end signed out instead of calling an unset step.
        restore_sign_in(*client, {});
        EXPECT_TRUE(std::holds_alternative<SignedOut>(client->status()));
    }
}

TEST(HubBoot, RunsOnItsOwnNamedThread) {
    auto client = make_client();
    // Shared with the callback, so the promise still exists if the wait below gives up and the
    // test returns while the thread is running.
    auto name = std::make_shared<std::promise<std::string>>();
    auto named = name->get_future();
    start_boot(client, [name](HubClient& c) {
        // The status is set before the name is handed over. Once the future is ready the event is
        // already queued, and the count of one below doesn't depend on timing.
        c.set_status(SignedOut{});
        name->set_value(base::current_thread_name());
    });
    ASSERT_EQ(named.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(named.get(), "hub-boot");
    const auto events = client->drain_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<StatusEvent>(events[0]));
}
