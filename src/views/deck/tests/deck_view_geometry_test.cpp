/*
 * Checks the deck view's arithmetic and wording without drawing anything: header buttons, tile
 * marks and titles, the split into tiles and tray, chip layout, drags and the preset build.
 * Thresholds are tried on both sides where they matter. Text is measured by measure7, so that
 * expected widths can be counted by hand as 7 points a character.
 */
#include "views/deck/deck_view.hpp"
#include "views/deck/deck_view_geometry.hpp"
#include "base/log.hpp"
#include "keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowin::app::deckview {
namespace {

// Every character 7 points wide, like a monospace font at 11 points.
float measure7(std::string_view t) { return 7.0f * static_cast<float>(ui::char_count(t)); }

// 170 points is the narrowest tile that shows the buttons and 169 is already too narrow. Width
// alone is not enough: an idle tile of 500 points shows none, and a drag hides them even on a
// focused, hovered tile.
TEST(DeckViewGeometry, HeaderButtonsShownOnlyOnWideEnoughFocusedOrHoveredTiles) {
    struct Case {
        bool focused, hovered, dragging;
        float width;
        bool shown;
    };
    const Case cases[] = {
        {true, false, false, 170.0f, true},  {true, false, false, 169.0f, false}, {false, true, false, 170.0f, true},
        {false, false, false, 500.0f, false}, {true, true, true, 500.0f, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(header_buttons_shown(c.focused, c.hovered, c.dragging, c.width), c.shown)
            << c.focused << c.hovered << c.dragging << " " << c.width;
}

TEST(DeckViewGeometry, HeaderButtonsPlacesGlyphsAndTooltips) {
    const Rect tile{100, 50, 400, 300};
    const CloseInfo plain{};
    const auto grid = header_buttons(tile, false, false, plain);
    ASSERT_EQ(grid.size(), 4u);
    // The rightmost ends 35 points left of the right edge; 18×14, 3 apart, straddling the top edge.
    EXPECT_EQ(grid[0].rect, (Rect{347, 43, 365, 57}));
    // Each button starts 18 + 3 = 21 points left of the one before, so the fourth starts at 347 −
    // 3 × 21 = 284.
    EXPECT_EQ(grid[3].rect, (Rect{284, 43, 302, 57}));
    const std::vector<std::string> glyphs{grid[0].glyph, grid[1].glyph, grid[2].glyph, grid[3].glyph};
    EXPECT_EQ(glyphs, (std::vector<std::string>{"×", "□", "▯", "–"}));
    EXPECT_EQ(grid[1].tooltip, keys::display_shortcut("zoom this tile (⌘↵)").str());
    EXPECT_EQ(grid[2].tooltip, keys::display_shortcut("take the whole column (⌘⇧↵)").str());
    EXPECT_EQ(grid[3].tooltip, keys::display_shortcut("minimize into the tray (⌘M)").str());
    // The shortcut sign must have been rewritten for display, not passed through as typed in the
    // source text.
    EXPECT_EQ(grid[1].tooltip.find("⌘"), std::string::npos);

    const auto column = header_buttons(tile, false, true, plain);
    EXPECT_EQ(column[2].glyph, "▮");
    EXPECT_EQ(column[2].tooltip, keys::display_shortcut("back into the rows (⌘⇧↵)").str());

    const auto zoomed = header_buttons(tile, true, false, plain);
    // A zoomed tile keeps only close and the way back; the column and minimize buttons are gone.
    ASSERT_EQ(zoomed.size(), 2u);
    EXPECT_EQ(zoomed[0].glyph, "×");
    EXPECT_EQ(zoomed[1].tooltip, keys::display_shortcut("back to the deck (⌘↵)").str());
}

// A daemon tab offers ⌘E even when it has exited. Without a daemon, ⌘⇧T is offered only when the
// tab is still running and the reopen window is above 0 minutes.
TEST(DeckViewGeometry, CloseTooltip) {
    struct Case {
        CloseInfo info;
        std::string_view text;
    };
    const Case cases[] = {
        {{.daemon = true, .exited = true, .reopen_window_min = 0}, "close this tab (⌘W) · ⌘E opens it again"},
        {{.daemon = false, .exited = false, .reopen_window_min = 0}, "close this tab (⌘W)"},
        {{.daemon = false, .exited = true, .reopen_window_min = 5}, "close this tab (⌘W)"},
        {{.daemon = false, .exited = false, .reopen_window_min = 5}, "close this tab (⌘W) · ⌘⇧T brings it back"},
    };
    for (const auto& c : cases) EXPECT_EQ(close_tooltip(c.info), c.text);
}

// The bell shows at 449 ms and is gone at 450 ms. Idle starts at 15 × 60 = 900 seconds, so 899
// gives no mark. The largest possible minute count must not wrap round into a small number of
// seconds.
TEST(DeckViewGeometry, MarksAndTitles) {
    struct Case {
        std::optional<std::int64_t> bell_ms;
        std::int64_t idle_s, idle_after_min;
        std::string_view mark;
    };
    const Case cases[] = {
        {449, 10'000, 15, "🔔 "},          // the bell wins over idle
        {-20, 0, 15, "🔔 "},               // a bell in the future
        {450, 900, 15, "★ "},              // exactly 15 minutes quiet
        {450, 899, 15, ""},
        {std::nullopt, -5, 0, "★ "},       // activity in the future counts as 0 s
        {std::nullopt, 1'000'000, std::numeric_limits<std::int64_t>::max(), ""},  // overflow: never idle
    };
    for (const auto& c : cases) EXPECT_EQ(tile_mark(c.bell_ms, c.idle_s, c.idle_after_min), c.mark) << c.idle_s;

    EXPECT_EQ(tile_title(false, 3, "★ ", "zsh"), "// 3 ★ zsh");
    // The zoomed title drops the tile's number, as only one tile is on show.
    const std::string zoomed = tile_title(true, 3, "", "zsh");
    EXPECT_EQ(zoomed, keys::display_shortcut("// ⤢ zsh  ·  ⌘↵ back to the deck").str());
    EXPECT_TRUE(zoomed.starts_with("// ⤢ zsh"));
    EXPECT_TRUE(zoomed.ends_with(" back to the deck"));
}

TEST(DeckViewGeometry, AreaSplitAndBody) {
    const Rect area{0, 0, 800, 600};
    EXPECT_EQ(split_area(area, false).tiles, area);
    EXPECT_FALSE(split_area(area, false).tray);
    const Areas with_tray = split_area(area, true);
    // The tray takes the lowest 24 points, 576 to 600, and the tiles end 6.5 points above it at
    // 569.5.
    EXPECT_EQ(with_tray.tiles, (Rect{0, 0, 800, 569.5f}));
    EXPECT_EQ(with_tray.tray, (Rect{0, 576, 800, 600}));
    EXPECT_EQ(body_rect({0, 0, 200, 100}), (Rect{10, 14, 190, 90}));
    // The insets are 10 at the sides and bottom and 14 at the top. A tile smaller than them still
    // gets a body of 1 × 1 point, never a negative size.
    EXPECT_EQ(body_rect({0, 0, 5, 5}), (Rect{10, 14, 11, 15}));
}

TEST(DeckViewGeometry, TrayChipsOnANarrowWindowSumUpTheRest) {
    const Rect strip{0, 476, 600, 500};
    std::vector<TrayEntry> entries;
    for (TabId id = 1; id <= 10; ++id) entries.push_back({.tab = id, .title = "shell " + std::to_string(id)});
    const TrayLayout lay = layout_tray(strip, 49.0f, entries, measure7);
    EXPECT_EQ(lay.budget, 90.0f);
    // "▴ shell 1" is 9 characters (63 pt) and fits the 68 pt of room; chips are 79 wide, 6 apart.
    ASSERT_FALSE(lay.chips.empty());
    // The chip is the 63-point label plus 16, so it runs from 61 to 140, and the next starts 6
    // further on at 146.
    EXPECT_EQ(lay.chips[0].rect, (Rect{61, 478, 140, 498}));
    EXPECT_EQ(lay.chips[0].label, "▴ shell 1");
    EXPECT_EQ(lay.chips[1].rect.min_x, 146.0f);
    ASSERT_TRUE(lay.more);
    // Drawn chips and the summed-up count must together make up all ten tabs, so none is lost.
    EXPECT_EQ(lay.chips.size() + *lay.more, 10u);
    EXPECT_GT(lay.more_x + 60.0f, 600.0f);
}

TEST(DeckViewGeometry, TrayChipLabels) {
    const Rect strip{0, 0, 1600, 24};
    const std::string long_title(80, 'x');
    // One long title gets the widest budget and is cut with "…" within 220 − 22.
    const TrayLayout one = layout_tray(strip, 49.0f, {{.tab = 7, .title = long_title}}, measure7);
    EXPECT_EQ(one.budget, 220.0f);
    ASSERT_EQ(one.chips.size(), 1u);
    EXPECT_TRUE(one.chips[0].label.ends_with("…"));
    EXPECT_LE(measure7(one.chips[0].label), 198.0f);
    // One more character would not have fit: 28 characters take 196 of the 198 points and 29 would
    // take 203.
    EXPECT_GT(measure7(one.chips[0].label) + 7.0f, 198.0f);

    // A bell costs 12 points of room and moves the label right.
    const TrayLayout bell = layout_tray(strip, 49.0f, {{.tab = 7, .title = long_title, .bell = true}}, measure7);
    // 198 − 12 = 186 points are left for the label.
    EXPECT_LE(measure7(bell.chips[0].label), 186.0f);
    EXPECT_EQ(bell.chips[0].label_x, bell.chips[0].rect.min_x + 20.0f);

    // Ids without a tab are skipped without moving x.
    const TrayLayout skip = layout_tray(strip, 49.0f, {{}, {.tab = 2, .title = "a"}}, measure7);
    ASSERT_EQ(skip.chips.size(), 1u);
    EXPECT_EQ(skip.chips[0].rect.min_x, 61.0f);

    EXPECT_EQ(chip_label("abc", 0.0f, measure7), "");
    EXPECT_EQ(chip_label("abc", 6.0f, measure7), "");  // not even "…" fits
    EXPECT_EQ(chip_label("abc", 14.0f, measure7), "▴…");
}

TEST(DeckViewGeometry, DragArithmetic) {
    // A release 5.9 points from the press still counts as a click and 6 points makes it a drag.
    // Without a press position there is nothing to focus.
    EXPECT_TRUE(release_only_focuses(deck::Vec2{10, 10}, {15.9f, 10}));
    EXPECT_FALSE(release_only_focuses(deck::Vec2{10, 10}, {16, 10}));
    EXPECT_FALSE(release_only_focuses(std::nullopt, {10, 10}));

    // A weight of zero or less counts as 0.05, so the sum is 1 + 0.05 + 0.05. The column total
    // further down shows the same floor: 2 + 0.05.
    EXPECT_FLOAT_EQ(weight_sum({1.0f, 0.0f, -3.0f}), 1.1f);
    // Half the length moves half the weight: 2 × 50 / 100 = 1. No movement, no length or no weight
    // gives no delta, which also avoids a division by zero.
    EXPECT_EQ(weight_delta(2.0f, 50.0f, 100.0f), 1.0f);
    EXPECT_FALSE(weight_delta(2.0f, 0.0f, 100.0f));
    EXPECT_FALSE(weight_delta(2.0f, 5.0f, 0.0f));
    EXPECT_FALSE(weight_delta(0.0f, 5.0f, 100.0f));

    deck::Deck d;
    d.rows.push_back({.cells = {{1, 1.0f}}, .weight = 1.0f});
    d.columns.push_back({.tab = 2, .weight = 0.0f, .side = deck::Side::Right});
    d.body_weight = 2.0f;
    EXPECT_FLOAT_EQ(column_total(d), 2.05f);
}

// The second sync finds the deck filled and reports no change, and the single log line shows that
// it was not built again.
TEST(DeckViewGeometry, EmptyDeckIsBuiltFromThePresetOnce) {
    std::vector<std::string> lines;
    const int id = base::log::add_listener([&](base::log::Level, std::string_view, std::string_view m) {
        lines.emplace_back(m);
    });
    deck::Deck d;
    const std::vector<DeckTab> tabs{{.id = 4, .title = "zsh"}};
    EXPECT_TRUE(sync_deck(d, deck::kPresetOps, tabs));
    EXPECT_FALSE(sync_deck(d, deck::kPresetOps, tabs));
    // The listener writes to `lines` by reference, so it has to go before that vector does.
    base::log::remove_listener(id);
    EXPECT_EQ(lines, (std::vector<std::string>{"deck :: built ops layout — 1 tile(s) in 1 row(s)"}));
    EXPECT_EQ(d.visible_count(), 1u);
}

}  // namespace
}  // namespace tallowin::app::deckview
