/*
 * Keeps colour glyphs on a texture sheet apart from the font atlas and rewrites their texture
 * coordinates to match. take_from starts a sheet from a built atlas and reduces that atlas to
 * alpha; place adds single glyphs afterwards, growing the sheet through resize, and trim cuts the
 * unused rows. Shelves decides where each glyph goes. A glyph's V depends on the sheet's height,
 * so each change of height must also go through the glyphs of the atlas.
 */
#include "ui/color_sheet.hpp"

#include <imgui.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace tallowin::app::color_sheet {
namespace {

// Below the glyph pass's mark of a texel row on the sheet.
constexpr int kMaxHeight = 16384;

// Adding kSheetV moves V out of the 0 to 1 range of the atlas, which tells the two textures apart:
// row 64 of a sheet 256 high becomes 2.25.
void point_at(ImFontGlyph& g, int x, int y, int width, int height, int sheet_width, int sheet_height) {
    g.U0 = static_cast<float>(x) / static_cast<float>(sheet_width);
    g.U1 = static_cast<float>(x + width) / static_cast<float>(sheet_width);
    g.V0 = kSheetV + static_cast<float>(y) / static_cast<float>(sheet_height);
    g.V1 = kSheetV + static_cast<float>(y + height) / static_cast<float>(sheet_height);
}

} // namespace

void Sheet::take_from(ImFontAtlas& atlas) {
    width_ = atlas.TexWidth;
    height_ = 0;
    shelves_ = {};
    pixels_.clear();
    pixels_.shrink_to_fit();
    ++version_;
    // The sheet has been reset and its version raised by now, even when there are no colour pixels
    // to take over.
    if (atlas.TexPixelsAlpha8 || !atlas.TexPixelsRGBA32) return;
    struct Moved {
        ImFontGlyph* glyph;
        int from_x, from_y, width, height;
        atlas_additions::Shelves::Spot to;
    };
    // Spots are gathered first and copied later, because V can only be computed once the final
    // height is known. The glyph pointers stay valid as no glyph is added to a font in between.
    std::vector<Moved> moved;
    // Texture coordinates are fractions of the atlas, so rounding recovers the whole texel they
    // came from despite float error.
    const auto at = [](float uv, int size) { return static_cast<int>(std::lround(uv * static_cast<float>(size))); };
    for (ImFont* font : atlas.Fonts)
        for (ImFontGlyph& g : font->Glyphs) {
            if (!g.Colored || !g.Visible) continue;
            const int x0 = at(g.U0, atlas.TexWidth), y0 = at(g.V0, atlas.TexHeight);
            const int w = at(g.U1, atlas.TexWidth) - x0, h = at(g.V1, atlas.TexHeight) - y0;
            if (const auto spot = shelves_.place(w, h, width_, INT_MAX))
                moved.push_back({&g, x0, y0, w, h, *spot});
        }
    if (!moved.empty()) {
        height_ = shelves_.bottom();
        pixels_.assign(static_cast<std::size_t>(width_) * height_, 0);
        for (const Moved& m : moved) {
            for (int y = 0; y < m.height; ++y)
                std::memcpy(pixels_.data() + static_cast<std::size_t>(m.to.y + y) * width_ + m.to.x,
                            atlas.TexPixelsRGBA32 + static_cast<std::size_t>(m.from_y + y) * atlas.TexWidth + m.from_x,
                            static_cast<std::size_t>(m.width) * sizeof(std::uint32_t));
            point_at(*m.glyph, m.to.x, m.to.y, m.width, m.height, width_, height_);
        }
    }
    // Every other pixel is white at its coverage: the coverage is its alpha.
    const std::size_t count = static_cast<std::size_t>(atlas.TexWidth) * atlas.TexHeight;
    // Allocated with ImGui's own allocator, since the atlas takes ownership and releases its
    // pixels with IM_FREE. The colour pixels can go only after both the glyph copies and this pass
    // have read them.
    auto* coverage = static_cast<unsigned char*>(IM_ALLOC(count));
    for (std::size_t i = 0; i < count; ++i) coverage[i] = static_cast<unsigned char>(atlas.TexPixelsRGBA32[i] >> 24);
    IM_FREE(atlas.TexPixelsRGBA32);
    atlas.TexPixelsRGBA32 = nullptr;
    atlas.TexPixelsAlpha8 = coverage;
    atlas.TexPixelsUseColors = false;
}

bool Sheet::place(ImFontAtlas& atlas, ImFontGlyph& glyph, int width, int height, const std::uint8_t* pixels) {
    // Covers a sheet that never took its width from an atlas.
    if (width_ == 0) width_ = atlas.TexWidth;
    auto spot = shelves_.place(width, height, width_, height_);
    while (!spot) {
        // A quarter more at a time, as the atlas grows.
        const int taller = height_ + std::max(height_ / 4, height + 2);
        // More rows cannot help a glyph too wide for the sheet, so it is turned away before
        // growing. After a false return for height, earlier rounds may already have enlarged the
        // sheet.
        if (taller > kMaxHeight || width + 2 > width_) return false;
        resize(atlas, taller);
        spot = shelves_.place(width, height, width_, height_);
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels_.data() + static_cast<std::size_t>(spot->y + y) * width_ + spot->x,
                    pixels + static_cast<std::size_t>(y) * width * 4, static_cast<std::size_t>(width) * 4);
    // Must follow the loop: growing changes height_, and with it the V of this glyph.
    point_at(glyph, spot->x, spot->y, width, height, width_, height_);
    ++version_;
    return true;
}

void Sheet::trim(ImFontAtlas& atlas) {
    // Best done after a batch of glyphs, since the next place may have to grow the sheet again.
    if (height_ > 0 && shelves_.bottom() < height_) resize(atlas, shelves_.bottom());
}

void Sheet::resize(ImFontAtlas& atlas, int height) {
    if (height_ > 0) {
        // Keeps glyphs on their texel rows: row 50 of 100 has V 2.5, and growing to 125 gives a
        // ratio of 0.8 and V 2.4, which is 50 / 125. It needs the old height_, so that is replaced
        // only afterwards.
        const float ratio = static_cast<float>(height_) / static_cast<float>(height);
        for (ImFont* font : atlas.Fonts)
            for (ImFontGlyph& g : font->Glyphs)
                if (g.Colored) {
                    g.V0 = kSheetV + (g.V0 - kSheetV) * ratio;
                    g.V1 = kSheetV + (g.V1 - kSheetV) * ratio;
                }
    }
    // The width does not change and pixels lie row by row, so existing rows keep their place and
    // new ones start clear.
    pixels_.resize(static_cast<std::size_t>(width_) * height, 0);
    pixels_.shrink_to_fit();
    height_ = height;
    ++version_;
}

} // namespace tallowin::app::color_sheet
