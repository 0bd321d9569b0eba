/*
 * Checks how weights become screen rectangles, from single numbers up to a whole deck. The first
 * tests pin clamp_weight, distribute and split_pair with tables of inputs and results; the later
 * ones reach the same rules through Deck, by laying out tiles, trading weight between neighbours
 * and finding the side column under a point. Many expected edges rest on a gap of 13 between parts
 * and on a body weight that starts at 2 against 1 for a column.
 */
#include "deck/geometry.hpp"
#include "deck/layout.hpp"
#include "deck/tests/deck_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tallowin::deck {
namespace {

using fixture::rows_of;
using fixture::with_column;
using ::testing::IsEmpty;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(ClampWeight, UnusableWeightsCountAsTheSmallestAndHugeOnesAreCapped) {
    struct Case {
        float in;
        float out;
    };
    // Zero, negative and non-finite weights become 0.05, but a tiny positive weight is kept: 1e-40
    // is not raised to 0.05. Positive infinity counts as unusable, so it takes the floor and not
    // the cap.
    const Case cases[] = {
        {-3.0f, 0.05f},     {0.0f, 0.05f},          {kInf, 0.05f},
        {-kInf, 0.05f},     {kNan, 0.05f},          {5'000'000.0f, 1'000'000.0f},
        {0.7f, 0.7f},       {1e-40f, 1e-40f},  // subnormals count as themselves
        {1'000'000.0f, 1'000'000.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(clamp_weight(c.in), c.out) << c.in;
}

TEST(Distribute, SharesTheSpanByWeightWithGaps) {
    struct Case {
        const char* name;
        std::vector<float> weights;
        float lo, hi, gap;
        std::vector<Span> spans;
    };
    // Gaps come off the span first and the rest is split by weight: for {1, 2, 1} over 1000, 1000
    // - 2 * 13 = 974, so a weight of 1 gets 243.5 and the middle 487. When the gaps alone do not
    // fit, they shrink and the parts have no width: three parts in 20 stand at 0, 10 and 20.
    const std::vector<Case> cases = {
        {"no parts", {}, 0, 100, 13, {}},
        {"one part takes the whole span", {3}, 10, 90, 50, {{10, 90}}},
        {"two equal cells over 1,000", {1, 1}, 0, 1000, 13, {{0, 493.5f}, {506.5f, 1000}}},
        {"side columns around a body", {1, 2, 1}, 0, 1000, 13, {{0, 243.5f}, {256.5f, 743.5f}, {756.5f, 1000}}},
        {"three parts in 20", {1, 1, 1}, 0, 20, 13, {{0, 0}, {10, 10}, {20, 20}}},
        {"hi below lo", {1, 2}, 50, 10, 13, {{50, 50}, {50, 50}}},
        {"infinite hi", {1, 2}, 50, kInf, 13, {{50, 50}, {50, 50}}},
        {"non-finite lo", {1, 2}, kNan, 100, 13, {{0, 0}, {0, 0}}},
        {"negative gap counts 0", {1, 1}, 0, 100, -5, {{0, 50}, {50, 100}}},
        {"NaN gap counts 0", {1, 1}, 0, 100, kNan, {{0, 50}, {50, 100}}},
        {"unusable weights count 0.05", {0, -3, kNan, 0.05f}, 0, 400, 0, {{0, 100}, {100, 200}, {200, 300}, {300, 400}}},
        {"huge weights are capped", {5'000'000, 1'000'000}, 0, 100, 0, {{0, 50}, {50, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Span> got = distribute(c.weights, c.lo, c.hi, c.gap);
        ASSERT_EQ(got.size(), c.spans.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].start, c.spans[i].start) << i;
            EXPECT_FLOAT_EQ(got[i].end, c.spans[i].end) << i;
        }
    }
}

TEST(Distribute, TheLastPartEndsExactlyAtHi) {
    const std::vector<float> weights = {0.3f, 1.7f, 0.9f, 2.3f, 0.11f};
    const float hi = 1234.567f;
    const std::vector<Span> got = distribute(weights, 3.3f, hi, 13.0f);
    // Compared exactly, because adding up rounded parts could leave the last edge slightly off hi;
    // the inner gaps are only held to 1e-3.
    EXPECT_EQ(got.back().end, hi);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_NEAR(got[i].start - got[i - 1].end, 13.0f, 1e-3f);
}

TEST(SplitPair, KeepsTheSumAndStopsAtTheSmallestWeight) {
    struct Case {
        const char* name;
        float own, neighbour, delta;
        WeightPair out;
    };
    // own + delta is held between 0.05 and the sum minus 0.05: 1 - 5 stops at 0.05 and the
    // neighbour takes 1.95. A sum below 0.1 cannot give both sides 0.05, so 0.01 and 0.03 become
    // 0.02 each.
    const Case cases[] = {
        {"grows", 1.0f, 1.0f, 0.5f, {1.5f, 0.5f}},
        {"shrinks", 1.0f, 3.0f, -0.25f, {0.75f, 3.25f}},
        {"stops at 0.05", 1.0f, 1.0f, -5.0f, {0.05f, 1.95f}},
        {"leaves the neighbour 0.05", 1.0f, 1.0f, 5.0f, {1.95f, 0.05f}},
        {"a pair of 0.05 stays even", 0.05f, 0.05f, 0.02f, {0.05f, 0.05f}},
        {"a tiny pair is split evenly", 0.01f, 0.03f, 0.5f, {0.02f, 0.02f}},
        {"an infinite sum", kMaxWeight, kInf, 1.0f, {0.05f, 0.05f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WeightPair got = split_pair(c.own, c.neighbour, c.delta);
        // The neighbour gets the sum minus the new weight, so it may sit a
        // rounding step off.
        EXPECT_NEAR(got.own, c.out.own, 1e-6f);
        EXPECT_NEAR(got.neighbour, c.out.neighbour, 1e-6f);
        // A non-finite sum cannot be conserved, so both sides restart at 0.05 and add up to 0.1.
        EXPECT_FLOAT_EQ(got.own + got.neighbour, std::isfinite(c.own + c.neighbour) ? c.own + c.neighbour : 0.1f);
    }
    // The pair sums to a subnormal, and both sides come out equal at kSmallestSplit even though
    // delta asks for a growth of 1.
    const WeightPair subnormal = split_pair(1e-40f, 0.0f, 1.0f);
    EXPECT_EQ(subnormal, (WeightPair{kSmallestSplit, kSmallestSplit}));
}

TEST(LayoutCells, EmptyDecksAndBadRectanglesLayOutNothing) {
    const Rect rect{0, 0, 1000, 600};
    EXPECT_THAT(Deck{}.layout_cells(rect), IsEmpty());
    EXPECT_THAT(rows_of({{1}}).layout_cells(Rect{0, 0, kInf, 600}), IsEmpty());
    EXPECT_THAT(rows_of({{1}}).layout_cells(Rect{kNan, 0, 10, 600}), IsEmpty());
}

TEST(LayoutCells, ColumnsTakeTheFullHeightBesideTheBody) {
    Deck deck = rows_of({{1, 2}, {3}});
    deck.rows[0].weight = 2.0f;
    with_column(deck, 9, Side::Right);
    with_column(deck, 8, Side::Left);  // out of order: laid out by side all the same
    // Across, 1000 less two gaps of 13 leaves 974 for weights 1, 2 and 1, so the body spans 256.5
    // to 743.5. Down, 613 less one gap leaves 600 for row weights 2 and 1, hence 400 and 200.
    // Tiles 1 and 2 share the body's 487 less a gap, 237 each.
    const std::vector<TilePlacement> got = deck.layout_cells(Rect{0, 0, 1000, 613});
    // Results come left columns first, then cells row by row, then right columns.
    const std::vector<TilePlacement> want = {
        {8, {0, 0, 243.5f, 613}},
        {1, {256.5f, 0, 493.5f, 400}},
        {2, {506.5f, 0, 743.5f, 400}},
        {3, {256.5f, 413, 743.5f, 613}},
        {9, {756.5f, 0, 1000, 613}},
    };
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].tab, want[i].tab);
        EXPECT_FLOAT_EQ(got[i].rect.min_x, want[i].rect.min_x) << i;
        EXPECT_FLOAT_EQ(got[i].rect.min_y, want[i].rect.min_y) << i;
        EXPECT_FLOAT_EQ(got[i].rect.max_x, want[i].rect.max_x) << i;
        EXPECT_FLOAT_EQ(got[i].rect.max_y, want[i].rect.max_y) << i;
    }
}

TEST(LayoutCells, WithoutACellTheColumnsShareTheWholeWidth) {
    Deck deck;
    deck.rows.push_back(DeckRow{});  // an empty row takes no room
    with_column(deck, 1, Side::Left);
    with_column(deck, 2, Side::Right);
    // With no cells the body gets neither a share nor a gap: (113 - 13) / 2 = 50 for each column.
    const std::vector<TilePlacement> got = deck.layout_cells(Rect{0, 0, 113, 50});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rect, (Rect{0, 0, 50, 50}));
    EXPECT_EQ(got[1].rect, (Rect{63, 0, 113, 50}));
}

TEST(Resize, TheOnlyPartOfItsKindDoesNotChange) {
    Deck one_row = rows_of({{1}});
    with_column(one_row, 5, Side::Left);
    const Deck before = one_row;
    // A resize moves weight between two parts, so a lone row or a lone cell has nothing to trade
    // with and keeps its weight.
    one_row.resize_row(0, 0.5f);
    one_row.resize_cell(1, 0.5f);
    one_row.resize_cell(5, 0.5f);    // a column is not a cell
    one_row.resize_column(1, 0.5f);  // a cell is not a column
    EXPECT_EQ(one_row, before);

    Deck no_body;
    with_column(no_body, 5, Side::Left);
    no_body.resize_column(5, 0.5f);
    EXPECT_EQ(no_body.columns[0].weight, 1.0f);
}

TEST(Resize, NoStepChangesNothing) {
    Deck deck = rows_of({{1, 2}, {3}});
    with_column(deck, 4, Side::Left);
    const Deck before = deck;
    // Non-finite steps are dropped whole, so they cannot put NaN or infinity into the stored
    // weights.
    for (float delta : {0.0f, kNan, kInf, -kInf}) {
        deck.resize_row(0, delta);
        deck.resize_cell(1, delta);
        deck.resize_column(4, delta);
    }
    deck.resize_row(2, 0.5f);  // out of range
    deck.resize_cell(99, 0.5f);
    EXPECT_EQ(deck, before);
}

TEST(Resize, TradesWeightWithTheNeighbour) {
    Deck deck = rows_of({{1, 2, 3}, {4}, {5}});
    deck.resize_row(2, 0.5f);  // the last row trades with the one above
    EXPECT_FLOAT_EQ(deck.rows[2].weight, 1.5f);
    EXPECT_FLOAT_EQ(deck.rows[1].weight, 0.5f);
    // Row 1 holds 0.5 by now, so the pair sums to 1.5: row 0 stops at 0.05 and row 1 takes 1.45.
    deck.resize_row(0, -2.0f);
    EXPECT_FLOAT_EQ(deck.rows[0].weight, 0.05f);
    EXPECT_FLOAT_EQ(deck.rows[1].weight, 1.45f);

    deck.resize_cell(3, 0.25f);  // the last cell trades with the one before
    EXPECT_FLOAT_EQ(deck.rows[0].cells[2].weight, 1.25f);
    EXPECT_FLOAT_EQ(deck.rows[0].cells[1].weight, 0.75f);
    deck.resize_cell(1, 0.0f);
    deck.rows[0].cells[0].weight = kNan;  // read as 0.05 before trading
    // 0.05 + 0.45 = 0.5 for the cell, and its neighbour falls from 0.75 to 0.3.
    deck.resize_cell(1, 0.45f);
    EXPECT_FLOAT_EQ(deck.rows[0].cells[0].weight, 0.5f);
    EXPECT_FLOAT_EQ(deck.rows[0].cells[1].weight, 0.3f);
}

TEST(Resize, AColumnTradesWithTheBodyOrItsNeighbourColumn) {
    Deck deck = rows_of({{1}});
    with_column(deck, 5, Side::Right);
    // The body starts at 2 and pays for the growth of 0.5, which leaves both at 1.5.
    deck.resize_column(5, 0.5f);
    EXPECT_FLOAT_EQ(deck.columns[0].weight, 1.5f);
    EXPECT_FLOAT_EQ(deck.body_weight, 1.5f);

    Deck no_body;
    with_column(no_body, 7, Side::Right);
    with_column(no_body, 5, Side::Left);
    with_column(no_body, 6, Side::Left);
    no_body.resize_column(6, 0.5f);  // display order 5 6 7: 6 trades with 7
    // columns[2] is tab 6 and columns[0] is tab 7: a resize changes weights but leaves the stored
    // order alone.
    EXPECT_FLOAT_EQ(no_body.columns[2].weight, 1.5f);
    EXPECT_FLOAT_EQ(no_body.columns[0].weight, 0.5f);
    no_body.resize_column(7, 0.25f);  // the last trades with the one before it
    EXPECT_FLOAT_EQ(no_body.columns[0].weight, 0.75f);
    EXPECT_FLOAT_EQ(no_body.columns[2].weight, 1.25f);
}

TEST(ColumnTileAt, FindsSideColumnsEdgesIncluded) {
    Deck deck = rows_of({{1}});
    with_column(deck, 5, Side::Left);
    with_column(deck, 6, Side::Right);
    // Equal weights give each part (113 - 2 * 13) / 3 = 29.
    deck.body_weight = 1.0f;
    const Rect tiles{0, 0, 113, 100};  // 5: 0..29, body 42..71, 6: 84..113
    EXPECT_EQ(deck.column_tile_at(tiles, {29.0f, 100.0f}, 0), 5u);
    EXPECT_EQ(deck.column_tile_at(tiles, {84.0f, 0.0f}, 0), 6u);
    // The last argument names a tab to pass over: the point that just found 6 finds nothing when 6
    // is excluded, while 0 matches no tab here.
    EXPECT_EQ(deck.column_tile_at(tiles, {84.0f, 0.0f}, 6), std::nullopt);
    EXPECT_EQ(deck.column_tile_at(tiles, {50.0f, 50.0f}, 0), std::nullopt);  // a cell
    EXPECT_EQ(deck.column_tile_at(tiles, {35.0f, 50.0f}, 0), std::nullopt);  // the gutter
}

}  // namespace
}  // namespace tallowin::deck
