/*
 * Checks how a point over a laid-out deck becomes a move target and how that target then changes
 * the deck. The aiming tests give move_target_at rows built by hand, so edges and gutters have
 * known coordinates; the drop tests build a Deck, apply a target and compare the tabs row by row
 * through shape. Both halves share the deck's own row indices, and the last test joins them by
 * aiming at a real layout and dropping there.
 */
#include "deck/layout.hpp"
#include "deck/operations.hpp"
#include "deck/tests/deck_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallowin::deck {
namespace {

using namespace fixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(MoveTargetText, WritesTheDebuggingForm) {
    EXPECT_EQ(to_string(SwapTarget{12}), "Swap(12)");
    EXPECT_EQ(to_string(IntoTarget{1, 0}), "Into { row: 1, index: 0 }");
    EXPECT_EQ(to_string(NewRowTarget{2}), "NewRow { at: 2 }");
}

// The second argument is the tab whose zoom is toggled. With 7 zoomed, toggling 4 goes straight to
// 4 instead of first ending the zoom.
TEST(ToggledZoom, TurnsOnMovesAndTurnsOff) {
    EXPECT_EQ(toggled_zoom(std::nullopt, 4), 4u);
    EXPECT_EQ(toggled_zoom(4, 4), std::nullopt);
    EXPECT_EQ(toggled_zoom(7, 4), 4u);
}

// Two rows of tiles 0..90 wide (gutter 13) laid out by hand: row 0 at y 0..100
// holds tabs 1 (x 0..90) and 2 (x 103..193); row 2 at y 113..213 holds tab 3
// (x 0..193). Row 1 of the deck is absent from the laid-out rows on purpose:
// targets name the deck's own row indices.
std::vector<LaidOutRow> two_rows() {
    return {
        {0, {{1, {0, 0, 90, 100}}, {2, {103, 0, 193, 100}}}},
        {2, {{3, {0, 113, 193, 213}}}},
    };
}

TEST(MoveTargetAt, AimsByThirdsAndGutters) {
    const std::vector<LaidOutRow> rows = two_rows();
    struct Case {
        const char* name;
        float x, y;
        TabId dragged;
        std::optional<MoveTarget> want;
    };
    // Tile 1 is 90 wide, so its thirds meet at x 30 and 60: 30 still counts as left and 61 is
    // right. At x 96 the centres 45 and 148 are 51 and 52 away, so tile 1 is nearest and the point
    // lies to its right, giving index 1. A y of 106 falls between 100 and 113 and names the row
    // below by its deck index, 2, not by its position in the list.
    const std::vector<Case> cases = {
        {"middle third swaps", 45, 50, 3, SwapTarget{1}},
        {"left third slots in before", 30, 50, 3, IntoTarget{0, 0}},
        {"right third slots in after", 61, 50, 3, IntoTarget{0, 1}},
        {"second tile, left third", 104, 50, 3, IntoTarget{0, 1}},
        {"second tile, right edge", 193, 50, 3, IntoTarget{0, 2}},
        {"the dragged tile itself", 45, 50, 1, std::nullopt},
        {"a cell gutter takes the nearest centre", 96, 50, 3, IntoTarget{0, 1}},
        {"right of the row takes the last tile", 500, 50, 3, IntoTarget{0, 2}},
        {"above the first row", 50, -1, 3, NewRowTarget{0}},
        {"the gutter between rows", 50, 106, 3, NewRowTarget{2}},
        {"below the last row", 50, 300, 1, NewRowTarget{kAfterLastRow}},
        {"second row", 10, 150, 1, IntoTarget{2, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(move_target_at(rows, c.x, c.y, c.dragged), c.want) << c.name;
    }
    // With nothing laid out there is no target, not even a new row.
    EXPECT_EQ(move_target_at({}, 10, 10, 1), std::nullopt);
}

// Both boundaries belong to the outer thirds. 0.33333334f is the float nearest to 1/3 and is still
// left; the next float up swaps. 1 - 1/3 in floats rounds to about 0.66666663, the value
// 0.6666666f is stored as, so that is already right, while 0.66666657f, one step lower, still
// swaps.
TEST(MoveTargetAt, TheThirdsUseSinglePrecisionBounds) {
    const std::vector<LaidOutRow> unit = {{0, {{7, {0, 0, 1, 1}}}}};
    struct Case {
        float x;
        MoveTarget want;
    };
    const Case cases[] = {
        {0.33333334f, IntoTarget{0, 0}},
        {0.33333337f, SwapTarget{7}},
        {0.66666657f, SwapTarget{7}},
        {0.6666666f, IntoTarget{0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(move_target_at(unit, c.x, 0.5f, 1), c.want) << c.x;
    // A tile with no width counts as hit in its middle.
    const std::vector<LaidOutRow> flat = {{0, {{7, {5, 0, 5, 1}}}}};
    // The target is wrapped in MoveTarget because a variant does not compare directly with one of
    // its alternatives.
    EXPECT_EQ(move_target_at(flat, 5, 0.5f, 1), MoveTarget(SwapTarget{7}));
}

TEST(NewRowMarkerY, SitsInTheMiddleOfTheGutter) {
    const std::vector<LaidOutRow> rows = two_rows();
    // The marker lies half a gutter, 6.5, above the named row: 113 - 6.5 = 106.5. An index with no
    // laid-out row gets the same line as kAfterLastRow, below the bottom edge at 213.
    EXPECT_EQ(new_row_marker_y(rows, 2), 113 - 6.5f);
    EXPECT_EQ(new_row_marker_y(rows, 0), -6.5f);
    EXPECT_EQ(new_row_marker_y(rows, kAfterLastRow), 213 + 6.5f);
    EXPECT_EQ(new_row_marker_y(rows, 1), 213 + 6.5f);  // no laid-out row 1
    EXPECT_EQ(new_row_marker_y({}, 0), std::nullopt);
    // A row without placements has no edge to measure from, so the answer is none, as for no rows
    // at all.
    const std::vector<LaidOutRow> empty_row = {{0, {}}};
    EXPECT_EQ(new_row_marker_y(empty_row, 0), std::nullopt);
}

TEST(RowsXExtent, SpansAllPlacements) {
    EXPECT_EQ(rows_x_extent(two_rows()), (std::pair{0.0f, 193.0f}));
    EXPECT_EQ(rows_x_extent({}), std::nullopt);
}

TEST(LaidOutRows, FollowTheDeckRowsAndLeaveColumnsOut) {
    Deck deck = rows_of({{1, 2}, {3}});
    with_column(deck, 4, Side::Left);
    const std::vector<TilePlacement> placed = deck.layout_cells(Rect{0, 0, 400, 300});
    const std::vector<LaidOutRow> rows = deck.laid_out_rows(placed);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].row, 0u);
    ASSERT_EQ(rows[0].placements.size(), 2u);
    // The left column's tile comes first in the placements, so placed[0] is tab 4 and placed[2] is
    // tab 2, the second cell of row 0.
    EXPECT_EQ(rows[0].placements[1], placed[2]);
    EXPECT_EQ(rows[1].row, 1u);
    ASSERT_EQ(rows[1].placements.size(), 1u);
    EXPECT_EQ(rows[1].placements[0].tab, 3u);
}

// Weights and sides belong to the place, not the tab: tab 5 takes over the cell's 3.0, and tab 1
// takes over the right column with its 0.5.
TEST(SwapTabs, ExchangesPlacesAndLeavesTheWeights) {
    Deck deck = rows_of({{1, 2}});
    deck.rows[0].cells[0].weight = 3.0f;
    with_column(deck, 5, Side::Right, 0.5f);
    deck.minimized.push_back({CellOrigin{}, 9});
    EXPECT_TRUE(deck.swap_tabs(1, 5));
    EXPECT_EQ(deck.rows[0].cells[0], (DeckCell{5, 3.0f}));
    EXPECT_EQ(deck.columns[0], (DeckColumn{1, 0.5f, Side::Right}));
    EXPECT_TRUE(deck.swap_tabs(2, 5));
    EXPECT_EQ(shape(deck), (Shape{{2, 5}}));

    const Deck before = deck;
    EXPECT_FALSE(deck.swap_tabs(2, 2));
    EXPECT_FALSE(deck.swap_tabs(2, 9));  // in the tray
    EXPECT_FALSE(deck.swap_tabs(8, 2));  // nowhere
    EXPECT_EQ(deck, before);
}

// An IntoTarget index counts the cells as they stand before the dragged one is taken out. Moving 1
// to index 2 of {1 2 3} therefore lands between 2 and 3, and index 1 is the place it already has.
// An index past the end, such as 9, means the row's end, but a row index past the end is refused.
// For a lone cell the gutters on both sides of its row change nothing.
TEST(ApplyDrop, MovesTilesBetweenRows) {
    struct Case {
        const char* name;
        TabId dragged;
        MoveTarget target;
        bool changed;
        Shape rows;
    };
    // Start: rows {1 2 3} {4} {5 6}.
    const std::vector<Case> cases = {
        {"own place", 1, IntoTarget{0, 0}, false, {{1, 2, 3}, {4}, {5, 6}}},
        {"just after itself", 1, IntoTarget{0, 1}, false, {{1, 2, 3}, {4}, {5, 6}}},
        {"one further right", 1, IntoTarget{0, 2}, true, {{2, 1, 3}, {4}, {5, 6}}},
        {"to the row's end", 1, IntoTarget{0, 9}, true, {{2, 3, 1}, {4}, {5, 6}}},
        {"leftwards", 3, IntoTarget{0, 0}, true, {{3, 1, 2}, {4}, {5, 6}}},
        {"into another row", 2, IntoTarget{2, 1}, true, {{1, 3}, {4}, {5, 2, 6}}},
        {"a lone cell empties its row", 4, IntoTarget{0, 3}, true, {{1, 2, 3, 4}, {5, 6}}},
        {"a row that is not there", 4, IntoTarget{3, 0}, false, {{1, 2, 3}, {4}, {5, 6}}},
        {"lone cell, gutter above", 4, NewRowTarget{1}, false, {{1, 2, 3}, {4}, {5, 6}}},
        {"lone cell, gutter below", 4, NewRowTarget{2}, false, {{1, 2, 3}, {4}, {5, 6}}},
        {"lone cell, two rows away", 4, NewRowTarget{0}, true, {{4}, {1, 2, 3}, {5, 6}}},
        {"lone cell, after the last", 4, NewRowTarget{kAfterLastRow}, true, {{1, 2, 3}, {5, 6}, {4}}},
        {"a cell of a full row, own gutter", 2, NewRowTarget{1}, true, {{1, 3}, {2}, {4}, {5, 6}}},
        {"swap", 1, SwapTarget{6}, true, {{6, 2, 3}, {4}, {5, 1}}},
        {"swap with itself", 1, SwapTarget{1}, false, {{1, 2, 3}, {4}, {5, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deck deck = rows_of({{1, 2, 3}, {4}, {5, 6}});
        // One weight that differs from the rest shows whether it travels with tab 1 or stays
        // behind.
        deck.rows[0].cells[0].weight = 1.5f;
        EXPECT_EQ(deck.apply_drop(c.dragged, c.target), c.changed);
        EXPECT_EQ(shape(deck), c.rows);
        if (std::holds_alternative<SwapTarget>(c.target)) continue;  // weights stay with the places
        // A moved cell keeps its weight.
        for (const DeckRow& row : deck.rows) {
            for (const DeckCell& cell : row.cells) EXPECT_EQ(cell.weight, cell.tab == 1 ? 1.5f : 1.0f);
        }
    }
}

// The column's 0.4 is not carried into the rows: as a cell, or as a new row of its own, the tile
// starts at weight 1.
TEST(ApplyDrop, ASideColumnBecomesACellOfWeightOne) {
    Deck deck = rows_of({{1, 2}, {3}});
    with_column(deck, 5, Side::Left, 0.4f);
    with_column(deck, 6, Side::Right, 0.4f);
    ASSERT_TRUE(deck.apply_drop(5, IntoTarget{0, 1}));
    EXPECT_EQ(shape(deck), (Shape{{1, 5, 2}, {3}}));
    EXPECT_EQ(deck.rows[0].cells[1].weight, 1.0f);
    ASSERT_TRUE(deck.apply_drop(6, NewRowTarget{1}));
    EXPECT_EQ(shape(deck), (Shape{{1, 5, 2}, {6}, {3}}));
    EXPECT_EQ(deck.rows[1], (DeckRow{{{6, 1.0f}}, 1.0f}));
    EXPECT_THAT(column_tabs(deck), IsEmpty());
}

// A drop cannot pull a tile out of the tray or bring in a tab the deck does not hold; both return
// false and leave the deck as it was.
TEST(ApplyDrop, TrayTilesAndUnknownTabsOnlyFocus) {
    Deck deck = rows_of({{1, 2}});
    deck.minimized.push_back({CellOrigin{}, 9});
    const Deck before = deck;
    EXPECT_FALSE(deck.apply_drop(9, IntoTarget{0, 0}));
    EXPECT_FALSE(deck.apply_drop(9, NewRowTarget{0}));
    EXPECT_FALSE(deck.apply_drop(7, NewRowTarget{0}));
    EXPECT_EQ(deck, before);
}

TEST(ApplyDrop, AimingAtALaidOutDeckAndDropping) {
    Deck deck = rows_of({{1, 2}, {3}});
    // The height of 613 less one gutter of 13 leaves 300 for each row. At x 900 the point is
    // beyond two thirds of tile 3's width of 1000, so tab 2 goes after it, at index 1.
    const std::vector<LaidOutRow> rows = deck.laid_out_rows(deck.layout_cells(Rect{0, 0, 1000, 613}));
    // Row 0 is 0..300 high, row 1 313..613 with tile 3 across the whole width.
    const std::optional<MoveTarget> target = move_target_at(rows, 900.0f, 400.0f, 2);
    ASSERT_EQ(target, MoveTarget(IntoTarget{1, 1}));
    ASSERT_TRUE(deck.apply_drop(2, *target));
    EXPECT_EQ(shape(deck), (Shape{{1}, {3, 2}}));
}

}  // namespace
}  // namespace tallowin::deck
