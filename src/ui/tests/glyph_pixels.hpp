#pragma once
// Test helper: a glyph's pixels as coverage, read through its texture coordinates.

#include <imgui.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace tallowin::ui::testing {

inline std::vector<unsigned> pixels_of(const ImFontAtlas& atlas, const ImFontGlyph& g) {
    const auto at = [](float uv, int size) { return static_cast<int>(std::lround(uv * static_cast<float>(size))); };
    std::vector<unsigned> out;
    for (int y = at(g.V0, atlas.TexHeight); y < at(g.V1, atlas.TexHeight); ++y)
        for (int x = at(g.U0, atlas.TexWidth); x < at(g.U1, atlas.TexWidth); ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * atlas.TexWidth + x;
            out.push_back(atlas.TexPixelsAlpha8 ? atlas.TexPixelsAlpha8[i] : atlas.TexPixelsRGBA32[i] >> 24);
        }
    return out;
}

} // namespace tallowin::ui::testing
