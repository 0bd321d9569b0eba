// The real program under Xvfb, driven through XTEST: the quit dialog and the
// onboarding card answer the keyboard, and the panel chords unfold a panel
// the narrow window's start put on its rail, and fold it back.

#include "live_window.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

namespace tallowin::gui_test {
namespace {

class DialogKeysTest : public LiveShellTest {
protected:
    void SetUp() override { WindowTest::SetUp(); }
    std::string log() { return read_text(home / "log"); }
    bool logged(const std::string& line) { return log().find(line) != std::string::npos; }
    // Whether the program ended with status 0 within the patience.
    bool ended() {
        int status = 0;
        if (!wait_for([&] { return ::waitpid(app.pid, &status, WNOHANG) == app.pid; })) return false;
        app.pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// From Ctrl+Shift+Q, keys in the dialog; whether the program quits.
TEST_F(DialogKeysTest, TheQuitDialogAnswersTheKeyboard) {
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        bool quits;
    };
    const Case cases[] = {
        {"Return takes quit, the focus it opens on", {"Return"}, true},
        {"the quit chord again confirms", {"ctrl+shift+q"}, true},
        {"Tab to cancel, then Return, stays", {"Tab", "Tab", "Return"}, false},
        {"Space on quit", {"space"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_shell();
        if (HasFatalFailure()) return;
        key("ctrl+shift+q");
        ASSERT_TRUE(wait_for([&] { return logged("quit :: asked"); })) << log();
        // Shown: its keys come in frames after the one that opened it.
        ASSERT_TRUE(settled_picture("quit_dialog_keys.png"));
        for (const auto& k : c.keys) key(k);
        if (c.quits) {
            EXPECT_TRUE(ended()) << log();
            EXPECT_TRUE(logged("quit modal: quit pressed")) << log();
            continue;
        }
        ASSERT_TRUE(wait_for([&] { return logged("quit modal: cancelled"); })) << log();
        EXPECT_EQ(::waitpid(app.pid, nullptr, WNOHANG), 0) << "the program ended";
        app.stop();
    }
}

// A first start: the card's choices are taken from the keyboard.
TEST_F(DialogKeysTest, TheOnboardingCardTakesTheHighlightedChoiceOnReturn) {
    std::ofstream(config_dir() / "config.toml") << "[app]\nactivity_panel = false\nmetrics_panel = false\nagents_panel = false\n";
    start_shell();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for([&] { return logged("onboarding :: opened"); })) << log();
    ASSERT_TRUE(settled_picture("onboarding_keys.png"));
    // set up → pick a face → just a terminal.
    key("Down");
    key("Down");
    key("Return");
    ASSERT_TRUE(wait_for([&] { return logged("onboarding :: chose a plain terminal"); })) << log();
    EXPECT_NE(read_text(config_dir() / "config.toml").find("onboarded = true"), std::string::npos)
        << read_text(config_dir() / "config.toml");
}

// At the default 1100 × 720 the start folds the agents panel and the dock on
// their rails; each chord unfolds its panel, and again folds it back.
TEST_F(DialogKeysTest, ThePanelChordsUnfoldAPanelFromItsRailAndFoldItBack) {
    const fs::path file = config_dir() / "config.toml";
    std::ofstream(file) << "[app]\nonboarded = true\n";
    start_shell({}, 1);  // the command bar starts hidden too
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for([&] { return logged("the side panels start on their rails"); })) << log();
    // The start's folds are the window's, not a choice the file records.
    ASSERT_TRUE(settled_picture("panels_folded.png"));
    EXPECT_EQ(read_text(file), "[app]\nonboarded = true\n");
    struct Step {
        const char* chord;
        const char* line;  // what the file holds after it
    };
    const Step steps[] = {
        {"alt+shift+a", "agents_collapsed = false"}, {"alt+shift+a", "agents_collapsed = true"},
        {"alt+shift+y", "dock_collapsed = false"},   {"alt+shift+y", "dock_collapsed = true"},
        {"alt+shift+u", "dock_collapsed = false"},   {"alt+shift+u", "dock_collapsed = true"},
    };
    for (const Step& s : steps) {
        key(s.chord);
        EXPECT_TRUE(wait_for([&] { return read_text(file).find(s.line) != std::string::npos; }))
            << s.chord << " → " << s.line << "\n" << read_text(file);
    }
    // Folded and unfolded, never hidden.
    const std::string text = read_text(file);
    for (const char* hidden : {"agents_panel = false", "activity_panel = false", "metrics_panel = false"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << text;
}

} // namespace
} // namespace tallowin::gui_test
