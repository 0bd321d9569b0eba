// Colour glyphs on a sheet of their own: a built atlas gives its colour
// glyphs to the sheet and keeps one channel, and a sheet that grows keeps
// every glyph where its pixels are.

#include "ui/color_sheet.hpp"

#include "ui/tests/glyph_pixels.hpp"
#include "ui/tests/small_atlas.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace tallowin::app;

namespace {

using tallowin::ui::testing::SmallAtlas;
using tallowin::ui::testing::pixels_of;
using tallowin::ui::testing::sheet_pixels_of;

int at(float uv, int size) { return static_cast<int>(std::lround(uv * static_cast<float>(size))); }

TEST(ColorSheet, ABuiltAtlasGivesItsColourGlyphsToTheSheetAndKeepsItsCoverage) {
    SmallAtlas small;
    ImFontAtlas& atlas = small.atlas;
    const ImFontGlyph* one = small.font->FindGlyphNoFallback('1');
    ImFontGlyph* seven = const_cast<ImFontGlyph*>(small.font->FindGlyphNoFallback('7'));
    ASSERT_TRUE(one && seven);
    const std::vector<unsigned> text = pixels_of(atlas, *one);
    // As a bake leaves an atlas with colour glyphs: four channels only, text white at its coverage.
    unsigned char* rgba = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&rgba, &width, &height);
    auto* pixels = reinterpret_cast<std::uint32_t*>(rgba);
    constexpr std::uint32_t kRed = IM_COL32(230, 20, 30, 255);
    for (int y = at(seven->V0, height); y < at(seven->V1, height); ++y)
        for (int x = at(seven->U0, width); x < at(seven->U1, width); ++x) pixels[static_cast<std::size_t>(y) * width + x] = kRed;
    seven->Colored = 1;
    const std::size_t painted = static_cast<std::size_t>(at(seven->U1, width) - at(seven->U0, width)) *
                                (at(seven->V1, height) - at(seven->V0, height));
    IM_FREE(atlas.TexPixelsAlpha8);
    atlas.TexPixelsAlpha8 = nullptr;

    color_sheet::Sheet sheet;
    sheet.take_from(atlas);
    ASSERT_NE(atlas.TexPixelsAlpha8, nullptr);
    EXPECT_EQ(atlas.TexPixelsRGBA32, nullptr);
    EXPECT_EQ(pixels_of(atlas, *one), text);
    EXPECT_GE(seven->V0, color_sheet::kSheetV);
    EXPECT_EQ(sheet.width(), atlas.TexWidth);
    EXPECT_LT(sheet.height(), 20) << "the sheet is as high as its glyphs";
    EXPECT_EQ(sheet_pixels_of(sheet, *seven), std::vector<std::uint32_t>(painted, kRed));

    // An atlas without colour glyphs leaves the sheet empty.
    SmallAtlas plain;
    sheet.take_from(plain.atlas);
    EXPECT_EQ(sheet.height(), 0);
    EXPECT_TRUE(sheet.pixels().empty());
}

TEST(ColorSheet, GlyphsPlacedAsTheSheetGrowsKeepTheirPixels) {
    SmallAtlas small;
    ImFontAtlas& atlas = small.atlas;
    atlas.TexWidth = 64;  // a few glyphs to a row
    constexpr int kGlyphs = 40, kSide = 10;
    ImVector<ImFontGlyph>& glyphs = small.font->Glyphs;
    const int first = glyphs.Size;
    for (int i = 0; i < kGlyphs; ++i) {
        ImFontGlyph g{};
        g.Colored = 1;
        g.Visible = 1;
        g.Codepoint = 0x1F600 + static_cast<unsigned>(i);
        glyphs.push_back(g);
    }
    color_sheet::Sheet sheet;  // as wide as the atlas once a glyph is placed
    const auto colour = [](int i) { return IM_COL32(10 + i, 200 - i, 3 * i, 255); };
    std::uint64_t version = sheet.version();
    for (int i = 0; i < kGlyphs; ++i) {
        const std::vector<std::uint32_t> pixels(kSide * kSide, colour(i));
        ASSERT_TRUE(sheet.place(atlas, glyphs[first + i], kSide, kSide, reinterpret_cast<const std::uint8_t*>(pixels.data())));
        EXPECT_GT(sheet.version(), version);
        version = sheet.version();
    }
    sheet.trim(atlas);
    EXPECT_LE(sheet.height(), (kGlyphs / 5 + 1) * (kSide + 1) + 1) << "rows below the last glyph are let go";
    for (int i = 0; i < kGlyphs; ++i)
        EXPECT_EQ(sheet_pixels_of(sheet, glyphs[first + i]), std::vector<std::uint32_t>(kSide * kSide, colour(i))) << i;

    ImFontGlyph wide{};
    const std::vector<std::uint32_t> pixels(70 * kSide, colour(0));
    EXPECT_FALSE(sheet.place(atlas, wide, 70, kSide, reinterpret_cast<const std::uint8_t*>(pixels.data())))
        << "wider than the sheet";
}

} // namespace
