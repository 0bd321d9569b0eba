// The settings window: drawn alone in a headless ImGui context, and through
// a running App for what its buttons and Escape do.

#include "agents/fleet/worker.hpp"
#include "app/settings_save.hpp"
#include "app/tests/gui/app_fixture.hpp"

#include "base/files.hpp"
#include "config.hpp"
#include "platform/tests/support.hpp"
#include "theme.hpp"
#include "ui/style.hpp"
#include "views/settings/settings_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <imgui_internal.h>
#include <string>

using namespace tallowin;
using namespace tallowin::app;
using namespace tallowin::app::testing;
namespace fs = std::filesystem;
using settings::SettingsPage;

namespace {

// One frame of the window alone, at the display size of the fixture.
settingsview::Requests draw_alone(Headless& h, settings::SettingsDraft& draft, const settingsview::Hooks& hooks = {}) {
    // ImGui::NewFrame needs a built font atlas, and there is no renderer here to build it. Asking
    // for the pixels does so; they are thrown away.
    if (fonts::rebuild_if_needed() || !ImGui::GetIO().Fonts->IsBuilt()) {
        unsigned char* pixels = nullptr;
        int w = 0, hh = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &hh);
    }
    (void)h;
    // New for each frame, so the boxes listed are where the widgets stand in this one.
    settingsview::Requests requests;
    ImGui::NewFrame();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    settingsview::settings_window(draft, hooks, requests, display.x, display.y);
    ImGui::Render();
    return requests;
}

// In drawing order, which the page tests compare exactly: a button that moves or is missing makes
// the lists differ.
std::vector<std::string> labels(const settingsview::Requests& r) {
    std::vector<std::string> out;
    for (const auto& d : r.drawn) out.push_back(d.label);
    return out;
}

// Middle of the first box with this label, or nothing when it was not drawn. Tests that
// dereference the result at once rely on the label being on the page they drew.
std::optional<ImVec2> centre_of(const settingsview::Requests& r, std::string_view label) {
    for (const auto& d : r.drawn)
        if (d.label == label) return ImVec2{(d.x0 + d.x1) / 2, (d.y0 + d.y1) / 2};
    return std::nullopt;
}

} // namespace

// The window takes the app window's size less 24 in each direction, held between a smallest and a
// largest size.
TEST(SettingsWindow, SizeFollowsTheAppWindowWithinItsLimits) {
    struct Case {
        float w, h, want_w, want_h;
    };
    // 500 by 300 gives 476 by 276. 2000 by 1200 stops at 660 by 560. 200 by 100 stops at 240 by
    // 160, which is larger than the app window itself.
    for (const Case c : {Case{500, 300, 476, 276}, Case{2000, 1200, 660, 560}, Case{200, 100, 240, 160}}) {
        const auto size = settingsview::window_size(c.w, c.h);
        EXPECT_EQ(size.w, c.want_w) << c.w;
        EXPECT_EQ(size.h, c.want_h) << c.h;
    }
}

TEST(SettingsWindow, TabsAndButtonsPerPage) {
    Headless h;
    (void)h.make(h.fakes());
    settings::SettingsDraft draft;
    (void)draw_alone(h, draft); // the frame it appears in only measures it
    // Kept for the position checks below, so they use the general page's boxes.
    auto general = draw_alone(h, draft);
    EXPECT_EQ(labels(general), (std::vector<std::string>{"general", "daemon", "machines", "account", "text size",
                                                         "save", "cancel", "reset", "open the settings file"}));
    // The account page has no text size slider and no reset button, so both labels have to be
    // missing from its list.
    draft.page = SettingsPage::Account;
    EXPECT_EQ(labels(draw_alone(h, draft)), (std::vector<std::string>{"general", "daemon", "machines", "account", "save",
                                                                      "cancel", "open the settings file"}));
    // Every tab and button lies inside the window; tabs stand side by side.
    const auto size = settingsview::window_size(1100, 720);
    // The window is centred. At 1100 by 720 it is 660 by 560, so its left edge is at 220 and its
    // bottom edge at 640; no box may start left of the one or end below the other.
    for (const auto& d : general.drawn) {
        EXPECT_GE(d.x0, (1100 - size.w) / 2) << d.label;
        EXPECT_LE(d.y1, (720 + size.h) / 2) << d.label;
    }
    // The first four boxes are the page tabs. Each has to begin to the right of where the one
    // before it ends.
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            EXPECT_GT(general.drawn[i].x0, general.drawn[i - 1].x1);
        }
    }
}

// Greying leaves no mark in the draft or in the list of drawn boxes, so the test looks for it in
// the vertices ImGui produced.
TEST(SettingsWindow, LinesKeptIsGreyedWhileEarlierOutputIsOff) {
    Headless h;
    (void)h.make(h.fakes());
    settings::SettingsDraft draft;
    (void)draw_alone(h, draft);
    ImGuiWindow* body = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("settings_body") != std::string_view::npos) body = w;
    ASSERT_NE(body, nullptr);
    // Fine-tuning open and in view, at the bottom of the page.
    body->StateStorage.SetInt(ImHashStr("// fine-tuning", 0, body->ID), 1);
    // Greyed widgets are drawn at this alpha and nothing else is this faint.
    ImGuiStyle& style = ImGui::GetStyle();
    // The style is shared by the whole ImGui context, so the old value is put back at the end.
    const float old_alpha = style.DisabledAlpha;
    // A hundredth of full opacity: 255 × 0.01 is about 2.5, which ends up inside the band of 1 to
    // 4 counted below.
    style.DisabledAlpha = 0.01f;
    auto faint_vertices = [&](bool earlier_output) {
        draft.app.restore_scrollback = earlier_output;
        // Asked for before every draw, so that the greyed slider at the bottom is inside the
        // clipped area and really produces vertices.
        ImGui::SetScrollY(body, 100000.0f);
        (void)draw_alone(h, draft);
        int n = 0;
        // The body's own draw list, so the tabs and the buttons around it are not counted.
        for (const ImDrawVert& v : body->DrawList->VtxBuffer) {
            const unsigned alpha = (v.col >> IM_COL32_A_SHIFT) & 0xFF;
            // Alpha 0 is left out because ImGui gives the outer edge of smoothed shapes that
            // value, greyed or not.
            if (alpha >= 1 && alpha <= 4) ++n;
        }
        return n;
    };
    (void)faint_vertices(true);
    // The call before this one lets the scroll and the opened part settle; its count is thrown
    // away.
    EXPECT_EQ(faint_vertices(true), 0);
    EXPECT_GT(faint_vertices(false), 0); // greyed in the frame the draft changed
    // Back on again, nothing may stay faint from the frame before.
    EXPECT_EQ(faint_vertices(true), 0);
    style.DisabledAlpha = old_alpha;
}

// The steps have to run in this order: the warning remembers that the file could not be read, and
// later answers depend on it.
TEST(SettingsWindow, SettingsFileWarnings) {
    platform::testing::TempDir dir;
    const fs::path file = dir.path() / "config.toml";
    // No settings folder, and then a folder without a file, are both ordinary and give no warning.
    EXPECT_EQ(settingsview::settings_file_warning(std::nullopt), std::nullopt);
    EXPECT_EQ(settingsview::settings_file_warning(dir.path()), std::nullopt);
    // The doubled equals sign is not valid TOML, so the whole file fails to parse although the
    // line before it is fine.
    dir.write("config.toml", "[app]\nfont_size = 12\nx = = 1\n");
    // This call also records that the file was unreadable, which the next step relies on.
    const auto first = settingsview::settings_file_warning(dir.path());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with("⨯ the settings file has a mistake in it (")) << *first;
    EXPECT_TRUE(first->ends_with(". Nothing here is saved, and local machines have no internet, until it is fixed "
                                 "or moved away (then tallowin starts a new one)."));
    // The file reads again, yet there is still a warning, now a different one: the program runs on
    // what it had before, and saving that would overwrite the repair.
    dir.write("config.toml", "[app]\nfont_size = 12\n");
    EXPECT_EQ(settingsview::settings_file_warning(dir.path()),
              "⨯ the settings file could not be read earlier and reads now. Start tallowin again to use what is in it: "
              "until then nothing here is saved, so what you fixed is kept.");
    // With the file gone there is no repair left to protect, so the warning ends and writing is
    // allowed again.
    fs::remove(file);
    EXPECT_EQ(settingsview::settings_file_warning(dir.path()), std::nullopt);
    // Deleted: the next write makes a new file.
    EXPECT_TRUE(config::edit_document_at(file, [](config::ConfigDocument&) { return base::Result<void>(); }));
    EXPECT_TRUE(fs::exists(file));
}

// A value an environment variable set for this run is named under its control.
TEST(SettingsWindow, AValueSetByAVariableSaysSo) {
    // Five settings get a value from the environment. The note has to stand under each one and go
    // once the draft's value differs from the variable's.
    Headless h;
    (void)h.make(h.fakes());
    platform::testing::TempDir dir;
    dir.write("config.toml", "[ai]\nmodel = \"own\"\n");
    // These objects set their variables for the length of the test, so they have to exist before
    // the loads below read the environment.
    platform::testing::EnvVar font("TALLOWIN_FONT_SIZE", "20");
    platform::testing::EnvVar accent("TARNIXTTY_ACCENT", "#123456");
    platform::testing::EnvVar ambient("TALLOWIN_DAEMON_AMBIENT", "1");
    platform::testing::EnvVar enabled("TALLOWIN_DAEMON_ENABLED", "0");
    platform::testing::EnvVar model("TALLOWIN_AI_MODEL", "env-model");
    settings::SettingsDraft draft;
    draft.app = AppConfig::load_from(dir.path());
    draft.daemon = daemon::DaemonConfig::load_from(dir.path());
    draft.ai = ai::AiSettings::from_text(*base::read_file(dir.path() / "config.toml"));
    // The page shows the draft's own provider, so the model from the environment has to be copied
    // there too.
    draft.provider = draft.ai.provider;
    // Draws twice and searches the second frame, because a page that has just been switched to
    // needs a frame to settle.
    auto shown = [&](std::string_view note) {
        (void)draw_alone(h, draft);
        return centre_of(draw_alone(h, draft), note).has_value();
    };
    EXPECT_TRUE(shown("(set by TALLOWIN_FONT_SIZE for this run)"));
    EXPECT_TRUE(shown("(set by TARNIXTTY_ACCENT for this run)"));
    // Once the user moves it, the value is theirs and the note goes.
    draft.app.font_size = 18;
    // 18 no longer matches the 20 from the environment, so the value counts as the user's.
    EXPECT_FALSE(shown("(set by TALLOWIN_FONT_SIZE for this run)"));
    draft.page = SettingsPage::Daemon;
    EXPECT_TRUE(shown("(set by TALLOWIN_DAEMON_AMBIENT for this run)"));
    EXPECT_TRUE(shown("(set by TALLOWIN_DAEMON_ENABLED for this run)"));
    EXPECT_TRUE(shown("(set by TALLOWIN_AI_MODEL for this run)"));
    // The variable said 1, so turning the switch off makes it the user's choice and the note goes.
    draft.daemon.ambient_enabled = false;
    EXPECT_FALSE(shown("(set by TALLOWIN_DAEMON_AMBIENT for this run)"));
}

// Typed into (Ctrl+click, then a number and Enter), the text size slider
// keeps to its range like a dragged one.
TEST(SettingsWindow, ATypedTextSizeIsHeldToTheSlidersRange) {
    // ImGui can let a typed number leave a slider's range, so the limits have to hold for this way
    // in too. The test drives the slider frame by frame, as a user would.
    Headless h;
    (void)h.make(h.fakes());
    ImGuiIO& io = ImGui::GetIO();
    // 500 is held to the top, 32, and 0 to the bottom, 8. 12.3 lies in range but goes to the
    // nearest half, 12.5.
    for (const auto& [typed, want] : {std::pair{"500", 32.0f}, std::pair{"0", 8.0f}, std::pair{"12.3", 12.5f}}) {
        settings::SettingsDraft draft;
        // Until the window takes the mouse, scrolled to the top (the GUI context is shared between tests).
        for (int i = 0; i < 3; ++i) {
            // The text size slider is near the top of the page, and an earlier test may have left
            // the shared body scrolled down. In a new context the body does not exist on the first
            // pass and nothing is scrolled.
            for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
                if (std::string_view(w->Name).find("settings_body") != std::string_view::npos) ImGui::SetScrollY(w, 0);
            (void)draw_alone(h, draft);
        }
        const auto at = centre_of(draw_alone(h, draft), "text size");
        ASSERT_TRUE(at);
        // A frame with the pointer over the slider and the button still up, so that the press in
        // the next one counts as a new click on it.
        io.MousePos = *at;
        (void)draw_alone(h, draft);
        // Ctrl has to be held in the frame of the press: that is what makes ImGui open a text
        // field in place of dragging.
        io.KeyCtrl = true;
        io.MouseDown[0] = true;
        (void)draw_alone(h, draft);
        io.MouseDown[0] = false;
        io.KeyCtrl = false;
        (void)draw_alone(h, draft);
        // The field opens with its old number selected, so the typed text replaces it and is not
        // added to it.
        io.AddInputCharactersUTF8(typed);
        (void)draw_alone(h, draft);
        // A key map entry below zero means the key is not mapped, and it cannot be used as an
        // index into KeysDown.
        if (io.KeyMap[ImGuiKey_Enter] < 0) io.KeyMap[ImGuiKey_Enter] = 13; // no window host maps keys here
        const int enter = io.KeyMap[ImGuiKey_Enter];
        // Down for one frame and up in the next, so that Enter counts as one press and the next
        // round starts with it released.
        io.KeysDown[enter] = true;
        (void)draw_alone(h, draft);
        io.KeysDown[enter] = false;
        (void)draw_alone(h, draft);
        EXPECT_EQ(draft.app.font_size, want) << typed;
    }
}

// Text from a settings file is read leniently: case and outer spaces do not matter.
TEST(SettingsWindow, ResumeAgentsAndAccentTexts) {
    struct Case {
        const char* stored;
        const char* label;
    };
    // "ASK" and " never " are recognised, while the unknown "xyz" falls back to letting agents
    // come back running.
    for (const Case c : {Case{"ASK", "type the command and wait for Enter"}, Case{" never ", "stay closed"},
                         Case{"xyz", "come back running"}})
        EXPECT_EQ(settings::resume_agents_label(settings::parse_resume_agents(c.stored)), c.label) << c.stored;
    // One, two or no leading # signs and outer spaces give the same colour: 4d is 77 and dc is
    // 220.
    for (const char* text : {"##4DDCDC", "4ddcdc", " #4ddcdc "})
        EXPECT_EQ(config::parse_hex_color(text), (config::Rgb{77, 220, 220})) << text;
    // Five digits are not a colour and give nothing, rather than a guess.
    EXPECT_EQ(config::parse_hex_color("#4ddcd"), std::nullopt);
    // The way back writes one # and lower case digits, a form the parser above accepts.
    EXPECT_EQ(settingsview::accent_text(77, 220, 220), "#4ddcdc");
}

TEST(SettingsWindow, ATabClickChangesThePageAndClearsTheNotice) {
    Headless h;
    App& app = h.make(h.fakes());
    ImGui::GetIO().MousePos = {-1000, -1000};
    h.frame();
    app.open_settings();
    app.prefs.draft.notice = "✓ saved";
    h.frame();
    // A copy is drawn alone to learn where the tab stands, so the App's draft is unchanged until
    // the real click.
    settings::SettingsDraft probe = app.prefs.draft;
    const auto drawn = draw_alone(h, probe);
    // This click goes through the App's own frames, unlike the probe, so it tests what the running
    // window does.
    click(h, *centre_of(drawn, "machines"));
    EXPECT_EQ(app.prefs.draft.page, SettingsPage::Machines);
    EXPECT_EQ(app.prefs.draft.notice, std::nullopt);
}

// Escape arrives together with the first frame that shows the window, before that window has been
// drawn, and still has to close it.
TEST(SettingsWindow, EscapeOnTheFirstFrameCloses) {
    Headless h;
    App& app = h.make(h.fakes());
    app.open_settings();
    h.frame({ev::Key{Key::Escape, true, false, {}, Key::Escape}});
    EXPECT_FALSE(app.views.settings_window.open);
    app.open_settings();
    h.frame();
    ASSERT_NE(app.prefs.draft.gateway_probe, nullptr); // the first shown frame starts one
    // The probe of the first shown frame. Starting another one in each frame would ask the gateway
    // over and over.
    const auto slot = app.prefs.draft.gateway_probe;
    h.frame();
    EXPECT_EQ(app.prefs.draft.gateway_probe, slot); // and only one
}

// Reset works on the page being shown. Values in the same draft that belong to other pages have to
// stay, and the theme returns to the one in use when the window was opened.
TEST(SettingsWindow, ResetKeepsOtherPagesSettingsAndTheOpeningTheme) {
    Headless h;
    App& app = h.make(h.fakes());
    ImGui::GetIO().MousePos = {-1000, -1000};
    h.frame();
    app.open_settings();
    const std::string opening = app.prefs.draft.saved_theme;
    // A reference, so the checks after the click read the App's draft as the reset left it.
    auto& d = app.prefs.draft;
    // The machine and face settings are not the general page's and have to survive; the bell's
    // flash time is, and has to return to 450.
    d.app.machine_image = "img";
    d.app.machine_sites = "example.org";
    d.app.face_size = 200;
    d.app.face_floats = false;
    d.app.bell_flash_ms = 9;
    // Applied as well as named in the draft, as picking a theme does, so the reset has two things
    // to undo. The choice depends on the opening theme, so that it is a real change.
    ASSERT_TRUE(theme::apply(opening == "obrix" ? "neonwire" : "obrix"));
    d.theme = std::string(theme::current()->name);
    h.frame();
    settings::SettingsDraft probe = app.prefs.draft;
    const auto at = *centre_of(draw_alone(h, probe), "reset");
    click(h, at);
    EXPECT_EQ(d.app.machine_image, "img");
    EXPECT_EQ(d.app.machine_sites, "example.org");
    EXPECT_EQ(d.app.face_size, 200);
    EXPECT_FALSE(d.app.face_floats);
    EXPECT_EQ(d.app.bell_flash_ms, 450u);
    EXPECT_EQ(d.theme, opening);
    // The theme on the screen has to go back too, not just the name in the draft.
    EXPECT_EQ(std::string(theme::current()->name), opening);
    EXPECT_EQ(d.notice, "// this page is back to its defaults — save to keep them");

    // Called directly, because the account page draws no reset button to click.
    d.page = SettingsPage::Account;
    EXPECT_EQ(settings::reset_page(d), "// nothing to reset here — your sign-in is kept in the keychain");
}

TEST(SettingsWindow, CancelDropsTheDraftAndWritesNothing) {
    Headless h;
    App& app = h.make(h.fakes());
    ImGui::GetIO().MousePos = {-1000, -1000};
    h.frame();
    app.open_settings();
    // A change that would be visible in the preferences or the file if cancelling let it through.
    app.prefs.draft.app.font_size = 30;
    h.frame();
    settings::SettingsDraft probe = app.prefs.draft;
    const auto at = *centre_of(draw_alone(h, probe), "cancel");
    click(h, at);
    EXPECT_FALSE(app.views.settings_window.open);
    // The draft is back at the default size, so the 30 cannot turn up when the window is next
    // opened.
    EXPECT_EQ(app.prefs.draft.app.font_size, AppConfig{}.font_size);
    // The folder had no settings file, and cancelling must not create one.
    EXPECT_FALSE(fs::exists(h.dir / "config.toml"));
    EXPECT_NE(app.prefs.config.font_size, 30);
}

TEST(SettingsWindow, SaveWritesAndKeepsTheWindowOpen) {
    Headless h;
    App& app = h.make(h.fakes());
    ImGui::GetIO().MousePos = {-1000, -1000};
    h.frame();
    app.open_settings();
    app.prefs.draft.app.bell_flash_ms = 700;
    h.frame();
    settings::SettingsDraft probe = app.prefs.draft;
    const auto at = *centre_of(draw_alone(h, probe), "save");
    click(h, at);
    // Saving leaves the window open, because it is where the notice about the outcome appears.
    EXPECT_TRUE(app.views.settings_window.open);
    // The save runs on its worker; a frame takes its outcome.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each round waits up to 50 ms for the worker and then draws a frame. After 30 seconds the
    // loop gives up and the notice check below fails.
    while (app.prefs.pending_save && std::chrono::steady_clock::now() < until) {
        (void)app.finish_settings_save(std::chrono::milliseconds(50));
        h.frame();
    }
    EXPECT_EQ(app.prefs.draft.notice, "✓ saved");
    // The running preferences take the new value as well as the file, so no restart is needed.
    EXPECT_EQ(app.prefs.config.bell_flash_ms, 700u);
    EXPECT_NE(base::read_file(h.dir / "config.toml")->find("bell_flash_ms = 700"), std::string::npos);
}

// Through the window's save: a settings file its owner made read-only keeps
// its bytes and mode and the notice says why; a writable one keeps its mode.
TEST(SettingsWindow, ASaveOverAReadOnlyFileSaysSoAndKeepsIt) {
    // The same save is tried on a file of mode 0444 and on one of mode 0640; the notice and the
    // file's bytes must differ between them, and the mode must stay.
    struct Case {
        std::filesystem::perms mode;
        const char* notice;
    };
    for (const Case c : {Case{std::filesystem::perms(0444), "⨯ not saved: general (the settings file is read-only)"},
                         Case{std::filesystem::perms(0640), "✓ saved"}}) {
        SCOPED_TRACE(c.notice);
        Headless h;
        const std::filesystem::path file = h.dir / "config.toml";
        const std::string mine = "# mine\n[app]\nonboarded = true\n";
        // Written before the App is made, so it starts with this file as its settings.
        std::ofstream(file) << mine;
        // The folder stays writable. A save that writes a new file and renames it over the old one
        // needs just the folder's permission, so the file's own mode has to be looked at
        // separately.
        std::filesystem::permissions(h.dir, std::filesystem::perms::owner_all);  // the program's own folder
        std::filesystem::permissions(file, c.mode);
        App& app = h.make(h.fakes());
        ImGui::GetIO().MousePos = {-1000, -1000};
        h.frame();
        app.open_settings();
        h.frame();
        app.prefs.draft.app.restore_scrollback = !app.prefs.draft.app.restore_scrollback;  // one checkbox
        // The value in use before the save. The draft already holds the opposite one.
        const bool running = app.prefs.config.restore_scrollback;
        settings::SettingsDraft probe = app.prefs.draft;
        click(h, *centre_of(draw_alone(h, probe), "save"));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Ends when the outcome has been taken in, whether the save worked or was refused.
        while (app.prefs.pending_save && std::chrono::steady_clock::now() < until) {
            (void)app.finish_settings_save(std::chrono::milliseconds(50));
            h.frame();
        }
        EXPECT_EQ(app.prefs.draft.notice, std::string(c.notice));
        // The mode has to come through in both cases. A replaced file would otherwise get the mode
        // new files are given, not the owner's 0640.
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, c.mode);
        const std::string now = base::read_file(file).value_or("");
        // Refused: the bytes are the same and the running value is the old one, so the program and
        // its file still agree.
        if (c.mode == std::filesystem::perms(0444)) {
            EXPECT_EQ(now, mine);
            EXPECT_EQ(app.prefs.config.restore_scrollback, running) << "what was not saved does not take effect";
        } else {
            EXPECT_NE(now.find("restore_scrollback"), std::string::npos) << now;
        }
    }
}

// The first argument is the present and the second the moment looked back at, both in seconds.
TEST(SettingsWindow, AgoTexts) {
    struct Case {
        std::int64_t elapsed;
        const char* text;
    };
    // The pairs sit on both sides of each change of unit. Parts are dropped, not rounded: 3599
    // seconds is 59 minutes, and 172799, one second short of two days, is still a day. A moment 5
    // seconds in the future reads as just now.
    for (const Case c : {Case{59, "just now"}, Case{60, "1 min ago"}, Case{3599, "59 min ago"}, Case{3600, "1 h ago"},
                         Case{86399, "23 h ago"}, Case{86400, "a day ago"}, Case{172799, "a day ago"},
                         Case{172800, "2 days ago"}, Case{-5, "just now"}})
        EXPECT_EQ(settingsview::ago_text(1'000'000 + (c.elapsed < 0 ? 0 : c.elapsed), 1'000'000 + (c.elapsed < 0 ? 5 : 0)),
                  c.text)
            << c.elapsed;
}

// One set of fields is changed step by step, and each expected line depends on what the earlier
// steps left in it.
TEST(SettingsWindow, MachineStatusLines) {
    machines::UpdatesFields s;
    s.lock.pinned_version = machines::RuntimeVersion{0, 3, 0};
    // An older and a newer release are ready beside the pinned 0.3.0, so the texts show which of
    // the three is chosen.
    s.ready = {{0, 2, 0}, {0, 3, 2}};
    s.auto_update = false;
    // A build that pins no release boots the built-in machine, whatever the update records say.
    EXPECT_EQ(settingsview::machine_status_text(s, 10000),
              "local machines boot the built-in machine (built-in machine 0.1), which comes with tallowin");
    // With a digest the release counts as pinned. Automatic updates are off, so the pinned 0.3.0
    // is named and the ready 0.3.2 is ignored.
    s.lock.pinned_digest = std::string(64, 'a');
    EXPECT_EQ(settingsview::machine_status_text(s, 10000), "vortel 0.3.0 — automatic updates are off");
    // With updates on, the newest ready release, 0.3.2, takes the place of the pinned one.
    s.auto_update = true;
    EXPECT_EQ(settingsview::machine_status_text(s, 10000), "vortel 0.3.2 — not checked yet; a machine looks when it starts");
    // A machine still running 0.3.0 is behind the ready 0.3.2, so the line says when the newer one
    // takes effect.
    s.running = {{1, {0, 3, 0}}};
    EXPECT_EQ(settingsview::machine_status_text(s, 10000), "vortel 0.3.2 ready — applies when a machine next starts");
    s.running.clear();
    // The last look was at 2800 and the time given is 10000: 7200 seconds, which is 2 hours. It
    // failed, so its reason is shown in brackets.
    s.state = machines::UpdateState{10000 - 7200, false, "offline"};
    EXPECT_EQ(settingsview::machine_status_text(s, 10000),
              "vortel 0.3.2 — could not look for a newer one 2 h ago (offline); it tries again later");
    s.state->ok = true;
    EXPECT_EQ(settingsview::machine_status_text(s, 10000), "vortel 0.3.2 — up to date, checked 2 h ago");
    {
        // While this object lives, its handle reports a look under way, and that goes before the
        // result of the last one.
        machines::CheckDone look;
        s.check = look.handle();
        EXPECT_EQ(settingsview::machine_status_text(s, 10000), "vortel 0.3.2 — looking for a newer one…");
    }
    // The handle is still in s, but its owner ended with the block above, so the look counts as
    // over and the earlier line returns.
    EXPECT_EQ(settingsview::machine_status_text(s, 10000), "vortel 0.3.2 — up to date, checked 2 h ago");
}

TEST(SettingsWindow, MachinesPageOwnBuildLineAndItsButton) {
    Headless h;
    (void)h.make(h.fakes());
    settings::SettingsDraft draft;
    draft.page = SettingsPage::Machines;
    // The spaces are deliberate: the page may ignore them when it shows the path, but must not
    // trim the user's stored text.
    draft.app.machine_image = "  /home/me/vortel.wasm ";
    settingsview::Hooks hooks;
    // Shortens just the path without its outer spaces and gives back whatever else it gets.
    hooks.tilde_path = [](const std::string& p) { return p == "/home/me/vortel.wasm" ? std::string("~/vortel.wasm") : p; };
    (void)draw_alone(h, draft, hooks);
    (void)draw_alone(h, draft, hooks);
    EXPECT_EQ(draft.app.machine_image, "  /home/me/vortel.wasm "); // drawing changes nothing
}

TEST(SettingsWindow, ProgramsThatOpenThings) {
    const char* old_editor = std::getenv("EDITOR");
    const char* old_visual = std::getenv("VISUAL");
    // Copied into strings, because a pointer from getenv may no longer hold once setenv or
    // unsetenv changes the variable.
    const std::optional<std::string> saved_editor = old_editor ? std::optional<std::string>(old_editor) : std::nullopt;
    const std::optional<std::string> saved_visual = old_visual ? std::optional<std::string>(old_visual) : std::nullopt;
    ::setenv("EDITOR", "  ", 1);
    ::setenv("VISUAL", "hx", 1);
    // An EDITOR of nothing but spaces counts as unset, so VISUAL decides.
    EXPECT_EQ(settingsview::automatic_editor(), "hx");
    ::unsetenv("EDITOR");
    ::unsetenv("VISUAL");
    // With neither variable set the desktop's own opener is used.
    EXPECT_EQ(settingsview::automatic_editor(), "xdg-open");

    const std::vector<std::string> found{"vim"};
    // A program that was not detected gets an entry of its own after the automatic one and vim.
    // That makes three, and the added one is marked.
    auto custom = settingsview::program_choice("code --wait", "automatic (hx)", found);
    EXPECT_EQ(custom.face, "code --wait");
    ASSERT_EQ(custom.entries.size(), 3u);
    EXPECT_EQ(custom.entries[2].value, "code --wait");
    EXPECT_TRUE(custom.entries[2].marked);
    EXPECT_FALSE(custom.entries[0].marked);

    // With its spaces the text is not the detected "vim", so no entry is marked, yet it does not
    // earn a third entry either. The button shows it as it was typed.
    auto spaced = settingsview::program_choice(" vim ", "automatic (hx)", found);
    EXPECT_EQ(spaced.face, " vim ");
    EXPECT_EQ(spaced.entries.size(), 2u);
    EXPECT_TRUE(std::ranges::none_of(spaced.entries, [](const auto& e) { return e.marked; }));

    // An empty setting means automatic, which is the first entry.
    auto automatic = settingsview::program_choice("", "automatic (hx)", found);
    EXPECT_EQ(automatic.face, "automatic (hx)");
    EXPECT_TRUE(automatic.entries[0].marked);
    EXPECT_EQ(settingsview::detected_shells().back(), "sh");

    // Both variables were removed above, so one that was not set before the test needs nothing
    // done.
    if (saved_editor) ::setenv("EDITOR", saved_editor->c_str(), 1);
    if (saved_visual) ::setenv("VISUAL", saved_visual->c_str(), 1);
}

// The note names what stands in the way of the switches that are on, or how many computers are
// connected.
TEST(SettingsWindow, FleetNote) {
    using Link = settingsview::FleetStatus::Link;
    settingsview::FleetStatus out;
    out.sharing = out.watching = Link::SignedOut;
    // With the first switch on the note speaks of sharing; with the second alone, of seeing the
    // others.
    EXPECT_EQ(settingsview::fleet_note({true, true, false}, out), "sign in above to share");
    EXPECT_EQ(settingsview::fleet_note({false, true, false}, out), "sign in above to see them");
    // Both links fail with the same text, which has to appear once. When the texts differ, as
    // below, they are joined by a dot.
    settingsview::FleetStatus failed{"", 0, Link::Failed, "hub unreachable", Link::Failed, "hub unreachable"};
    EXPECT_EQ(settingsview::fleet_note({true, true, false}, failed), "hub unreachable");
    failed.watching_message = "watch refused";
    EXPECT_EQ(settingsview::fleet_note({true, true, false}, failed), "hub unreachable · watch refused");
    settingsview::FleetStatus connected{"", 2, Link::Other, "", Link::Connected, ""};
    EXPECT_EQ(settingsview::fleet_note({false, true, false}, connected), "2 other computers connected");
    // One computer takes the singular form.
    connected.connected = 1;
    EXPECT_EQ(settingsview::fleet_note({false, true, false}, connected), "1 other computer connected");
    // With the switches off there is nothing to say, although a link is connected.
    EXPECT_EQ(settingsview::fleet_note({false, false, false}, connected), "");
}

// Each toggle has to send the fleet worker one message with the new state and write the settings
// file at once, without the save button.
TEST(SettingsWindow, EverySharingSwitchIsHandedToTheFleetWorker) {
    Headless h;
    App& app = h.make(h.fakes());
    ImGui::GetIO().MousePos = {-1000, -1000};
    h.frame();
    // The preference and the flag shared with the workers both start off, so the first toggle
    // turns sharing on.
    app.prefs.fleet.share = false;
    app.workers.agents.flags->fleet_share = false;
    // Without a hub client the sign-in part above draws nothing, and no walk
    // down the page can press its "sign in".
    app.workers.hub_client.reset();
    app.open_settings(App::kSignInPage);
    // The first frame measures the window; after the second its body has a position that can be
    // clicked.
    h.frame();
    h.frame();
    // The share checkbox is the first control of the account page's body.
    ImGuiWindow* body = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("settings_body") != std::string_view::npos) body = w;
    ASSERT_NE(body, nullptr);
    // The offsets below are in unscaled units, so they have to grow with the interface scale to
    // hit the same place.
    const float s = app::style::ui_scale();
    const ImVec2 box{body->Pos.x + 10 * s, body->Pos.y + 12 * s};
    // A channel of the test's own, so that the app's worker takes nothing.
    app.workers.agents.fleet = base::make_channel<fleet::FleetMessage>(fleet::kFleetInboxSlots);
    std::vector<bool> shares;
    // Empties the channel without waiting, counts the settings messages and notes the share value
    // of each. Other kinds of message are taken out and passed over.
    auto reports = [&] {
        int n = 0;
        while (auto message = fleet::next_message(app.workers.agents.fleet, std::chrono::milliseconds(0)))
            if (auto* settings = std::get_if<fleet::FleetMessage::Settings>(&message->body)) {
                shares.push_back(settings->share);
                ++n;
            }
        return n;
    };
    (void)reports();
    int found = 0;
    // The exact row depends on the wrapped note above it: walk down until the box toggles.
    float dy = 0;
    // Stops at the first click that turns sharing on, so dy stays on the checkbox for the clicks
    // that follow. Going on would risk toggling it off again.
    for (; dy < 200 * s; dy += 5 * s) {
        click(h, {box.x, box.y + dy});
        if (app.prefs.fleet.share) break;
    }
    ASSERT_TRUE(app.prefs.fleet.share);
    found += reports();
    // The clicks that missed the box must not have sent anything; the one that hit it sent one
    // message.
    EXPECT_EQ(found, 1);
    click(h, {box.x, box.y + dy}); // off
    EXPECT_FALSE(app.prefs.fleet.share);
    EXPECT_EQ(reports(), 1);
    click(h, {box.x, box.y + dy}); // on again
    EXPECT_TRUE(app.prefs.fleet.share);
    EXPECT_EQ(reports(), 1);
    // Checks the values as well as the counts: a message sent before the switch had changed would
    // carry the old state.
    EXPECT_EQ(shares, (std::vector<bool>{true, false, true}));
    // The save button was not pressed, so the toggles themselves must have written this file.
    const auto text = base::read_file(h.dir / "config.toml");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("[fleet]"), std::string::npos);
    EXPECT_NE(text->find("detail = \"full\""), std::string::npos);
}

// The pages share one scrolling body, so without a reset a page would open at the place where the
// one before it was left.
TEST(SettingsWindow, EveryPageOpensAtItsTop) {
    Headless h;
    (void)h.make(h.fakes());
    settings::SettingsDraft draft;
    (void)draw_alone(h, draft);
    // Looked up anew at each use; null until the window has been drawn once.
    const auto body = [] {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(w->Name).find("settings_body") != std::string_view::npos) return w;
        return static_cast<ImGuiWindow*>(nullptr);
    };
    ASSERT_NE(body(), nullptr);
    // The general page opened with its fine-tuning part, so that it scrolls.
    body()->StateStorage.SetInt(ImHashStr("// fine-tuning", 0, body()->ID), 1);
    (void)draw_alone(h, draft);
    // To the daemon page and back again, so that returning to a page scrolled earlier is covered
    // too.
    for (const SettingsPage next : {SettingsPage::Daemon, SettingsPage::General}) {
        ImGui::SetScrollY(body(), 100000.0f);
        (void)draw_alone(h, draft);
        // A page too short to scroll would be at 0 anyway, and the check below would then prove
        // nothing.
        ASSERT_GT(body()->Scroll.y, 0) << "page " << static_cast<int>(draft.page) << " does not scroll";
        draft.page = next;
        (void)draw_alone(h, draft);
        // Already true in the first frame of the new page, so it is not seen jumping from the old
        // position.
        EXPECT_EQ(body()->Scroll.y, 0) << "page " << static_cast<int>(next);
    }
}
