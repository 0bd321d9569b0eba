// The real program under Xvfb, driven through XTEST: a hand-written
// config.toml keeps its lines when the window changes a setting, and the
// quit chord the keys reference shows is one the program takes.

#include "live_window.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

using namespace tallowin::gui_test;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class HandWrittenConfigTest : public LiveShellTest {
protected:
    void SetUp() override { WindowTest::SetUp(); }
};

// The layout chord changes the deck's preset: of a file with comments, odd
// spacing and a table of the user's own, only that key's line differs after.
TEST_F(HandWrittenConfigTest, ANewLayoutRewritesOnlyItsLine) {
    const std::string mine = "# my tallowin\n"
                             "\n"
                             "[app]\n"
                             "# no greeting, no side panels\n"
                             "onboarded      = true\n"
                             "agents_panel   = false   # later\n"
                             "metrics_panel  = false\n"
                             "activity_panel = false\n"
                             "deck_preset    = \"focus\"   # how the tiles sit\n"
                             "\n"
                             "# read by my own scripts\n"
                             "[zz_mine]\n"
                             "kept = 'as written'\n";
    const fs::path file = config_dir() / "config.toml";
    std::ofstream(file) << mine;
    start_shell();
    if (HasFatalFailure()) return;
    key("alt+shift+l");
    ASSERT_TRUE(wait_for([&] { return read_text(file) != mine; })) << read_text(home / "log");
    const auto before = lines_of(mine), after = lines_of(read_text(file));
    ASSERT_EQ(after.size(), before.size()) << read_text(file);
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i].starts_with("deck_preset"))
            EXPECT_EQ(after[i], "deck_preset    = \"even\"   # how the tiles sit");
        else
            EXPECT_EQ(after[i], before[i]) << "line " << i + 1;
    }
}

// A settings file with one Latin-1 byte in a comment: the start says so on
// screen in a line naming the file and why, greets no newcomer (the shell
// takes what is typed), and leaves the file as it was through a chord that
// would save and a quit. The line's ✕ hides it.
TEST_F(HandWrittenConfigTest, AnUnreadableFileIsSaidAtStartAndLeftAlone) {
    const std::string mine = "# caf\xE9 au lait\n[app]\nfont_size = 14\n";
    const fs::path file = config_dir() / "config.toml";
    std::ofstream(file, std::ios::binary) << mine;
    start_shell({}, 1);  // on the defaults, the narrow window hides the command bar
    if (HasFatalFailure()) return;
    const std::string said = "the settings file " + file.string() + " could not be read (";
    EXPECT_NE(read_text(home / "log").find(said), std::string::npos) << read_text(home / "log");
    const auto amber = [](const Png& p, int x, int y) {
        const std::uint8_t* c = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
        return c[0] > 90 && c[0] > c[2] + 40 && c[1] > c[2] + 10;
    };
    const auto amber_line = [&](const Png& p) {
        int found = 0;
        for (int y = p.height - 30; y < p.height; ++y)
            for (int x = 10; x < p.width / 2; ++x) found += amber(p, x, y);
        return found;
    };
    std::optional<Png> png;
    EXPECT_TRUE(wait_for([&] { return (png = picture("unreadable-settings.png")) && amber_line(*png) > 50; }))
        << "no amber line along the bottom";

    const fs::path out = home / "typed.txt";
    type("echo typed > " + out.string());
    key("Return");
    EXPECT_TRUE(wait_for([&] { return read_text(out) == "typed\n"; })) << "the shell did not get the keys";
    key("alt+shift+a");  // a fold the file would take
    ASSERT_TRUE(png);
    // The ✕ stands level with the line's first row of words, however many rows the sentence takes.
    const auto first_row = [&](const Png& p) {
        for (int y = p.height - 80; y < p.height; ++y)
            for (int x = 10; x < p.width / 2; ++x)
                if (amber(p, x, y)) return y;
        return p.height - 15;
    };
    click_window_at(window, png->width - 30, first_row(*png) + 6);
    EXPECT_TRUE(wait_for([&] { return (png = picture("unreadable-settings-hidden.png")) && amber_line(*png) == 0; }))
        << "the ✕ did not hide the line";
    app.stop();
    EXPECT_EQ(read_text(file), mine);
}

// Ctrl+Shift+Q, as the palette and the keys reference show it, asks to quit;
// the dialog's quit button then ends the program.
TEST_F(LiveShellTest, CtrlShiftQAsksToQuitAndItsButtonQuits) {
    key("ctrl+shift+q");
    ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("quit :: asked") != std::string::npos; }))
        << read_text(home / "log");
    // The dialog sits in the middle of the 1100 × 720 window, its quit button first on its row.
    ASSERT_TRUE(settled_picture("quit_dialog.png"));
    click_window_at(window, 372, 352);
    int status = 0;
    const bool ended = wait_for([&] { return ::waitpid(app.pid, &status, WNOHANG) == app.pid; });
    ASSERT_TRUE(ended) << read_text(home / "log");
    app.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
