// An atlas stacked from parts baked apart draws every glyph as one bake of
// all the faces does: the same metrics, and the same pixels under each glyph.

#include "ui/atlas_stack.hpp"

#include "ui/assets.hpp"
#include "ui/tests/glyph_pixels.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include <span>
#include <vector>

using namespace tallowin::app;

namespace {

// Only views the font bytes; the embedded assets own them.
struct Face {
    std::span<const std::byte> bytes;
    float px;
};

// Fonts are numbered in the order of these calls, and the font lists of the stacked parts refer to
// those numbers.
void add(ImFontAtlas& atlas, const Face& face) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    atlas.AddFontFromMemoryTTF(const_cast<std::byte*>(face.bytes.data()), static_cast<int>(face.bytes.size()), face.px, &cfg);
}

// Each atlas that is to be stacked needs the same width, so it is fixed here rather than left to
// Dear ImGui to pick.
void prepare(ImFontAtlas& atlas) {
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.TexDesiredWidth = 512;
}

using tallowin::ui::testing::pixels_of;

TEST(AtlasStack, PartsBakedApartDrawAsOneBakeOfEveryFace) {
    const Face faces[] = {{assets::jbmono_regular(), 13}, {assets::jbmono_bold(), 16}, {assets::jbmono_italic(), 11}};
    ImFontAtlas one;
    prepare(one);
    for (const Face& f : faces) add(one, f);
    one.Build();

    ImFontAtlas first, second;
    for (ImFontAtlas* part : {&first, &second}) {
        prepare(*part);
        // Keeps a part's height from being rounded up to a power of two, which would leave blank
        // rows between the parts.
        part->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    }
    // The faces are split out of order, so fonts have to be placed by the lists given to stack and
    // not by their order in the parts.
    add(first, faces[2]);
    add(second, faces[0]);
    add(second, faces[1]);
    first.Build();
    second.Build();
    // The colour copy a part may hold: the whole is then in colour.
    unsigned char* ignored = nullptr;
    int w = 0, h = 0;
    second.GetTexDataAsRGBA32(&ignored, &w, &h);
    // Leaves the second part with its colour copy only, while the first has alpha only, so stack
    // has to join both kinds. The pointer is cleared so that the atlas does not free it a second
    // time.
    IM_FREE(second.TexPixelsAlpha8);
    second.TexPixelsAlpha8 = nullptr;

    ImFontAtlas whole;
    prepare(whole);
    for (const Face& f : faces) add(whole, f);
    // The numbers are fonts of `whole`: the first part's one font becomes Fonts[2], the second
    // part's two become Fonts[0] and Fonts[1].
    const atlas_stack::Part parts[] = {{&first, {2}}, {&second, {0, 1}}};
    ASSERT_TRUE(atlas_stack::stack(whole, parts));
    EXPECT_TRUE(whole.IsBuilt());
    EXPECT_EQ(whole.TexHeight, first.TexHeight + second.TexHeight);
    ASSERT_NE(whole.TexPixelsRGBA32, nullptr);

    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        const ImFont& expected = *one.Fonts[f];
        const ImFont& got = *whole.Fonts[f];
        // A font copied from a part must point at the new atlas, not at the one it was baked in.
        EXPECT_EQ(got.ContainerAtlas, &whole);
        EXPECT_EQ(got.FontSize, expected.FontSize);
        EXPECT_EQ(got.Ascent, expected.Ascent);
        ASSERT_EQ(got.Glyphs.Size, expected.Glyphs.Size);
        int differing = 0;
        for (const ImFontGlyph& e : expected.Glyphs) {
            const ImFontGlyph* g = got.FindGlyphNoFallback(static_cast<ImWchar>(e.Codepoint));
            ASSERT_NE(g, nullptr) << e.Codepoint;
            EXPECT_EQ(g->X0, e.X0);
            EXPECT_EQ(g->Y1, e.Y1);
            EXPECT_EQ(g->AdvanceX, e.AdvanceX);
            // Glyphs sit at other places in the two textures, so pixels are compared and not
            // coordinates. Counting gives one failure per font instead of one per glyph.
            differing += pixels_of(whole, *g) != pixels_of(one, e);
        }
        EXPECT_EQ(differing, 0) << "glyphs whose pixels differ";
    }
    // ImGui's own white pixel is white in the stacked texture too.
    const ImVec2 white = whole.TexUvWhitePixel;
    // Turns the white pixel's fractional position into an index, row times width plus column; the
    // top byte checked below is alpha in Dear ImGui's default packing.
    const std::size_t at = static_cast<std::size_t>(white.y * whole.TexHeight) * whole.TexWidth +
                           static_cast<std::size_t>(white.x * whole.TexWidth);
    EXPECT_EQ(whole.TexPixelsRGBA32[at] >> 24, 255u);

    // Parts of other widths cannot share a texture.
    ImFontAtlas narrow, unbuilt;
    prepare(narrow);
    // 256 against the first part's 512, so rows of the two parts would not line up.
    narrow.TexDesiredWidth = 256;
    add(narrow, faces[2]);
    narrow.Build();
    prepare(unbuilt);
    add(unbuilt, faces[2]);
    const atlas_stack::Part mismatched[] = {{&first, {0}}, {&narrow, {0}}};
    EXPECT_FALSE(atlas_stack::stack(unbuilt, mismatched));
    EXPECT_FALSE(unbuilt.IsBuilt());
}

} // namespace
