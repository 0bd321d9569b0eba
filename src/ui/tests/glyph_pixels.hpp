/*
 * Both functions turn a glyph's UV rectangle back into whole texel edges and copy the texels row
 * by row, so tests can compare glyphs by content wherever they were packed.
 */
#pragma once
// Test helper: a glyph's pixels as coverage, read through its texture
// coordinates; a colour glyph's on the colour sheet.

#include "ui/color_sheet.hpp"

#include <imgui.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tallowin::ui::testing {

inline std::vector<unsigned> pixels_of(const ImFontAtlas& atlas, const ImFontGlyph& g) {
    // Rounds because the product may fall just under the edge: 28.9999 becomes 29, where a bare
    // cast gives 28.
    const auto at = [](float uv, int size) { return static_cast<int>(std::lround(uv * static_cast<float>(size))); };
    std::vector<unsigned> out;
    // The far edges are exclusive, so a glyph without area yields an empty vector.
    for (int y = at(g.V0, atlas.TexHeight); y < at(g.V1, atlas.TexHeight); ++y)
        for (int x = at(g.U0, atlas.TexWidth); x < at(g.U1, atlas.TexWidth); ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * atlas.TexWidth + x;
            // Alpha is the top byte of an RGBA32 texel: 0x80FFFFFF gives 128, on the same 0 to 255
            // scale as Alpha8.
            out.push_back(atlas.TexPixelsAlpha8 ? atlas.TexPixelsAlpha8[i] : atlas.TexPixelsRGBA32[i] >> 24);
        }
    return out;
}

// As ImGui's IM_COL32.
inline std::vector<std::uint32_t> sheet_pixels_of(const app::color_sheet::Sheet& sheet, const ImFontGlyph& g) {
    const auto at = [](float uv, int size) { return static_cast<int>(std::lround(uv * static_cast<float>(size))); };
    // Colour glyphs carry their V shifted by this amount; taking it off gives the sheet's own V,
    // while U needs no shift.
    const float v = app::color_sheet::kSheetV;
    std::vector<std::uint32_t> out;
    for (int y = at(g.V0 - v, sheet.height()); y < at(g.V1 - v, sheet.height()); ++y)
        for (int x = at(g.U0, sheet.width()); x < at(g.U1, sheet.width()); ++x)
            out.push_back(sheet.pixels().at(static_cast<std::size_t>(y) * sheet.width() + x));
    return out;
}

} // namespace tallowin::ui::testing
