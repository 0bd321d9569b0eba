// The windows the palette opens over the first start's welcome card: each
// comes in front and has the keyboard while the card steps aside, the card
// comes back once it closes, and then the shell gets what is typed.

#include "app/onboarding.hpp"
#include "app/tests/gui/app_fixture.hpp"
#include "base/files.hpp"
#include "app/tests/gui/machine_data_home.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tallowin;
using namespace tallowin::app;
using namespace tallowin::app::testing;

namespace {

constexpr const char* kCard = "tallowin_onboarding";

ev::Key pressed(Key key) { return ev::Key{key, true, false, {}, key}; }

// Whether the last frame drew the window of that name.
bool drawn(const char* name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window != nullptr && window->Active && !window->Hidden;
}

// Whether a modal popup is still open in Dear ImGui while the frame left it out.
bool modal_left_open() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (const ImGuiPopupData& popup : g.OpenPopupStack)
        if (popup.Window && (popup.Window->Flags & ImGuiWindowFlags_Modal) && !popup.Window->Active) return true;
    return false;
}

// Whether a window other than the card is open.
bool over_the_card(const ViewStates& views) {
    for (auto n = 0; n <= static_cast<int>(FrontWindow::AgentPicker); ++n)
        if (const auto w = static_cast<FrontWindow>(n); w != FrontWindow::WelcomeCard && views.is_open(w)) return true;
    return false;
}

struct Opened {
    const char* command;  // typed into the palette
    const char* window;   // the window it shows
};

// Every window the palette can open that needs no account or running Daemon.
constexpr Opened kOpened[] = {
    {"New local machine", "tallowin_new_local_machine"},
    {"Open local machine", "tallowin_open_local_machine"},
    {"Settings", "tallowin_settings_modal"},
    {"Sign in to obrix", "tallowin_settings_modal"},
    {"Attach to machine", "tallowin_settings_modal"},
    {"Switch tab", "⌘P"},
    {"Kestrins…", "kestrins"},
    {"Kestrin store", "kestrin store"},
    {"Create a persona", "tallowin_persona_wizard"},
    {"Keyboard reference", "tallowin — keybindings"},
    {"Quit tallowin", "tallowin_quit_modal"},
};

// A first start with the welcome card up; `wait` frames between the palette
// opening and its Return, which land on every step of what the frames do.
class OverTheCard {
public:
    OverTheCard() {
        app = &h.make(h.fakes());
        ImGui::GetIO().MousePos = {-1000, -1000};
        h.frame();
        open_onboarding(app->views.onboarding, app->workers, app->prefs);
        for (int i = 0; i < 3; ++i) h.frame();
    }
    void run_from_palette(const char* command, int wait) {
        app->views.palette.open = true;
        app->views.palette.query = command;
        for (int i = 0; i < wait; ++i) h.frame();
        h.frame({pressed(Key::Enter)});
    }
    // Escapes until no window is in front of the card (each a frame of its own).
    void escape_to_the_card() {
        for (int i = 0; i < 6 && over_the_card(app->views); ++i)
            h.frame({pressed(Key::Escape)});
        for (int i = 0; i < 3; ++i) h.frame();
    }
    Headless h;
    App* app = nullptr;
};

TEST(ModalWindows, EveryWindowThePaletteOpensComesOverTheWelcomeCard) {
    testing_support::TempDir data{"modal-windows"};
    MachineDataHome home(data.path());
    for (const Opened& o : kOpened) {
        for (int wait = 0; wait < 4; ++wait) {
            SCOPED_TRACE(std::string(o.command) + ", Return after " + std::to_string(wait) + " frame(s)");
            OverTheCard s;
            ASSERT_TRUE(drawn(kCard));
            s.run_from_palette(o.command, wait);
            for (int i = 0; i < 3; ++i) s.h.frame();
            EXPECT_TRUE(drawn(o.window));
            EXPECT_FALSE(drawn(kCard)) << "two modals at once";
            EXPECT_FALSE(modal_left_open());
            s.escape_to_the_card();
            EXPECT_FALSE(drawn(o.window));
            EXPECT_TRUE(drawn(kCard)) << "the card did not come back";
        }
    }
}

// Settings over the card and the palette over Settings: one of them in
// front at a time, each back when the one over it closes, and the shell gets
// the line typed once they are gone.
TEST(ModalWindows, SettingsStandsOverTheCardAndGivesWayToThePalette) {
    testing_support::TempDir data{"modal-settings"};
    MachineDataHome home(data.path());
    OverTheCard s;
    s.app->open_settings();
    for (int i = 0; i < 3; ++i) s.h.frame();
    EXPECT_TRUE(drawn("tallowin_settings_modal"));
    EXPECT_FALSE(drawn(kCard));
    s.app->views.palette.open = true;
    for (int i = 0; i < 3; ++i) s.h.frame();
    EXPECT_TRUE(drawn("⌘K"));
    EXPECT_FALSE(drawn("tallowin_settings_modal"));
    EXPECT_FALSE(modal_left_open());
    s.h.frame({pressed(Key::Escape)});
    for (int i = 0; i < 3; ++i) s.h.frame();
    EXPECT_TRUE(drawn("tallowin_settings_modal"));
    s.h.frame({pressed(Key::Escape)});
    for (int i = 0; i < 3; ++i) s.h.frame();
    EXPECT_TRUE(drawn(kCard));
    s.h.frame({pressed(Key::Escape)});  // decide next launch
    s.h.frame();
    EXPECT_FALSE(s.app->views.any_modal_open());
    EXPECT_FALSE(modal_left_open());
    const tab::Tab& shell = s.app->tab_deck.tabs()[0];
    s.h.frame({ev::Text{"echo typed-$((6*7))"}, pressed(Key::Enter)});
    EXPECT_TRUE(s.h.frames_until([&] { return screen_text(shell).find("typed-42") != std::string::npos; }))
        << screen_text(shell);
}

} // namespace

namespace {

struct Chord {
    const char* what;
    ev::Key key;
    const char* window;  // the window it opens
    bool chooser;        // closed when another window comes over it
};

ev::Key with(Key key, Modifiers mods) { return ev::Key{key, true, false, mods, key}; }

const Chord kChords[] = {
    {"Ctrl+Shift+K", with(Key::K, {.ctrl = true, .shift = true}), "⌘K", true},
    {"Ctrl+,", with(Key::Comma, {.ctrl = true}), "tallowin_settings_modal", false},
    {"Ctrl+Shift+P", with(Key::P, {.ctrl = true, .shift = true}), "⌘P", true},
    {"Ctrl+Shift+Q", with(Key::Q, {.ctrl = true, .shift = true}), "tallowin_quit_modal", false},
    {"Alt+Shift+S", with(Key::S, {.shift = true, .alt = true}), "kestrin store", false},
    {"Ctrl+Shift+G", with(Key::G, {.ctrl = true, .shift = true}), "torvane agents", false},
    {"Alt+Shift+M", with(Key::M, {.shift = true, .alt = true}), "tallowin_settings_modal", false},
};

// Each chord that opens a window, pressed while each other window is up:
// only the new one is drawn; Escape closes it and then the one beneath, if
// that stayed; and the shell then gets the typed line.
TEST(ModalWindows, EveryWindowChordOverEveryOtherWindow) {
    for (const Chord& under : kChords) {
        for (const Chord& over : kChords) {
            if (&under == &over) continue;
            SCOPED_TRACE(std::string(over.what) + " over " + under.what);
            Headless h;
            App& app = h.make(h.fakes());
            h.frame();
            h.frame({under.key});
            for (int i = 0; i < 3; ++i) h.frame();
            ASSERT_TRUE(drawn(under.window));
            h.frame({over.key});
            for (int i = 0; i < 3; ++i) h.frame();
            EXPECT_TRUE(drawn(over.window));
            if (std::string_view(over.window) != under.window) {
                EXPECT_FALSE(drawn(under.window));
            }
            EXPECT_FALSE(modal_left_open());
            const bool stays = !under.chooser && std::string_view(over.window) != under.window;
            h.frame({pressed(Key::Escape)});
            for (int i = 0; i < 3; ++i) h.frame();
            EXPECT_EQ(drawn(under.window), stays);
            if (stays) h.frame({pressed(Key::Escape)});
            h.frame();
            EXPECT_FALSE(app.views.any_modal_open());
            const tab::Tab& shell = app.tab_deck.tabs()[0];
            h.frame({ev::Text{"echo typed-$((6*7))"}, pressed(Key::Enter)});
            EXPECT_TRUE(h.frames_until([&] { return screen_text(shell).find("typed-42") != std::string::npos; }))
                << screen_text(shell);
        }
    }
}

} // namespace

namespace {

// A named key handed to Dear ImGui as the window's backend hands it over,
// pressed on a frame of its own and let go on the next.
void press(Headless& h, ImGuiKey key, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[io.KeyMap[key]] = true;
    io.KeyShift = shift;
    h.frame();
    io.KeysDown[io.KeyMap[key]] = false;
    io.KeyShift = false;
    h.frame();
}

// The id of a labelled chip of the Settings window (its buttons).
ImGuiID settings_chip(const char* label) {
    const ImGuiWindow* window = ImGui::FindWindowByName("tallowin_settings_modal");
    return window ? ImHashStr("##chip", 0, ImHashStr(label, 0, window->ID)) : 0;
}

// Settings answers the keyboard alone: the focus is shown and moved by the
// arrows and by Tab, which reaches the buttons too, and Return and Space
// press what has it.
TEST(ModalWindows, SettingsAnswersTheKeyboard) {
    Headless h;
    App& app = h.make(h.fakes());
    ImGui::GetIO().MousePos = {-1000, -1000};
    h.frame();
    app.open_settings();
    for (int i = 0; i < 3; ++i) h.frame();
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_TRUE(drawn("tallowin_settings_modal"));

    // It opens with the focus on the first page's tab; Tab moves it on.
    press(h, ImGuiKey_Tab);
    ASSERT_NE(g.NavId, 0u);
    EXPECT_FALSE(g.NavDisableHighlight) << "the focus is not shown";
    press(h, ImGuiKey_Enter);
    EXPECT_EQ(app.prefs.draft.page, settings::SettingsPage::Daemon);
    press(h, ImGuiKey_RightArrow);
    press(h, ImGuiKey_Space);
    EXPECT_EQ(app.prefs.draft.page, settings::SettingsPage::Machines);

    // Tab goes past the text fields to every item, the buttons at the end.
    const ImGuiID cancel = settings_chip("cancel");
    ASSERT_NE(cancel, 0u);
    for (int i = 0; i < 200 && g.NavId != cancel; ++i) press(h, ImGuiKey_Tab);
    ASSERT_EQ(g.NavId, cancel);
    press(h, ImGuiKey_Tab, true);
    EXPECT_EQ(g.NavId, settings_chip("save"));
    press(h, ImGuiKey_Tab);
    press(h, ImGuiKey_Enter);
    EXPECT_FALSE(app.views.settings_window.open);
    EXPECT_FALSE(modal_left_open());
    // Closed, the navigation is off again: the tiles own the arrows.
    h.frame();
    EXPECT_EQ(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard, 0);
}

// A checkbox saved by keys alone over a settings file its owner made
// read-only: the window says why, and the file keeps its bytes and mode.
TEST(ModalWindows, ASaveByKeysOverAReadOnlyFileSaysWhy) {
    Headless h;
    const std::filesystem::path file = h.dir / "config.toml";
    const std::string mine = "[app]\nonboarded = true\n";
    std::ofstream(file) << mine;
    std::filesystem::permissions(h.dir, std::filesystem::perms::owner_all);
    std::filesystem::permissions(file, std::filesystem::perms(0444));
    App& app = h.make(h.fakes());
    ImGui::GetIO().MousePos = {-1000, -1000};
    h.frame();
    app.open_settings();
    for (int i = 0; i < 3; ++i) h.frame();
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // The machines page: its tab is two on from the first, and Return opens it.
    press(h, ImGuiKey_Tab);
    press(h, ImGuiKey_RightArrow);
    press(h, ImGuiKey_Enter);
    ASSERT_EQ(app.prefs.draft.page, settings::SettingsPage::Machines);
    // Its first item is the checkbox; Space turns it.
    const ImGuiWindow* body = nullptr;
    for (const ImGuiWindow* w : g.Windows)
        if (std::string_view(w->Name).starts_with("tallowin_settings_modal/settings_body")) body = w;
    ASSERT_NE(body, nullptr);
    const ImGuiID checkbox = ImHashStr("keep their system up to date", 0, body->ID);
    for (int i = 0; i < 20 && g.NavId != checkbox; ++i) press(h, ImGuiKey_Tab);
    ASSERT_EQ(g.NavId, checkbox);
    const bool was = app.prefs.draft.machines_auto_update;
    press(h, ImGuiKey_Space);
    ASSERT_NE(app.prefs.draft.machines_auto_update, was);
    // On to "save".
    for (int i = 0; i < 40 && g.NavId != settings_chip("save"); ++i) press(h, ImGuiKey_Tab);
    ASSERT_EQ(g.NavId, settings_chip("save"));
    press(h, ImGuiKey_Enter);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (app.prefs.pending_save && std::chrono::steady_clock::now() < until) {
        (void)app.finish_settings_save(std::chrono::milliseconds(50));
        h.frame();
    }
    EXPECT_EQ(app.prefs.draft.notice, std::string("⨯ not saved: machines (the settings file is read-only)"));
    EXPECT_EQ(base::read_file(file).value_or(""), mine);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms(0444));
}

// "open the settings file" is one of the items Tab reaches, and Return opens the file.
TEST(ModalWindows, TabReachesTheSettingsFile) {
    Headless h;
    App& app = h.make(h.fakes());
    ImGui::GetIO().MousePos = {-1000, -1000};
    h.frame();
    app.open_settings();
    for (int i = 0; i < 3; ++i) h.frame();
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiWindow* window = ImGui::FindWindowByName("tallowin_settings_modal");
    ASSERT_NE(window, nullptr);
    const ImGuiID link = ImHashStr("##open-settings-file", 0, window->ID);
    for (int i = 0; i < 200 && g.NavId != link; ++i) press(h, ImGuiKey_Tab);
    ASSERT_EQ(g.NavId, link);
    EXPECT_FALSE(g.NavDisableHighlight) << "the focus is not shown";
    press(h, ImGuiKey_Enter);
    ASSERT_TRUE(app.prefs.config_dir);
    EXPECT_EQ(h.opened, std::vector<std::filesystem::path>{*app.prefs.config_dir / "config.toml"});
    EXPECT_TRUE(app.views.settings_window.open);
    // From it, Tab goes round to the first page's tab.
    press(h, ImGuiKey_Tab);
    EXPECT_NE(g.NavId, link);
}

} // namespace

namespace {

// The card comes back one frame after the window over it closed and is
// shown the frame after; a panel that first appears in that frame, after
// the card, stays up with it.
TEST(ModalWindows, APanelAppearingInTheFrameTheCardComesBackIsDrawnBesideIt) {
    for (int wait = 0; wait < 4; ++wait) {
        SCOPED_TRACE("the panel chord " + std::to_string(wait) + " frame(s) after Escape");
        OverTheCard s;
        ASSERT_FALSE(s.app->prefs.config.agents_panel);
        s.app->open_settings();
        for (int i = 0; i < 3; ++i) s.h.frame();
        s.h.frame({pressed(Key::Escape)});
        for (int i = 0; i < wait; ++i) s.h.frame();
        s.h.frame({with(Key::A, {.shift = true, .alt = true})});
        for (int i = 0; i < 3; ++i) s.h.frame();
        EXPECT_TRUE(s.app->prefs.config.agents_panel);
        EXPECT_TRUE(drawn(kCard));
    }
}

} // namespace
