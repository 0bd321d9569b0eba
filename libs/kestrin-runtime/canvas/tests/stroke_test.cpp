/*
 * Strokes lines, circles, rectangles and polygons onto small canvases and checks the pixels
 * against shapes worked out independently in the tests. The usual path is to set colour and width,
 * build a figure, stroke it and then read single pixels or hand a point-in-shape rule to
 * expect_white_shape. The last test goes beneath Canvas: stroked_coverage builds a path, turns it
 * into an outline, accumulates that into rows of changes and sums them, so that two ways of laying
 * out the same contour can be compared. Each canvas is local to its test, so no drawing state
 * passes between tests.
 */
#include "kestrin-runtime/canvas/canvas.hpp"
#include "kestrin-runtime/canvas/coverage.hpp"
#include "kestrin-runtime/canvas/stroker.hpp"
#include "pixels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

using canvas_test::expect_white_shape;
using canvas_test::kBlack;
using canvas_test::kWhite;
using canvas_test::pixel;
using canvas_test::Pixel;
using canvas_test::quad_image;
using kestrin_runtime::Canvas;
using kestrin_runtime::DirtyRect;

TEST(CanvasStroke, ThinLinesAreOnePixelHairlinesFadedByWidth) {
    struct Case {
        double width;
        int inner; // channel value along the line
    };
    // Below width 1 the line stays one pixel thick and only its brightness falls: 255 * 0.5 =
    // 127.5 gives 128, and 255 * 0.25 = 63.75 gives 64.
    for (const Case k : {Case{1, 255}, Case{0.5, 128}, Case{0.25, 64}}) {
        Canvas c(32, 32);
        c.set_stroke(1, 1, 1, 1);
        c.set_line_width(k.width);
        // At y = 10.5 the line runs through the middle of row 10, so a one-pixel line fills that
        // row exactly and touches neither row 9 nor row 11.
        c.move_to(0.5, 10.5);
        c.line_to(20.5, 10.5);
        c.stroke();
        // Pixels 1 to 19 are crossed from side to side. Pixels 0 and 20 hold only half a pixel of
        // line, from 0.5 to 1 and from 20 to 20.5, so they are left out of the exact check.
        for (std::uint32_t x = 1; x < 20; ++x)
            EXPECT_EQ(pixel(c, x, 10)[0], k.inner) << k.width << " at " << x;
        EXPECT_NEAR(pixel(c, 0, 10)[0], k.inner / 2, 2) << "butt end half a pixel in";
        EXPECT_EQ(pixel(c, 21, 10), kBlack);
        for (std::uint32_t x = 0; x < 32; ++x) {
            EXPECT_EQ(pixel(c, x, 9), kBlack);
            EXPECT_EQ(pixel(c, x, 11), kBlack);
        }
        // The right and bottom limits are exclusive: 20.5 rounds up to 21 and gains 2 for 23, and
        // 10.5 gives 10 - 2 = 8 and 11 + 2 = 13. The left side would be -2 and is clipped to 0.
        EXPECT_EQ(c.dirty(), (DirtyRect{true, 0, 8, 23, 13})) << "the line's bounds and 2 pixels";
    }
}

TEST(CanvasStroke, AnEnormousLineIsABandCentredOnIt) {
    Canvas c(40, 12);
    c.set_stroke(1, 1, 1, 1);
    c.set_line_width(3);
    c.move_to(-1e12, 5);
    c.line_to(1e12, 5);
    c.stroke();
    // Width 3 around y = 5 spans 3.5 to 6.5, so rows 4 and 5 are full, rows 3 and 6 are half
    // covered (about 128), and rows 2 and 7 stay black.
    for (std::uint32_t x = 0; x < 40; ++x) {
        EXPECT_EQ(pixel(c, x, 2), kBlack) << x;
        EXPECT_NEAR(pixel(c, x, 3)[0], 128, 2) << x;
        EXPECT_EQ(pixel(c, x, 4), kWhite) << x;
        EXPECT_EQ(pixel(c, x, 5), kWhite) << x;
        EXPECT_NEAR(pixel(c, x, 6)[0], 128, 2) << x;
        EXPECT_EQ(pixel(c, x, 7), kBlack) << x;
    }
}

TEST(CanvasStroke, PastTheHairlineBudgetThinStrokesLookTheSame) {
    // 32 rows of lines across the canvas; repeated 1000 times their pixel walk passes 2,000,000.
    const auto draw = [](int repeats) {
        Canvas c(64, 64);
        c.set_stroke(1, 1, 1, 1);
        c.set_line_width(0.5);
        // The repeats all go into one path before the single stroke. Lines lying on each other
        // must therefore count once; if their coverage were added, the half-bright rows would turn
        // white. Within the canvas alone, 32 rows of 64 pixels 1000 times make 2,048,000 pixels.
        for (int k = 0; k < repeats; ++k)
            for (int row = 0; row < 64; row += 2) {
                c.move_to(-1000, row + 0.5);
                c.line_to(1000, row + 0.5);
            }
        c.stroke();
        return c;
    };
    const Canvas once = draw(1), many = draw(1000);
    EXPECT_TRUE(std::equal(once.pixels().begin(), once.pixels().end(), many.pixels().begin()));
    EXPECT_EQ(pixel(many, 30, 10), (Pixel{128, 128, 128, 255}));
    EXPECT_EQ(pixel(many, 30, 11), kBlack);
}

TEST(CanvasStroke, CirclesAndSharpCornersStayWithinTheirOutline) {
    Canvas c(48, 48);
    c.set_stroke(1, 1, 1, 1);
    c.set_line_width(3);
    c.stroke_circle(24, 24, 15);
    expect_white_shape(
        c,
        [](double x, double y) {
            // The ring is the radius 15 plus and minus half of the width 3.
            const double d = std::hypot(x - 24, y - 24);
            return d > 13.5 && d < 16.5;
        },
        3);
    // A pixel holding a point of the centre line lies wholly within about 1.42 of that point, less
    // than the half width of 1.5, so it must be fully white whatever the angle.
    for (const double a : {0.0, 0.7, 2.0, 3.9, 5.5})
        EXPECT_EQ(pixel(c, static_cast<std::uint32_t>(24 + 15 * std::cos(a)),
                        static_cast<std::uint32_t>(24 + 15 * std::sin(a))),
                  kWhite)
            << a;

    // A turn sharper than the miter limit is bevelled: nothing far past the corner.
    Canvas v(64, 32);
    v.set_stroke(1, 1, 1, 1);
    v.set_line_width(4);
    v.move_to(4, 14);
    v.line_to(40, 16);
    v.line_to(4, 18);
    v.stroke();
    // The two arms overlap here, covering about y = 12.9 to 16.9 and 15.1 to 19.1 at x = 20.
    // Overlap must stay filled, not cancel out.
    EXPECT_EQ(pixel(v, 20, 16), kWhite);
    // Uncut, the miter would reach 2 / sin(3.18 degrees), about 36 pixels, past x = 40 and so run
    // over this whole stretch of row 16.
    for (std::uint32_t x = 44; x < 64; ++x)
        EXPECT_EQ(pixel(v, x, 16), kBlack) << x;
}

TEST(CanvasStroke, ACircleSmallerThanHalfTheWidthIsADisc) {
    Canvas c(24, 24);
    c.set_stroke(1, 1, 1, 1);
    c.set_line_width(8);
    c.stroke_circle(12.3, 11.6, 2.5);
    // The inner radius would be 2.5 - 4, below zero, so there is no hole; the outer radius is 2.5
    // + 4 = 6.5.
    expect_white_shape(c, [](double x, double y) { return std::hypot(x - 12.3, y - 11.6) < 6.5; });
}

TEST(CanvasStroke, ARightAngleIsTwoBandsWithASquareOuterCorner) {
    Canvas c(28, 28);
    c.set_stroke(1, 1, 1, 1);
    c.set_line_width(4);
    c.move_to(4.3, 20.6);
    c.line_to(20.2, 20.6);
    c.line_to(20.2, 4.1);
    c.stroke();
    expect_white_shape(c, [](double x, double y) {
        // The butt start stays at 4.3, while the end reaches 20.2 + 2 = 22.2, because the miter
        // join fills the outer corner square.
        const bool across = x >= 4.3 && x < 22.2 && y >= 18.6 && y < 22.6;
        const bool up = x >= 18.2 && x < 22.2 && y >= 4.1 && y < 22.6;
        return across || up;
    });
}

// A closed triangle's stroke with miter joins is the ring between the triangle's
// sides moved out and moved in by half the width; the ring's corners are where
// the moved sides meet.
TEST(CanvasStroke, AClosedTriangleIsTheRingBetweenItsOffsetSides) {
    struct V {
        double x, y;
    };
    const V tri[] = {{6.3, 5.2}, {26.7, 8.1}, {12.4, 25.6}};
    const double half = 1.5;
    // Builds the moved triangle's corners by shifting each side along its normal and intersecting
    // neighbouring sides. A positive distance grows the triangle and a negative one shrinks it.
    const auto offset_polygon = [&](double by) {
        std::array<V, 3> out{};
        const auto shifted = [&](int i) { // side i, from vertex i to i + 1, moved by `by` outwards
            const V a = tri[i], b = tri[(i + 1) % 3];
            const double len = std::hypot(b.x - a.x, b.y - a.y);
            // With y pointing down, a side running right, direction (1, 0), gets the normal (0,
            // -1), which is up and so outwards for a top side.
            const V n{(b.y - a.y) / len, -(b.x - a.x) / len}; // outwards for this (screen-clockwise) winding
            return std::array<V, 2>{V{a.x + n.x * by, a.y + n.y * by}, V{b.x - a.x, b.y - a.y}};
        };
        for (int i = 0; i < 3; ++i) {
            // Corner i lies between the side before it and its own side; adding 2 modulo 3 steps
            // back one without going negative.
            const auto [p, d] = shifted((i + 2) % 3);
            const auto [q, e] = shifted(i);
            // Solves for how far along the previous side its line meets this side's line. The
            // divisor is the cross product of the two directions, which is zero only for parallel
            // sides, and a triangle has none.
            const double t = ((q.x - p.x) * e.y - (q.y - p.y) * e.x) / (d.x * e.y - d.y * e.x);
            out[i] = {p.x + d.x * t, p.y + d.y * t};
        }
        return out;
    };
    const auto outer = offset_polygon(half), inner = offset_polygon(-half);
    const auto inside = [](const std::array<V, 3>& poly, double x, double y) {
        for (int i = 0; i < 3; ++i) {
            const V a = poly[i], b = poly[(i + 1) % 3];
            // A negative cross product puts the point on the outer side of this edge. Points
            // exactly on an edge count as inside.
            if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < 0) return false;
        }
        return true;
    };
    // With the opposite winding the normals would point inwards and the expected ring would be
    // meaningless, so the test stops before drawing.
    ASSERT_TRUE(inside(outer, 15, 12)) << "the triangle winds the way the test's normals assume";
    Canvas c(32, 32);
    c.set_stroke(1, 1, 1, 1);
    c.set_line_width(2 * half);
    c.move_to(tri[0].x, tri[0].y);
    c.line_to(tri[1].x, tri[1].y);
    c.line_to(tri[2].x, tri[2].y);
    // Closing supplies the third side and a join at the first vertex; an open path would have butt
    // ends there.
    c.close_path();
    c.stroke();
    expect_white_shape(c, [&](double x, double y) { return inside(outer, x, y) && !inside(inner, x, y); });
}

TEST(CanvasStroke, FiguresReachingFarOffAreClippedIntoTheirVisibleSides) {
    struct Case {
        const char* name;
        double x, y, w, h;
    };
    // The same rectangle's top and bottom sides cross the canvas; the far ones are built clipped.
    for (const Case& k :
         {Case{"near", -20, 5, 80, 10}, Case{"far", -1e6, 5, 2e6, 10}, Case{"very far", -1e14, 5, 2e14, 10}}) {
        Canvas c(40, 20);
        c.set_stroke(1, 1, 1, 1);
        c.set_line_width(2);
        c.stroke_rect(k.x, k.y, k.w, k.h);
        for (std::uint32_t y = 0; y < 20; ++y)
            for (std::uint32_t x = 0; x < 40; ++x) {
                // The sides at y = 5 and y = 15 are 2 wide and cover 4 to 6 and 14 to 16, which
                // are these four rows. The left and right sides lie off the canvas in each case.
                const bool side = y == 4 || y == 5 || y == 14 || y == 15;
                ASSERT_EQ(pixel(c, x, y), side ? kWhite : kBlack) << k.name << " at " << x << "," << y;
            }
    }
}

// The coverage, 0 to 1 a pixel, of `width` stroked along the points on a 64 by 64 area,
// the contour going on far to the right of it to end in a bend: with `bend_as_curve`
// a real curve, which makes the stroker lay the whole contour piece by piece.
std::vector<float> stroked_coverage(const std::vector<kestrin_runtime::PointF>& points, bool closed, double width,
                                    bool bend_as_curve) {
    kestrin_runtime::RasterPathBuilder b;
    b.move_to(points[0]);
    for (std::size_t i = 1; i < points.size(); ++i) b.line_to(points[i]);
    // Both variants share this line and the end point (250, 60). They differ only in the bend
    // between, well right of the 64-pixel area, so the visible coverage should agree.
    b.line_to({200, 30});
    if (bend_as_curve) {
        b.quad_to({250, 30}, {250, 60});
    } else {
        b.line_to({250, 30});
        b.line_to({250, 60});
    }
    if (closed) b.close();
    const auto path = b.finish();
    const auto outline = path ? kestrin_runtime::stroke_outline(*path, width) : std::nullopt;
    constexpr std::uint32_t kSide = 64;
    // Each row has two cells more than it has pixels, so the summing loop must step by the same
    // kSide + 2.
    std::vector<float> rows((kSide + 2) * kSide, 0.0f), out;
    if (outline) kestrin_runtime::accumulate_path(rows, kSide, kSide, *outline);
    for (std::uint32_t j = 0; j < kSide; ++j) {
        float sum = 0;
        for (std::uint32_t i = 0; i < kSide; ++i) {
            // The cells hold changes in coverage from left to right, and a running sum, restarted
            // for each row, turns them into coverage.
            sum += rows[j * (kSide + 2) + i];
            // The absolute value makes the outline's direction irrelevant, and the cap keeps
            // overlapping parts at 1.
            out.push_back(std::min(std::fabs(sum), 1.0f));
        }
    }
    return out;
}

TEST(CanvasStroke, ARunOfLinesCoversWhatItsLinesAndJoinsWouldPieceByPiece) {
    using kestrin_runtime::PointF;
    std::vector<PointF> spiral, steps;
    for (int i = 0; i < 120; ++i) {
        // The radius grows from 2 to 25.8 around (32, 32), which keeps the spiral within the
        // 64-pixel area.
        const float r = 2 + static_cast<float>(i) * 0.2f, a = static_cast<float>(i) * 0.35f;
        spiral.push_back({32 + r * std::cos(a), 32 + r * std::sin(a)});
    }
    for (int i = 0; i < 12; ++i) steps.push_back({4.0f + static_cast<float>(i) * 5, i % 2 ? 10.0f : 50.0f});
    struct Case {
        const char* name;
        std::vector<PointF> points;
        bool closed;
        double width;
    };
    const std::vector<Case> cases{
        {"a spiral of short lines, wider than its turns", spiral, false, 7},
        {"a thin spiral", spiral, false, 1.5},
        {"sharp zig-zags past the miter limit", steps, false, 4},
        {"a closed zig-zag", steps, true, 3},
        {"straight on, then folded right back", {{5, 30}, {20, 30}, {40, 30}, {10, 30}, {10, 50}}, false, 5},
        {"a corner with too little room for its inner cut", {{10, 10}, {50, 10}, {49, 11}, {49, 55}}, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = stroked_coverage(c.points, c.closed, c.width, false);
        const auto pieces = stroked_coverage(c.points, c.closed, c.width, true);
        ASSERT_EQ(run.size(), pieces.size());
        float worst = 0, total = 0;
        for (std::size_t i = 0; i < run.size(); ++i) {
            worst = std::max(worst, std::fabs(run[i] - pieces[i]));
            total += run[i];
        }
        // Two empty results would agree perfectly, so this makes sure that something was really
        // drawn.
        EXPECT_GT(total, 20.0f);
        EXPECT_LT(worst, 1e-3f);
    }
}

} // namespace
