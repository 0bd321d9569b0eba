// The persona wizard in the frame: Escape drops a running job, the window
// draws every part, and an adopted persona reaches the Daemon with its face.

#include "app_fixture.hpp"

#include "app/persona_wizard_step.hpp"
#include "base/files.hpp"
#include "paths.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "views/daemon/persona_wizard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <imgui_internal.h>

namespace tallowin::app {
namespace {

using namespace testing;
using daemon::persona::WizardSender;
namespace event = daemon::persona::event;

// A complete face in the wizard's text format: a palette, one 4x4 sprite and a one-step idle loop.
// The wizard has to parse it to get a preview, and the saving test compares the written file with
// it byte for byte, so the final newline counts.
constexpr std::string_view kFace =
    "mosaikon 1\nsize 4x4\npalette aurora\nsprite face 4x4\n.kk.\nkNNk\nkNNk\n.kk.\nanim idle loop\n  step face 500ms\n";

class AdoptingDaemon final : public DaemonService {
  public:
    AdoptingDaemon(bool boots, std::filesystem::path folder) : boots_(boots), folder_(std::move(folder)) {}
    bool running() const override { return running_; }
    // A refused start returns false and leaves running_ as it was. Switching off succeeds whatever
    // boots_ says.
    bool set_enabled(bool on) override {
        if (on && !boots_) return false;
        running_ = on;
        return true;
    }
    void reflect_now() override {}
    void persist_ambient(bool) override {}
    std::filesystem::path identity_file() const override { return folder_ / "daemon.md"; }
    std::filesystem::path folder() const override { return folder_; }
    // Recorded whether or not the Daemon runs: the case with a failed boot still expects exactly
    // one adopted persona.
    void adopt_persona(daemon::DraftedPersona persona) override { adopted.push_back(std::move(persona)); }

    std::vector<daemon::DraftedPersona> adopted;

  private:
    bool boots_;
    bool running_ = false;
    std::filesystem::path folder_;
};

// Jobs that start in place; the test answers for them.
struct HeldJobs {
    // Shared with the lambdas of launcher(), which the wizard keeps. The tests declare HeldJobs
    // after Headless, so it is destroyed first, and the wizard's copies must not point into it.
    std::shared_ptr<std::vector<WizardSender>> senders = std::make_shared<std::vector<WizardSender>>();
    // Spawned work runs on the calling thread, and a draft or draw job merely stores its sender.
    // So right after restart() or start_drawing() the newest job is senders->back(), and it stays
    // unanswered until the test sends something.
    daemon::persona::JobLauncher launcher() const {
        auto keep = [s = senders](WizardSender sender, std::string) { s->push_back(std::move(sender)); };
        return {.spawn = [](std::string, std::function<void()> body) { body(); }, .draft = keep, .draw = keep, .repaint = {}};
    }
};

daemon::persona::PersonaDraft sample_draft() {
    return {.name = "Quill", .identity_md = "I ship carefully.", .sprite_subject = "a quill", .traits = {{"focus", 0.9F}}};
}

// The row button with this label as the window draws it now, drawn alone.
views::persona_wizard::DrawnButton row_button(App& app, std::string_view label) {
    // This is a whole ImGui frame of its own, so call it between two h.frame() calls, never inside
    // one. Render() comes before the search so that the early return cannot leave the frame open.
    // The rectangles hold for the scroll position of this moment.
    ImGui::NewFrame();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    auto shown = views::persona_wizard::window(display.x, display.y, app.views.persona_wizard,
                                               wizard_avatar_file(app.workers, app.views.face_handoff));
    ImGui::Render();
    for (const auto& b : shown.buttons)
        if (b.label == label) return b;
    // ASSERT_ macros need a function returning void, so a missing button is recorded as a failure
    // and an empty one is returned.
    ADD_FAILURE() << "no " << label << " button";
    return {};
}

// The test keeps its own pointer to the Daemon, because the deps are moved into the app and
// adopted is read afterwards.
App& make_with(Headless& h, const std::shared_ptr<AdoptingDaemon>& daemon) {
    AppDeps deps = h.fakes();
    deps.services.daemon = daemon;
    return h.make(std::move(deps));
}

TEST(PersonaWizardApp, EscapeWhileDraftingNeverAppliesTheLateDraft) {
    Headless h;
    App& app = h.make(h.fakes());
    HeldJobs held;
    app.views.persona_wizard.jobs = held.launcher();
    app.views.persona_wizard.restart("a careful release manager");
    h.frame();
    ASSERT_TRUE(app.views.persona_wizard.open);
    EXPECT_NE(ImGui::FindWindowByName("tallowin_persona_wizard"), nullptr);

    h.frame({ev::Key{Key::Escape, true, false, {}, Key::Escape}});
    EXPECT_FALSE(app.views.persona_wizard.open);
    // The answer comes after Escape closed the window, through the sender of the dropped job. The
    // wizard is then reopened with an empty brief and given a frame, so a draft that had survived
    // would show up in draft and name.
    held.senders->back().send(event::Drafted{sample_draft()});
    app.views.persona_wizard.restart("");
    h.frame();
    EXPECT_FALSE(app.views.persona_wizard.draft.has_value());
    EXPECT_TRUE(app.views.persona_wizard.name.empty());
}

TEST(PersonaWizardApp, AWaitingDraftAsksForNoFrameAndItsAnswerDoes) {
    Headless h;
    App& app = h.make(h.fakes());
    auto& wizard = app.views.persona_wizard;
    HeldJobs held;
    auto wakes = std::make_shared<int>(0);
    wizard.jobs = held.launcher();
    // Set after launcher(), whose result replaces all of jobs and has an empty repaint.
    wizard.jobs.repaint = [wakes] { ++*wakes; };
    // How soon the frames from here on ask for the next one; none: 500 ms.
    const auto next_frame_in = [&](int frames) {
        // A fresh repainter for each measurement keeps requests from earlier frames out of the
        // result.
        h.host.repainter = std::make_shared<Repainter>(0);
        for (int i = 0; i < frames; ++i) h.frame();
        const std::int64_t due = h.host.repainter->deadline();
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        // A deadline of 0 means that no frame was asked for. It is reported as 500 ms, the
        // threshold the checks use, so "none" passes them. A deadline 16 ms ahead gives 16 and
        // fails, and one already past gives zero or less and fails too.
        if (due == 0) return std::chrono::milliseconds(500);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(due) - now);
    };
    // The start's own work (the saved agent sessions looked up in the
    // background) asks for quick frames until it is done: a loaded machine
    // takes a while.
    const auto settle_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (next_frame_in(1) < std::chrono::milliseconds(500) && std::chrono::steady_clock::now() < settle_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Measured once more because the loop also ends at its time limit. Without this, leftover
    // startup work would be blamed on the wizard below.
    ASSERT_GE(next_frame_in(1), std::chrono::milliseconds(500)) << "the window never settled";
    // The draft waits on a model that may take minutes, and the window's own
    // timers come a second apart at the most.
    wizard.restart("a careful release manager");
    const auto soonest = next_frame_in(3);
    // The timing means something only while the job is still open.
    ASSERT_TRUE(wizard.busy);
    EXPECT_GE(soonest, std::chrono::milliseconds(500)) << "a frame is asked for in " << soonest.count() << " ms";
    // What the job says wakes the window instead.
    held.senders->back().send(event::Drafted{sample_draft()});
    // Sending alone wakes the window, before any frame has run. The exact count also shows that
    // restart() did not call repaint. The draft itself is taken up by the next frame.
    EXPECT_EQ(*wakes, 1);
    h.frame();
    EXPECT_FALSE(wizard.busy);
    EXPECT_EQ(wizard.name, "Quill");
}

TEST(PersonaWizardApp, AFailedDraftKeepsTheBriefWrappedInsideItsBox) {
    Headless h;
    App& app = h.make(h.fakes());
    HeldJobs held;
    auto& wizard = app.views.persona_wizard;
    wizard.jobs = held.launcher();
    const std::string brief =
        "A terminal companion: a terse, no-nonsense ops sergeant: short declarative answers, zero filler, spots the "
        "risky command before it runs and says so. It is a quiet observer — mostly silent, speaking up only when "
        "something genuinely matters.";
    wizard.restart(brief);
    held.senders->back().send(event::Failed{"persona draft: no model is set up for your Daemon yet"});
    h.frame();
    h.frame();
    EXPECT_EQ(wizard.description, brief);
    EXPECT_EQ(wizard.error, "persona draft: no model is set up for your Daemon yet");
    ImGuiWindow* body = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        // ImGui names a child window after its parent, a slash, its own name and an id, so the
        // last part is compared by its beginning. Without a slash, rfind gives npos, and adding 1
        // wraps to 0, which keeps the whole name. Windows of earlier frames stay in the list,
        // hence the check of Active.
        const std::string_view name = w->Name;
        if (w->Active && name.substr(name.rfind('/') + 1).starts_with("persona_wizard_body")) body = w;
    }
    ASSERT_NE(body, nullptr);
    // The brief's glyphs: inside the body's width, over several lines.
    const ImU32 bright = style::to_imgui(current_theme_colors().text.fg_bright);
    // The starting values make an empty result fail: if no vertex has the bright colour, y1 - y0
    // is hugely negative and the height check below does not pass.
    float x1 = 0, y0 = 1e9f, y1 = 0;
    for (const ImDrawVert& v : body->DrawList->VtxBuffer)
        if (v.col == bright) x1 = std::max(x1, v.pos.x), y0 = std::min(y0, v.pos.y), y1 = std::max(y1, v.pos.y);
    EXPECT_LE(x1, body->Pos.x + body->Size.x);
    // One line is about one font size tall. At 13 pixels, for example, the text has to span more
    // than 52.
    EXPECT_GT(y1 - y0, 4 * ImGui::GetFontSize()) << "the brief stands on one line";
}

TEST(PersonaWizardApp, TheWindowDrawsADrawnFaceWithItsCritique) {
    Headless h;
    App& app = h.make(h.fakes());
    HeldJobs held;
    auto& wizard = app.views.persona_wizard;
    wizard.jobs = held.launcher();
    wizard.restart("a careful release manager");
    held.senders->back().send(event::Drafted{sample_draft()});
    h.frame();
    // The frame before this applied the draft, which the drawing starts from. From here
    // senders->back() is the draw job, no longer the draft job.
    wizard.start_drawing();
    held.senders->back().progress("drawing with x; eye: y");
    held.senders->back().send(event::Drawn{std::string(kFace), daemon::persona::FaceCritique{"an owl", 4, false}});
    h.frame();
    h.frame();
    EXPECT_TRUE(wizard.open);
    EXPECT_TRUE(wizard.preview.has_value());
    EXPECT_EQ(wizard.progress, std::vector<std::string>{"drawing with x; eye: y"});
    EXPECT_NE(ImGui::FindWindowByName("tallowin_persona_wizard"), nullptr);
}

TEST(PersonaWizardApp, SavingWritesTheFaceAndAdoptsThePersona) {
    Headless h;
    auto daemon = std::make_shared<AdoptingDaemon>(true, h.dir / "daemon");
    App& app = make_with(h, daemon);
    // The Daemon must run before the save: the face file lies in its folder only while it does,
    // and otherwise under paths::daemon_dir().
    ASSERT_TRUE(app.set_assistant_enabled(true));
    // Starts on another mode so that the switch to "zeln" at the end can be seen.
    app.prefs.config.avatar_mode = "pixel";
    HeldJobs held;
    auto& wizard = app.views.persona_wizard;
    wizard.jobs = held.launcher();
    wizard.restart("a careful release manager");
    held.senders->back().send(event::Drafted{sample_draft()});
    ImGui::GetIO().MousePos = {-1000, -1000};
    h.frame();
    EXPECT_FALSE(row_button(app, "Save").enabled) << "no face yet";

    wizard.start_drawing();
    held.senders->back().send(event::Drawn{std::string(kFace), daemon::persona::FaceCritique{"an owl", 4, false}});
    h.frame();
    // The row sits at the foot of the scrolling body.
    ImGuiIO& io = ImGui::GetIO();
    // ImGui sends the wheel to the window under the pointer, so the pointer rests on the middle of
    // the wizard while scrolling.
    io.MousePos = {io.DisplaySize.x / 2, io.DisplaySize.y / 2};
    for (int i = 0; i < 5; ++i) {
        // ImGui clears the wheel at the end of a frame, so it is set again for each one. Negative
        // values scroll down.
        io.MouseWheel = -20;
        h.frame();
    }
    // Away from the window again, with a frame to drop the hover, before the button's place is
    // measured for the click.
    io.MousePos = {-1000, -1000};
    h.frame();
    // With this critique the button no longer reads "Save" but "Save anyway", and it is enabled
    // now that there is a face.
    const auto save = row_button(app, "Save anyway");
    ASSERT_TRUE(save.enabled);
    click(h, {(save.x0 + save.x1) / 2, (save.y0 + save.y1) / 2});

    EXPECT_FALSE(wizard.open);
    EXPECT_EQ(*base::read_file(h.dir / "daemon" / "avatar.zeln"), kFace);
    ASSERT_EQ(daemon->adopted.size(), 1U);
    EXPECT_EQ(daemon->adopted[0].name, "Quill");
    EXPECT_EQ(app.prefs.config.avatar_mode, "zeln");
}

TEST(PersonaWizardApp, TheFaceFileLivesWithTheRunningDaemon) {
    Headless h;
    auto daemon = std::make_shared<AdoptingDaemon>(true, h.dir / "daemon");
    App& app = make_with(h, daemon);
    EXPECT_EQ(wizard_avatar_file(app.workers, app.views.face_handoff), paths::daemon_dir() / "avatar.zeln");
    ASSERT_TRUE(app.set_assistant_enabled(true));
    EXPECT_EQ(wizard_avatar_file(app.workers, app.views.face_handoff), h.dir / "daemon" / "avatar.zeln");
}

// Nothing here switches the assistant on beforehand, so adopt_persona() has to try it. If the boot
// fails, a warning is logged, but the persona is still handed over and the face still switched.
TEST(PersonaWizardApp, AdoptionReachesTheDaemonAndSwitchesTheFace) {
    struct Case {
        bool boots;
        bool warned;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        // Built anew for each case, so a warning or an adopted persona cannot carry over into the
        // next.
        LogCapture log;
        Headless h;
        auto daemon = std::make_shared<AdoptingDaemon>(c.boots, h.dir / "daemon");
        App& app = make_with(h, daemon);
        app.prefs.config.avatar_mode = "pixel";
        // The empty name must arrive as it is, not replaced by a default.
        app.adopt_persona({.name = "", .identity_md = "I ship carefully.", .traits = {{"focus", 0.9F}},
                           .use_drawn_face = true});
        EXPECT_EQ(log.has("persona :: adopted a persona but the assistant failed to boot"), c.warned) << c.boots;
        ASSERT_EQ(daemon->adopted.size(), 1U);
        EXPECT_EQ(daemon->adopted[0].name, "");
        EXPECT_EQ(daemon->adopted[0].identity, "I ship carefully.");
        EXPECT_EQ(daemon->adopted[0].traits, (std::vector<std::pair<std::string, float>>{{"focus", 0.9F}}));
        EXPECT_EQ(app.prefs.config.avatar_mode, "zeln");
        auto saved = base::read_file(h.dir / "config.toml");
        ASSERT_TRUE(saved.has_value());
        // The default face, which the file needs no line for.
        EXPECT_EQ(AppConfig::load_from(h.dir).avatar_mode, "zeln") << *saved;
    }
}

} // namespace
} // namespace tallowin::app
