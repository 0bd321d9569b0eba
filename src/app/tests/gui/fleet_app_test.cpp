// The fleet in the running app, against a loopback agent bridge: another
// computer's session reaches the window's copy of the view, its finished turn
// and commit reach the activity stream and the floating face, the account
// page counts the computer, and quitting says goodbye.

#include "app_fixture.hpp"

#include "app/settings_fleet.hpp"
#include "fleet_bridge.hpp"
#include "testing/grpc_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace tallowin::app::testing {
namespace {

namespace fleet_app_pb = sh::halvane::rig::v1;

// Signed in to a hub whose agent bridge is the loopback server.
class FleetAppHub final : public HubService {
public:
    // The address is that of the server the test started, so the fake can only be built once that
    // server is up. The other answers are fixed: for the whole test the hub stays signed in with
    // the same token.
    explicit FleetAppHub(std::string address) : address_(std::move(address)) {}
    bool signed_in() const override { return true; }
    std::optional<std::string> token() const override { return "fleet-token"; }
    std::optional<std::string> grpc_url() const override { return address_; }
    std::string base_url() const override { return "https://m.example.com"; }

private:
    std::string address_;
};

// Looks for an entry with exactly this text that came from the session remote-s1 on the given
// computer. An entry from a local source holds no RemoteSource and never matches, even when its
// text is the same.
bool fleet_app_stream_has(const App& app, std::string_view text, const std::string& computer) {
    return std::ranges::any_of(app.views.activity.entries, [&](const auto& e) {
        const auto* remote = std::get_if<activity::RemoteSource>(&e->source.value);
        return e->text == text && remote && remote->computer == computer && remote->session_id == "remote-s1";
    });
}

TEST(FleetApp, AnotherComputersSessionReachesTheWindowAndQuittingSaysGoodbye) {
    LogCapture log;
    // Both values are declared before the server because its handler keeps references to them:
    // locals are destroyed in reverse order, so they outlive it. They are atomic so that the
    // handler may run on another thread than the test.
    std::atomic<bool> first_shown{false};
    std::atomic<int> watches{0};
    // The first watch tells of the busy session; the next ones, once the window
    // showed it, of the finished turn. Each ends cleanly, so the bridge is free
    // for reports between them.
    auto server = testing_support::GrpcServer::answering([&](const testing_support::GrpcCallSeen& call) {
        // A call other than Watch, Report among them, gets one fixed two-byte message and no
        // stream.
        testing_support::GrpcReply reply;
        if (call.method != "/sh.halvane.rig.v1.AgentBridge/Watch") {
            reply.message = std::string("\x08\x01", 2);
            return reply;
        }
        // The first call raises the count to 1 and answers at once with the busy snapshot: seq 1,
        // three commits. The second raises it to 2 and waits for first_shown before it sends the
        // idle one: seq 2, four commits. Without the wait the finished turn could replace the busy
        // state before the test had seen it. The result of the wait is dropped, so a reply goes
        // out either way.
        if (++watches > 1) (void)testing_support::eventually([&] { return first_shown.load(); });
        reply.stream = {gui_test::studio_snapshot(watches > 1)};
        return reply;
    });
    Headless h;
    AppDeps deps = h.fakes();
    deps.services.hub = std::make_shared<FleetAppHub>(server.address());
    App& app = h.make(std::move(deps));
    // The rest of the test leans on these defaults; the face in particular is dereferenced further
    // down.
    ASSERT_TRUE(app.prefs.fleet.share && app.prefs.fleet.show);
    ASSERT_TRUE(app.prefs.config.activity_panel);
    ASSERT_TRUE(app.views.presence);

    // A reference, not a copy, so the condition below sees what each new frame brings.
    const auto& copy = app.views.agents_copy.inputs;
    ASSERT_TRUE(h.frames_until([&] { return !copy.fleet.computers.empty(); }))
        << "the other computer never reached the window";
    // The size is asserted before the index, so an unexpected list ends the test instead of
    // reading past its end.
    ASSERT_EQ(copy.fleet.computers.size(), 1U);
    EXPECT_EQ(copy.fleet.computers[0].label, "studio");
    ASSERT_EQ(copy.fleet.computers[0].sessions.size(), 1U);
    EXPECT_EQ(copy.fleet.computers[0].sessions[0].name, "web build");
    EXPECT_EQ(copy.fleet.watch, fleet::WatchStatus(fleet::WatchLive{}));
    EXPECT_EQ(settingsview::fleet_note({true, true, false}, fleet_status_of(copy.fleet, true)),
              "1 other computer connected");
    // Lets the waiting Watch call answer with the finished turn. It has to stay below the checks
    // of the first snapshot.
    first_shown = true;

    ASSERT_TRUE(h.frames_until([&] { return fleet_app_stream_has(app, "finished its turn — waiting on you", "studio"); }))
        << "the remote turn never reached the activity stream";
    // The commit count goes from 3 to 4 in the same snapshot that ends the turn, so this entry is
    // expected without a further wait.
    EXPECT_TRUE(fleet_app_stream_has(app, "committed", "studio"));
    const auto& face = *app.views.presence;
    ASSERT_TRUE(h.frames_until([&] {
        return std::ranges::any_of(face.waiting_since, [](const auto& w) { return w.first == "remote-s1"; });
    })) << "the face never heard that the remote session waits";
    EXPECT_TRUE(std::ranges::any_of(face.bubbles, [](const auto& b) {
        return b.text.find("web build on studio") != std::string::npos;
    })) << "the face names the session and its computer";
    ASSERT_EQ(app.views.face_handoff.fleet.size(), 1U);
    EXPECT_EQ(app.views.face_handoff.fleet[0].name, "studio");
    ASSERT_EQ(app.views.face_handoff.fleet[0].agents.size(), 1U);
    EXPECT_TRUE(app.views.face_handoff.fleet[0].agents[0].waiting);

    // This computer shared its (empty) list, so quitting tells the others.
    ASSERT_TRUE(wait_until([&] {
        const auto calls = server.calls();
        return std::ranges::any_of(calls, [](const auto& c) { return c.method.ends_with("/Report"); });
    }));
    app.on_exit();
    EXPECT_TRUE(log.has("fleet :: told the other computers this one is going"));
    const auto calls = server.calls();
    fleet_app_pb::AgentReport last;
    // The search runs from the newest call back, since ordinary reports use the same method: the
    // first match is the last report sent, which has to be the goodbye.
    const auto goodbye = std::ranges::find_if(calls.rbegin(), calls.rend(), [](const auto& c) {
        return c.method == "/sh.halvane.rig.v1.AgentBridge/Report";
    });
    ASSERT_NE(goodbye, calls.rend());
    ASSERT_TRUE(last.ParseFromString(goodbye->request));
    EXPECT_TRUE(last.leaving());
    EXPECT_EQ(last.sessions_size(), 0);
    EXPECT_EQ(last.instance().platform(), "linux");
}

TEST(FleetApp, TheAccountPageWordsTheWorkersStatuses) {
    // Every computer gets the same label, so only the id and the stale flag tell them apart.
    const auto computer = [](std::string id, bool stale) {
        fleet::FleetComputer c;
        c.instance_id = std::move(id);
        c.label = "box";
        c.stale = stale;
        return c;
    };
    struct Case {
        const char* what;
        fleet::FleetView view;
        bool hub_signed_in;
        std::string note; // with every choice on
        std::string name;
    };
    // One string serves as both failures' reason and as the expected note, so the exact comparison
    // fails if the note repeats it.
    const std::string refused = "the hub refused this computer's sign-in — sign in again in settings → account";
    // A view lists its own computer's name, the other computers, the state of sharing and the
    // state of the watch, in that order. In the stale case b is left out of a, b and c, which
    // gives "2 other computers connected". An empty view has no name yet, and its note depends
    // only on whether the hub is signed in.
    const std::vector<Case> cases{
        {"before the worker's first word, signed out", {}, false, "sign in above to share", ""},
        {"before the worker's first word, signed in", {}, true, "", ""},
        {"connecting", {"desk", {}, fleet::Sharing{false}, fleet::WatchConnecting{}}, true, "connecting…", "desk"},
        {"nobody else", {"desk", {}, fleet::Sharing{false}, fleet::WatchLive{}}, true,
         "no other computer of yours is running tallowin", "desk"},
        {"a stale computer is not connected",
         {"desk", {computer("a", false), computer("b", true), computer("c", false)}, fleet::Sharing{true},
          fleet::WatchLive{}},
         true, "2 other computers connected", "desk"},
        {"both refused, said once", {"desk", {}, fleet::ShareFailed{refused}, fleet::WatchFailed{refused}}, true,
         refused, "desk"},
        {"signed out since", {"desk", {}, fleet::ShareSignedOut{}, fleet::WatchSignedOut{}}, false,
         "sign in above to share", "desk"},
    };
    for (const auto& c : cases) {
        const auto status = fleet_status_of(c.view, c.hub_signed_in);
        EXPECT_EQ(settingsview::fleet_note({true, true, false}, status), c.note) << c.what;
        EXPECT_EQ(status.computer_name, c.name) << c.what;
    }
}

} // namespace
} // namespace tallowin::app::testing
