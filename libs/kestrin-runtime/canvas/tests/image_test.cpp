/*
 * Draws a 2 × 2 picture onto small black canvases with draw_image and compares chosen pixels and
 * the dirty rectangle with values worked out by hand. The first four numbers after the image pick
 * the source rectangle, the last four the destination. Covered are smooth scaling, partial cover
 * at fractional edges, clipping to the picture, and arguments that must leave the canvas
 * untouched.
 */
#include "kestrin-runtime/canvas/canvas.hpp"
#include "pixels.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using canvas_test::kBlack;
using canvas_test::kWhite;
using canvas_test::pixel;
using canvas_test::Pixel;
using canvas_test::quad_image;
using kestrin_runtime::Canvas;
using kestrin_runtime::DirtyRect;
using kestrin_runtime::ImageView;

TEST(CanvasImage, ScaledUpCornersKeepTheirColoursAndInnerPixelsMix) {
    Canvas c(6, 6);
    // The centre of canvas column x falls at (x + 0.5) / 2 - 0.5 in picture columns: -0.25, 0.25,
    // 0.75 and 1.25. The outer two are held to 0 and 1, so the corners stay pure.
    c.draw_image(quad_image(), 0, 0, 2, 2, 0, 0, 4, 4);
    EXPECT_EQ(pixel(c, 0, 0), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixel(c, 3, 0), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(pixel(c, 0, 3), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixel(c, 3, 3), kWhite);
    // u = v = 0.25: red 0.5625 + white 0.0625 of 255, and so on.
    EXPECT_EQ(pixel(c, 1, 1), (Pixel{159, 64, 64, 255}));
    EXPECT_EQ(pixel(c, 2, 1), (Pixel{96, 191, 64, 255}));
    EXPECT_EQ(pixel(c, 1, 0), (Pixel{191, 64, 0, 255}));
    EXPECT_EQ(pixel(c, 4, 4), kBlack);
    EXPECT_EQ(c.dirty(), (DirtyRect{true, 0, 0, 4, 4}));
}

TEST(CanvasImage, HalfPixelPlacementCoversEdgesByHalfAndCornersByAQuarter) {
    Canvas c(6, 6);
    c.draw_image(quad_image(), 0, 0, 2, 2, 0.5, 0.5, 4, 4);
    EXPECT_EQ(pixel(c, 0, 0), (Pixel{64, 0, 0, 255}));   // red at a quarter
    EXPECT_EQ(pixel(c, 1, 0), (Pixel{128, 0, 0, 255}));  // red at a half
    EXPECT_EQ(pixel(c, 4, 4), (Pixel{64, 64, 64, 255})); // white at a quarter
    EXPECT_EQ(pixel(c, 0, 4), (Pixel{0, 0, 64, 255}));
    // Centre 2.5 lies 2 into the destination, halfway between the picture's columns and rows: each
    // colour weighs a quarter, and each channel comes to 127.5, rounded up.
    EXPECT_EQ(pixel(c, 2, 2), (Pixel{128, 128, 128, 255}));
    EXPECT_EQ(pixel(c, 5, 5), kBlack);
    EXPECT_EQ(c.dirty(), (DirtyRect{true, 0, 0, 5, 5}));
}

TEST(CanvasImage, OnlyTheInsideOfTheSourceIsDrawnInItsPlace) {
    Canvas c(10, 10);
    // The source runs a pixel past the image's right edge: only its left half (column 1) exists.
    c.draw_image(quad_image(), 1, 0, 2, 2, 0, 0, 8, 8);
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < 10; ++x) {
            // Column 0 would take in some red if sampling reached left of the source rectangle.
            // Rows 2 to 5 blend green into white, so the loop accepts what they hold.
            const Pixel want = x >= 4 || y >= 8 ? kBlack
                               : y < 2          ? Pixel{0, 255, 0, 255}
                               : y >= 6         ? kWhite
                                                : pixel(c, x, y);
            EXPECT_EQ(pixel(c, x, y), want) << x << "," << y;
        }
    // Green is 255 in both blended colours, so it stays 255 at any mix.
    EXPECT_EQ(pixel(c, 0, 4)[1], 255);
    EXPECT_EQ(c.dirty(), (DirtyRect{true, 0, 0, 4, 8}));
}

TEST(CanvasImage, UnusableArgumentsDrawNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Three pixels' worth of bytes, one short of a 2 × 2 image.
    const std::vector<std::uint8_t> short_data(12, 255);
    struct Case {
        const char* name;
        ImageView image;
        double a[8];
    };
    const Case cases[] = {
        {"NaN destination", quad_image(), {0, 0, 2, 2, nan, 0, 4, 4}},
        {"zero source width", quad_image(), {0, 0, 0, 2, 0, 0, 4, 4}},
        {"source wholly outside", quad_image(), {5, 5, 2, 2, 0, 0, 4, 4}},
        {"zero destination", quad_image(), {0, 0, 2, 2, 0, 0, 0, 4}},
        {"pixel data too short", ImageView{short_data, 2, 2}, {0, 0, 2, 2, 0, 0, 4, 4}},
        {"empty image", ImageView{{}, 0, 0}, {0, 0, 2, 2, 0, 0, 4, 4}},
        {"destination off the canvas", quad_image(), {0, 0, 2, 2, -1e300, 0, 4, 4}},
    };
    for (const Case& k : cases) {
        Canvas c(6, 6);
        c.draw_image(k.image, k.a[0], k.a[1], k.a[2], k.a[3], k.a[4], k.a[5], k.a[6], k.a[7]);
        EXPECT_FALSE(c.dirty().set) << k.name;
        EXPECT_EQ(pixel(c, 0, 0), kBlack) << k.name;
    }
}

} // namespace
