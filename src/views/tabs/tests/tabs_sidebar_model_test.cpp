/*
 * Checks the sidebar's model functions with plain values: the panel's width and what releasing its
 * grip does, the order and facts of the rows, and the menu, rail and closed-tab texts. The row
 * tests share a fixture of twelve tabs, which each test alters before it calls sidebar_rows. Times
 * are set relative to the fixture's own `now`, so the bell and idle limits are hit exactly.
 */
#include "views/tabs/tabs_sidebar_model.hpp"
#include "keys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tallowin::app::tabs_sidebar {
namespace {

using namespace std::chrono_literals;
// NaN compares false with everything, so a plain range check or clamp would not reliably catch it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(TabsSidebarModel, PanelWidth) {
    struct Case {
        // The width during a drag; while it is set it is used in place of `saved`, and in place of
        // the collapsed state.
        std::optional<float> live;
        bool collapsed;
        float saved, free;
        PanelWidth want;
    };
    // The cap is max(50, free − 260): 1280 gives 1020, 360 gives 100. Whatever width comes out
    // below 110 is shown as a rail, hence the pair 109.9 and 110. A drag to 20 is raised to the 50
    // of the rail.
    const Case cases[] = {
        {std::nullopt, false, 2000, 1280, {900, false}},  // clamped to 900, under the 1020 cap
        {std::nullopt, false, 200, 250, {50, true}},      // the cap is max(50, −10)
        {std::nullopt, true, 200, 1280, {50, true}},
        {std::nullopt, false, 200, 1280, {200, false}},
        {kNaN, false, 200, 1280, {50, true}},             // a broken drag
        {kInf, false, 200, 1280, {50, true}},
        {109.9f, true, 200, 1280, {109.9f, true}},
        {110.0f, true, 200, 1280, {110.0f, false}},
        {20.0f, false, 200, 1280, {50, true}},
        {300.0f, true, 200, 1280, {300, false}},          // dragging the rail outward shows the list
        {std::nullopt, false, 200, 360, {100, true}},     // a narrow window: a rail of free − 260
    };
    for (const auto& c : cases) {
        const PanelWidth got = panel_width(c.live, c.collapsed, c.saved, c.free);
        EXPECT_FLOAT_EQ(got.width, c.want.width) << c.saved << " " << c.free;
        EXPECT_EQ(got.rail, c.want.rail) << c.saved << " " << c.free;
    }
}

TEST(TabsSidebarModel, GripRelease) {
    using K = PanelFold::Kind;
    struct Case {
        // The width the grip was left at; nullopt and NaN both change nothing.
        std::optional<float> stored;
        bool folded;
        float saved;
        PanelFold want;
    };
    // Below 110 the release means a rail, from there on a list of at least 120 and at most 900:
    // 115 becomes 120 and 1000 becomes 900. A difference of exactly half a point, 200.5 against
    // 200, is already saved.
    const Case cases[] = {
        {std::nullopt, false, 200, {}},
        {kNaN, false, 200, {}},
        {80, false, 200, {K::Fold, 0}},     // unfolded, released narrow: fold
        {100, true, 200, {}},               // folded, released narrow: stays, nothing saved
        {115, false, 200, {K::Resize, 120}},
        {300, true, 200, {K::Unfold, 300}},
        {1000, true, 200, {K::Unfold, 900}},
        {200.4f, false, 200, {}},           // under half a point from the saved width
        {200.5f, false, 200, {K::Resize, 200.5f}},
        {110, true, 200, {K::Unfold, 120}},
    };
    // The -1 only stands for nullopt in the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(grip_release(c.stored, c.folded, c.saved), c.want) << c.stored.value_or(-1) << " " << c.folded;
}

TEST(TabsSidebarModel, GripDoubleClickAndLiveWidth) {
    EXPECT_EQ(grip_double_click(false, 200), (PanelFold{PanelFold::Kind::Fold, 0}));
    EXPECT_EQ(grip_double_click(true, 200), (PanelFold{PanelFold::Kind::Unfold, 200}));
    // A saved width of 20 is too narrow for a list, so unfolding raises it to the least, 120.
    EXPECT_EQ(grip_double_click(true, 20), (PanelFold{PanelFold::Kind::Unfold, 120}));
    // A left panel measures from its left edge to the pointer, 180 − 0, and a right one from the
    // pointer to its right edge, 1100 − 900 = 200.
    EXPECT_FLOAT_EQ(grip_live_width(PanelSide::Left, 180, 0, 200), 180);
    EXPECT_FLOAT_EQ(grip_live_width(PanelSide::Right, 900, 800, 1100), 200);
    // The hint shows where letting go would fold the panel: below 110 and not folded yet.
    EXPECT_TRUE(grip_hint_shown(109, false));
    EXPECT_FALSE(grip_hint_shown(109, true));
    EXPECT_FALSE(grip_hint_shown(110, false));
}

TEST(TabsSidebarModel, ApplyFoldChangesTheSettingsAndNamesTheWord) {
    AppConfig config;
    config.tabs_width = 200;
    config.tabs_collapsed = false;
    // Keep changes no setting, so there is no word to name.
    EXPECT_EQ(apply_fold(config, {PanelFold::Kind::Keep, 0}), std::nullopt);
    EXPECT_EQ(apply_fold(config, {PanelFold::Kind::Fold, 0}), "fold");
    EXPECT_TRUE(config.tabs_collapsed);
    // The 0 that came with the fold is not stored; the old width is still there for unfolding.
    EXPECT_FLOAT_EQ(config.tabs_width, 200);
    // Unfolding changes the width too, yet it is named by the same word as folding.
    EXPECT_EQ(apply_fold(config, {PanelFold::Kind::Unfold, 300}), "fold");
    EXPECT_FALSE(config.tabs_collapsed);
    EXPECT_FLOAT_EQ(config.tabs_width, 300);
    EXPECT_EQ(apply_fold(config, {PanelFold::Kind::Resize, 250}), "width");
    EXPECT_FLOAT_EQ(config.tabs_width, 250);
}

// Twelve tabs with ids 1 to 12, so the tab with id n sits at tabs[n − 1]. All were last active at
// `now` and have no bell, so a test sets just the times it is about.
struct RowsFixture : ::testing::Test {
    SteadyClock::time_point now = SteadyClock::time_point{} + 100h;
    std::vector<RowTab> tabs;
    // Has to describe the same ids as `tabs`; tests change it between calls to sidebar_rows.
    RowInputs in;
    void SetUp() override {
        for (TabId id = 1; id <= 12; ++id)
            tabs.push_back({.id = id, .title = "t" + std::to_string(id), .cwd = std::nullopt, .last_activity = now,
                            .bell_at = std::nullopt});
        in.now = now;
        // Tiles 3..12 in the deck, 2 in the tray, 1 nowhere.
        for (TabId id = 3; id <= 12; ++id) in.reading_order.push_back(id);
        in.tray = {2};
        in.active = 3;
    }
};

TEST_F(RowsFixture, OrderBadgesAndFacts) {
    const auto rows = sidebar_rows(tabs, in);
    // The rows are indexed up to 11 below, so a shorter result must end the test here.
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0].tab_id, 3u);
    EXPECT_EQ(rows[10].tab_id, 2u);  // the tray after the deck
    EXPECT_EQ(rows[11].tab_id, 1u);  // then the rest in tab order
    struct Case {
        std::size_t row;
        std::string badge, facts;
    };
    // Nine rows get a shortcut; the tenth keeps its number but has no key to offer. The tab in
    // neither the deck nor the tray has no facts at all.
    const Case cases[] = {
        {0, "Alt+1", keys::display_shortcut("⌘1 goes here").str()},
        {8, "Alt+9", keys::display_shortcut("⌘9 goes here").str()},
        {9, "10", "tile 10"},
        {10, "▴", "in the tray — click to bring it back"},
        {11, "·", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keys::numbered_shortcut(rows[c.row].number, rows[c.row].in_tray), c.badge) << c.row;
        EXPECT_EQ(row_facts(rows[c.row]), c.facts) << c.row;
    }
    EXPECT_TRUE(rows[0].active && rows[0].highlighted);
    // With the keyboard in the command bar the active row loses its highlight but stays active.
    in.command_bar_focus = true;
    const auto bar = sidebar_rows(tabs, in);
    EXPECT_TRUE(bar[0].active);
    EXPECT_FALSE(bar[0].highlighted);
}

TEST_F(RowsFixture, BellIdleAndTheirRepaint) {
    // Either side of the 450 ms limit: 449 still flashes, 450 and 451 do not.
    tabs[3].bell_at = now - 449ms;     // id 4
    tabs[4].bell_at = now - 450ms;     // id 5
    tabs[5].bell_at = now - 451ms;     // id 6
    tabs[6].bell_at = now + 5s;        // id 7: a bell in the future counts as now
    // The fixture leaves idle_after_min at its default, which these three lines take to be 15
    // minutes.
    tabs[7].last_activity = now - 15min - 1ns;  // id 8
    tabs[8].last_activity = now - 15min;        // id 9: equal is not idle
    tabs[9].last_activity = now + 1h;           // id 10: in the future
    std::optional<std::chrono::milliseconds> repaint;
    const auto rows = sidebar_rows(tabs, in, &repaint);
    // Rows come in reading order, not in tab order, so they are looked up by id. An unknown id
    // gives a default row.
    auto row = [&](TabId id) {
        for (const auto& r : rows)
            if (r.tab_id == id) return r;
        return SidebarRow{};
    };
    EXPECT_TRUE(row(4).bell_flash);
    EXPECT_FALSE(row(5).bell_flash);
    EXPECT_FALSE(row(6).bell_flash);
    EXPECT_TRUE(row(7).bell_flash);
    EXPECT_EQ(repaint, 0ms);  // the 450 ms one is due at once
    // What is left of the flash, 450 − 449; a bell past its 450 ms asks for no repaint.
    EXPECT_EQ(bell_repaint(now - 449ms, now), 1ms);
    EXPECT_EQ(bell_repaint(now - 451ms, now), std::nullopt);
    EXPECT_TRUE(row(8).idle);
    EXPECT_FALSE(row(9).idle);
    EXPECT_FALSE(row(10).idle);
    // The number is the place in the deck, not the id: the deck starts at id 3, so id 4 is second
    // and id 8 is sixth.
    EXPECT_EQ(row_facts(row(4)), keys::display_shortcut("⌘2 goes here · rang its bell").str());
    EXPECT_EQ(row_facts(row(8)), keys::display_shortcut("⌘6 goes here · quiet for a while").str());

    in.idle_after_min = 0;
    tabs[0].last_activity = now;
    const auto zero = sidebar_rows(tabs, in);
    // Tab 1 is in neither the deck nor the tray, so it is the last row.
    EXPECT_FALSE(zero.back().idle);  // tab 1, active this very instant
    in.idle_after_min = std::numeric_limits<std::uint64_t>::max();
    // The distance from here to `now` does not fit the clock's duration, and neither does the
    // threshold in minutes.
    tabs[0].last_activity = SteadyClock::time_point::min();
    EXPECT_FALSE(sidebar_rows(tabs, in).back().idle);  // saturates instead of wrapping
    EXPECT_EQ(elapsed_since(SteadyClock::time_point::min(), now), SteadyClock::duration::max());
    EXPECT_EQ(elapsed_since(now - 3s, now), 3s);
}

TEST(TabsSidebarModel, MenuRailLookAndCountLine) {
    const auto menu = row_menu(false);
    // The items are read by index below.
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].label, "rename");
    EXPECT_EQ(menu[1].label, "minimize");
    EXPECT_EQ(menu[1].kind, SidebarRequest::Kind::ToggleMinimize);
    EXPECT_EQ(menu[2].label, "close");
    // For a tab in the tray the middle item sends Go, where the other menu sends ToggleMinimize.
    const auto tray = row_menu(true);
    EXPECT_EQ(tray[1].label, "bring it back");
    EXPECT_EQ(tray[1].kind, SidebarRequest::Kind::Go);

    SidebarRow r;
    // All three are set at once to show which one wins: the highlight decides the look while the
    // bell turns the outline amber.
    r.active = r.highlighted = r.bell_flash = true;
    EXPECT_EQ(rail_look(r), RailLook::Highlighted);
    EXPECT_EQ(rail_outline(r), RailOutline::Amber);
    r.highlighted = false;  // the command bar has the keyboard
    // Without the highlight the bell takes over the look, and the outline goes to neon.
    EXPECT_EQ(rail_look(r), RailLook::Bell);
    EXPECT_EQ(rail_outline(r), RailOutline::Neon);
    r = SidebarRow{};
    r.in_tray = true;
    EXPECT_EQ(rail_look(r), RailLook::Ghost);
    EXPECT_EQ(rail_outline(r), RailOutline::None);

    EXPECT_EQ(count_line(9), "// 9 tabs");
    EXPECT_EQ(count_line(1), "// 1 tab");
}

TEST(TabsSidebarModel, ClosedTexts) {
    EXPECT_EQ(strip_closed_chip(2), "↺ 2");
    EXPECT_EQ(strip_closed_tooltip(2), "2 closed tabs are still running — click to bring one back");
    EXPECT_EQ(strip_closed_tooltip(1), "a closed tab is still running — click to bring it back");
    EXPECT_EQ(rail_closed_chip(3), "↺3");
    EXPECT_EQ(rail_closed_tooltip(1), "1 closed tab can come back — click to pick it");
    EXPECT_EQ(rail_closed_tooltip(3), "3 closed tabs can come back — click to pick one");
    // The list counts the last minute as a number, whereas closed_time_text puts it in words.
    EXPECT_EQ(closed_list_label("vim", 1), "↺ vim  · 1 min left");
    EXPECT_EQ(closed_time_text(0), "closing now");
    EXPECT_EQ(closed_time_text(1), "under a minute left to bring it back");
    EXPECT_EQ(closed_time_text(2), "2 min left to bring it back");
    // Long times stay in minutes and are not turned into hours.
    EXPECT_EQ(closed_time_text(1440), "1440 min left to bring it back");


}

}  // namespace
}  // namespace tallowin::app::tabs_sidebar
