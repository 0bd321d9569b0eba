/*
 * Pins the installed look and the font atlas behind it: palette values, text styles, baked sizes,
 * glyph lookup and texture height. Each test creates a context, installs the style into it, reads
 * the result back through ImGui or the font helpers, and destroys the context at the end. Sizes
 * pass through two steps: fonts::get asks for a family and size, and fonts::rebuild_if_needed
 * bakes what is still pending. Glyphs can carry over from other tests, so the atlas checks measure
 * what is there and don't assume fixed totals.
 */
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/tests/fresh_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace tallowin::app {
namespace {

using style::Premul;

TEST(Style, ObrixVisuals) {
    ImGuiContext* ctx = ui::testing::fresh_context();
    style::install(ctx);
    const style::Visuals& v = style::current_visuals();
    EXPECT_EQ(v.window_fill, (Premul{0x11, 0x1b, 0x1e, 255}));
    EXPECT_EQ(v.panel_fill, (Premul{0x0d, 0x14, 0x16, 255}));
    EXPECT_EQ(v.hyperlink, (Premul{0x4d, 0xdc, 0xdc, 255}));
    // Premultiplied: 0x4d is 77 and 77 * 77 / 255 gives 23; 0xdc is 220 and 220 * 77 / 255 gives
    // 66.
    EXPECT_EQ(v.hovered.bg_fill, (Premul{23, 66, 66, 77}));
    EXPECT_EQ(v.hovered.weak_bg_fill, (Premul{23, 66, 66, 77}));
    EXPECT_EQ(v.noninteractive.bg_stroke.width, 0);
    EXPECT_EQ(v.window_rounding, 14);
    EXPECT_EQ(v.hovered.expansion, 1);
    EXPECT_EQ(v.inactive.expansion, 0);

    // The ImGui style carries them: window fill and the hovered button at 30 %.
    ImGui::SetCurrentContext(ctx);
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(bg), IM_COL32(0x11, 0x1b, 0x1e, 255));
    // ImGui keeps straight alpha: neon at alpha 77 (the channels within rounding).
    const ImVec4 hovered = ImGui::GetStyle().Colors[ImGuiCol_ButtonHovered];
    // Dividing the rounded bytes by alpha loses a little: 23 * 255 / 77 is about 76.2 against 77,
    // and 66 * 255 / 77 about 218.6 against 220. Hence the 1.5; alpha itself is never divided and
    // gets a tight bound.
    EXPECT_NEAR(hovered.x * 255, 0x4d, 1.5);
    EXPECT_NEAR(hovered.y * 255, 0xdc, 1.5);
    EXPECT_NEAR(hovered.w * 255, 77, 0.01);
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Separator].w, 0.0f);
    ImGui::DestroyContext(ctx);
}

TEST(Style, FiveTextStylesAndFontsOnce) {
    ImGuiContext* ctx = ui::testing::fresh_context();
    style::install(ctx);
    style::install(ctx);  // a theme switch
    EXPECT_EQ(fonts::install_count(), 1);

    const auto& styles = style::text_styles();
    // Fatal on mismatch, because the loop and styles[4] below index five entries.
    ASSERT_EQ(styles.size(), 5u);
    const std::pair<style::TextStyle, float> want[] = {
        {style::TextStyle::Small, 10}, {style::TextStyle::Body, 12}, {style::TextStyle::Button, 12},
        {style::TextStyle::Heading, 18}, {style::TextStyle::Monospace, 12}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(styles[i].style, want[i].first);
        EXPECT_EQ(styles[i].size, want[i].second);
    }
    EXPECT_EQ(styles[4].family, fonts::Family::Monospace);

    // Body text is JetBrains Mono at 12 px; the fallback face fills symbols it lacks.
    ImGui::SetCurrentContext(ctx);
    ImFont* body = style::font(style::TextStyle::Body);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(fonts::baked_size(body), 12.0f);
    // The plain FindGlyph would hand back the fallback glyph for a missing symbol and hide the
    // gap.
    for (ImWchar c : {ImWchar(0x2922), ImWchar(0x21BA), ImWchar(0x25B4), ImWchar(0x2502), ImWchar(0x2026)})
        EXPECT_NE(body->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    // Monospace: every printable ASCII glyph has one advance.
    ImFont* mono = style::font(style::TextStyle::Monospace);
    // M and i differ widely in a proportional face, so this pair shows a fixed advance.
    EXPECT_EQ(mono->FindGlyph('M')->AdvanceX, mono->FindGlyph('i')->AdvanceX);
    ImGui::DestroyContext(ctx);
}

TEST(Style, NewSizeIsBakedOnRebuild) {
    ImGuiContext* ctx = ui::testing::fresh_context();
    style::install(ctx);
    ImFont* first = fonts::get(fonts::Family::Monospace, 23);
    EXPECT_NE(fonts::baked_size(first), 23.0f);  // a neighbour until the rebuild
    EXPECT_TRUE(fonts::rebuild_if_needed());
    // Asked for again, since the pointer in first was handed out for another size.
    EXPECT_EQ(fonts::baked_size(fonts::get(fonts::Family::Monospace, 23)), 23.0f);
    // Nothing is pending any more, so a second call must report no work.
    EXPECT_FALSE(fonts::rebuild_if_needed());
    ImGui::DestroyContext(ctx);
}

// The replacement character is baked but the lookup tables stop below it: it
// is each font's fallback glyph, and still counts as the font's own.
TEST(Style, ReplacementCharacterWithoutFullLookupTables) {
    ImGuiContext* ctx = ui::testing::fresh_context();
    style::install(ctx);
    const fonts::Family families[] = {fonts::Family::Monospace, fonts::Family::Bold, fonts::Family::Italic};
    for (const fonts::Family family : families) (void)fonts::get(family, 12);
    fonts::rebuild_if_needed();
    for (const fonts::Family family : families) {
        const ImFont* font = fonts::get(family, 12);
        ASSERT_NE(font, nullptr);
        // Characters other tests added from installed fonts may lie past it.
        int highest = 0;
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Codepoint != 0xFFFD) highest = std::max(highest, static_cast<int>(g.Codepoint));
        // The table is indexed by code point, so it needs highest + 1 entries; reaching U+FFFD
        // would take 65534.
        EXPECT_EQ(font->IndexLookup.Size, highest + 1) << static_cast<int>(family);
        // Capacity, not Size, so that memory kept after shrinking the table is noticed too.
        EXPECT_EQ(font->IndexAdvanceX.Capacity, highest + 1) << static_cast<int>(family);
        EXPECT_NE(fonts::own_glyph(*font, U'W'), nullptr);
        EXPECT_EQ(fonts::own_glyph(*font, 0x0378), nullptr) << "not a character";
        // One past the last Unicode code point, 0x10FFFF: the lookup has to bound its index and
        // answer null.
        EXPECT_EQ(fonts::own_glyph(*font, 0x110000), nullptr);
    }
    const ImFont* mono = fonts::get(fonts::Family::Monospace, 12);
    const ImFontGlyph* replacement = fonts::own_glyph(*mono, 0xFFFD);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(replacement->Codepoint, 0xFFFDu);
    // The code point lies beyond the table, so ImGui answers with its fallback glyph, which must
    // be this same object.
    EXPECT_EQ(mono->FindGlyph(0xFFFD), replacement);
    EXPECT_EQ(mono->GetCharAdvance(0xFFFD), replacement->AdvanceX);
    ImGui::DestroyContext(ctx);
}

TEST(Style, TheAtlasReadsTheFontFilesWithoutCopyingThem) {
    ImGuiContext* ctx = ImGui::CreateContext();
    style::install(ctx);
    (void)fonts::get(fonts::Family::Bold, 17);
    ASSERT_TRUE(fonts::rebuild_if_needed());
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ASSERT_GE(atlas.ConfigData.Size, 2);
    for (const ImFontConfig& cfg : atlas.ConfigData) {
        // The atlas won't free this data, so whoever holds it must keep it readable for as long as
        // the atlas may build.
        EXPECT_FALSE(cfg.FontDataOwnedByAtlas);
        EXPECT_NE(cfg.FontData, nullptr);
    }
    // Baking again from the same inputs still finds every face.
    atlas.ClearTexData();
    // Build goes through the FontData pointers again, which fails if the bytes were released after
    // the first bake.
    ASSERT_TRUE(atlas.Build());
    EXPECT_NE(fonts::get(fonts::Family::Bold, 17)->FindGlyphNoFallback('W'), nullptr);
    ImGui::DestroyContext(ctx);
}

// The texture stays resident at idle: rows past the last glyph are waste.
TEST(Style, TheAtlasIsNoTallerThanItsGlyphs) {
    ImGuiContext* ctx = ui::testing::fresh_context();
    style::install(ctx);
    (void)fonts::get(fonts::Family::Monospace, 19);
    fonts::rebuild_if_needed();
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // Lowest used pixel row. V1 is a fraction of the texture height: 0.75 in a 512-row texture is
    // row 384.
    int bottom = 0;
    for (const ImFont* font : atlas.Fonts)
        for (const ImFontGlyph& g : font->Glyphs)
            bottom = std::max(bottom, static_cast<int>(std::lround(g.V1 * static_cast<float>(atlas.TexHeight))));
    // Custom rectangles take atlas space without having to be in a font's glyph list.
    for (const ImFontAtlasCustomRect& r : atlas.CustomRects) bottom = std::max(bottom, r.Y + r.Height);
    ASSERT_GT(bottom, 0);
    // Allows the padding and one row for rounding. With a bottom of 700 and a padding of 1 the
    // limit is 702, so a height rounded up to 1024 fails.
    EXPECT_LE(atlas.TexHeight, bottom + atlas.TexGlyphPadding + 1);
    ImGui::DestroyContext(ctx);
}

} // namespace
} // namespace tallowin::app
