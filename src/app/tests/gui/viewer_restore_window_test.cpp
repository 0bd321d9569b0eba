// A viewer tab restored at start in the real window, its Markdown file turned
// into binary bytes since the last run: the tab is there and says why.

#include "live_window.hpp"

#include "session/file.hpp"

#include <gtest/gtest.h>

using namespace tallowin::gui_test;

namespace {

// Pixels of the theme's danger red (#f87171), in which the viewer says why it
// could not read a file, in the window's right half where the viewer's tile is.
int danger_pixels(const Png& png) {
    int n = 0;
    for (int y = 0; y < png.height; ++y)
        for (int x = png.width / 2; x < png.width; ++x) {
            const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
            n += p[0] > 150 && p[0] - p[1] > 50 && std::abs(p[1] - p[2]) < 30;
        }
    return n;
}

class ViewerRestoreWindowTest : public LiveShellTest {
protected:
    // The program starts once the session it restores is written.
    void SetUp() override { WindowTest::SetUp(); }
};

TEST_F(ViewerRestoreWindowTest, AMarkdownFileThatTurnedBinarySaysWhyInItsTab) {
    const fs::path notes = home / "notes.md";
    std::ofstream(notes, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\xff\xfe\x00", 11);
    tallowin::session::SessionState state;
    tallowin::session::TabSnapshot viewer;
    viewer.kind = tallowin::session::TabKind::Viewer;
    viewer.viewer_path = notes.string();
    tallowin::session::TabSnapshot shell;
    shell.kind = tallowin::session::TabKind::Shell;
    // The shell active, so the window keeps its name; the viewer beside it.
    state.tabs = {shell, viewer};
    state.active = 0;
    std::ofstream(config_dir() / "session.json") << tallowin::session::SessionState::serialize(state);
    start_shell();
    ASSERT_FALSE(HasFailure());
    const std::string log_line = "session :: could not reopen " + notes.string() + ": read " + notes.string() +
                                 ": the file is not UTF-8 text";
    EXPECT_TRUE(wait_for([&] { return read_text(home / "log").find(log_line) != std::string::npos; }))
        << read_text(home / "log");
    EXPECT_TRUE(wait_for([&] {
        const auto seen = picture("viewer-unreadable.png");
        return seen && danger_pixels(*seen) > 100;
    })) << "the tab says why in the danger colour\n" << read_text(home / "log");
    // Kept in the session, to be tried again at the next start.
    app.stop();
    EXPECT_NE(read_text(config_dir() / "session.json").find(notes.string()), std::string::npos)
        << read_text(config_dir() / "session.json");
}

} // namespace
