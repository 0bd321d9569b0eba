// Glyphs added to a built atlas in place: room below the build's, and an
// atlas that grows keeps every glyph where its pixels are.

#include "ui/atlas_additions.hpp"

#include "ui/tests/small_atlas.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

using namespace tallowin::app;

namespace {

using tallowin::ui::testing::SmallAtlas;

// The glyph's pixels, read through its texture coordinates.
std::vector<unsigned char> alpha_pixels_of(const ImFontAtlas& atlas, const ImFontGlyph& g) {
    // Texture coordinates are fractions of the atlas size, so the products can land a hair under a
    // whole pixel; rounding instead of truncating keeps the box from shifting by one. The right
    // and bottom edges are exclusive.
    std::vector<unsigned char> out;
    const int x0 = static_cast<int>(std::lround(g.U0 * atlas.TexWidth)), x1 = static_cast<int>(std::lround(g.U1 * atlas.TexWidth));
    const int y0 = static_cast<int>(std::lround(g.V0 * atlas.TexHeight)), y1 = static_cast<int>(std::lround(g.V1 * atlas.TexHeight));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) out.push_back(atlas.TexPixelsAlpha8[static_cast<std::size_t>(y) * atlas.TexWidth + x]);
    return out;
}

// Fills the space under the built glyphs, doubles the height, and goes on with the same Shelves
// object, which is given the current size on each call.
TEST(AtlasAdditions, RoomIsBelowTheBuildsGlyphsAndTheAtlasGrowsWhenItRunsOut) {
    SmallAtlas small;
    ImFontAtlas& atlas = small.atlas;
    const ImFontGlyph* seven = small.font->FindGlyphNoFallback('7');
    ASSERT_NE(seven, nullptr);
    // A copy, so it can still be compared after the resize has changed the atlas.
    const std::vector<unsigned char> before = alpha_pixels_of(atlas, *seven);
    // The lowest pixel row a built glyph reaches; V1 is a fraction of the height, hence the
    // product.
    float bottom = 0;
    for (const ImFontGlyph& g : small.font->Glyphs) bottom = std::max(bottom, g.V1 * atlas.TexHeight);

    atlas_additions::Shelves shelves(atlas);
    const int height = atlas.TexHeight;
    // Whatever room the build left, until it runs out.
    std::optional<atlas_additions::Shelves::Spot> spot;
    // Ends when place finds no room for another 10 by 12 box, so it relies on each spot being used
    // up once handed out.
    while ((spot = shelves.place(10, 12, atlas.TexWidth, atlas.TexHeight))) {
        EXPECT_GE(spot->y, bottom) << "over a glyph the build placed";
        EXPECT_LE(spot->y + 12, atlas.TexHeight);
        EXPECT_LE(spot->x + 10, atlas.TexWidth);
    }

    // Doubling the height halves what a V coordinate must be for the same row: row 100 of 256 is V
    // 0.39, but of 512 it is V 0.195. Pixels read through the new coordinates match the old ones
    // only if both were carried over together.
    atlas_additions::resize(atlas, height * 2);
    EXPECT_EQ(atlas.TexHeight, height * 2);
    EXPECT_EQ(alpha_pixels_of(atlas, *small.font->FindGlyphNoFallback('7')), before) << "the glyph moved off its pixels";
    spot = shelves.place(10, 12, atlas.TexWidth, atlas.TexHeight);
    ASSERT_TRUE(spot.has_value()) << "a taller atlas has room again";
    // The old height was full, so the next spot has to start in the new rows.
    EXPECT_GE(spot->y, height);

    // A glyph added there is found, with the others and the tab glyph kept.
    ImFontGlyph added = *small.font->FindGlyphNoFallback('1');
    // Only the code point changes; the advance and texture box stay those of '1', which makes the
    // advance easy to check.
    added.Codepoint = 0x4E00;
    atlas_additions::add_glyph(*small.font, added);
    ASSERT_NE(small.font->FindGlyphNoFallback(0x4E00), nullptr);
    EXPECT_EQ(small.font->FindGlyphNoFallback(0x4E00)->AdvanceX, added.AdvanceX);
    EXPECT_EQ(small.font->FindGlyphNoFallback('7')->Codepoint, static_cast<unsigned>('7'));
    EXPECT_EQ(small.font->FindGlyphNoFallback('\t')->Codepoint, static_cast<unsigned>('\t'));
    // Dear ImGui's BuildLookupTable looks for the tab glyph at the end of the list and appends
    // another when it is not there, so an added glyph has to go in before it.
    EXPECT_EQ(small.font->Glyphs.back().Codepoint, static_cast<unsigned>('\t'));
    EXPECT_EQ(small.font->FindGlyph(0x4DFF), small.font->FallbackGlyph) << "characters between fall back";
}

TEST(AtlasAdditions, AGlyphPastTheBasicPlaneIsFoundWithoutStretchingTheTables) {
    SmallAtlas small;
    ImFont& font = *small.font;
    // IndexLookup is indexed by code point, so reaching 0x1F600 directly would take more than
    // 128,000 entries. Its size must stay what it is now.
    const int dense = font.IndexLookup.Size;
    // The two advances differ, so a lookup that returns the wrong one of these glyphs shows up.
    for (const auto& [ch, advance] : {std::pair{0x1F600u, 21.0f}, {0x1F389u, 19.0f}}) {
        ImFontGlyph g{};
        g.Codepoint = ch;
        g.Visible = 1;
        g.AdvanceX = advance;
        atlas_additions::add_glyph(font, g);
    }
    const float one = font.GetCharAdvance('1');
    // As a glyph added in place, then as a build of the lookup tables finds them (a saved atlas loaded).
    for (const char* how : {"added", "built"}) {
        // The first pass sees the font as add_glyph left it, the second after the BuildLookupTable
        // call that ends the loop body.
        EXPECT_EQ(font.IndexLookup.Size, dense) << how;
        ASSERT_NE(font.FindGlyphNoFallback(0x1F600), nullptr) << how;
        EXPECT_EQ(font.FindGlyphNoFallback(0x1F600)->AdvanceX, 21.0f) << how;
        EXPECT_EQ(font.FindGlyph(0x1F389)->Codepoint, 0x1F389u) << how;
        EXPECT_EQ(font.FindGlyphNoFallback(0x1F601), nullptr) << how;
        EXPECT_EQ(font.FindGlyph(0x1F601), font.FallbackGlyph) << how;
        EXPECT_EQ(font.GetCharAdvance(0x1F389), 19.0f) << how;
        // The text is U+1F600 and then '1'. The literal is split because a '1' straight after \x80
        // would be read as part of the hex escape.
        EXPECT_EQ(font.CalcTextSizeA(font.FontSize, FLT_MAX, 0, "\xf0\x9f\x98\x80" "1").x, 21.0f + one) << how;
        EXPECT_EQ(font.FindGlyphNoFallback('7')->Codepoint, static_cast<unsigned>('7')) << how;
        font.BuildLookupTable();
    }
}

} // namespace
