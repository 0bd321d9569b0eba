/*
 * Tests filling from the bottom up: the signed area one edge adds to a row of cells, then whole
 * paths blended onto a bare surface, then shapes drawn through Canvas. The lower tests pass the
 * pixel surface and the coverage scratch in themselves, while the Canvas tests judge finished
 * pixels, partly against sampled coverage. The later ones feed in non-finite, huge and random
 * numbers and check that the canvas stays bounded, that patches still carry each change and that
 * equal commands give equal bytes.
 */
#include "kestrin-runtime/canvas/canvas.hpp"
#include "kestrin-runtime/canvas/coverage.hpp"
#include "kestrin-runtime/canvas/path.hpp"
#include "pixels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using canvas_test::expect_white_shape;
using canvas_test::kBlack;
using canvas_test::kWhite;
using canvas_test::pixel;
using canvas_test::Pixel;
using canvas_test::quad_image;
using kestrin_runtime::accumulate_line;
using kestrin_runtime::Canvas;
using kestrin_runtime::CanvasColor;
using kestrin_runtime::coverage_fill;
using kestrin_runtime::DirtyRect;
using kestrin_runtime::PixelRect;
using kestrin_runtime::PointF;
using kestrin_runtime::RasterPathBuilder;

TEST(AccumulateLine, CellsGetTheExactAreaOfEachEdge) {
    struct Case {
        const char* name;
        PointF p0, p1;
        std::vector<float> want; // one row of width + 2 cells, width 4
    };
    // A cell holds the change in coverage from the pixel to its left, so a running sum along the
    // row gives the coverage itself. The edge at x = 1.5 sums to 0, 0.5, 1, 1: half of pixel 1,
    // then all to its right. The diagonal sums to 1/6, 1/2, 5/6, 1. An upward edge has the
    // opposite sign, which lets the far side of a shape end its coverage.
    const Case cases[] = {
        {"vertical down through a cell middle", {1.5f, 0}, {1.5f, 1}, {0, 0.5f, 0.5f, 0, 0, 0}},
        {"the same edge upwards", {1.5f, 1}, {1.5f, 0}, {0, -0.5f, -0.5f, 0, 0, 0}},
        {"half a row deep", {2, 0.25f}, {2, 0.75f}, {0, 0, 0.5f, 0, 0, 0}},
        {"diagonal over three cells", {0, 0}, {3, 1}, {1.0f / 6, 1.0f / 3, 1.0f / 3, 1.0f / 6, 0, 0}},
        {"left of the area counts at its left edge", {-5, 0}, {-9, 1}, {1, 0, 0, 0, 0, 0}},
        {"right of the area lands on its right edge", {7, 0}, {9, 1}, {0, 0, 0, 0, 1, 0}},
        {"horizontal adds nothing", {0, 0.5f}, {4, 0.5f}, {0, 0, 0, 0, 0, 0}},
        {"above and below the rows", {1, -3}, {1, -1}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<float> rows(6, 0.0f);
        accumulate_line(rows, 4, 1, c.p0, c.p1);
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_FLOAT_EQ(rows[i], c.want[i]) << c.name << " cell " << i;
    }
    // Crossing into the area from the left: the outside part moves onto x = 0.
    std::vector<float> rows(2 * 6, 0.0f);
    // In row 0 the line runs from x = -2 to 0, wholly outside, and must still count in full at the
    // left edge, or everything to its right would lose cover. In row 1 it runs from 0 to 2 and
    // spreads over several cells that add up to one full row.
    accumulate_line(rows, 4, 2, {-2, 0}, {2, 2});
    EXPECT_FLOAT_EQ(rows[0], 1.0f);
    float second = 0;
    for (std::size_t i = 6; i < 12; ++i)
        second += rows[i];
    EXPECT_FLOAT_EQ(second, 1.0f);
}

// A path of rectangles straight onto a surface.
struct Target {
    // The vector starts as zeros, so setting each fourth byte makes the surface opaque black. The
    // coverage scratch starts empty.
    explicit Target(std::uint32_t w, std::uint32_t h) : w(w), h(h), pixels(std::size_t{w} * h * 4) {
        for (std::size_t i = 3; i < pixels.size(); i += 4)
            pixels[i] = 255;
    }
    Pixel at(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = pixels.data() + (std::size_t{y} * w + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    std::uint32_t w, h;
    std::vector<std::uint8_t> pixels;
    std::vector<float> coverage;
};

// With y growing downwards, the first order goes clockwise on screen. Both orders cover the same
// area and differ only in the sign of their winding, which is what the nesting test needs.
void rect(RasterPathBuilder& b, float x0, float y0, float x1, float y1, bool clockwise) {
    b.move_to({x0, y0});
    if (clockwise) {
        b.line_to({x1, y0});
        b.line_to({x1, y1});
        b.line_to({x0, y1});
    } else {
        b.line_to({x0, y1});
        b.line_to({x1, y1});
        b.line_to({x1, y0});
    }
    b.close();
}

TEST(CoverageFill, NestedRectanglesCancelOrSaturateByWinding) {
    for (const bool same : {false, true}) {
        Target t(16, 16);
        RasterPathBuilder b;
        rect(b, 2, 2, 14, 14, true);
        // Drawn the same way round, the inner rectangle brings the winding to 2, which is held to
        // full cover. Drawn the opposite way it brings the sum to 0 and leaves a hole. The touched
        // area is the outer rectangle in both cases.
        rect(b, 5, 5, 11, 11, same);
        const auto path = b.finish();
        ASSERT_TRUE(path);
        const auto touched = coverage_fill({t.pixels, t.w, t.h}, t.coverage, *path, {1.0f, 255, 0, 0});
        EXPECT_EQ(touched, (PixelRect{2, 2, 14, 14}));
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 16; ++x) {
                const bool outer = x >= 2 && x < 14 && y >= 2 && y < 14;
                const bool hole = !same && x >= 5 && x < 11 && y >= 5 && y < 11;
                ASSERT_EQ(t.at(x, y), outer && !hole ? (Pixel{255, 0, 0, 255}) : kBlack)
                    << (same ? "same" : "opposite") << " winding at " << x << "," << y;
            }
        EXPECT_TRUE(std::all_of(t.coverage.begin(), t.coverage.end(), [](float v) { return v == 0; }))
            << "the scratch rows are left empty for the next fill";
    }
}

TEST(CoverageFill, BlendingFollowsTheWeightFormula) {
    struct Case {
        const char* name;
        float x0, x1; // a rectangle over one pixel's columns, rows full
        CanvasColor colour;
        Pixel before, want;
    };
    // The weight is coverage times alpha, with alpha held to 1. A quarter of red over blue gives
    // 63.75 and 191.25, stored as 64 and 191. At alpha 0.5 the result is 128 and 127, so the two
    // shares still add up to 255, where rounding each half by itself would give 128 twice. On a
    // transparent pixel the colour is stored already multiplied by alpha. The sliver weighs 0.001
    // · 255, about 0.26, which rounds to nothing.
    const Case cases[] = {
        {"half covered white on black", 0.5f, 1, {1.0f, 255, 255, 255}, kBlack, {128, 128, 128, 255}},
        {"quarter covered red on blue", 0.75f, 1, {1.0f, 255, 0, 0}, {0, 0, 255, 255}, {64, 0, 191, 255}},
        {"full cover at alpha 0.5 on blue", 0, 1, {0.5f, 255, 0, 0}, {0, 0, 255, 255}, {128, 0, 127, 255}},
        {"full cover at alpha 0.5 on transparent", 0, 1, {0.5f, 255, 255, 255}, {0, 0, 0, 0}, {128, 128, 128, 128}},
        {"alpha above 1 is full", 0, 1, {7.0f, 1, 2, 3}, {9, 9, 9, 9}, {1, 2, 3, 255}},
        {"a sliver under half a step leaves the pixel", 0.999f, 1, {1.0f, 255, 255, 255}, kBlack, kBlack},
    };
    for (const Case& c : cases) {
        Target t(1, 1);
        std::copy(c.before.begin(), c.before.end(), t.pixels.begin());
        RasterPathBuilder b;
        rect(b, c.x0, 0, c.x1, 1, true);
        (void)coverage_fill({t.pixels, 1, 1}, t.coverage, *b.finish(), c.colour);
        EXPECT_EQ(t.at(0, 0), c.want) << c.name;
    }
}

TEST(CoverageFill, AreaOffTheSurfaceDrawsNothingAndReturnsNothing) {
    Target t(8, 8);
    RasterPathBuilder b;
    rect(b, 9, 1, 12, 4, true);
    // The rectangle starts at column 9 of a surface 8 wide, so the path is valid but no pixel is
    // touched and no area comes back.
    EXPECT_FALSE(coverage_fill({t.pixels, 8, 8}, t.coverage, *b.finish(), {1.0f, 255, 255, 255}));
    RasterPathBuilder nan;
    nan.move_to({1, 1});
    nan.line_to({std::numeric_limits<float>::quiet_NaN(), 2});
    EXPECT_FALSE(nan.finish()) << "a path with a non-finite point is no path";
}

TEST(CanvasFill, LargeCirclesFillExactlyTheirPartOfTheCanvas) {
    struct Case {
        const char* name;
        double cx, cy, r;
    };
    // Each centre is placed so that the edge crosses the canvas at a known spot. The first bottom
    // edge is at y = 16.5, leaving row 16 half covered; the second left edge is at x = 10.25,
    // leaving column 10 three quarters covered. The slanted one passes through (16, 16), as its
    // centre is 1e6 away along the diagonal. Near 1e15 doubles are 0.125 apart, so 20.5 is still
    // kept exactly.
    const Case cases[] = {
        {"edge across, centre far above", 16, -1e6 + 16.5, 1e6},
        {"edge down, centre far right", 1e6 + 10.25, 16, 1e6},
        {"edge on a slant", 16 - 1e6 / std::numbers::sqrt2, 16 - 1e6 / std::numbers::sqrt2, 1e6},
        {"radius 1e15, edge across", 16, -1e15 + 20.5, 1e15},
        {"disc covering all", 16, 16, 1e6},
        {"direct build near the canvas", 16, 16, 9.5},
    };
    for (const Case& c : cases) {
        Canvas canvas(32, 32);
        canvas.set_fill(1, 1, 1, 1);
        canvas.fill_circle(c.cx, c.cy, c.r);
        SCOPED_TRACE(c.name);
        // The edge of a huge circle is straight to well below a pixel over 32 pixels.
        expect_white_shape(canvas, [&](double x, double y) {
            // Distances of 1e15 in doubles are too coarse to test against: that edge is flat here.
            if (c.r > 1e12) return y < c.cy + c.r;
            const double dx = x - c.cx, dy = y - c.cy;
            return std::sqrt(dx * dx + dy * dy) < c.r;
        });
    }
}

TEST(CanvasFill, PathsJustInsideAndOutsideTheDirectRangeMatch) {
    // A long thin triangle with its tip far to the left and its upright side at x = 31. Moving the
    // tip by ten units out of some 32,000 shifts the long edges on the canvas by far less than a
    // thousandth of a pixel, so pictures from either side of the limit can be compared directly.
    const auto draw = [](double far_x, bool stroke) {
        Canvas c(32, 32);
        c.set_fill(1, 1, 1, 1);
        c.set_stroke(1, 1, 1, 1);
        c.set_line_width(3);
        c.move_to(far_x, 16);
        c.line_to(31, 4);
        c.line_to(31, 28);
        c.close_path();
        stroke ? c.stroke() : c.fill();
        return c;
    };
    // Fill reaches ±32768; a width-3 stroke's margin is 2 + 15 = 17 more.
    struct Case {
        bool stroke;
        double inside, outside;
    };
    // The fill's tips lie on either side of 32768. With the stroke's margin of 17, its tips reach
    // 32762 and 32772, again one inside and one outside.
    for (const Case k : {Case{false, -32760, -32770}, Case{true, -32745, -32755}}) {
        const Canvas a = draw(k.inside, k.stroke), b = draw(k.outside, k.stroke);
        int worst = 0;
        for (std::size_t i = 0; i < a.pixels().size(); ++i)
            worst = std::max(worst, std::abs(a.pixels()[i] - b.pixels()[i]));
        EXPECT_LE(worst, 1) << (k.stroke ? "stroke" : "fill");
        // Two blank canvases would match as well, so one pixel must be solid. The fill is probed
        // in its interior; the stroke at column 30, because a width of 3 around x = 31 covers 29.5
        // to 32.5.
        EXPECT_EQ(pixel(a, k.stroke ? 30 : 25, 16), kWhite) << "something is drawn";
    }
}

TEST(CanvasHostileInput, NonFiniteNumbersDrawNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    Canvas c(64, 64);
    c.set_fill(1, 1, 1, 1);
    c.set_stroke(1, 0, 0, 1);
    for (const double v : {nan, inf, -inf}) {
        c.fill_rect(v, 0, 10, 10);
        c.fill_rect(0, 0, v, 10);
        c.stroke_rect(0, 0, 10, v);
        c.fill_circle(v, 10, 10);
        c.stroke_circle(10, 10, v);
        // Each of these points has one finite and one non-finite coordinate. Neither may be
        // stored, which the empty subpaths below confirm, so fill and stroke have no path to work
        // on.
        c.move_to(v, 1);
        c.line_to(1, v);
        c.fill();
        c.stroke();
        c.set_line_width(v);
        c.draw_image(quad_image(), 0, 0, 2, 2, 0, v, 4, 4);
    }
    EXPECT_TRUE(c.subpaths().empty());
    EXPECT_FALSE(c.dirty().set);
    EXPECT_EQ(pixel(c, 5, 5), kBlack);
}

TEST(CanvasHostileInput, HugePathsAndCoordinatesCostWhatTheCanvasCosts) {
    Canvas c(512, 512);
    c.set_fill(1, 1, 1, 1);
    c.set_stroke(1, 0, 0, 1);
    c.fill_rect(0, 0, 1e300, 1e300);
    EXPECT_EQ(pixel(c, 511, 511), kWhite);
    EXPECT_EQ(c.dirty(), (DirtyRect{true, 0, 0, 512, 512}));
    // Wide strokes of far-off circles: the 1e15 one misses, the 1e6 one covers the canvas
    // (nothing to stroke), the last one's arc crosses it near the bottom.
    c.set_line_width(4096);
    // The first centre is about 1.41e15 from the canvas, so its ring passes some 0.41e15 away, far
    // beyond the half width of 2048. The second circle is centred on the canvas with its ring 1e6
    // away. The white left by the rectangle must survive both.
    c.stroke_circle(1e15, -1e15, 1e15);
    c.stroke_circle(256, 256, 1e6);
    EXPECT_EQ(pixel(c, 256, 256), kWhite);
    c.set_line_width(20);
    // The top of this circle is at y = 500, and a width of 20 paints roughly rows 490 to 510 near
    // x = 256. Row 500 is therefore red while row 480 keeps its white.
    c.stroke_circle(256, 1e6 + 500, 1e6);
    EXPECT_EQ(pixel(c, 256, 500), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixel(c, 256, 480), kWhite);
    // The element limit's worth of lines far across the canvas, stroked and filled.
    c.set_line_width(1);
    c.begin_path();
    // Even steps move to x = 1e9 and odd steps draw to x = -1e9, which makes 32768 separate lines,
    // each crossing the whole canvas at its own slant. A lone line encloses no area, so the fill
    // between the strokes has to work through all of them for nothing.
    for (int i = 0; i < 65536; ++i)
        (i % 2 ? c.line_to(-1e9, i % 512) : c.move_to(1e9, (i * 7) % 512));
    c.stroke();
    c.fill();
    c.set_line_width(3);
    c.stroke();
    const auto patch = c.take_patch();
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->pixels.size(), std::size_t{patch->width} * patch->height * 4);
}

// Random commands whose numbers come from a hostile list: nothing crashes, and
// the patches still carry every change, so a follower of them equals the canvas.
TEST(CanvasHostileInput, RandomHostileCommandsKeepPatchesComplete) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The list mixes non-finite values, signed zeros, tiny fractions and magnitudes from just past
    // the canvas up to 1e300, so that clipping, clamping and rejection all get their turn.
    const double values[] = {nan, inf, -inf, 0, -0.0, 1e-300, -1, 0.5, 3, 17.25, 40, -1e6, 1e6, 1e15, -1e20, 1e300};
    Canvas c(64, 48);
    std::vector<std::uint8_t> follower = c.full_frame().pixels;
    std::uint32_t seed = 99;
    // A small generator with a fixed start, so a failing frame comes up again on the next run. The
    // upper 16 bits are used because the low bits of such a generator repeat after short cycles.
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    // About one number in three comes from the list. The rest lie between -5 and 64.99 in steps of
    // 0.01, so many shapes do land on the 64 × 48 canvas and change pixels.
    const auto v = [&] { return next() % 3 == 0 ? values[next() % std::size(values)] : (next() % 7000) / 100.0 - 5; };
    for (int frame = 0; frame < 150; ++frame) {
        for (int k = 0; k < 12; ++k) {
            switch (next() % 12) {
            case 0:
                c.set_fill(v(), v(), v(), v());
                break;
            case 1:
                c.set_stroke(v(), v(), v(), v());
                break;
            case 2:
                c.set_line_width(v());
                break;
            case 3:
                c.fill_rect(v(), v(), v(), v());
                break;
            case 4:
                c.stroke_rect(v(), v(), v(), v());
                break;
            case 5:
                c.fill_circle(v(), v(), v());
                break;
            case 6:
                c.stroke_circle(v(), v(), v());
                break;
            case 7:
                c.move_to(v(), v());
                break;
            case 8:
                c.line_to(v(), v());
                break;
            case 9:
                c.close_path();
                break;
            case 10:
                next() % 2 ? c.fill() : c.stroke();
                break;
            default:
                c.draw_image(quad_image(), v(), v(), v(), v(), v(), v(), v(), v());
            }
        }
        // A frame may change nothing, and then the follower must already be equal, so the
        // comparison below runs with or without a patch.
        if (const auto patch = c.take_patch()) {
            for (std::uint32_t row = 0; row < patch->height; ++row)
                std::copy_n(patch->pixels.begin() + std::ptrdiff_t{row} * patch->width * 4, patch->width * 4,
                            follower.begin() + (std::ptrdiff_t{patch->y + row} * 64 + patch->x) * 4);
        }
        ASSERT_EQ(follower, c.full_frame().pixels) << "frame " << frame;
        // The path is kept for ten frames, so fills and strokes meet long, tangled paths, and is
        // then dropped to keep it from growing through the whole run.
        if (frame % 10 == 9) c.begin_path();
    }
}

TEST(CanvasDeterminism, TheSameCommandsGiveTheSameBytes) {
    const auto draw = [] {
        Canvas c(96, 64);
        c.clear(0.1, 0.2, 0.3);
        // The seed is local to the lambda, so each call replays the same script on a fresh canvas.
        std::uint32_t seed = 12345;
        const auto next = [&] {
            seed = seed * 1664525u + 1013904223u;
            // Gives values from 0 up to just under 256. The divisors below scale them: by 256 for
            // colour and alpha in 0 to 1, by 32 for line widths under 8, and by 2 or 3 for
            // positions on and a little past the 96 × 64 canvas.
            return (seed >> 8) / 65536.0;
        };
        for (int i = 0; i < 300; ++i) {
            c.set_fill(next() / 256, next() / 256, next() / 256, next() / 256);
            c.set_stroke(next() / 256, next() / 256, next() / 256, next() / 256);
            c.set_line_width(next() / 32);
            switch (i % 5) {
            case 0:
                c.fill_rect(next() - 30, next() - 30, next() / 2 - 20, next() / 3);
                break;
            case 1:
                c.fill_circle(next() / 2, next() / 3, next() / 8);
                break;
            case 2:
                c.stroke_circle(next() / 2, next() / 3, next() / 8);
                break;
            case 3:
                // Six points closed into one shape, filled and then stroked from the same path,
                // with no move_to before the first line_to.
                c.begin_path();
                for (int k = 0; k < 6; ++k)
                    c.line_to(next() / 2 - 20, next() / 3 - 20);
                c.close_path();
                c.fill();
                c.stroke();
                break;
            default:
                c.draw_image(quad_image(), 0, 0, 2, 2, next() / 2, next() / 3, next() / 9, next() / 9);
            }
        }
        return std::vector<std::uint8_t>(c.pixels().begin(), c.pixels().end());
    };
    const auto a = draw(), b = draw();
    // Equality is exact to the byte, with no tolerance for rounding, so a result that depended on
    // leftover memory or earlier drawing would show up here.
    EXPECT_EQ(a, b);
    EXPECT_GT(std::count_if(a.begin(), a.end(), [](std::uint8_t v) { return v != 0 && v != 255; }), 1000)
        << "the script draws something";
}

} // namespace
