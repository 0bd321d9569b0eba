/*
 * Extends a built ImGui atlas without packing it again. Shelves measures what is in use and hands
 * out spots below it, resize changes the texture height when no spot is left, write copies
 * coverage into the pixels and add_glyph enters the glyph in a font. Texture coordinates are
 * fractions of the height, and resize rescales only glyphs already in a font, so a glyph must be
 * added with coordinates for the height current at that moment.
 */
#include "ui/atlas_additions.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tallowin::app::atlas_additions {
namespace {

// Space between two glyphs, so that linear sampling at one's edge never reads the other.
constexpr int kPadding = 1;

} // namespace

Shelves::Shelves(const ImFontAtlas& atlas) {
    // V1 times the texture height gives a glyph's lower edge in pixels: 0.25 of 512 is row 128, so
    // placing starts at row 129. Colour glyphs are skipped because their coordinates belong to
    // another sheet.
    float bottom = 0;
    for (const ImFont* font : atlas.Fonts)
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible && !g.Colored) bottom = std::max(bottom, g.V1 * static_cast<float>(atlas.TexHeight));
    for (const ImFontAtlasCustomRect& r : atlas.CustomRects)
        if (r.IsPacked()) bottom = std::max(bottom, static_cast<float>(r.Y + r.Height));
    y_ = static_cast<int>(std::ceil(bottom)) + kPadding;
}

// Fills a row from left to right, then opens the next below the tallest bitmap of the last. With
// an atlas 32 wide, bitmaps 10 wide land at x 1 and 12; the third would need 33 columns and starts
// a new row.
std::optional<Shelves::Spot> Shelves::place(int width, int height, int atlas_width, int atlas_height) {
    // Tested first, since neither a new row nor a higher atlas would make room for such a width.
    if (width + 2 * kPadding > atlas_width) return std::nullopt;
    if (x_ + width + kPadding > atlas_width) {
        y_ += row_height_ + kPadding;
        x_ = 0;
        row_height_ = 0;
    }
    // A row opened just above stays open on failure, so a second try with a higher atlas continues
    // from it.
    if (y_ + height > atlas_height) return std::nullopt;
    const Spot spot{x_ + kPadding, y_};
    x_ += width + kPadding;
    row_height_ = std::max(row_height_, height);
    return spot;
}

void add_glyph(ImFont& font, const ImFontGlyph& glyph) {
    // Kept as an index because the insert may move the glyph array and leave the pointer dangling.
    const int fallback = font.FallbackGlyph ? static_cast<int>(font.FallbackGlyph - font.Glyphs.Data) : -1;
    // Before the tab glyph a lookup-table build puts last, which a later
    // build (of an atlas loaded from the cache) finds there rather than adding another.
    int at = font.Glyphs.Size;
    if (at > 0 && font.Glyphs.back().Codepoint == '\t') --at;
    font.Glyphs.insert(font.Glyphs.Data + at, glyph);
    if (fallback >= 0) font.FallbackGlyph = &font.Glyphs[fallback >= at ? fallback + 1 : fallback];
    if (at + 1 < font.Glyphs.Size) {
        // The tab glyph is the only one the insert shifts, so its lookup entry is the only one to
        // correct.
        const unsigned tab = font.Glyphs[at + 1].Codepoint;
        if (static_cast<int>(tab) < font.IndexLookup.Size) font.IndexLookup[static_cast<int>(tab)] = static_cast<ImWchar>(at + 1);
    }
    const int ch = static_cast<int>(glyph.Codepoint);
    // One bit stands for 4096 characters: U+2500 is 9472, page 2, so bit 2 of byte 0.
    const int page = ch / 4096;
    font.Used4kPagesMap[page >> 3] |= static_cast<ImU8>(1 << (page & 7));
    if (ch >= IM_FAR_CODEPOINT) {
        // Past the dense tables, which it would stretch to itself: among the sorted far ones.
        const ImU64 entry = static_cast<ImU64>(ch) << 32 | static_cast<ImU64>(at);
        ImU64* end = font.FarLookup.Data + font.FarLookup.Size;
        // With the character in the high 32 bits and the glyph index in the low ones, comparing
        // entries sorts them by character.
        font.FarLookup.insert(std::lower_bound(font.FarLookup.Data, end, entry), entry);
        return;
    }
    if (ch >= font.IndexLookup.Size) {
        const int old = font.IndexLookup.Size;
        font.IndexLookup.resize(ch + 1);
        font.IndexAdvanceX.resize(ch + 1);
        // ImVector leaves new elements unset, so the gap is marked as having no glyph and given
        // the fallback advance.
        for (int i = old; i <= ch; ++i) {
            font.IndexLookup[i] = static_cast<ImWchar>(-1);
            font.IndexAdvanceX[i] = font.FallbackAdvanceX;
        }
    }
    font.IndexLookup[ch] = static_cast<ImWchar>(at);
    font.IndexAdvanceX[ch] = glyph.AdvanceX;
}

void resize(ImFontAtlas& atlas, int height) {
    const int old = atlas.TexHeight;
    if (height == old || height <= 0) return;
    // A glyph edge must stay on its pixel row: going from 512 to 1024 the ratio is 0.5, so 0.5
    // becomes 0.25, and both mean row 256.
    const float ratio = static_cast<float>(old) / static_cast<float>(height);
    for (ImFont* font : atlas.Fonts)
        for (ImFontGlyph& g : font->Glyphs)
            if (!g.Colored) {
                g.V0 *= ratio;
                g.V1 *= ratio;
            }
    atlas.TexUvScale.y = 1.0f / static_cast<float>(height);
    atlas.TexUvWhitePixel.y *= ratio;
    for (ImVec4& line : atlas.TexUvLines) {
        line.y *= ratio;
        line.w *= ratio;
    }
    // The width does not change, so the rows kept are one unbroken run from the start of the
    // buffer; rows gained are zeroed.
    const auto repixel = [&](auto*& pixels, std::size_t pixel_size) {
        if (!pixels) return;
        const std::size_t kept = static_cast<std::size_t>(atlas.TexWidth) * std::min(old, height) * pixel_size;
        const std::size_t all = static_cast<std::size_t>(atlas.TexWidth) * height * pixel_size;
        auto* fresh = static_cast<unsigned char*>(IM_ALLOC(all));
        std::memcpy(fresh, pixels, kept);
        std::memset(fresh + kept, 0, all - kept);
        IM_FREE(pixels);
        pixels = reinterpret_cast<std::remove_reference_t<decltype(pixels)>>(fresh);
    };
    repixel(atlas.TexPixelsAlpha8, 1);
    repixel(atlas.TexPixelsRGBA32, 4);
    atlas.TexHeight = height;
}

// The patch must lie inside the texture and hold one byte a pixel, as its rows are taken to be
// patch.width bytes long.
void write(ImFontAtlas& atlas, const AtlasEdits::Patch& patch) {
    if (!atlas.TexPixelsAlpha8) return;
    // A colour copy made from the coverage before this patch would be stale; it is made again when asked for.
    if (atlas.TexPixelsRGBA32) {
        IM_FREE(atlas.TexPixelsRGBA32);
        atlas.TexPixelsRGBA32 = nullptr;
    }
    for (int y = 0; y < patch.height; ++y)
        std::memcpy(atlas.TexPixelsAlpha8 + static_cast<std::size_t>(patch.y + y) * atlas.TexWidth + patch.x,
                    patch.pixels.data() + static_cast<std::size_t>(y) * patch.width, static_cast<std::size_t>(patch.width));
}

} // namespace tallowin::app::atlas_additions
