/*
 * Checks how one visible tile leads to another. reading_order gives the overall sequence,
 * tile_at_fraction finds the tile at a horizontal share of a row, and neighbour answers a
 * direction across both rows and side columns. The last test brings minimized tiles back, where a
 * tray entry for a tile that is already visible must be skipped.
 */
#include "deck/layout.hpp"
#include "deck/tests/deck_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallowin::deck {
namespace {

using namespace fixture;
using ::testing::ElementsAre;

TEST(ReadingOrder, LeftColumnsThenRowsThenRightColumns) {
    Deck deck = rows_of({{1, 2}, {3}});
    with_column(deck, 4, Side::Left);
    with_column(deck, 5, Side::Left);
    with_column(deck, 6, Side::Right);
    deck.minimized.push_back({CellOrigin{}, 7});
    // Tile 7 is in the tray and so has no place in the order.
    EXPECT_THAT(deck.reading_order(), ElementsAre(4, 5, 1, 2, 3, 6));
}

TEST(TileAtFraction, WalksTheRowByWeight) {
    Deck deck = rows_of({{1, 2, 3}, {4, 5}, {}});
    deck.rows[0].cells[2].weight = 2.0f;
    deck.rows[1].cells[0].weight = 0.0f;
    deck.rows[1].cells[1].weight = -1.0f;
    struct Case {
        std::size_t row;
        float x;
        std::optional<TabId> tab;
    };
    // Row 0 weighs 1 + 1 + 2 = 4, so its cells end at 0.25, 0.5 and 1, and a cell owns its right
    // edge: 0.5 is still tile 2. An empty row and a row out of range give no tile.
    const Case cases[] = {
        {0, 0.5f, 2},   // 0.5 <= 2/4
        {0, 0.51f, 3},  //
        {0, 0.0f, 1},   {0, 1.7f, 3},  // past the end: the last cell
        {1, 0.5f, 4},                  // all weights unusable: split evenly
        {1, 0.501f, 5}, {2, 0.5f, std::nullopt}, {3, 0.5f, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(deck.tile_at_fraction(c.row, c.x), c.tab) << c.row << " " << c.x;
}

TEST(Neighbour, MovesThroughCellsAndColumns) {
    // Left columns 10, 11; rows {1 2 3} {4 7} {5 6}; right columns 20, 21.
    Deck deck = rows_of({{1, 2, 3}, {4, 7}, {5, 6}});
    with_column(deck, 10, Side::Left);
    with_column(deck, 11, Side::Left);
    with_column(deck, 20, Side::Right);
    with_column(deck, 21, Side::Right);
    deck.minimized.push_back({CellOrigin{}, 30});
    using D = Direction;
    struct Case {
        TabId tab;
        Direction direction;
        std::optional<TabId> want;
    };
    // Up and down aim at the tile's own centre as a share of its row: tile 7 sits at 0.75, past
    // 2/3 of the row above, so it reaches 3. Left and right run on from the end of a row into the
    // columns, but going up from a column leads nowhere.
    const Case cases[] = {
        {2, D::Left, 1},
        {1, D::Left, 11},  // the last left column
        {2, D::Right, 3},
        {3, D::Right, 20},  // the first right column
        {4, D::Up, 1},  // aims at 0.25
        {7, D::Up, 3},
        {7, D::Down, 6},
        {1, D::Down, 4},
        {1, D::Up, std::nullopt},
        {6, D::Down, std::nullopt},
        {10, D::Left, std::nullopt},
        {10, D::Right, 11},
        {11, D::Right, 4},  // the first cell of the middle row (equal weights: the second)
        {20, D::Left, 7},   // the last cell of the middle row
        {20, D::Right, 21},
        {21, D::Left, 20},
        {21, D::Right, std::nullopt},
        {11, D::Up, std::nullopt},
        {30, D::Left, std::nullopt},  // in the tray
        {99, D::Right, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deck.neighbour(c.tab, c.direction), c.want) << c.tab << " " << int(c.direction);
    }
}

TEST(Neighbour, EdgesWithoutColumnsOrRows) {
    const Deck rows = rows_of({{1, 2}, {3}});
    EXPECT_EQ(rows.neighbour(2, Direction::Right), std::nullopt);  // no wrap-around
    EXPECT_EQ(rows.neighbour(1, Direction::Left), std::nullopt);
    EXPECT_EQ(rows.neighbour(3, Direction::Up), 1u);  // 0.5 <= 1/2

    Deck columns_only;
    with_column(columns_only, 10, Side::Left);
    with_column(columns_only, 20, Side::Right);
    with_column(columns_only, 21, Side::Right);
    // With no rows in between, the last left column borders the first right one directly.
    EXPECT_EQ(columns_only.neighbour(10, Direction::Right), 20u);
    EXPECT_EQ(columns_only.neighbour(20, Direction::Left), 10u);

    Deck one_side;
    with_column(one_side, 10, Side::Left);
    EXPECT_EQ(one_side.neighbour(10, Direction::Right), std::nullopt);
}

TEST(UnminimizeNewest, SkipsStaleEntriesAndPutsTheTileBack) {
    Deck deck = rows_of({{1, 2}, {3}});
    ASSERT_TRUE(deck.minimize(2));
    ASSERT_TRUE(deck.minimize(3));
    deck.minimized.push_back({CellOrigin{0, 0, 1, 1, false}, 1});  // stale: 1 is visible
    // The tray is searched from its newest end. The stale entry for 1 is passed over but not
    // removed, so 2 and 1 remain afterwards.
    EXPECT_EQ(deck.unminimize_newest(), 3u);
    EXPECT_EQ(shape(deck), (Shape{{1}, {3}}));
    EXPECT_THAT(tray_ids(deck), ElementsAre(2, 1));
    // Tile 2 returns to index 1 of row 0, the place it held when it was minimized.
    EXPECT_EQ(deck.unminimize_newest(), 2u);
    EXPECT_EQ(shape(deck), (Shape{{1, 2}, {3}}));
    EXPECT_EQ(deck.unminimize_newest(), std::nullopt);  // only the stale entry is left
    EXPECT_THAT(tray_ids(deck), ElementsAre(1));
}

}  // namespace
}  // namespace tallowin::deck
