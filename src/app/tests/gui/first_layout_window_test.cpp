// The first start from a fresh home: in the default 1100 × 720 window the
// side panels start on their rails and the command bar hidden, so the shell
// has its hundred columns; in a 1920 × 1080 window the panels show as
// before. `stty size` in the shell reads what the shell was given.

#include "live_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace tallowin::gui_test;

namespace {

class FirstLayoutWindowTest : public LiveShellTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        // A first start: no settings file, so the greeting opens.
        fs::remove(config_dir() / "config.toml");
    }
    // The shell's rows and columns, once the greeting is put off to the next launch.
    std::pair<int, int> shell_size() {
        const fs::path out = home / "stty.txt";
        std::pair<int, int> size{0, 0};
        key("Escape");
        const bool read = wait_for([&] {
            key("ctrl+u");  // what an earlier try left on the line
            type("stty size > " + out.string());
            key("Return");
            return wait_for([&] {
                std::istringstream text(read_text(out));
                return static_cast<bool>(text >> size.first >> size.second);
            }, 3s);
        });
        EXPECT_TRUE(read) << read_text(home / "log");
        return size;
    }
};

TEST_F(FirstLayoutWindowTest, TheDefaultWindowGivesTheShellAHundredColumns) {
    start_shell({}, 1);  // the command bar's shell does not start while the bar is hidden
    if (HasFatalFailure()) return;
    const auto [rows, cols] = shell_size();
    EXPECT_GE(cols, 100) << rows << "×" << cols;
    (void)picture("first-start-1100.png");
    EXPECT_NE(read_text(home / "log").find("the side panels start on their rails and the command bar starts hidden"),
              std::string::npos);
}

// A panel unfolded and folded back with its chord saves that fold alone;
// the next start still fits every other panel and the command bar to the
// window, so the shell is as wide and as tall as on a fresh start.
struct ChordFolds {
    const char* name;
    std::vector<std::pair<const char*, const char*>> chords;  // (chord, the key it saves)
    friend void PrintTo(const ChordFolds& folds, std::ostream* out) { *out << folds.name; }
};

class StartAfterChordFolds : public FirstLayoutWindowTest, public ::testing::WithParamInterface<ChordFolds> {};

TEST_P(StartAfterChordFolds, LeaveTheRestToTheWindow) {
    start_shell({}, 1);
    if (HasFatalFailure()) return;
    const auto fresh = shell_size();
    ASSERT_GE(fresh.second, 100) << fresh.first << "×" << fresh.second;
    const fs::path file = config_dir() / "config.toml";
    std::vector<std::string> saved;
    for (const auto& [chord, setting] : GetParam().chords) {
        saved.emplace_back(setting);
        for (const char* value : {" = false", " = true"}) {
            key(chord);
            ASSERT_TRUE(wait_for([&] { return read_text(file).find(setting + std::string(value)) != std::string::npos; }))
                << chord << "\n" << read_text(file) << read_text(home / "log");
        }
    }
    for (const char* other : {"agents_collapsed", "dock_collapsed", "command_bar"}) {
        if (std::ranges::find(saved, other) == saved.end()) {
            EXPECT_EQ(read_text(file).find(other), std::string::npos) << read_text(file);
        }
    }

    app.stop();
    start_shell({}, 1);  // the command bar starts hidden again
    if (HasFatalFailure()) return;
    const auto again = shell_size();
    EXPECT_EQ(again, fresh) << again.first << "×" << again.second << " after the folds, " << fresh.first << "×"
                            << fresh.second << " on a fresh start";
    (void)picture(std::string("start-after-") + GetParam().name + ".png");
}

INSTANTIATE_TEST_SUITE_P(
    EachChordAndPair, StartAfterChordFolds,
    ::testing::Values(ChordFolds{"agents", {{"alt+shift+a", "agents_collapsed"}}},
                      ChordFolds{"stream", {{"alt+shift+y", "dock_collapsed"}}},
                      ChordFolds{"meters", {{"alt+shift+u", "dock_collapsed"}}},
                      ChordFolds{"agents-and-stream", {{"alt+shift+a", "agents_collapsed"}, {"alt+shift+y", "dock_collapsed"}}},
                      ChordFolds{"stream-and-meters", {{"alt+shift+y", "dock_collapsed"}, {"alt+shift+u", "dock_collapsed"}}}),
    [](const ::testing::TestParamInfo<ChordFolds>& info) {
        std::string name = info.param.name;
        std::ranges::replace(name, '-', '_');
        return name;
    });

// Near the width where the panels fit, they start open only when the shell
// beside them then has its hundred columns: the rule's estimate of the
// shell's columns is the width the shell gets.
TEST_F(FirstLayoutWindowTest, ThePanelsStartOpenOnlyWhereTheShellHasAHundredColumns) {
    for (const int width : {1380, 1396, 1410}) {
        SCOPED_TRACE(width);
        fs::create_directories(config_dir());
        std::ofstream(config_dir() / "session.json")
            << R"({"window": {"size": [)" << width << R"(, 720], "pos": [0, 0], "pixels_per_point": null}})";
        // The bar the user turned off: one shell, however the panels start.
        std::ofstream(config_dir() / "config.toml") << "[app]\ncommand_bar = false\n";
        start_shell({}, 1);
        if (HasFatalFailure()) return;
        const auto [rows, cols] = shell_size();
        const bool folded = read_text(home / "log").find("start on their rails") != std::string::npos;
        EXPECT_GE(cols, 100) << rows << "×" << cols << (folded ? " with the panels on their rails" : " beside the panels");
        app.stop();
        fs::remove(config_dir() / "config.toml");
        fs::remove(config_dir() / "session.json");
    }
}

TEST_F(FirstLayoutWindowTest, ALargeWindowShowsThePanelsAsBefore) {
    // The window the last run left: 1920 × 1080.
    fs::create_directories(config_dir());
    std::ofstream(config_dir() / "session.json")
        << R"({"window": {"size": [1920, 1080], "pos": [0, 0], "pixels_per_point": null}})";
    start_shell();
    if (HasFatalFailure()) return;
    const auto [rows, cols] = shell_size();
    // The agents panel and the dock take 640 of the 1920 points.
    EXPECT_GE(cols, 100) << rows << "×" << cols;
    EXPECT_LT(cols, 200) << "the panels are not beside the deck: " << rows << "×" << cols;
    (void)picture("first-start-1920.png");
    EXPECT_EQ(read_text(home / "log").find("start on their rails"), std::string::npos);
}

} // namespace
