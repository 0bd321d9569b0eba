// The first layout of a narrow window, from settings files as a user has them.

#include "app/first_layout.hpp"

#include "platform/tests/support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallowin::app {
namespace {

struct Layout {
    bool agents_folded, dock_folded, bar_shown;
    friend bool operator==(const Layout&, const Layout&) = default;
};

// A cell of a 16-point monospace font, as the window measures it.
constexpr float kCell = 7.2f;

TEST(FirstLayout, NarrowWindowsFoldWhatTheFileLeavesOpen) {
    struct Case {
        const char* what;
        std::string app_table;
        float window_width;
        Layout want;
    };
    const Case cases[] = {
        {"default window, fresh file", "", 1100, {true, true, false}},
        {"large window, fresh file", "", 1920, {false, false, true}},
        {"the user kept the agents panel open", "agents_collapsed = false\n", 1100, {false, true, false}},
        {"the user kept the dock open", "dock_collapsed = false\n", 1100, {true, false, false}},
        // A fold saved leaves its rail: the other panels still follow the window.
        {"the user folded the agents panel", "agents_collapsed = true\n", 1100, {true, true, false}},
        {"the user folded the dock, which leaves the agents panel room", "dock_collapsed = true\n", 1100,
         {false, true, true}},
        {"the user folded both, which leaves room for the bar", "agents_collapsed = true\ndock_collapsed = true\n",
         1100, {true, true, true}},
        {"the user turned the command bar on", "command_bar = true\n", 1100, {true, true, true}},
        {"a value that is no bool names nothing", "agents_collapsed = \"no\"\n", 1100, {true, true, false}},
        {"no panels asked for", "agents_panel = false\nactivity_panel = false\nmetrics_panel = false\n", 1100,
         {false, false, true}},
        {"narrow saved widths that leave room", "agents_width = 120\ndock_width = 120\n", 1100, {false, false, true}},
    };
    for (const Case& c : cases) {
        platform::testing::TempDir dir;
        dir.write("config.toml", "[app]\n" + c.app_table);
        AppConfig config = AppConfig::load_from(dir.path());
        const Layout read{config.agents_collapsed, config.dock_collapsed, config.command_bar};
        const bool changed = fit_start_layout(config, c.window_width, kCell);
        const Layout got{config.agents_collapsed, config.dock_collapsed, config.command_bar};
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(changed, got != read) << c.what;
    }
}

TEST(FirstLayout, TheRuleCountsShellColumns) {
    // 100 columns of 7.2 points and the tile's own frame.
    EXPECT_TRUE(deck_holds_start_columns(100 * kCell + kTileChrome, kCell));
    EXPECT_FALSE(deck_holds_start_columns(100 * kCell + kTileChrome - 1, kCell));
    // Before a font is measured nothing is folded.
    EXPECT_TRUE(deck_holds_start_columns(10, 0));
}

} // namespace
} // namespace tallowin::app
