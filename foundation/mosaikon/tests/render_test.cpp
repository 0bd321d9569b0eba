/*
 * Checks images pixel by pixel, from single grids to a baked anim laid out as a strip and its PNG
 * form. Colours are compared as RGBA, so the background tests also show whether a pixel is
 * transparent or filled.
 */
#include "helpers.hpp"
#include "mosaikon/render.hpp"
#include "mosaikon/reply.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;
using Px = std::array<std::uint8_t, 4>;

TEST(Render, GridImageSizesAndBackgrounds) {
    auto p = palette::aurora();
    Grid g(2, 1, *p.index_of('R'));
    // The margin is counted in cells and scaled with them: (2 + 2) * 3 is 12 wide and (1 + 2) * 3
    // is 9 high.
    auto img = render::grid_image(g, p, {.scale = 3, .margin = 1});
    EXPECT_EQ(img.width, 12u);
    EXPECT_EQ(img.height, 9u);
    EXPECT_EQ(img.at(2, 2), (Px{0, 0, 0, 0}));
    EXPECT_EQ(img.at(3, 3), (Px{255, 77, 106, 255}));
    EXPECT_EQ(img.at(5, 5), (Px{255, 77, 106, 255}));
    // Row 6 is already the bottom margin, as the only row of cells covers y 3 to 5.
    EXPECT_EQ(img.at(6, 6), (Px{0, 0, 0, 0}));

    auto checks = render::grid_image(Grid(4, 4), p, {.background = RenderOptions::kCheckerboard});
    EXPECT_EQ(checks.at(0, 0), (Px{48, 48, 56, 255}));
    EXPECT_EQ(checks.at(2, 0), (Px{68, 68, 78, 255}));
    EXPECT_EQ(checks.at(2, 2), (Px{48, 48, 56, 255}));
    auto solid = render::grid_image(Grid(1, 1), p, {.background = 7, .background_color = {1, 2, 3}});
    EXPECT_EQ(solid.at(0, 0), (Px{1, 2, 3, 255}));
    // Index 200 is beyond aurora's 32 entries and is drawn in a loud pink instead of failing.
    Grid odd(1, 1, 200);
    EXPECT_EQ(render::grid_image(odd, p, {}).at(0, 0), (Px{255, 0, 220, 255}));
    // A grid without cells gives one transparent pixel, so the image never has a side of 0.
    auto none = render::grid_image(Grid(0, 0), p, {.scale = 4});
    EXPECT_EQ(none.width, 1u);
    EXPECT_EQ(none.at(0, 0), (Px{0, 0, 0, 0}));
}

TEST(Render, PingPongStripAndPngRoundTrip) {
    auto d = zeln::parse_reply("mosaikon 1\nsize 16x16\nsprite a 1x1\nk\nanim x pingpong\nstep a\nstep a@1,0\n"
                               "step a@2,0\n")
                 .document;
    auto baked = timeline::bake_anim(d, d.anims[0]);
    ASSERT_TRUE(baked);
    auto strip = render::anim_strip(*baked, d.palette, {});
    // Ping-pong shows frames 0, 1, 2, 1: four images of 16 pixels with three gaps of 2 make 70.
    EXPECT_EQ(strip.width, 70u);
    EXPECT_EQ(strip.height, 16u);
    EXPECT_EQ(strip.at(16, 0), (Px{24, 24, 30, 255}));
    // Images start every 18 pixels, so the fourth begins at 54; the extra 1 is the `@1,0` offset
    // of its pixel.
    EXPECT_EQ(strip.at(18 * 3 + 1, 0), (Px{0x0b, 0x0a, 0x12, 255})); // fourth image is frame 1
    auto png = render::encode_png(strip);
    ASSERT_TRUE(png);
    EXPECT_EQ((std::vector<std::uint8_t>(png->begin(), png->begin() + 4)),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
    auto back = render::decode_png(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, strip);
    auto bad = render::decode_png({1, 2, 3});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().starts_with("png: "));
}
