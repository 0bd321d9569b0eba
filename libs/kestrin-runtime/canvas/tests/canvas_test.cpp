/*
 * Drives Canvas through its public calls and checks what can be read back: state getters, the
 * subpath list, single pixels and the dirty rectangle. The table-driven tests build a fresh Canvas
 * for each row, so no state carries over. Drawing uses the current colour and line width, so those
 * are set before the draw they are meant for. The rectangle tests mostly use whole-pixel edges,
 * where a pixel is covered fully or not at all.
 */
#include "kestrin-runtime/canvas/canvas.hpp"
#include "pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using canvas_test::pixel;
using canvas_test::Pixel;
using kestrin_runtime::Canvas;
using kestrin_runtime::CanvasColor;
using kestrin_runtime::DirtyRect;
using kestrin_runtime::PathPoint;
using kestrin_runtime::PathSegment;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// For opaque white on the initial black only: a partly covered pixel is grey and matches neither
// value, so comparing with this demands exact coverage.
Pixel shade(bool white) { return white ? Pixel{255, 255, 255, 255} : Pixel{0, 0, 0, 255}; }

bool all_pixels(const Canvas& c, Pixel want) {
    for (std::uint32_t y = 0; y < c.height(); ++y)
        for (std::uint32_t x = 0; x < c.width(); ++x)
            if (pixel(c, x, y) != want) return false;
    return true;
}

TEST(CanvasModel, SidesAreHeldToOneThrough4096AndStartOpaqueBlack) {
    struct Case {
        std::uint32_t w, h, want_w, want_h;
    };
    for (const Case c :
         {Case{0, 5000, 1, 4096}, Case{480, 480, 480, 480}, Case{5000, 0, 4096, 1}, Case{4096, 3, 4096, 3}}) {
        const Canvas canvas(c.w, c.h);
        EXPECT_EQ(canvas.width(), c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(canvas.height(), c.want_h) << c.w << "x" << c.h;
        EXPECT_EQ(canvas.pixels().size(), std::size_t{c.want_w} * c.want_h * 4);
    }
    const Canvas canvas(7, 5);
    EXPECT_TRUE(all_pixels(canvas, {0, 0, 0, 255}));
    // CanvasColor lists opacity first, while set_fill takes it last.
    EXPECT_EQ(canvas.fill_color(), (CanvasColor{1.0f, 0, 0, 0}));
    EXPECT_EQ(canvas.stroke_color(), (CanvasColor{1.0f, 0, 0, 0}));
    EXPECT_EQ(canvas.line_width(), 1.0f);
    EXPECT_EQ(canvas.font_size(), 10.0f);
    EXPECT_FALSE(canvas.dirty().set);
    EXPECT_TRUE(canvas.subpaths().empty());
}

// A channel is multiplied by 255, cut to a whole number, wrapped to 32 bits and only then held to
// 0–255: 0.5 gives 127.5 and so 127, 3.0 gives 765 and so 255, −0.2 gives −51 and so 0. NaN and
// infinity give 0. Opacity is held to 0–1, so 7 becomes 1 and −1 becomes 0.
TEST(CanvasModel, ColoursFollowTheChannelRule) {
    struct Case {
        double r, g, b, a;
        CanvasColor want;
    };
    const CanvasColor before{0.5f, 9, 8, 7};
    const Case cases[] = {
        {1, 0.5, 0, 0.25, {0.25f, 255, 127, 0}},
        {0.2, 0.2, 0.2, kNaN, before}, // opacity unusable: the colour stays
        {0.2, 0.2, 0.2, -kInf, before},
        {kNaN, 1, 1, 1, {1.0f, 0, 255, 255}},
        {1e7, 0, 0, 1, {1.0f, 0, 0, 0}}, // 2,550,000,000 wraps to a negative 32-bit number
        {0, 0, 0, 7, {1.0f, 0, 0, 0}},
        {-0.2, 3.0, kInf, -1, {0.0f, 0, 255, 0}},
        {1.2, 16843010, 16843009, 0.5, {0.5f, 255, 254, 0}}, // ·255 gives 2^32 + 254 and 2^32 − 1
    };
    for (const Case& c : cases) {
        Canvas fill(4, 4), stroke(4, 4);
        fill.set_fill(before.red / 255.0, before.green / 255.0, before.blue / 255.0, 0.5);
        stroke.set_stroke(before.red / 255.0, before.green / 255.0, before.blue / 255.0, 0.5);
        // The starting bytes go in as 9/255, 8/255 and 7/255 and must come back whole; otherwise
        // the rows expecting an unchanged colour would prove nothing, so the test stops here.
        ASSERT_EQ(fill.fill_color(), before);
        fill.set_fill(c.r, c.g, c.b, c.a);
        stroke.set_stroke(c.r, c.g, c.b, c.a);
        EXPECT_EQ(fill.fill_color(), c.want) << c.r << " " << c.g << " " << c.b << " " << c.a;
        EXPECT_EQ(stroke.stroke_color(), c.want) << c.r << " " << c.g << " " << c.b << " " << c.a;
    }
}

TEST(CanvasModel, ClearPaintsEveryPixelAndBecomesTheFillColour) {
    Canvas c(9, 6);
    c.set_fill(1, 0, 0, 0.3);
    c.clear(0, 0, 1);
    EXPECT_TRUE(all_pixels(c, {0, 0, 255, 255}));
    EXPECT_EQ(c.fill_color(), (CanvasColor{1.0f, 0, 0, 255}));
    EXPECT_EQ(c.dirty(), (DirtyRect{true, 0, 0, 9, 6}));
}

// The two differ on 0: as a width it is refused and the default 1 stays, as a font size it is
// stored. Large values are capped, width at 4096 and font size at 10000.
TEST(CanvasModel, LineWidthAndFontSizeAcceptOnlyUsableValues) {
    struct Case {
        double value;
        float want_width, want_font;
    };
    // Above zero as a double, so it is accepted as a width, yet it rounds to 0 as a float.
    const double tiny = std::numeric_limits<double>::denorm_min();
    const Case cases[] = {
        {0, 1.0f, 0.0f},     {-3, 1.0f, 10.0f},          {kInf, 1.0f, 10.0f},
        {kNaN, 1.0f, 10.0f}, {10000, 4096.0f, 10000.0f}, {20000, 4096.0f, 10000.0f},
        {2.5, 2.5f, 2.5f},   {tiny, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Canvas canvas(2, 2);
        canvas.set_line_width(c.value);
        canvas.set_font_size(c.value);
        EXPECT_EQ(canvas.line_width(), c.want_width) << c.value;
        EXPECT_EQ(canvas.font_size(), c.want_font) << c.value;
    }
}

TEST(CanvasPath, CommandsBuildSubpathsAndCountElements) {
    Canvas c(16, 16);
    // With no figure open, line_to starts one at its own target and still adds the line, hence two
    // elements.
    c.line_to(5, 5);
    ASSERT_EQ(c.subpaths().size(), 1u);
    EXPECT_EQ(c.subpaths()[0].start, (PathPoint{5, 5}));
    ASSERT_EQ(c.subpaths()[0].segments.size(), 1u);
    EXPECT_EQ(c.subpaths()[0].segments[0].point, (PathPoint{5, 5}));
    EXPECT_EQ(c.path_elements(), 2u);

    c.begin_path();
    EXPECT_TRUE(c.subpaths().empty());
    EXPECT_EQ(c.path_elements(), 0u);
    c.move_to(0, 0);
    c.line_to(10, 0);
    c.close_path();
    c.line_to(0, 10);
    ASSERT_EQ(c.subpaths().size(), 2u);
    EXPECT_TRUE(c.subpaths()[0].closed);
    EXPECT_EQ(c.subpaths()[1].start, (PathPoint{0, 0})) << "the line after a close starts at the figure's start";
    EXPECT_EQ(c.subpaths()[1].segments.at(0).point, (PathPoint{0, 10}));
    EXPECT_EQ(c.path_elements(), 4u);

    c.begin_path();
    // Finite coordinates beyond 1e15 are pulled back to that size with their sign kept, whereas a
    // NaN or infinite coordinate drops the whole call, so the next two calls add nothing.
    c.move_to(1e20, -1e20);
    c.line_to(kNaN, 1);
    c.move_to(1, kInf);
    c.close_path(); // closes, then starts the next figure where the first began
    ASSERT_EQ(c.subpaths().size(), 2u);
    EXPECT_EQ(c.subpaths()[0].start, (PathPoint{1e15, -1e15}));
    EXPECT_TRUE(c.subpaths()[0].segments.empty());
}

TEST(CanvasPath, AFullPathRefusesAddsButStillClosesUntilBeginPath) {
    Canvas c(16, 16);
    // Each move_to adds a figure, even straight after another; in RasterPathBuilder the later move
    // would replace the earlier. So 65536 moves fill the path exactly.
    for (int i = 0; i < 65536; ++i)
        c.move_to(i, 1);
    ASSERT_EQ(c.path_elements(), 65536u);
    c.move_to(3, 3);
    c.line_to(4, 4);
    EXPECT_EQ(c.subpaths().size(), 65536u);
    EXPECT_TRUE(c.subpaths().back().segments.empty());
    // A close normally also starts the next figure, but that start would be element 65537, so here
    // it only marks the last figure closed.
    c.close_path();
    EXPECT_EQ(c.subpaths().size(), 65536u) << "no new figure once full";
    EXPECT_TRUE(c.subpaths().back().closed);
    c.begin_path();
    c.move_to(3, 3);
    c.line_to(4, 4);
    EXPECT_EQ(c.path_elements(), 2u);
}

TEST(CanvasPath, CirclesBecomeTheWholePathOrEmptyIt) {
    Canvas c(100, 100);
    c.move_to(1, 1);
    c.line_to(2, 2);
    c.fill_circle(kNaN, 0, 5);
    EXPECT_TRUE(c.subpaths().empty()) << "a refused circle still empties the path";
    EXPECT_EQ(c.path_elements(), 0u);
    EXPECT_FALSE(c.dirty().set);
    EXPECT_FALSE(c.circle_path(0, 0, -1));

    c.set_fill(1, 1, 1, 1);
    c.fill_circle(50, 50, 10);
    ASSERT_EQ(c.subpaths().size(), 1u);
    EXPECT_EQ(c.subpaths()[0].start, (PathPoint{60, 50}));
    EXPECT_EQ(c.subpaths()[0].segments[0], (PathSegment{PathSegment::Kind::Circle, PathPoint{50, 50}, 10}));
    EXPECT_EQ(c.path_elements(), 2u);
    EXPECT_EQ(pixel(c, 50, 50), (Pixel{255, 255, 255, 255}));
    // The circle stays the current path, so a stroke draws its ring.
    c.set_stroke(1, 0, 0, 1);
    // A width of 2 on radius 10 paints distances 9 to 11 from the centre. Pixel (50, 40) spans 9
    // to about 10.05, so it is wholly red.
    c.set_line_width(2);
    c.stroke();
    EXPECT_EQ(pixel(c, 50, 40), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixel(c, 50, 50), (Pixel{255, 255, 255, 255}));
}

// A negative size extends left or up from the corner, so 10 with −5 covers 5 to 10. The dirty
// rectangle is the filled area grown by one pixel on each side and cut to the canvas: 5–10 becomes
// 4–11, and the huge rectangle becomes 0–32. Empty, non-finite and wholly outside rectangles leave
// it unset.
TEST(CanvasFillRect, RectanglesFillWhereTheyAre) {
    struct Case {
        double x, y, w, h;
        std::uint32_t x0, y0, x1, y1; // the filled pixels; x1 == x0 for none
        DirtyRect dirty;
    };
    const Case cases[] = {
        {10, 10, -5, -5, 5, 5, 10, 10, {true, 4, 4, 11, 11}},
        {0, 0, 0, 100, 0, 0, 0, 0, {}},
        {-1e9, -1e9, 2e9, 2e9, 0, 0, 32, 32, {true, 0, 0, 32, 32}},
        {2, 3, 4, 1, 2, 3, 6, 4, {true, 1, 2, 7, 5}},
        {kNaN, 0, 5, 5, 0, 0, 0, 0, {}},
        {0, 0, kInf, 5, 0, 0, 0, 0, {}},
        {40, 40, 5, 5, 0, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        Canvas canvas(32, 32);
        canvas.set_fill(1, 1, 1, 1);
        canvas.fill_rect(c.x, c.y, c.w, c.h);
        for (std::uint32_t y = 0; y < 32; ++y)
            for (std::uint32_t x = 0; x < 32; ++x) {
                const bool in = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                ASSERT_EQ(pixel(canvas, x, y), shade(in))
                    << "rect " << c.x << "," << c.y << "," << c.w << "," << c.h << " at " << x << "," << y;
            }
        EXPECT_EQ(canvas.dirty(), c.dirty) << "rect " << c.x << "," << c.y << "," << c.w << "," << c.h;
    }
}

TEST(CanvasFillRect, FractionalEdgesAreAntiAliasedAndAlphaBlends) {
    Canvas c(8, 8);
    c.set_fill(1, 1, 1, 1);
    c.fill_rect(1.5, 1.5, 3, 2);                            // x 1.5–4.5, y 1.5–3.5
    EXPECT_EQ(pixel(c, 1, 1), (Pixel{64, 64, 64, 255}));    // a quarter
    EXPECT_EQ(pixel(c, 2, 1), (Pixel{128, 128, 128, 255})); // a half
    EXPECT_EQ(pixel(c, 2, 2), (Pixel{255, 255, 255, 255}));
    // Covered over 4–4.5 by 3–3.5, a quarter again; 255 / 4 = 63.75 rounds to 64.
    EXPECT_EQ(pixel(c, 4, 3), (Pixel{64, 64, 64, 255}));
    EXPECT_EQ(pixel(c, 5, 2), (Pixel{0, 0, 0, 255}));

    Canvas half(4, 4);
    half.clear(0, 0, 1);
    // Has to follow clear, which makes its own opaque blue the fill colour.
    half.set_fill(1, 0, 0, 0.5);
    half.fill_rect(0, 0, 4, 4);
    // Weight 128: red (128·255 + 128 + 128) >> 8 = 128; blue keeps (127·255 …) >> 8 = 127.
    EXPECT_EQ(pixel(half, 2, 2), (Pixel{128, 0, 127, 255}));
}

TEST(CanvasStrokeRect, StrokesOneFigureAndLeavesThePathAlone) {
    Canvas c(16, 16);
    c.move_to(3, 3);
    c.line_to(9, 9);
    const auto path = c.subpaths();
    c.set_stroke(1, 1, 1, 1);
    c.set_line_width(2);
    c.stroke_rect(2, 8, 10, 0); // an open line: rows 7 and 8, columns 2–11, no caps
    // Half the width is 1, so the line at y = 8 covers 7 to 9. Caps reaching out by that half
    // would also paint columns 1 and 12.
    for (std::uint32_t x = 0; x < 16; ++x) {
        const bool in = x >= 2 && x < 12;
        EXPECT_EQ(pixel(c, x, 7), shade(in)) << x;
        EXPECT_EQ(pixel(c, x, 8), shade(in)) << x;
        EXPECT_EQ(pixel(c, x, 9), (Pixel{0, 0, 0, 255})) << x;
    }
    EXPECT_EQ(c.subpaths(), path);
    EXPECT_EQ(c.path_elements(), 2u);

    Canvas none(16, 16);
    none.stroke_rect(0, 0, 0, 0);
    none.stroke_rect(kNaN, 0, 3, 3);
    EXPECT_FALSE(none.dirty().set);
    EXPECT_EQ(none.pixels()[0], 0);
}

// Pixel (3, 3) is the telling one: a bevel would cut it from (3, 4) to (4, 3) and leave it half
// covered, where the miter fills it.
TEST(CanvasStrokeRect, MiterJoinsSquareTheCorners) {
    Canvas c(18, 18);
    c.set_stroke(1, 1, 1, 1);
    c.set_line_width(2);
    c.stroke_rect(4, 4, 10, 10); // outer edge 3–15, inner 5–13
    for (std::uint32_t y = 0; y < 18; ++y)
        for (std::uint32_t x = 0; x < 18; ++x) {
            const bool outer = x >= 3 && x < 15 && y >= 3 && y < 15;
            const bool inner = x >= 5 && x < 13 && y >= 5 && y < 13;
            ASSERT_EQ(pixel(c, x, y), shade(outer && !inner)) << x << "," << y;
        }
}

TEST(CanvasDrawing, WhatDrawsNothingMarksNothing) {
    // The dirty flag is checked besides the pixels because the default stroke is black and would
    // not show on a black canvas.
    const auto untouched = [](const Canvas& c) { return all_pixels(c, {0, 0, 0, 255}) && !c.dirty().set; };
    {
        Canvas c(32, 32);
        c.set_fill(1, 1, 1, 1);
        // Each figure is a lone start without segments, so there is no area to fill and no length
        // to stroke.
        c.move_to(1, 1);
        c.move_to(20, 20);
        c.fill();
        c.stroke();
        EXPECT_TRUE(untouched(c)) << "only move_to";
    }
    {
        Canvas c(32, 32);
        c.set_fill(1, 1, 1, 1);
        c.move_to(40, 40);
        c.line_to(60, 40);
        c.line_to(60, 60);
        c.fill();
        EXPECT_TRUE(untouched(c)) << "wholly outside";
    }
    {
        Canvas c(32, 32);
        // Opacity 0 is accepted as a colour, so these shapes are well formed and still must mark
        // nothing.
        c.set_fill(1, 1, 1, 0);
        c.set_stroke(1, 1, 1, 0);
        c.fill_rect(0, 0, 10, 10);
        c.fill_circle(10, 10, 5);
        c.stroke_circle(10, 10, 5);
        EXPECT_TRUE(untouched(c)) << "alpha 0";
    }
    {
        Canvas c(100, 100);
        c.set_fill(1, 1, 1, 1);
        c.fill_circle(50, 50, 0);
        EXPECT_TRUE(untouched(c)) << "radius 0";
    }
}

} // namespace
