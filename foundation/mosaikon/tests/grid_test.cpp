/*
 * Checks grid operations by comparing small text pictures: grid_of turns rows of palette keys into
 * a Grid, and the tests compare a changed grid with the picture expected of it. The operations run
 * from quarter turns and flips through colour transforms, which look up keys in a palette, to
 * painting through a filter. rotate, flip, outline, shift and Transform::apply give back the
 * result, while mirror_left and shade_edges change the grid itself and return how many cells
 * changed, so their grids are compared after the call.
 */
#include "mosaikon/grid.hpp"
#include "mosaikon/transform.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;

namespace {

// Builds a grid from rows of aurora keys, '.' transparent.
Grid grid_of(std::initializer_list<std::string_view> rows, const Palette& p = palette::aurora()) {
    // The first row sets the width, so the list needs at least one row and the others must not be
    // longer.
    Grid g(static_cast<std::uint16_t>(rows.begin()->size()), static_cast<std::uint16_t>(rows.size()));
    std::uint32_t y = 0;
    for (auto row : rows) {
        // Cells skipped here keep the transparent value that the two-argument Grid starts with;
        // other characters must be keys of `p`, because the lookup is dereferenced directly.
        for (std::uint32_t x = 0; x < row.size(); ++x)
            if (row[x] != '.') g.set(x, y, *p.index_of(static_cast<unsigned char>(row[x])));
        ++y;
    }
    return g;
}

} // namespace

TEST(Grid, RotationsAndFlips) {
    auto g = grid_of({"kwr", "KWR"});
    auto r90 = g.rotate(Rotation::Deg90);
    EXPECT_EQ(r90.width, 2);
    EXPECT_EQ(r90.height, 3);
    // The turn is clockwise: the left column `k` over `K`, read from the bottom up, becomes the
    // top row `Kk`.
    EXPECT_EQ(r90, grid_of({"Kk", "Ww", "Rr"}));
    EXPECT_EQ(g.rotate(Rotation::Deg270), grid_of({"rR", "wW", "kK"}));
    EXPECT_EQ(r90.rotate(Rotation::Deg90).rotate(Rotation::Deg90).rotate(Rotation::Deg90), g);
    EXPECT_EQ(g.rotate(Rotation::Deg180), g.flip(FlipAxis::Both));
    EXPECT_EQ(g.flip(FlipAxis::Horizontal), grid_of({"rwk", "RWK"}));
    EXPECT_EQ(g.flip(FlipAxis::Vertical), grid_of({"KWR", "kwr"}));
    Grid empty;
    EXPECT_EQ(empty.rotate(Rotation::Deg90), empty);
    // A grid without cells still swaps its sides, 5x0 to 0x5.
    Grid flat(5, 0);
    auto turned = flat.rotate(Rotation::Deg90);
    EXPECT_EQ(turned.width, 0);
    EXPECT_EQ(turned.height, 5);
}

TEST(Grid, ColourTransforms) {
    auto p = palette::aurora();
    auto g = grid_of({"rR.", "kG."});
    EXPECT_EQ(Transform::swap('r', 'R').apply(g, p), grid_of({"RR.", "kG."}));
    // `Q` is no aurora key, and a transform naming an unknown key must leave the grid as it was.
    EXPECT_EQ(Transform::swap('r', 'Q').apply(g, p), g);
    EXPECT_EQ(Transform::tint('Q').apply(g, p), g);
    EXPECT_EQ(Transform::outline('Q').apply(g, p), g);
    EXPECT_EQ(Transform::tint('b').apply(g, p), grid_of({"bb.", "bb."}));
    auto darks = grid_of({"rk", "g."});
    // `r`, `k` and `g` are already the darker halves of their pairs, so dim has nothing to change.
    EXPECT_EQ(Transform::dim().apply(darks, p), darks);
    EXPECT_EQ(Transform::lit().apply(darks, p), grid_of({"RK", "G."}));
    EXPECT_EQ(Transform::dim().apply(g, p), grid_of({"rr.", "kg."}));
}

TEST(Grid, OutlineShiftMirrorShade) {
    auto p = palette::aurora();
    auto dot = grid_of({"...", ".r.", "..."});
    EXPECT_EQ(dot.outline(*p.index_of('k')), grid_of({".k.", "krk", ".k."}));
    // Cells pushed over the edge are lost, not wrapped: `r` leaves on the left and the freed cell
    // on the right is transparent.
    EXPECT_EQ(grid_of({"rk."}).shift(-1, 0), grid_of({"k.."}));

    auto row = grid_of({"..rgb"});
    // The left half wins, even where it is transparent: columns 3 and 4 (`g`, `b`) are cleared,
    // which counts 2, and the middle column stays.
    EXPECT_EQ(row.mirror_left(), 2u);
    EXPECT_EQ(row, grid_of({"..r.."}));
    auto sym = grid_of({"rgr"});
    EXPECT_EQ(sym.mirror_left(), 0u);

    auto block = grid_of({"RR..", "RR..", "...."});
    // The three cells with a transparent neighbour to the right or below darken to `r`. The top
    // left one meets only the grid's border on its open sides and keeps `R`.
    EXPECT_EQ(block.shade_edges(p), 3u);
    EXPECT_EQ(block, grid_of({"Rr..", "rr..", "...."}));
    auto twinless = grid_of({"RR..", "RR.."}, p);
    Palette lone("lone", {{"red", 'R', {255, 0, 0}}});
    Grid loneg(2, 2, 0);
    // A palette of one colour has no darker twin to shade with, so the count is 0.
    EXPECT_EQ(loneg.shade_edges(lone), 0u);
    (void)twinless;
}

TEST(Grid, PainterFilterJudgesTheCanvasBeforeTheLine) {
    Grid canvas(3, 1);
    ShapePainter painter(canvas, OnFilter{OnFilter::Kind::Drawn, {}});
    painter.plot(0, 0, 1);
    EXPECT_EQ(canvas.at(0, 0), kTransparent);
    ShapePainter all(canvas, {});
    all.plot(0, 0, 1);
    // Points beside the 3-wide canvas are ignored and not counted, which leaves 1 change from the
    // three plots.
    all.plot(-1, 0, 1);
    all.plot(3, 0, 1);
    EXPECT_EQ(all.changed(), 1u);
    ShapePainter drawn(canvas, OnFilter{OnFilter::Kind::Empty, {}});
    drawn.plot(1, 0, 2);
    drawn.plot(1, 0, 3); // painted a moment ago, but empty before the line began
    EXPECT_EQ(canvas.at(1, 0), 3);
    // The canvas now has (0, 0) and (1, 0) painted, but (2, 0) is still transparent, so the Drawn
    // filter refuses it.
    ShapePainter only(canvas, OnFilter{OnFilter::Kind::Drawn, {}});
    only.plot(2, 0, 4);
    EXPECT_EQ(canvas.at(2, 0), kTransparent);
}
