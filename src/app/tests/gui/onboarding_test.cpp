// The onboarding window through a running App: its pages, Escape, and each
// way out carried out against a real Daemon with its [daemon] table in memory.

#include "app/onboarding.hpp"
#include "app/tests/gui/app_fixture.hpp"
#include "app/tests/gui/onboarding_daemon_support.hpp"

#include "base/files.hpp"
#include "daemon/daemon.hpp"
#include "views/settings/onboarding_window.hpp"

#include <gtest/gtest.h>

using namespace tallowin;
using namespace tallowin::app;
using namespace tallowin::app::testing;
using onboarding::ChoiceKind;

namespace {

// The window drawn alone from a copy of the state, for where things are.
settingsview::OnboardingFrame draw_alone(onboarding::OnboardingState state) {
    // ImGui wants each NewFrame closed by Render before the next one starts, so this whole frame
    // has to fit between two frames of the App. The state came in by value, so whatever the window
    // changes in it while drawing is dropped with the copy.
    ImGui::NewFrame();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    auto out = settingsview::onboarding_window(state, display.x, display.y);
    ImGui::Render();
    return out;
}

// Goes by the exact label and takes the first match; a label that is not on the page gives
// nullopt. A button from x 10 to 50 and y 20 to 40 gives (30, 30).
std::optional<ImVec2> centre_of(const settingsview::OnboardingFrame& f, std::string_view label) {
    for (const auto& d : f.drawn)
        if (d.label == label) return ImVec2{(d.x0 + d.x1) / 2, (d.y0 + d.y1) / 2};
    return std::nullopt;
}

// The assertion sits in a void helper: a missing label is recorded as a fatal failure but only
// leaves this function, and the calling test runs on.
void click_on(Headless& h, App& app, std::string_view label) {
    (void)draw_alone(app.views.onboarding); // a page shown for the first time settles in its second frame
    const auto at = centre_of(draw_alone(app.views.onboarding), label);
    ASSERT_TRUE(at) << "no " << label << " on the page";
    click(h, *at);
}

// Searches the file's text instead of parsing it, so it depends on this exact spacing. A missing
// or unreadable file counts as not onboarded.
bool onboarded_on_disk(const Headless& h) {
    const auto text = base::read_file(h.dir / "config.toml");
    return text && text->find("onboarded = true") != std::string::npos;
}

ev::Key escape() { return ev::Key{Key::Escape, true, false, {}, Key::Escape}; }

// The Daemon outlives the App, which holds it to the end.
struct Started {
    // Members go in reverse order, so `h` and its App end before `daemon`. The order matters
    // because the host's start hook holds a pointer to this HostedDaemon.
    HostedDaemon daemon;
    Headless h;
    // Not owned: it points at the App that `h.make` returned.
    App* app = nullptr;
    explicit Started(bool running) : daemon(running) {
        AppDeps deps = h.fakes();
        // Has to be set before `make`, which takes the deps by move.
        deps.services.daemon = daemon.host;
        app = &h.make(std::move(deps));
        // Parks the pointer far outside the display, so nothing is hovered until a test clicks.
        ImGui::GetIO().MousePos = {-1000, -1000};
        h.frame();
        open_onboarding(app->views.onboarding, app->workers, app->prefs);
        h.frame(); // opened
        h.frame(); // shown
    }
};

} // namespace

TEST(Onboarding, JustATerminalStopsARunningDaemonAndIsRemembered) {
    LogCapture log;
    Started s(true);
    // `Started(true)` only sets `enabled` in the table. Without this check the later "not running"
    // would also pass for a Daemon that never came up.
    ASSERT_TRUE(s.daemon.host->running());
    click_on(s.h, *s.app, "▸ just a terminal");
    EXPECT_FALSE(s.app->views.onboarding.open);
    EXPECT_FALSE(s.daemon.host->running());
    // `file` refers to the table the save hook writes, so this shows that the choice was stored
    // and the Daemon not merely stopped.
    EXPECT_FALSE(s.daemon.file.enabled);
    EXPECT_TRUE(s.app->prefs.config.onboarded);
    EXPECT_TRUE(onboarded_on_disk(s.h));
    EXPECT_TRUE(log.has("onboarding :: chose a plain terminal"));
}

// The temporary folder holds no daemon.md and no persona here. The whole list is compared in
// order, so an extra button, a missing one or a changed order fails too.
TEST(Onboarding, NoDaemonOnDiskMeansNoReconnectButton) {
    Started s(false);
    const auto page = draw_alone(s.app->views.onboarding);
    std::vector<std::string> labels;
    for (const auto& d : page.drawn) labels.push_back(d.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"▸ set up my Daemon", "▸ pick a face, skip the questions",
                                                "▸ just a terminal"}));
}

TEST(Onboarding, EscapeStepsBackThenPutsTheDecisionOff) {
    LogCapture log;
    Started s(false);
    click_on(s.h, *s.app, "▸ set up my Daemon");
    ASSERT_TRUE(s.app->views.onboarding.interview);
    // Set straight in the state instead of typed; only its survival across the pages matters here.
    s.app->views.onboarding.callsign = "Nyx";
    click_on(s.h, *s.app, "archivist");
    s.h.frame({escape()});
    EXPECT_TRUE(s.app->views.onboarding.open);
    EXPECT_FALSE(s.app->views.onboarding.interview);
    EXPECT_EQ(s.app->views.onboarding.callsign, "Nyx");
    // Preset 2 is what the click on "archivist" chose, so stepping back keeps the picked character
    // as well as the typed name.
    EXPECT_EQ(s.app->views.onboarding.character, onboarding::CharacterChoice{onboarding::Preset{2}});
    // Back on the interview the answers are still there.
    click_on(s.h, *s.app, "▸ set up my Daemon");
    EXPECT_EQ(s.app->views.onboarding.callsign, "Nyx");
    // One Escape per frame: the first leaves the interview, the second closes the window from the
    // first page. Neither sets the onboarded flag.
    s.h.frame({escape()});
    s.h.frame({escape()});
    EXPECT_FALSE(s.app->views.onboarding.open);
    EXPECT_FALSE(s.app->prefs.config.onboarded);
    EXPECT_FALSE(onboarded_on_disk(s.h));
    // The next start asks again.
    const int before = log.count("onboarding :: opened (");
    (void)s.h.make(s.h.fakes());
    // Compared with a count taken before, because an opening earlier in this test may have logged
    // the same line. The new App reads the same folder, where the flag is still unset.
    EXPECT_EQ(log.count("onboarding :: opened ("), before + 1);
}

TEST(Onboarding, DraftWaitsForACharacter) {
    Started s(false);
    click_on(s.h, *s.app, "▸ set up my Daemon");
    // `click_on` goes by the label alone, so it finds a disabled button too. The click lands on it
    // and has to change nothing.
    click_on(s.h, *s.app, "draft my Daemon →");
    EXPECT_TRUE(s.app->views.onboarding.open) << "disabled without a character";
    click_on(s.h, *s.app, "something else");
    // Spaces alone count as no description, while the single "x" below is enough.
    s.app->views.onboarding.character_description = "   ";
    click_on(s.h, *s.app, "draft my Daemon →");
    EXPECT_TRUE(s.app->views.onboarding.open) << "disabled with a blank description";
    s.app->views.onboarding.character_description = "x";
    click_on(s.h, *s.app, "draft my Daemon →");
    EXPECT_FALSE(s.app->views.onboarding.open);
}

// `ambient` is true for the active copilot and false for the quiet observer. It starts true, so
// choosing the observer first makes both clicks change something.
TEST(Onboarding, QuietObserverIsPickedOnItsRow) {
    Started s(false);
    click_on(s.h, *s.app, "▸ set up my Daemon");
    EXPECT_TRUE(s.app->views.onboarding.ambient) << "active copilot at first";
    click_on(s.h, *s.app, "quiet observer");
    EXPECT_FALSE(s.app->views.onboarding.ambient);
    click_on(s.h, *s.app, "active copilot");
    EXPECT_TRUE(s.app->views.onboarding.ambient);
}

TEST(Onboarding, SetUpWritesThePresenceAndOpensTheWizardDrafting) {
    Started s(false);
    click_on(s.h, *s.app, "▸ set up my Daemon");
    click_on(s.h, *s.app, "archivist");
    s.app->views.onboarding.callsign = " Nyx ";
    // Taken before the click, from the state the button will read. The spaces around the callsign
    // pass through the same function on both sides, so the test does not fix how they are treated.
    const std::string brief = onboarding::brief(s.app->views.onboarding);
    std::string drafted;
    // Runs the job at once on the calling thread, so `drafted` is filled when the click returns
    // and nothing has to be waited for. The fake draft only records the description and answers
    // nothing, which leaves the wizard busy below.
    s.app->views.persona_wizard.jobs.spawn = [](std::string, std::function<void()> body) { body(); };
    s.app->views.persona_wizard.jobs.draft = [&drafted](auto, std::string description) {
        drafted = std::move(description);
    };
    click_on(s.h, *s.app, "draft my Daemon →");
    EXPECT_FALSE(s.app->views.onboarding.open);
    // The watching chosen with the draft waits for its persona to be saved:
    // a draft closed unsaved leaves the Daemon as it was.
    EXPECT_FALSE(s.daemon.file.ambient_enabled);
    EXPECT_EQ(s.app->views.persona_wizard.ambient_on_save, std::optional<bool>(true));
    // Opened afresh, drafting the brief.
    EXPECT_EQ(s.app->views.persona_wizard.instance, 1u);
    EXPECT_TRUE(s.app->views.persona_wizard.open);
    EXPECT_TRUE(s.app->views.persona_wizard.busy);
    EXPECT_EQ(s.app->views.persona_wizard.description, brief);
    EXPECT_EQ(drafted, brief);
    EXPECT_FALSE(s.daemon.host->running());
    EXPECT_TRUE(onboarded_on_disk(s.h));
}

TEST(Onboarding, BringingBackSaysItIsBackOnline) {
    // Built by hand instead of with `Started`, whose constructor makes the App at once: the
    // Daemon's files must be on disk before that for the page to offer "reconnect Pim".
    HostedDaemon daemon(false);
    Headless h;
    (void)daemon.dir.write("daemon.md", "# Pim\n");
    (void)daemon.dir.write("daemon/persona.json", R"({"snapshot":{"name":"Pim"}})");
    AppDeps deps = h.fakes();
    deps.services.daemon = daemon.host;
    App& app = h.make(std::move(deps));
    ImGui::GetIO().MousePos = {-1000, -1000};
    h.frame();
    open_onboarding(app.views.onboarding, app.workers, app.prefs);
    h.frame();
    h.frame();
    click_on(h, app, "▸ reconnect Pim");
    // The start runs on a worker, so this waits for it to end. It is an assertion because the
    // lines below use the running Daemon.
    ASSERT_TRUE(daemon.started());
    EXPECT_TRUE(daemon.file.enabled);
    const auto& view = daemon.host->daemon()->view;
    // Declared last of the objects with a destructor that matters here, the lock is released
    // before the App and the Daemon are torn down.
    std::lock_guard lock(view->mutex);
    const auto& lines = view->data.transcript.lines;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().speaker, daemon::Speaker::System);
    EXPECT_EQ(lines.back().body, "✦ back online.");
}

TEST(Onboarding, PickingAFaceStartsTheDaemonQuietOnlyWhenItRuns) {
    for (const bool may_start : {true, false}) {
        Started s(false);
        // Turned on beforehand so that a change shows: a Daemon that starts turns it off, and one
        // that fails to start leaves it on. The gallery likewise opens only after a good start.
        s.daemon.file.ambient_enabled = true;
        s.daemon.may_start = may_start;
        // Carried out directly: the face gallery's window closes itself in
        // the next frame until it comes with its own view.
        s.app->carry_out_onboarding({ChoiceKind::PickFace});
        EXPECT_FALSE(s.app->views.onboarding.open);
        EXPECT_EQ(s.daemon.started(), may_start);
        EXPECT_EQ(s.daemon.file.ambient_enabled, !may_start) << may_start;
        EXPECT_EQ(s.app->views.face_gallery.open, may_start) << may_start;
        EXPECT_TRUE(onboarded_on_disk(s.h)) << "saved whatever came of it";
    }
}

// With no config folder there is nowhere to write the flag. That is logged, yet the Daemon is
// still stopped and the flag still holds in memory for this run.
TEST(Onboarding, AChoiceIsCarriedOutWhenTheFlagCannotBeSaved) {
    LogCapture log;
    Started s(true);
    s.app->prefs.config_dir.reset();
    s.app->carry_out_onboarding({ChoiceKind::PlainTerminal});
    EXPECT_TRUE(log.has("onboarding :: failed to persist onboarded flag: no config dir available"));
    EXPECT_FALSE(s.daemon.host->running());
    EXPECT_TRUE(log.has("onboarding :: chose a plain terminal"));
    EXPECT_TRUE(s.app->prefs.config.onboarded);
}

TEST(Onboarding, ThePaletteCommandStartsAfresh) {
    Started s(false);
    // Leftovers of an earlier visit: the command must come up on the first page with an empty
    // callsign, not resume the interview.
    s.app->views.onboarding.interview = true;
    s.app->views.onboarding.callsign = "Nyx";
    s.app->carry_out_onboarding({ChoiceKind::PlainTerminal});
    Frame f = s.h.frame_handle();
    s.app->run_command(f, CommandId::SetUpDaemon);
    EXPECT_TRUE(s.app->views.onboarding.open);
    EXPECT_FALSE(s.app->views.onboarding.interview);
    EXPECT_TRUE(s.app->views.onboarding.callsign.empty());
}

// Does without `Started`, which draws a frame before it opens the window. Here the first frame
// brings up the window and the command bar together, and the window must still be open after
// three.
TEST(Onboarding, OpenOnTheFirstFrameWhenEveryPanelAppears) {
    LogCapture log;
    Headless h;
    App& app = h.make(h.fakes(/*command_bar=*/true));
    open_onboarding(app.views.onboarding, app.workers, app.prefs); // as at a first start, before any frame
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_TRUE(app.views.onboarding.open);
    EXPECT_TRUE(centre_of(draw_alone(app.views.onboarding), "▸ just a terminal").has_value());
}
