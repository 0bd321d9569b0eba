/*
 * Checks which cells each shape covers, first through the geometry functions and then through
 * complete shape lines painted on a grid. Results are mostly compared as sets of coordinates, so
 * the order of painting matters only where vectors are compared directly.
 */
#include "mosaikon/draw_block.hpp"
#include "mosaikon/geometry.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace mosaikon;
using draw::Cell;
using draw::Point;

namespace {

// Drops order and duplicates, so a cell listed twice cannot be noticed through this helper.
std::set<std::pair<int, int>> as_set(const std::vector<Cell>& cells) {
    std::set<std::pair<int, int>> out;
    for (auto c : cells) out.insert({c.x, c.y});
    return out;
}

// Paints one shape line on an empty canvas and returns the painted cells.
std::set<std::pair<int, int>> painted(std::string_view line, std::uint16_t w, std::uint16_t h) {
    Grid canvas(w, h);
    auto out = draw::apply_shape_line(canvas, line, palette::aurora());
    EXPECT_TRUE(std::holds_alternative<std::uint32_t>(out)) << line;
    std::set<std::pair<int, int>> cells;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (canvas.at(x, y) != kTransparent) cells.insert({x, y});
    return cells;
}

} // namespace

TEST(Geometry, Segments) {
    using S = std::set<std::pair<int, int>>;
    // The line climbs a third of a cell per column: 0, 0.33, 0.67 and 1 round to rows 0, 0, 1 and
    // 1.
    EXPECT_EQ(as_set(draw::segment_cells({0, 0}, {3, 1})), (S{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    // Compared as vectors, so swapping the ends must keep even the order of the cells.
    EXPECT_EQ(draw::segment_cells({3, 1}, {0, 0}), draw::segment_cells({0, 0}, {3, 1}));
    EXPECT_EQ(draw::segment_cells({5, 5}, {5, 5}), (std::vector<Cell>{{5, 5}}));
    auto far = draw::segment_cells({0, 0}, {4000, 100});
    // The far end itself is clamped to 2048. Cutting the original line at that column would give a
    // y near 51, not 100.
    EXPECT_EQ(far.back(), (Cell{2048, 100}));
}

TEST(Geometry, PolygonFill) {
    auto cells = as_set(draw::poly_cells({{0, 0}, {4, 0}, {0, 4}}, 10, 10));
    // The slanted edge is x + y = 4 and its cells belong to the shape, so row 1 ends at column 3.
    // The rows total 15 cells.
    for (auto [row, last] : {std::pair{0, 4}, {1, 3}, {2, 2}, {3, 1}})
        for (int x = 0; x <= last; ++x) EXPECT_TRUE(cells.count({x, row})) << x << "," << row;
    EXPECT_TRUE(cells.count({0, 4}));
    EXPECT_FALSE(cells.count({1, 4}));
    EXPECT_EQ(cells.size(), 5u + 4 + 3 + 2 + 1);
    auto clipped = as_set(draw::poly_cells({{-5, 0}, {5, 0}, {5, 20}}, 10, 10));
    for (auto [x, y] : clipped) EXPECT_LE(y, 20);
}

TEST(Geometry, EllipsesAndCircles) {
    // The 5x5 square without its four corners.
    EXPECT_EQ(draw::ellipse_cells(2, 2, 2, 2, 5, 5).size(), 21u);
    EXPECT_EQ(as_set(draw::ellipse_cells(2, 2, 0, 0, 5, 5)), (std::set<std::pair<int, int>>{{2, 2}}));
    // Even with no radius, a center between two columns covers both.
    EXPECT_EQ(as_set(draw::ellipse_cells(2.5f, 2, 0, 0, 5, 5)), (std::set<std::pair<int, int>>{{2, 2}, {3, 2}}));
    int lo = 100, hi = -1;
    for (auto c : draw::ellipse_cells(16, 18, 10, 9, 40, 40))
        if (c.y == 18) lo = std::min(lo, c.x), hi = std::max(hi, c.x);
    // Along the center row the ellipse reaches the full radius on both sides, 16 - 10 and 16 + 10.
    EXPECT_EQ(lo, 6);
    EXPECT_EQ(hi, 26);
}

TEST(Geometry, ShapeLinesPaintTheirCells) {
    EXPECT_EQ(painted("rect 4,6 10x8 R", 32, 32).size(), 80u);
    EXPECT_EQ(painted("rect 4, 6 10x8 R", 32, 32), painted("rect 4,6 10x8 R", 32, 32));
    // A width of 10.5 covers 11 columns, and 11 * 8 is 88.
    EXPECT_EQ(painted("rect 4,6 10.5x8 R", 32, 32).size(), 88u);
    EXPECT_TRUE(painted("rect -2000,0 3000x1 k", 32, 32).empty());
    EXPECT_EQ(painted("circle 2,2 2 k", 5, 5).size(), 21u);
    EXPECT_EQ(painted("line 0,0 3,1 k", 5, 5).size(), 4u);
    // `/` starts a new row, so the empty row between the two slashes leaves y = 1 blank.
    EXPECT_EQ(painted("stamp 0,0 k//k", 5, 5), (std::set<std::pair<int, int>>{{0, 0}, {0, 2}}));
    // The canvas starts filled so that erasing shows. In a stamp `_` clears its cell instead of
    // skipping it, here at (10 + 1, 12 + 1).
    Grid canvas(16, 16, *palette::aurora().index_of('r'));
    auto out = draw::apply_shape_line(canvas, "stamp 10,12 kWk/k_k", palette::aurora());
    EXPECT_EQ(std::get<std::uint32_t>(out), 6u); // five painted, one erased
    EXPECT_EQ(canvas.at(11, 13), kTransparent);
    EXPECT_EQ(canvas.at(11, 12), *palette::aurora().index_of('W'));
}
