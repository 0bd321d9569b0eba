/*
 * Checks the way into the tray and back: what minimizing records as a tile's origin, where
 * restoring puts the tile, and where the focus and the zoom go. Most tests start from small rows,
 * then either minimize for real or push a tray entry by hand to get an origin that no longer fits
 * the deck. Refusals are compared with a copy of the whole deck, so a partial change would show.
 */
#include "deck/tray.hpp"
#include "deck/tests/deck_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallowin::deck {
namespace {

using namespace fixture;
using ::testing::ElementsAre;

TEST(Minimize, RefusesTheLastVisibleTileAndTilesNotShown) {
    Deck deck = rows_of({{1}, {2}, {3}});
    ASSERT_TRUE(deck.minimize(2));
    ASSERT_TRUE(deck.minimize(3));
    const Deck before = deck;
    EXPECT_FALSE(deck.minimize(1));  // one visible tile, two in the tray
    EXPECT_FALSE(deck.minimize(2));  // already in the tray
    EXPECT_FALSE(deck.minimize(9));
    EXPECT_EQ(deck, before);
}

TEST(Minimize, TheOnlyCellOfARowComesBackAsThatRow) {
    Deck deck = rows_of({{1}, {2}, {3, 4}});
    deck.rows[1].weight = 0.8f;
    ASSERT_TRUE(deck.minimize(2));
    EXPECT_EQ(shape(deck), (Shape{{1}, {3, 4}}));
    ASSERT_EQ(deck.minimized.size(), 1u);
    // The origin holds row 1, cell 0, the cell's weight 1.0 and the row's 0.8; the final true
    // marks the only cell of its row. That makes the restore insert a new row at index 1 instead
    // of joining {3 4}, which has moved up to that index.
    EXPECT_EQ(deck.minimized[0].origin, Origin(CellOrigin{1, 0, 1.0f, 0.8f, true}));
    EXPECT_TRUE(deck.restore_minimized(2));
    EXPECT_EQ(shape(deck), (Shape{{1}, {2}, {3, 4}}));
    EXPECT_EQ(deck.rows[1].weight, 0.8f);
}

TEST(Minimize, ARightColumnReturnsToItsPlaceAmongTheRightColumns) {
    Deck deck = rows_of({{1}});
    with_column(deck, 5, Side::Left);
    with_column(deck, 6, Side::Right);
    with_column(deck, 7, Side::Right);
    with_column(deck, 8, Side::Right);
    ASSERT_TRUE(deck.minimize(7));
    // The index counts within the side: tab 7 is third in the whole list but second among the
    // right columns, hence 1. The left column does not shift it.
    EXPECT_EQ(deck.minimized[0].origin, Origin(ColumnOrigin{Side::Right, 1, 1.0f}));
    EXPECT_TRUE(deck.restore_minimized(7));
    EXPECT_THAT(column_tabs(deck), ElementsAre(5, 6, 7, 8));
}

TEST(MinimizeTile, MovesTheFocusAndTheZoom) {
    struct Case {
        const char* name;
        TabId tab;
        std::optional<TabId> active;
        std::optional<TabId> zoomed;
        MinimizeEffects effects;
    };
    // Reading order: 5 (left column), 1, 2, 3.
    const std::vector<Case> cases = {
        {"active last tile focuses the one before", 3, 3, std::nullopt, {2, false}},
        {"active tile focuses the next", 5, 5, std::nullopt, {1, false}},
        {"another tile keeps the focus", 2, 3, std::nullopt, {std::nullopt, false}},
        {"no active tile", 2, std::nullopt, std::nullopt, {std::nullopt, false}},
        {"the zoomed tile ends the zoom", 2, 3, 2, {std::nullopt, true}},
        {"another zoomed tile keeps the zoom", 2, 2, 3, {3, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deck deck = rows_of({{1, 2}, {3}});
        with_column(deck, 5, Side::Left);
        EXPECT_EQ(minimize_tile(deck, c.tab, c.active, c.zoomed), c.effects);
        EXPECT_THAT(tray_ids(deck), ElementsAre(c.tab));
    }
}

TEST(MinimizeTile, ARefusalChangesNothing) {
    Deck deck = rows_of({{1}});
    deck.minimized.push_back({CellOrigin{}, 2});
    const Deck before = deck;
    // Tab 1 is the last visible tile and tab 2 is already in the tray. Neither gives any effects,
    // though each is passed as both active and zoomed.
    EXPECT_EQ(minimize_tile(deck, 1, 1, 1), std::nullopt);
    EXPECT_EQ(minimize_tile(deck, 2, 2, 2), std::nullopt);
    EXPECT_EQ(deck, before);
}

TEST(TrayTabs, ListsEachHiddenTabOnce) {
    Deck deck = rows_of({{1, 2}});
    // Tab 2 is also visible and is left out, and the second 3 is a repeat, so 3 and 4 remain in
    // tray order.
    deck.minimized = {{CellOrigin{}, 3}, {CellOrigin{}, 2}, {CellOrigin{}, 4}, {CellOrigin{}, 3}};
    EXPECT_THAT(deck.tray_tabs(), ElementsAre(3, 4));
    EXPECT_THAT(Deck{}.tray_tabs(), ElementsAre());
}

TEST(RestoreMinimized, RefusesVisibleAndUnknownTabs) {
    Deck deck = rows_of({{1, 2}});
    // The tray entry names a tab that is still in a row. Restoring it would show the tab twice, so
    // the call refuses and leaves the entry in place.
    deck.minimized.push_back({CellOrigin{0, 0, 1, 1, true}, 1});  // stale
    const Deck before = deck;
    EXPECT_FALSE(deck.restore_minimized(1));
    EXPECT_FALSE(deck.restore_minimized(9));
    EXPECT_EQ(deck, before);
}

TEST(RestoreMinimized, PositionsThatNoLongerExistAreClamped) {
    // From position 5 of a row that now has two cells: the row's end.
    Deck deck = rows_of({{1, 2}});
    deck.minimized.push_back({CellOrigin{0, 5, 1.0f, 1.0f, false}, 9});
    ASSERT_TRUE(deck.restore_minimized(9));
    EXPECT_EQ(shape(deck), (Shape{{1, 2, 9}}));

    // Alone at row 2 with one row left: a new last row.
    Deck short_deck = rows_of({{1}});
    short_deck.minimized.push_back({CellOrigin{2, 0, 1.0f, 1.0f, true}, 9});
    ASSERT_TRUE(short_deck.restore_minimized(9));
    EXPECT_EQ(shape(short_deck), (Shape{{1}, {9}}));

    // A right column at index 0 with no right columns: the end of the list.
    Deck left_only = rows_of({{1}});
    with_column(left_only, 5, Side::Left);
    left_only.minimized.push_back({ColumnOrigin{Side::Right, 0, 1.0f}, 9});
    ASSERT_TRUE(left_only.restore_minimized(9));
    EXPECT_THAT(column_tabs(left_only), ElementsAre(5, 9));
}

}  // namespace
}  // namespace tallowin::deck
