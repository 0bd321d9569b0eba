// The tab panels inside a headless App with real shells: when the strip or
// the sidebar shows, folding and its save, the command bar's states, its shell
// coming back after `exit`, and the bytes that make it follow the folder.

#include "views/command_bar/command_bar_model.hpp"
#include "app_fixture.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tallowin::app {
namespace {

using testing::Headless;
using testing::LogCapture;
using testing::chord_press;
using namespace std::chrono_literals;

constexpr Modifiers kCtrlShift{.ctrl = true, .shift = true};
constexpr Modifiers kAltShift{.shift = true, .alt = true};

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TabPanels, SevenTabsShowTheStripTheEighthTheSidebar) {
    Headless h;
    App& app = h.make(h.fakes());
    while (app.tab_deck.tabs().size() < 7) app.new_shell_tab();
    h.frame();
    EXPECT_EQ(app.views.deck_room.min_x, 0.0f);
    EXPECT_GT(app.views.deck_room.min_y, 20.0f);  // the top strip
    app.new_shell_tab();
    h.frame();
    EXPECT_EQ(app.views.deck_room.min_y, 0.0f);
    EXPECT_EQ(app.views.deck_room.min_x, 200.0f);  // the unfolded list at its saved width
    app.close_tab(0);
    h.frame();
    EXPECT_EQ(app.views.deck_room.min_x, 0.0f);
    EXPECT_GT(app.views.deck_room.min_y, 20.0f);
}

TEST(TabPanels, FoldingWorksWhenConfigCannotBeWrittenAndSaysWhy) {
    Headless h;
    App& app = h.make_with_unwritable_config();
    while (app.tab_deck.tabs().size() < 8) app.new_shell_tab();
    h.frame();
    ASSERT_EQ(app.views.deck_room.min_x, 200.0f);
    LogCapture log("warn");
    // The list header's fold toggle: the right end of the first row.
    click(h, {200 - 8 - 6, 8 + 10});
    EXPECT_TRUE(app.prefs.config.tabs_collapsed);
    EXPECT_TRUE(log.has("tabs :: could not save the sidebar fold: ")) << log.lines().size();
    h.frame();
    EXPECT_EQ(app.views.deck_room.min_x, 50.0f);  // the rail for the rest of the run
}

TEST(TabPanels, CommandBarStates) {
    Headless h;
    App& app = h.make(h.fakes(/*command_bar=*/true));
    h.frame();
    ASSERT_TRUE(app.command_bar.tab);
    // ⌘⇧J hides a live bar and leaves it not live; showing it again leaves it idle.
    app.command_bar.live = true;
    h.frame({chord_press(Key::J, kAltShift)});
    EXPECT_FALSE(app.command_bar.shown);
    EXPECT_FALSE(app.command_bar.live);
    h.frame({chord_press(Key::J, kAltShift)});
    EXPECT_TRUE(app.command_bar.shown);
    EXPECT_FALSE(app.command_bar.live);
    // ⌘J on a hidden bar shows it and puts the keyboard in it at once.
    app.command_bar.shown = false;
    h.frame({chord_press(Key::J, kCtrlShift)});
    EXPECT_TRUE(app.command_bar.shown);
    EXPECT_TRUE(app.command_bar.live);
    EXPECT_TRUE(app.keys.terminal_keyboard);
    // While a modal window is open the live bar gets no keys.
    app.views.palette.open = true;
    h.frame();
    EXPECT_TRUE(app.command_bar.live);
    EXPECT_FALSE(app.keys.terminal_keyboard);
    app.views.palette.open = false;
    // Focusing a tile leaves the bar idle.
    app.focus_tab_by_id(app.tab_deck.tabs()[0].id);
    EXPECT_FALSE(app.command_bar.live);
}

TEST(TabPanels, ExitInTheBarBringsAFreshShellTitledCommandBar) {
    Headless h;
    App& app = h.make(h.fakes(/*command_bar=*/true));
    h.frame();
    ASSERT_TRUE(app.command_bar.tab);
    const auto before = app.command_bar.tab->terminal()->pid();
    app.command_bar.folder = "/somewhere";
    app.command_bar.tab->terminal()->write("exit\r");
    ASSERT_TRUE(
        h.frames_until([&] { return app.command_bar.tab && app.command_bar.tab->terminal()->pid() != before; }));
    EXPECT_EQ(app.command_bar.tab->title, "command bar");
    EXPECT_NE(app.command_bar.folder, std::optional<std::string>("/somewhere"));  // sent again
}

// With command_bar = false no shell runs for the bar until it is shown; the
// bar's shell never takes a number from the tabs the user sees.
TEST(TabPanels, AHiddenBarStartsItsShellWhenShownAndTakesNoTabNumber) {
    Headless h;
    std::ofstream(h.dir / "config.toml") << "[app]\ncommand_bar = false\n";
    App& app = h.make(h.fakes(/*command_bar=*/true));
    h.frame();
    EXPECT_FALSE(app.command_bar.shown);
    EXPECT_FALSE(app.command_bar.tab);
    h.frame({chord_press(Key::J, kAltShift)});
    ASSERT_TRUE(app.command_bar.tab);
    EXPECT_EQ(app.command_bar.tab->title, "command bar");
    ASSERT_EQ(app.tab_deck.tabs().size(), 1u);
    EXPECT_EQ(app.tab_deck.tabs()[0].title, "shell 1");
    app.new_shell_tab();
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    EXPECT_EQ(app.tab_deck.tabs()[1].title, "shell 2");
}

TEST(TabPanels, BarFollowsTheActiveFolderWithExactBytes) {
    Headless h;
    const std::filesystem::path typed = h.dir / "typed";
    int calls = 0;
    AppDeps deps = h.fakes(/*command_bar=*/true);
    // The second shell started is the bar's: a raw `cat` that keeps every byte.
    deps.spawn_shell = [&](TabId id, const std::optional<std::string>& folder, float font_size) {
        platform::ShellCommand shell{"/bin/sh", {}, false};
        if (++calls == 2)
            shell = {"/bin/sh", {"-c", "stty raw -echo; exec cat > '" + typed.string() + "'"}, false};
        return tab::Tab::new_shell(id, pty::Repaint{[] {}, [](std::chrono::milliseconds) {}}, font_size, folder,
                               std::nullopt, shell);
    };
    App& app = h.make(std::move(deps));
    ASSERT_TRUE(app.command_bar.tab);
    app.tab_deck.tabs()[0].cwd.reset();  // nothing to follow until the test names a folder
    // The shell opens the file after stty has run.
    ASSERT_TRUE(h.frames_until([&] { return std::filesystem::exists(typed); }));
    LogCapture log("warn");
    const std::string before = read_all(typed);
    ASSERT_EQ(before, "");
    app.tab_deck.tabs()[0].cwd = "/tmp/it's";
    h.frame();
    const std::string want =
        before + "\x15 cd '/tmp/it'\\''s' && printf '\\033[H\\033[2J\\033[3J' 2>/dev/null\r";
    ASSERT_TRUE(h.frames_until([&] { return read_all(typed).size() >= want.size(); })) << read_all(typed);
    EXPECT_EQ(read_all(typed), want);
    EXPECT_EQ(app.command_bar.folder, "/tmp/it's");

    // A second tile in the same folder: switching to it types nothing.
    app.new_shell_tab();
    app.tab_deck.tabs().back().cwd = "/tmp/it's";
    h.frame();
    // A folder holding control bytes is recorded but never typed.
    app.tab_deck.tabs().back().cwd = "/tmp/x\rrm -rf ~";
    h.frame();
    std::this_thread::sleep_for(200ms);
    h.frame();
    EXPECT_EQ(read_all(typed), want);
    EXPECT_EQ(app.command_bar.folder, "/tmp/x\rrm -rf ~");
    EXPECT_EQ(log.count("command bar :: not following a folder whose name holds control characters"), 1);
}

// The line the start says about a settings file it could not use reads
// whole in the default window: wrapped onto the lines it takes, never cut.
TEST(TabPanels, TheSettingsFileLineReadsWholeAtTheDefaultSize) {
    Headless h;
    std::ofstream(h.dir / "config.toml") << "[app\nfont_size = 14\n";
    App& app = h.make(h.fakes());
    ASSERT_TRUE(app.views.settings_file_note);
    const std::string text = *app.views.settings_file_note;
    EXPECT_NE(text.find("nothing is saved to it"), std::string::npos) << text;
    h.frame();
    h.frame();
    const ImGuiWindow* note = ImGui::FindWindowByName("##settings-file-note");
    ASSERT_NE(note, nullptr);
    ASSERT_EQ(note->Size.x, 1100.0f);
    // The sentence takes more than one line at this width, and the line holds all of it.
    const float wrapped = ImGui::CalcTextSize(text.c_str(), nullptr, false, 1100 - 28 - ImGui::GetFrameHeight() * 1.5f).y;
    EXPECT_GT(wrapped, 1.5f * ImGui::GetTextLineHeight()) << text;
    EXPECT_GE(note->ContentSize.y, wrapped);
    EXPECT_GE(note->Size.y, note->ContentSize.y + 2 * note->WindowPadding.y);
    // The deck keeps the rest of the window above it.
    EXPECT_LE(app.views.deck_room.max_y, note->Pos.y);
}

}  // namespace
}  // namespace tallowin::app
