// The settings window's Daemon page: drawn alone for what it edits, and
// through a running App for the buttons that act at once, the local gateway
// (a fake one on a real socket) and the brain check.

#include "app/settings_daemon.hpp"
#include "app/tests/gui/app_fixture.hpp"
#include "app/tests/gui/onboarding_daemon_support.hpp"

#include "daemon/daemon.hpp"
#include "platform/tests/support.hpp"
#include "testing/line_server.hpp"
#include "ui/display.hpp"
#include "views/settings/settings_window.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <sys/stat.h>

using namespace tallowin;
using namespace tallowin::app;
using namespace tallowin::app::testing;
using settings::DaemonPageAction;
using settings::SettingsPage;
using namespace std::chrono_literals;

namespace {

// One frame of the window alone, with the mouse as given.
settingsview::Requests draw_alone(settings::SettingsDraft& draft, const settingsview::Hooks& hooks = {}) {
    // ImGui::NewFrame needs a built font atlas and no renderer builds one here. Asking for the
    // RGBA pixels builds it; the pixels, width and height that come back are not used.
    if (fonts::rebuild_if_needed() || !ImGui::GetIO().Fonts->IsBuilt()) {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    // Fresh for this frame, so the boxes in requests.drawn are where the widgets stand now and
    // none are left over from an earlier layout.
    settingsview::Requests requests;
    ImGui::NewFrame();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    settingsview::settings_window(draft, hooks, requests, display.x, display.y);
    ImGui::Render();
    return requests;
}

// Middle of each box drawn under this label, in drawing order, and empty when there is none. A
// label can repeat: three watched folders give three "✕" boxes, and the caller picks one by index.
// A box from x 10 to 30 gives x 20.
std::vector<ImVec2> centres_of(const settingsview::Requests& r, std::string_view label) {
    std::vector<ImVec2> out;
    for (const auto& d : r.drawn)
        if (d.label == label) out.push_back({(d.x0 + d.x1) / 2, (d.y0 + d.y1) / 2});
    return out;
}

// Looks at the label alone. A widget scrolled out of the visible part may still be listed, so this
// does not show that it can be clicked.
bool drawn(const settingsview::Requests& r, std::string_view label) { return !centres_of(r, label).empty(); }

// ImGui builds a child window's name from its parent's name and an id, so the search is for a part
// of the name. The result is null until the settings window has been drawn once in this ImGui
// context; callers draw a frame first or check for null.
ImGuiWindow* body_window() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("settings_body") != std::string_view::npos) return w;
    return nullptr;
}

// The window a few frames after it appeared, when it takes the mouse.
// The window keeps its scroll between tests that share the GUI context: back to the top.
settingsview::Requests settled(settings::SettingsDraft& draft, const settingsview::Hooks& hooks = {}) {
    // Three frames let the window appear, be measured and start taking the mouse; the fourth is
    // the one whose boxes are returned.
    for (int i = 0; i < 3; ++i) {
        // SetScrollY leaves a target that the next frame's Begin takes up, so it has to come
        // before the draw. In a new context the first pass finds no body and skips it.
        if (ImGuiWindow* body = body_window()) ImGui::SetScrollY(body, 0);
        (void)draw_alone(draft, hooks);
    }
    // Boxes from this frame match the top of the page, so a click at one of them lands as long as
    // nothing scrolls or changes the layout in between.
    return draw_alone(draft, hooks);
}

// A click on the window drawn alone: pointer over it, press, release, and a
// frame after; the action of whichever frame asked for one.
settingsview::Requests click_alone(settings::SettingsDraft& draft, ImVec2 at, const settingsview::Hooks& hooks = {}) {
    // The click changes the draft through the reference. Of the requests, the daemon action is the
    // one thing handed back; out.drawn stays empty, so positions must come from a frame drawn
    // before or after.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    settingsview::Requests out;
    // Press and release need a frame of their own, since ImGui finds clicks by comparing the
    // button's state with the frame before. The leading frame puts the pointer over the widget
    // with the button up.
    for (const bool down : {false, true, false, false}) {
        io.MouseDown[0] = down;
        auto r = draw_alone(draft, hooks);
        // The frames after the request report None again, which must not wipe out the action
        // already caught.
        if (r.daemon_action != DaemonPageAction::None) out.daemon_action = r.daemon_action;
    }
    // The pointer is parked far outside the window so that later frames hover nothing; the ImGui
    // context outlives this call.
    io.MousePos = {-1000, -1000};
    return out;
}

// Everything but the page keeps its default value, so a test sees just the differences it sets
// itself.
settings::SettingsDraft daemon_page_draft() {
    settings::SettingsDraft draft;
    draft.page = SettingsPage::Daemon;
    return draft;
}

} // namespace

// A slider that clamps what it is given would rewrite a stored value merely by being drawn. The
// test sets large values, draws the page at several scroll positions without touching the mouse,
// and expects them back unchanged.
TEST(SettingsDaemonPage, DrawingLeavesStoredValuesOutsideTheSlidersAlone) {
    Headless h;
    (void)h.make(h.fakes());
    ImGui::GetIO().MousePos = {-1000, -1000};
    auto draft = daemon_page_draft();
    auto& d = draft.daemon;
    d.scrollback_lines = 5000;
    d.daily_cost_budget_usd = 80;
    d.hourly_call_budget = 500;
    d.compaction_budget_tokens = 400'000;
    d.temperature = 1.5f;
    draft.app.face_size = 400;
    // A copy taken before the first frame, so that the provider can be compared as a whole at the
    // end.
    const auto before = draft;
    (void)draw_alone(draft);
    // The body exists after the first frame, not before, so the lookup has to follow that draw.
    ImGuiWindow* body = body_window();
    ASSERT_NE(body, nullptr);
    // "fine-tuning" opened, and the page scrolled through so every slider is drawn.
    body->StateStorage.SetInt(ImHashStr("// fine-tuning##daemon", 0, body->ID), 1);
    // ImGui holds a scroll position to the end of the page, so 100000 means the last screenful.
    // That end comes from the content height measured a frame earlier, hence two frames at each
    // position.
    for (float y : {0.0f, 400.0f, 800.0f, 100000.0f}) {
        ImGui::SetScrollY(body, y);
        (void)draw_alone(draft);
        (void)draw_alone(draft);
    }
    // Not set above: 20 seconds is the default, and drawing has to leave it alone too.
    EXPECT_EQ(d.gate_timeout, std::chrono::milliseconds(20'000));
    EXPECT_EQ(d.scrollback_lines, 5000u);
    EXPECT_EQ(d.daily_cost_budget_usd, 80);
    EXPECT_EQ(d.hourly_call_budget, 500u);
    EXPECT_EQ(d.compaction_budget_tokens, 400'000u);
    EXPECT_EQ(d.temperature, 1.5f);
    EXPECT_EQ(draft.app.face_size, 400);
    EXPECT_EQ(draft.provider, before.provider);
}

// Three entries tell a right removal from one that takes the first or the last; with two, some of
// these mistakes would look the same.
TEST(SettingsDaemonPage, RemovingTheSecondOfThreeWatchedFolders) {
    Headless h;
    (void)h.make(h.fakes());
    ImGui::GetIO().MousePos = {-1000, -1000};
    auto draft = daemon_page_draft();
    draft.daemon.watch_paths = {"/w/one", "/w/two", "/w/three"};
    (void)draw_alone(draft);
    ImGuiWindow* body = body_window();
    ASSERT_NE(body, nullptr);
    // The folders sit low on the page: scroll until the crosses are in view.
    std::vector<ImVec2> crosses;
    // Walks down in steps of 100 until three crosses are in view in one frame. If they never are,
    // the loop ends at 3000 and the count check below fails.
    for (float y = 0; y < 3000 && crosses.size() != 3; y += 100) {
        ImGui::SetScrollY(body, y);
        (void)draw_alone(draft);
        // The second frame at this position supplies the boxes, after the scroll has been taken
        // up.
        auto r = draw_alone(draft);
        // Emptied at each step, so crosses seen at different scroll positions are not added up to
        // three.
        crosses.clear();
        for (const ImVec2 at : centres_of(r, "✕"))
            if (at.y > body->InnerClipRect.Min.y + 4 && at.y < body->InnerClipRect.Max.y - 4) crosses.push_back(at);
    }
    // Without three crosses the index 1 below could be out of range, so the test stops here.
    ASSERT_EQ(crosses.size(), 3u);
    (void)click_alone(draft, crosses[1]);
    // The middle folder is gone and the other two keep their order.
    EXPECT_EQ(draft.daemon.watch_paths, (std::vector<std::filesystem::path>{"/w/one", "/w/three"}));
}

// Choosing the local gateway over a provider from the settings file has to switch the provider and
// also drop the model named for the old one.
TEST(SettingsDaemonPage, ThisComputerOverASettingsFileProvider) {
    Headless h;
    (void)h.make(h.fakes());
    ImGui::GetIO().MousePos = {-1000, -1000};
    auto draft = daemon_page_draft();
    draft.provider.provider = "anthropic";
    draft.provider.model = "claude-x";
    const auto page = settled(draft);
    // Guards the index 0 in the click below, which would read an empty vector if the button were
    // not drawn.
    ASSERT_TRUE(drawn(page, "this computer"));
    (void)click_alone(draft, centres_of(page, "this computer")[0]);
    // From anthropic with claude-x the click leads to nexary with an empty model.
    EXPECT_EQ(draft.provider.provider, "nexary");
    EXPECT_EQ(draft.provider.model, "");
    // The classification is the text's: a second click changes nothing more.
    draft.provider.model = "m";
    (void)click_alone(draft, centres_of(page, "this computer")[0]);
    EXPECT_EQ(draft.provider.model, "m");
}

// Runs once with a daemon that may start and once with one that may not. The draft's switch has to
// show what happened, not what was asked for.
TEST(SettingsDaemonPage, TurningOnAndOff) {
    for (const bool may_start : {true, false}) {
        HostedDaemon daemon(false);
        daemon.may_start = may_start;
        Headless h;
        AppDeps deps = h.fakes();
        deps.services.daemon = daemon.host;
        App& app = h.make(std::move(deps));
        app.open_settings();
        app.prefs.draft.page = SettingsPage::Daemon;
        app.carry_out_daemon_action(DaemonPageAction::TurnOn);
        EXPECT_EQ(daemon.started(), may_start);
        EXPECT_EQ(app.prefs.draft.daemon.enabled, may_start);
        EXPECT_EQ(app.prefs.draft.notice, may_start ? "✓ your OBRIX Daemon is on"
                                                 : "⨯ it could not start — press check to see why");
        // A daemon that failed to start leaves nothing to turn off.
        if (!may_start) continue;
        app.carry_out_daemon_action(DaemonPageAction::TurnOff);
        // Turning it off has to reach the running host, daemon.file and the switch in the open
        // draft; one of them left on would contradict the others.
        EXPECT_FALSE(daemon.host->running());
        EXPECT_FALSE(daemon.file.enabled);
        EXPECT_FALSE(app.prefs.draft.daemon.enabled);
        EXPECT_EQ(app.prefs.draft.notice, "✓ your OBRIX Daemon is off");
    }
}

// The button's whole path: hidden while the daemon is off, drawn once it runs, its click returned
// as an action, and that action carried out by the App on the daemon's own budget.
TEST(SettingsDaemonPage, StartingTheDayOver) {
    HostedDaemon daemon(false);
    Headless h;
    AppDeps deps = h.fakes();
    deps.services.daemon = daemon.host;
    App& app = h.make(std::move(deps));
    ImGui::GetIO().MousePos = {-1000, -1000};
    app.open_settings();
    app.prefs.draft.page = SettingsPage::Daemon;
    settingsview::Hooks hooks;
    // The status is worked out anew whenever the window calls the hook, so the same hooks show the
    // daemon off at first and running later.
    hooks.daemon_status = [&app] { return daemon_page_status(app.workers, app.prefs); };
    // Frames are drawn on a copy, so drawing and clicking leave the App's own draft alone; its
    // notice then changes through carry_out_daemon_action.
    auto copy = app.prefs.draft;
    EXPECT_FALSE(drawn(settled(copy, hooks), "start the day over")) << "hidden while it is off";

    ASSERT_TRUE(app.set_assistant_enabled(true));
    ASSERT_TRUE(daemon.started());
    // The budget object the running daemon uses. Three calls recorded here must show up as 3 in
    // the page's figures.
    const auto budget = daemon.host->daemon()->budget;
    for (int i = 0; i < 3; ++i) budget->record_call();
    auto figures = *daemon_page_status(app.workers, app.prefs).budget;
    EXPECT_EQ(figures.calls_this_hour, 3u);
    const auto page = settled(copy, hooks);
    ASSERT_TRUE(drawn(page, "start the day over"));
    // The window just reports the wish. The budget is untouched until the App is given the action
    // below.
    const auto asked = click_alone(copy, centres_of(page, "start the day over")[0], hooks);
    EXPECT_EQ(asked.daemon_action, DaemonPageAction::ResetBudget);
    app.carry_out_daemon_action(asked.daemon_action);
    EXPECT_EQ(app.prefs.draft.notice, "✓ today's spend starts over");
    // Read again, because the earlier figures are a copy from before the reset. The 3 calls are
    // back to 0 of 20 an hour, and the spend is $0.00 of $5.00.
    figures = *daemon_page_status(app.workers, app.prefs).budget;
    EXPECT_EQ(budget::summary_text({figures.spent_usd, figures.daily_cap_usd, figures.calls_this_hour,
                                    figures.hourly_cap, figures.cost_unknown}),
              "0/20·hr · $0.00/$5.00");
}

// A gateway on a real socket in a private runtime folder, whose status
// answer waits until the test lets it go.
struct FakeGateway {
    // Declared first, so destroyed last: the server and the variable that point into this folder
    // are gone before it is removed.
    platform::testing::TempDir runtime;
    platform::testing::EnvVar env{"XDG_RUNTIME_DIR", runtime.path().string()};
    // Optional, so that a test can take the gateway away with reset() while the folder and the
    // variable stay as they are.
    std::optional<testing_support::LineServer> server;
    // Atomic because the test sets it while the handler waits on it in another thread.
    std::atomic<bool> answer{false};

    void start() {
        ::chmod(runtime.path().c_str(), 0700);
        server.emplace(runtime.path() / "nexary");
        // Takes one request line and returns the lines to send back; an empty list sends none.
        server->set_handler([this](const std::string& line) -> std::vector<std::string> {
            const auto req = nlohmann::json::parse(line);
            // Repeats the request's id, which ties the answer to its question. dump() without an
            // indent keeps the JSON on one line, as a line protocol needs.
            const auto reply = [&](nlohmann::json result) {
                return nlohmann::json{{"id", req["id"]}, {"ok", true}, {"result", std::move(result)}}.dump();
            };
            // Held back until the test sets answer, which makes the state "asked but not answered"
            // last long enough to be checked.
            if (req["op"] == "status") {
                while (!answer) std::this_thread::sleep_for(5ms);
                return {reply({{"version", "1.2"}, {"ops", {"status", "studio.models", "studio.chat"}}})};
            }
            // One model in the list, which is where "1 model" in the expected gateway line comes
            // from.
            if (req["op"] == "studio.models")
                return {reply({{"chat", nlohmann::json::array({{{"name", "m"}, {"size_bytes", 3}}})}})};
            return {};
        });
    }
    // Runs before the members are destroyed, so a handler still waiting for answer leaves its
    // loop; otherwise it would sleep on forever while the server is taken down.
    ~FakeGateway() { answer = true; }
};

// The gateway comes before the App, so that XDG_RUNTIME_DIR already points at its folder when the
// first frame starts the probe.
TEST(SettingsDaemonPage, GatewayLineFollowsTheProbe) {
    FakeGateway gateway;
    gateway.start();
    Headless h;
    App& app = h.make(h.fakes());
    app.open_settings();
    app.prefs.draft.page = SettingsPage::Daemon;
    h.frame();
    ASSERT_NE(app.prefs.draft.gateway_probe, nullptr);
    // The probe is under way but the status answer is held back, so there is no result yet and the
    // page has to say it is still asking.
    EXPECT_EQ(daemon_page_status(app.workers, app.prefs).gateway, std::nullopt) << "asking nexary…";
    gateway.answer = true;
    // Frames are drawn while waiting, with a bound, so a probe that never ends fails the test
    // instead of hanging it.
    ASSERT_TRUE(h.frames_until([&] { return daemon_page_status(app.workers, app.prefs).gateway.has_value(); }));
    EXPECT_EQ(settings::gateway_line(*daemon_page_status(app.workers, app.prefs).gateway), "nexary 1.2 · 1 model");

    // Gone: "look again" asks anew and says why it cannot serve.
    gateway.server.reset();
    // Kept to show that asking again starts a new probe and does not reread the old answer.
    const auto first = app.prefs.draft.gateway_probe;
    app.carry_out_daemon_action(DaemonPageAction::AskGatewayAgain);
    EXPECT_NE(app.prefs.draft.gateway_probe, first);
    // The new probe starts without a result, so a value here is its own answer and not the one
    // from the gateway that is gone.
    ASSERT_TRUE(h.frames_until([&] { return daemon_page_status(app.workers, app.prefs).gateway.has_value(); }));
    EXPECT_EQ(settings::gateway_line(*daemon_page_status(app.workers, app.prefs).gateway),
              "nexary isn't running on this computer.");
}

// Two checks are started in a row. The later one owns the result, and the channel of the earlier
// one has to be closed so that its late answer cannot show up as the current one.
TEST(SettingsDaemonPage, BrainCheckSaysItIsCheckingUntilTheAnswerAndDropsAReplacedOne) {
    Headless h;
    App& app = h.make(h.fakes());
    app.open_settings();
    // No key: the check fails at once, without a connection.
    app.prefs.draft.provider.provider = "anthropic";
    app.prefs.draft.provider.anthropic_api_key = "";
    start_brain_check(app.prefs, app.workers);
    // This copy keeps the first channel alive after the draft has let go of it, so that a late
    // send can be tried on it.
    const auto first = app.prefs.draft.check.receiver;
    ASSERT_NE(first, nullptr);
    start_brain_check(app.prefs, app.workers);
    EXPECT_NE(app.prefs.draft.check.receiver, first);
    EXPECT_EQ(first->try_send({"late", true}), base::SendResult::Closed) << "the first answer goes nowhere";

    // A check built by hand on a channel of one slot: nothing else sends to it, so the checking
    // state can be seen without racing a worker.
    settings::ModelCheck pending{std::make_shared<base::Channel<daemon::ProbeResult>>(1), std::nullopt};
    auto line = settings::check_line(pending);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "… checking — one small message");
    (void)pending.receiver->try_send({"✓ Daemon: m replied", true});
    // check_line takes the waiting answer out of the channel, which is why the same object now
    // gives a different line. The true beside the text makes it Answered.
    line = settings::check_line(pending);
    EXPECT_EQ(line->kind, settings::CheckLine::Kind::Answered);
    EXPECT_EQ(line->text, "✓ Daemon: m replied");

    // Back to the real second check: with no key it ends as Failed, and polling check_line between
    // frames is what takes its answer in.
    ASSERT_TRUE(h.frames_until(
        [&] { return settings::check_line(app.prefs.draft.check)->kind != settings::CheckLine::Kind::Checking; }));
    EXPECT_EQ(settings::check_line(app.prefs.draft.check)->kind, settings::CheckLine::Kind::Failed);
}

TEST(SettingsDaemonPage, SignInGoesToTheAccountPage) {
    Headless h;
    App& app = h.make(h.fakes());
    app.open_settings();
    app.prefs.draft.page = SettingsPage::Daemon;
    // Set beforehand so that the empty notice below proves the page change cleared it.
    app.prefs.draft.notice = "✓ saved";
    app.carry_out_daemon_action(DaemonPageAction::OpenAccount);
    EXPECT_EQ(app.prefs.draft.page, SettingsPage::Account);
    EXPECT_EQ(app.prefs.draft.notice, std::nullopt);
    // The face gallery takes the place of the settings window: one closes as the other opens.
    app.carry_out_daemon_action(DaemonPageAction::ChooseFace);
    EXPECT_FALSE(app.views.settings_window.open);
    EXPECT_TRUE(app.views.face_gallery.open);
}
