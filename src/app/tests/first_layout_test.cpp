// The first layout of a narrow window, from settings files as a user has them.

#include "app/first_layout.hpp"

#include "views/activity/dock_rules.hpp"
#include "views/agents_panel/panel_rules.hpp"

#include "platform/tests/support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace tallowin::app {
namespace {

struct Layout {
    bool agents_folded, dock_folded, bar_shown;
    unsigned columns;  // the shell's, in the deck beside the panels as they start
    friend bool operator==(const Layout&, const Layout&) = default;
};

std::ostream& operator<<(std::ostream& out, const Layout& l) {
    return out << "agents " << (l.agents_folded ? "folded" : "open") << ", dock " << (l.dock_folded ? "folded" : "open")
               << ", bar " << (l.bar_shown ? "shown" : "hidden") << ", " << l.columns << " columns";
}

// A cell of the 16-point monospace font, as the window under test measures it.
constexpr float kCell = 7.0f;

Layout layout_of(const AppConfig& c, float window_width) {
    float deck = window_width;
    if (c.agents_panel)
        deck -= agents_panel::panel_width(std::nullopt, c.agents_collapsed, c.agents_width, deck).width;
    if (c.activity_panel || c.metrics_panel)
        deck -= activity_view::dock_placement(std::nullopt, c.dock_collapsed, c.dock_width, deck).width;
    return {c.agents_collapsed, c.dock_collapsed, c.command_bar, start_shell_columns(deck, kCell)};
}

// Each fold a chord saves, alone and in pairs, leaves every other choice to
// the window: the shell starts as wide as on a fresh start, or as wide as the
// user's own choices leave it.
TEST(FirstLayout, NarrowWindowsFoldWhatTheFileLeavesOpen) {
    struct Case {
        const char* what;
        std::string app_table;
        float window_width;
        Layout want;
    };
    const Case cases[] = {
        {"default window, fresh file", "", 1100, {true, true, false, 134}},
        {"large window, fresh file", "", 1920, {false, false, true, 174}},
        {"the user kept the agents panel open", "agents_collapsed = false\n", 1100, {false, true, false, 99}},
        {"the user kept the dock open", "dock_collapsed = false\n", 1100, {true, false, false, 93}},
        {"the user folded the agents panel", "agents_collapsed = true\n", 1100, {true, true, false, 134}},
        {"the user folded the dock", "dock_collapsed = true\n", 1100, {true, true, false, 134}},
        {"the user folded both", "agents_collapsed = true\ndock_collapsed = true\n", 1100, {true, true, false, 134}},
        {"the user folded the dock and kept the agents panel open", "agents_collapsed = false\ndock_collapsed = true\n",
         1100, {false, true, false, 99}},
        {"the user turned the command bar on", "command_bar = true\n", 1100, {true, true, true, 134}},
        {"the user folded the dock and turned the bar off", "dock_collapsed = true\ncommand_bar = false\n", 1100,
         {true, true, false, 134}},
        {"a value that is no bool names nothing", "agents_collapsed = \"no\"\n", 1100, {true, true, false, 134}},
        {"no panels asked for", "agents_panel = false\nactivity_panel = false\nmetrics_panel = false\n", 1100,
         {false, false, true, 149}},
        {"narrow saved widths that leave room", "agents_width = 120\ndock_width = 120\n", 1100,
         {false, false, true, 114}},
        // 300 + 340 points of panels and 700 of cells: the deck just holds the hundred columns.
        {"just wide enough", "", 1396, {false, false, true, 100}},
        {"a point too narrow", "", 1395, {true, true, false, 177}},
    };
    for (const Case& c : cases) {
        platform::testing::TempDir dir;
        dir.write("config.toml", "[app]\n" + c.app_table);
        AppConfig config = AppConfig::load_from(dir.path());
        const Layout read = layout_of(config, c.window_width);
        const bool changed = fit_start_layout(config, c.window_width, kCell);
        const Layout got = layout_of(config, c.window_width);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(changed, got != read) << c.what;
    }
}

// What the window under test gave its shell at 1100 points (`stty size`):
// 134 columns beside two rails, 99 beside the open agents panel and a rail.
TEST(FirstLayout, TheEstimateIsTheShellsWidth) {
    EXPECT_EQ(start_shell_columns(1100 - 50 - 50, kCell), 134u);
    EXPECT_EQ(start_shell_columns(1100 - 300 - 50, kCell), 99u);
    EXPECT_FALSE(deck_holds_start_columns(1100 - 300 - 50, kCell));
    EXPECT_TRUE(deck_holds_start_columns(1100 - 50 - 50, kCell));
    // Before a font is measured nothing is folded.
    EXPECT_EQ(start_shell_columns(10, 0), 0u);
    EXPECT_TRUE(deck_holds_start_columns(10, 0));
}

} // namespace
} // namespace tallowin::app
