/*
 * Covers the edits that change which tile stands where: dealing tabs into a preset, matching the
 * deck to the open tabs, turning cells into columns and back, and taking a tile out and returning
 * it. remove_tab yields an Origin that insert_at_origin reads to put the tile back; when some
 * tiles do not survive, origin_offset renumbers such an Origin through a survivor_map. Several
 * calls that must do nothing are checked against a copy of the deck made beforehand, so a stray
 * change shows up.
 */
#include "deck/layout.hpp"
#include "deck/tests/deck_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace tallowin::deck {
namespace {

using namespace fixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<TabId> ids_1_to(std::size_t n) {
    std::vector<TabId> ids(n);
    std::iota(ids.begin(), ids.end(), TabId{1});
    return ids;
}

std::vector<std::size_t> row_sizes(const Deck& deck) {
    std::vector<std::size_t> out;
    for (const DeckRow& row : deck.rows) out.push_back(row.cells.size());
    return out;
}

std::vector<float> row_weights(const Deck& deck) {
    std::vector<float> out;
    for (const DeckRow& row : deck.rows) out.push_back(row.weight);
    return out;
}

std::vector<std::vector<float>> cell_weights(const Deck& deck) {
    std::vector<std::vector<float>> out;
    for (const DeckRow& row : deck.rows) {
        std::vector<float> ws;
        for (const DeckCell& cell : row.cells) ws.push_back(cell.weight);
        out.push_back(ws);
    }
    return out;
}

struct PresetCase {
    std::uint8_t preset;
    std::size_t tabs;
    std::vector<std::size_t> sizes;
    std::vector<float> row_weights;
    std::vector<std::vector<float>> cell_weights;  // empty: all 1.0
};

TEST(PresetLayout, DealsTheTabsIntoThePresetRows) {
    // "ops" deals rows of three with weights fixed by position, so a short row takes the leading
    // ones: 2 tabs get 1.5 and 1.15. "focus" puts one tile alone, then up to three, then the rest.
    // "even" takes the square root of the count, rounded up, as the row length: 5 tabs give rows
    // of 3 and 2, and 10 give 4, 4 and 2.
    const std::vector<PresetCase> cases = {
        {kPresetOps, 7, {3, 3, 1}, {1.15f, 1.0f, 0.55f}, {{1.5f, 1.15f, 0.8f}, {0.85f, 1.4f, 1.0f}, {1.0f}}},
        {kPresetOps, 2, {2}, {1.15f}, {{1.5f, 1.15f}}},
        {kPresetOps, 9, {3, 3, 3}, {1.15f, 1.0f, 0.55f}, {{1.5f, 1.15f, 0.8f}, {0.85f, 1.4f, 1.0f}, {1, 1, 1}}},
        {kPresetFocus, 1, {1}, {1.6f}, {}},
        {kPresetFocus, 4, {1, 3}, {1.6f, 1.0f}, {}},
        {kPresetFocus, 6, {1, 3, 2}, {1.6f, 1.0f, 0.6f}, {}},
        {kPresetEven, 1, {1}, {1.0f}, {}},
        {kPresetEven, 2, {2}, {1.0f}, {}},
        {kPresetEven, 3, {2, 1}, {1.0f, 1.0f}, {}},
        {kPresetEven, 5, {3, 2}, {1.0f, 1.0f}, {}},
        {kPresetEven, 7, {3, 3, 1}, {1.0f, 1.0f, 1.0f}, {}},
        {kPresetEven, 9, {3, 3, 3}, {1.0f, 1.0f, 1.0f}, {}},
        {kPresetEven, 10, {4, 4, 2}, {1.0f, 1.0f, 1.0f}, {}},
        {200, 5, {3, 2}, {1.0f, 1.0f}, {}},  // an unknown index deals "even"
    };
    for (const PresetCase& c : cases) {
        // The preset is cast because a std::uint8_t would stream as a character.
        SCOPED_TRACE(::testing::Message() << "preset " << int(c.preset) << " with " << c.tabs << " tabs");
        const std::vector<TabId> ids = ids_1_to(c.tabs);
        const Deck deck = Deck::preset_layout(c.preset, ids);
        EXPECT_EQ(row_sizes(deck), c.sizes);
        EXPECT_EQ(row_weights(deck), c.row_weights);
        if (c.cell_weights.empty()) {
            for (const DeckRow& row : deck.rows) {
                for (const DeckCell& cell : row.cells) EXPECT_EQ(cell.weight, 1.0f);
            }
        } else {
            EXPECT_EQ(cell_weights(deck), c.cell_weights);
        }
        EXPECT_EQ(deck.reading_order(), ids);  // dealt in tab order
        EXPECT_THAT(deck.columns, IsEmpty());
        EXPECT_THAT(deck.minimized, IsEmpty());
        EXPECT_EQ(deck.body_weight, 2.0f);
    }
}

TEST(PresetLayout, ARepeatedIdYieldsOneTileAndNoTabsAnEmptyDeck) {
    const std::vector<TabId> repeated = {4, 7, 4, 9, 7};
    // Repeats are dropped before dealing: the five ids hold three distinct tabs, which fill one
    // "ops" row. Counting the repeats would have started a second row.
    EXPECT_EQ(shape(Deck::preset_layout(kPresetOps, repeated)), (Shape{{4, 7, 9}}));
    EXPECT_EQ(Deck::preset_layout(kPresetFocus, {}), Deck{});
}

TEST(PresetNames, MapBothWays) {
    for (std::uint8_t i : {kPresetOps, kPresetFocus, kPresetEven}) EXPECT_EQ(preset_index(preset_name(i)), i);
    // An unknown index still has a name, but an unknown name has no index, so 9 reads as "even"
    // and would not come back as 9.
    EXPECT_EQ(preset_name(9), "even");
    EXPECT_EQ(preset_index("grid"), std::nullopt);
}

TEST(SyncWithTabs, ATabInARowAndTheTrayKeepsItsCell) {
    Deck deck = rows_of({{1, 2}});
    deck.minimized.push_back({CellOrigin{}, 2});
    // The grid wins when a tab is in both places, and the tray entry is the one that goes.
    deck.sync_with_tabs(std::vector<TabId>{1, 2});
    EXPECT_EQ(shape(deck), (Shape{{1, 2}}));
    EXPECT_THAT(deck.minimized, IsEmpty());
}

TEST(SyncWithTabs, AClosedTabVanishesEverywhere) {
    Deck deck = rows_of({{1, 2}, {3}});
    with_column(deck, 4, Side::Left);
    with_column(deck, 5, Side::Right);
    deck.minimized.push_back({CellOrigin{}, 6});
    deck.minimized.push_back({CellOrigin{}, 7});
    deck.sync_with_tabs(std::vector<TabId>{1, 4, 7});
    EXPECT_EQ(shape(deck), (Shape{{1}}));  // the row of 3 went with it
    EXPECT_THAT(column_tabs(deck), ElementsAre(4));
    EXPECT_THAT(tray_ids(deck), ElementsAre(7));
}

TEST(SyncWithTabs, NewTabsGoToTheEndOfTheLastRow) {
    Deck empty;
    // 8 is listed twice and placed once; with no row to join, a first row of weight 1 is made.
    empty.sync_with_tabs(std::vector<TabId>{8, 9, 8});
    EXPECT_EQ(shape(empty), (Shape{{8, 9}}));
    EXPECT_EQ(empty.rows[0].weight, 1.0f);
    EXPECT_THAT(cell_weights(empty), ElementsAre(ElementsAre(1.0f, 1.0f)));

    Deck deck = rows_of({{1}, {2}});
    // 3 is listed first but still lands after 2: tabs already placed keep their spot, and the new
    // ones are appended in list order.
    deck.sync_with_tabs(std::vector<TabId>{3, 1, 2, 4});
    EXPECT_EQ(shape(deck), (Shape{{1}, {2, 3, 4}}));
}

// A shell opened beside the lone first tile of the "ops" preset, weighted
// 1.5, and the ones opened after it share the row evenly; among unequal
// tiles a new one takes their mean; a column or a lone cell keeps its weight.
TEST(ShareRowEvenly, ANewTileTakesTheMeanWeightOfTheOthersInItsRow) {
    Deck deck = Deck::preset_layout(kPresetOps, std::vector<TabId>{1});
    for (TabId tab = 2; tab <= 4; ++tab) {
        std::vector<TabId> open;
        for (TabId t = 1; t <= tab; ++t) open.push_back(t);
        // Has to come before the share, as it gives the new tab its cell, with weight 1.
        // share_row_evenly then raises that to the mean of the others; for tab 3 that is (1.5 +
        // 1.5) / 2 = 1.5.
        deck.sync_with_tabs(open);
        EXPECT_TRUE(deck.share_row_evenly(tab));
    }
    EXPECT_THAT(cell_weights(deck), ElementsAre(ElementsAre(1.5f, 1.5f, 1.5f, 1.5f)));
    EXPECT_FALSE(deck.share_row_evenly(4)) << "already its share";

    Deck uneven = Deck::preset_layout(kPresetOps, std::vector<TabId>{1, 2, 3});
    uneven.sync_with_tabs(std::vector<TabId>{1, 2, 3, 4});
    EXPECT_TRUE(uneven.share_row_evenly(4));
    // The other three keep their weights. The mean, about 1.15, is written out as a sum because
    // the comparison is exact and a rounded literal might differ.
    EXPECT_THAT(cell_weights(uneven), ElementsAre(ElementsAre(1.5f, 1.15f, 0.8f, (1.5f + 1.15f + 0.8f) / 3)));

    Deck lone = rows_of({{1}});
    with_column(lone, 2, Side::Left);
    EXPECT_FALSE(lone.share_row_evenly(1));
    EXPECT_FALSE(lone.share_row_evenly(2));
    EXPECT_FALSE(lone.share_row_evenly(9));
}

TEST(SyncWithTabs, KeepsTheFirstOfRepeatedPlacesAndPutsLeftColumnsFirst) {
    Deck deck = rows_of({{1, 2, 1}});
    with_column(deck, 3, Side::Right);
    with_column(deck, 4, Side::Left);
    with_column(deck, 2, Side::Left);
    with_column(deck, 5, Side::Left);
    // A cell wins over a column, so 2 stays in its row and loses its column, and the second 1
    // goes. Left columns then move ahead of right ones without changing order inside a side: 3, 4,
    // 5 becomes 4, 5, 3.
    deck.sync_with_tabs(std::vector<TabId>{1, 2, 3, 4, 5});
    EXPECT_EQ(shape(deck), (Shape{{1, 2}}));
    EXPECT_THAT(column_tabs(deck), ElementsAre(4, 5, 3));
}

TEST(SyncWithTabs, AnEmptyGridBringsTheNewestTrayTileBack) {
    Deck deck = rows_of({{1}, {2}, {3}});
    ASSERT_TRUE(deck.minimize(1));
    ASSERT_TRUE(deck.minimize(3));
    // Closing 2 empties the grid while two tiles wait in the tray. Just one comes back, the last
    // one minimized, and 1 stays in the tray.
    deck.sync_with_tabs(std::vector<TabId>{1, 3});  // the only visible tile, 2, closed
    EXPECT_EQ(shape(deck), (Shape{{3}}));
    EXPECT_THAT(tray_ids(deck), ElementsAre(1));
}

TEST(ToggleColumn, TheOnlyVisibleTileStays) {
    Deck deck = rows_of({{1}});
    // A tile in the tray is not visible, so it does not free tile 1 to leave the rows.
    deck.minimized.push_back({CellOrigin{}, 2});
    const Deck before = deck;
    EXPECT_FALSE(deck.toggle_column(1));
    EXPECT_FALSE(deck.toggle_column(2));  // in the tray
    EXPECT_FALSE(deck.toggle_column(99));
    EXPECT_EQ(deck, before);
}

TEST(ToggleColumn, ACellGoesToTheNearerSideNextToTheBody) {
    struct Case {
        TabId tab;
        Side side;
        std::vector<TabId> columns;
    };
    // Existing: left column 10 and right column 20. The middle of three equal
    // cells is exactly at half and goes right.
    for (const Case& c : {Case{1, Side::Left, {10, 1, 20}}, Case{2, Side::Right, {10, 2, 20}},
                          Case{3, Side::Right, {10, 3, 20}}}) {
        // The centres lie at 1/6, 1/2 and 5/6 of the row. A left column is added after 10 and a
        // right one before 20, so the moved tile has index 1 either way.
        Deck deck = rows_of({{1, 2, 3}});
        with_column(deck, 10, Side::Left);
        with_column(deck, 20, Side::Right);
        ASSERT_TRUE(deck.toggle_column(c.tab));
        EXPECT_EQ(column_tabs(deck), c.columns) << c.tab;
        EXPECT_EQ(deck.columns[1].side, c.side);
        EXPECT_EQ(deck.columns[1].weight, 1.0f);
    }
    // An unusable weight counts as 0.05: with weights 0 and 1 the first cell's
    // centre is 0.025 / 1.05 and goes left; the second's is past half.
    Deck skewed = rows_of({{1, 2}, {3}});
    skewed.rows[0].cells[0].weight = 0.0f;
    ASSERT_TRUE(skewed.toggle_column(1));
    EXPECT_EQ(skewed.columns[0].side, Side::Left);
}

TEST(ToggleColumn, AColumnJoinsTheMiddleRow) {
    struct Case {
        std::vector<float> row_weights;
        Side side;
        Shape expected;
    };
    // The middle row is the one that covers half of the summed row weight, not half of the row
    // count: with weights 3 and 1 the first row reaches to 0.75 and takes the tile. A right column
    // joins at the end of that row, a left column at its start.
    const std::vector<Case> cases = {
        {{3, 1}, Side::Right, {{1, 2, 9}, {3}}},
        {{1, 1, 1}, Side::Right, {{1, 2}, {3, 9}, {4}}},
        {{1, 1, 1}, Side::Left, {{1, 2}, {9, 3}, {4}}},
    };
    for (const Case& c : cases) {
        Deck deck = c.row_weights.size() == 2 ? rows_of({{1, 2}, {3}}) : rows_of({{1, 2}, {3}, {4}});
        for (std::size_t i = 0; i < c.row_weights.size(); ++i) deck.rows[i].weight = c.row_weights[i];
        with_column(deck, 9, c.side);
        ASSERT_TRUE(deck.toggle_column(9));
        EXPECT_EQ(shape(deck), c.expected);
        EXPECT_THAT(deck.columns, IsEmpty());
    }
    Deck no_rows;
    with_column(no_rows, 9, Side::Left);
    with_column(no_rows, 8, Side::Right);
    ASSERT_TRUE(no_rows.toggle_column(9));
    EXPECT_EQ(shape(no_rows), (Shape{{9}}));
    EXPECT_EQ(no_rows.rows[0].weight, 1.0f);
}

// The position counts within the side and is capped at that side's end: left 50 lands after 2, not
// after 4.
TEST(InsertColumn, StandsAtItsPlaceAmongItsSide) {
    struct Case {
        Side side;
        std::size_t position;
        std::vector<TabId> expected;
    };
    // Start: left 1, 2; right 3, 4.
    const std::vector<Case> cases = {
        {Side::Left, 0, {9, 1, 2, 3, 4}},  {Side::Left, 1, {1, 9, 2, 3, 4}},  {Side::Left, 2, {1, 2, 9, 3, 4}},
        {Side::Left, 50, {1, 2, 9, 3, 4}}, {Side::Right, 0, {1, 2, 9, 3, 4}}, {Side::Right, 7, {1, 2, 3, 4, 9}},
    };
    for (const Case& c : cases) {
        Deck deck;
        with_column(deck, 1, Side::Left);
        with_column(deck, 2, Side::Left);
        with_column(deck, 3, Side::Right);
        with_column(deck, 4, Side::Right);
        // The column carries the opposite side, so the check below passes only if the side
        // argument overwrites the field. The order alone would not show it, as left 2 and right 0
        // both give 1, 2, 9, 3, 4.
        deck.insert_column(c.side, c.position, DeckColumn{9, 0.5f, c.side == Side::Left ? Side::Right : Side::Left});
        EXPECT_EQ(column_tabs(deck), c.expected);
        for (const DeckColumn& column : deck.columns) {
            if (column.tab == 9) {
                EXPECT_EQ(column.side, c.side);
            }
        }
    }
    Deck only_right;
    with_column(only_right, 3, Side::Right);
    // With no left columns yet, position 4 on the left is capped to the very front, ahead of 3.
    only_right.insert_column(Side::Left, 4, DeckColumn{9});
    only_right.insert_column(Side::Right, 4, DeckColumn{8});
    EXPECT_EQ(column_tabs(only_right), (std::vector<TabId>{9, 3, 8}));
}

TEST(RemoveTab, GivesTheOriginAndLeavesBadLocationsAlone) {
    Deck deck = rows_of({{1, 2}, {3}, {4}});
    deck.rows[1].weight = 0.7f;
    deck.rows[0].cells[1].weight = 1.4f;
    with_column(deck, 5, Side::Left);
    with_column(deck, 6, Side::Right);
    with_column(deck, 7, Side::Right);
    const Deck before = deck;
    // Each of these is one past the end of its list, and must give no origin and leave the deck as
    // it was.
    for (TileLocation bad : {TileLocation{CellLocation{3, 0}}, TileLocation{CellLocation{0, 2}},
                             TileLocation{ColumnLocation{3}}, TileLocation{TrayLocation{0}}}) {
        EXPECT_EQ(deck.remove_tab(bad), std::nullopt);
        EXPECT_EQ(deck, before);
    }
    // Tile 3 was alone, so its row goes with it and the origin keeps the row weight 0.7 to rebuild
    // it. The rows below move up by one, so a location taken before a removal may point elsewhere
    // afterwards.
    EXPECT_EQ(deck.remove_tab(CellLocation{1, 0}), Origin(CellOrigin{1, 0, 1.0f, 0.7f, true}));
    EXPECT_EQ(deck.remove_tab(CellLocation{0, 1}), Origin(CellOrigin{0, 1, 1.4f, 1.0f, false}));
    // The location counts over all columns but the origin counts within the side: column 2 is the
    // second right column, so its index is 1.
    EXPECT_EQ(deck.remove_tab(ColumnLocation{2}), Origin(ColumnOrigin{Side::Right, 1, 1.0f}));
    EXPECT_EQ(shape(deck), (Shape{{1}, {4}}));
    EXPECT_THAT(column_tabs(deck), ElementsAre(5, 6));
}

// An origin marked as alone opens a new row at its row index; an unmarked one joins the row that
// has that index. Both are capped: row 5 of a two-row deck becomes the last row, and index 9 the
// end of the row. An unmarked origin whose row does not exist also gets a new row at the end.
TEST(InsertAtOrigin, PutsTheTileBackWhereTheOriginSays) {
    struct Case {
        const char* name;
        Origin origin;
        Shape rows;
        std::vector<TabId> columns;
    };
    // Start: rows {1, 2} (weight 1) and {3}; left column 5; right column 6.
    const std::vector<Case> cases = {
        {"alone row 1", CellOrigin{1, 0, 1, 2, true}, {{1, 2}, {9}, {3}}, {5, 6}},
        {"alone row 5", CellOrigin{5, 0, 1, 2, true}, {{1, 2}, {3}, {9}}, {5, 6}},
        {"index past the row", CellOrigin{0, 9, 1, 2, false}, {{1, 2, 9}, {3}}, {5, 6}},
        {"index 1", CellOrigin{0, 1, 1, 2, false}, {{1, 9, 2}, {3}}, {5, 6}},
        {"row past the rows", CellOrigin{4, 0, 1, 2, false}, {{1, 2}, {3}, {9}}, {5, 6}},
        {"right index 0", ColumnOrigin{Side::Right, 0, 1}, {{1, 2}, {3}}, {5, 9, 6}},
        {"left index 3", ColumnOrigin{Side::Left, 3, 1}, {{1, 2}, {3}}, {5, 9, 6}},
        {"left index 0", ColumnOrigin{Side::Left, 0, 1}, {{1, 2}, {3}}, {9, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deck deck = rows_of({{1, 2}, {3}});
        with_column(deck, 5, Side::Left);
        with_column(deck, 6, Side::Right);
        deck.insert_at_origin(9, c.origin);
        EXPECT_EQ(shape(deck), c.rows);
        EXPECT_EQ(column_tabs(deck), c.columns);
    }
}

TEST(InsertAtOrigin, ReadsWeightsThroughTheRuleAndKeepsTheRowWeight) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Deck deck = rows_of({{1}});
    deck.rows[0].weight = 0.9f;
    // Row 0 exists, so the row weight of 3 in the origin is dropped and the row keeps 0.9.
    deck.insert_at_origin(2, CellOrigin{0, 0, 5'000'000.0f, 3.0f, false});
    // Row 7 does not exist, so a new row 1 is made. Its weight does come from the origin, with NaN
    // read as the smallest weight.
    deck.insert_at_origin(3, CellOrigin{7, 0, -1.0f, nan, false});
    deck.insert_at_origin(4, ColumnOrigin{Side::Right, 0, 0.0f});
    EXPECT_EQ(deck.rows[0].weight, 0.9f);
    EXPECT_EQ(deck.rows[0].cells[0].weight, kMaxWeight);
    EXPECT_EQ(deck.rows[1].weight, kMinWeight);
    EXPECT_EQ(deck.rows[1].cells[0].weight, kMinWeight);
    EXPECT_EQ(deck.columns[0].weight, kMinWeight);
    EXPECT_THAT(column_tabs(deck), ElementsAre(4));
    EXPECT_EQ(deck.columns[0].side, Side::Right);
}

TEST(InsertAtOrigin, LeavesATabThatIsAlreadyOnTheDeck) {
    Deck deck = rows_of({{1, 2}});
    deck.minimized.push_back({CellOrigin{}, 3});
    const Deck before = deck;
    // These origins ask for a new row at the top, so a second copy of the tile would show in the
    // comparison.
    deck.insert_at_origin(2, CellOrigin{0, 0, 1, 1, true});
    deck.insert_at_origin(3, CellOrigin{0, 0, 1, 1, true});
    EXPECT_EQ(deck, before);
}

TEST(RemoveAndPutBack, TheOnlyCellOfRowTwoComesBackAsRowTwo) {
    Deck deck = rows_of({{1}, {2, 3}, {4}, {5}});
    deck.rows[2].weight = 0.4f;
    // The origin holds the row index from before the removal, and the row weight because the row
    // itself disappears. Opening a row at 2 again puts {4} back in front of {5}.
    const std::optional<Origin> origin = deck.remove_tab(CellLocation{2, 0});
    ASSERT_EQ(origin, Origin(CellOrigin{2, 0, 1.0f, 0.4f, true}));
    EXPECT_EQ(shape(deck), (Shape{{1}, {2, 3}, {5}}));
    deck.insert_at_origin(4, *origin);
    EXPECT_EQ(shape(deck), (Shape{{1}, {2, 3}, {4}, {5}}));
    EXPECT_EQ(deck.rows[2].weight, 0.4f);
}

TEST(OriginOffset, RenumbersOntoTheSurvivors) {
    // Rows: {a b c} {d} {e f}; columns: L1 L2 R1 R2.
    const std::vector<std::vector<bool>> rows = {{true, false, true}, {false}, {false, true}};
    const std::vector<ColumnSurvival> columns = {
        {Side::Left, false}, {Side::Left, true}, {Side::Right, true}, {Side::Right, false}};
    // New indexes count the survivors in front: rows 0 and 2 become 0 and 1, and c moves from
    // index 2 to 1 because b is lost.
    const SurvivorMap map = Deck::survivor_map(rows, columns);
    struct Case {
        const char* name;
        Origin in;
        Origin out;
    };
    // An origin past the end lands after the last survivor. One whose row is lost becomes alone,
    // since there is nothing left to join: row 1, index 1 turns into row 1, index 0, alone. One
    // that is already alone keeps its index, and weights pass through unchanged.
    const std::vector<Case> cases = {
        {"cell after a lost cell", CellOrigin{0, 2, 1, 1, false}, CellOrigin{0, 1, 1, 1, false}},
        {"index past the row", CellOrigin{0, 9, 1, 1, false}, CellOrigin{0, 2, 1, 1, false}},
        {"row below a lost row", CellOrigin{2, 1, 1, 1, false}, CellOrigin{1, 0, 1, 1, false}},
        {"row whose others are lost", CellOrigin{1, 1, 0.5f, 2, false}, CellOrigin{1, 0, 0.5f, 2, true}},
        {"alone keeps its index", CellOrigin{2, 4, 1, 1, true}, CellOrigin{1, 4, 1, 1, true}},
        {"row past the rows", CellOrigin{7, 3, 1, 1, false}, CellOrigin{2, 3, 1, 1, false}},
        {"left column", ColumnOrigin{Side::Left, 1, 0.3f}, ColumnOrigin{Side::Left, 0, 0.3f}},
        {"left past the side", ColumnOrigin{Side::Left, 5, 1}, ColumnOrigin{Side::Left, 1, 1}},
        {"right column", ColumnOrigin{Side::Right, 2, 1}, ColumnOrigin{Side::Right, 1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(Deck::origin_offset(map, c.in), c.out) << c.name;
}

TEST(OriginOffset, RowsWithoutCellsAreNotCounted) {
    const std::vector<std::vector<bool>> rows = {{}, {false}, {true}};
    const SurvivorMap map = Deck::survivor_map(rows, {});
    // The row without cells is left out, so the map numbers {false} and {true} as 0 and 1. Row 1
    // of an origin then has no surviving row above it and becomes 0.
    EXPECT_EQ(map.rows.size(), 2u);
    // The tray tile came from row 1 of the live deck while row 0 is all unsaved.
    EXPECT_EQ(Deck::origin_offset(map, CellOrigin{1, 0, 1, 1, true}), Origin(CellOrigin{0, 0, 1, 1, true}));
}

}  // namespace
}  // namespace tallowin::deck
