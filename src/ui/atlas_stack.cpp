/*
 * Joins built atlases of equal width into one by laying their textures under each other in the
 * order of the parts. All checks come before the first allocation, so a refusal leaves the whole
 * atlas unchanged. After that the pixels are copied, each part's fonts go to the fonts of the
 * whole that the part lists by index, and the white pixel, line coordinates and pack ids are taken
 * from the first part.
 */
#include "ui/atlas_stack.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstring>

namespace tallowin::app::atlas_stack {
namespace {

// As high as a saved atlas may be.
constexpr int kMaxHeight = 16384;

// An atlas that has coverage counts as one channel even if it also holds a colour copy.
bool in_colour(const ImFontAtlas& atlas) { return atlas.TexPixelsAlpha8 == nullptr; }

} // namespace

bool stack(ImFontAtlas& whole, std::span<const Part> parts) {
    if (parts.empty()) return false;
    const int width = parts.front().atlas->TexWidth;
    int height = 0;
    bool colours = false;
    for (const Part& p : parts) {
        const ImFontAtlas& a = *p.atlas;
        // Equal widths let whole textures be copied as single runs and leave horizontal
        // coordinates as they are. Each font of a part also needs its index in the whole.
        if (a.TexWidth != width || !a.TexReady || (!a.TexPixelsAlpha8 && !a.TexPixelsRGBA32) ||
            static_cast<int>(p.fonts.size()) != a.Fonts.Size)
            return false;
        height += a.TexHeight;
        colours = colours || in_colour(a);
    }
    if (height > kMaxHeight) return false;

    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // One part in colour makes the whole texture four bytes a pixel; otherwise it stays at one.
    auto* alpha = colours ? nullptr : static_cast<unsigned char*>(IM_ALLOC(pixels));
    auto* rgba = colours ? static_cast<unsigned int*>(IM_ALLOC(pixels * 4)) : nullptr;
    std::vector<int> tops;
    int top = 0;
    for (const Part& p : parts) {
        const ImFontAtlas& a = *p.atlas;
        tops.push_back(top);
        const std::size_t at = static_cast<std::size_t>(width) * top;
        const std::size_t count = static_cast<std::size_t>(width) * a.TexHeight;
        if (!colours)
            std::memcpy(alpha + at, a.TexPixelsAlpha8, count);
        else if (in_colour(a))
            std::memcpy(rgba + at, a.TexPixelsRGBA32, count * 4);
        else
            for (std::size_t i = 0; i < count; ++i) rgba[at + i] = IM_COL32(255, 255, 255, a.TexPixelsAlpha8[i]);
        top += a.TexHeight;
    }

    // Each part's fonts, their glyphs moved down to where the part now lies.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const ImFontAtlas& a = *parts[i].atlas;
        // With parts 256 and 768 high, the second has scale 0.75 and shift 0.25: 0.5 becomes
        // 0.625, row 640 of 1024, which is its old row 384 plus 256.
        const float scale = static_cast<float>(a.TexHeight) / static_cast<float>(height);
        const float shift = static_cast<float>(tops[i]) / static_cast<float>(height);
        for (std::size_t f = 0; f < parts[i].fonts.size(); ++f) {
            const ImFont& from = *a.Fonts[static_cast<int>(f)];
            ImFont& to = *whole.Fonts[parts[i].fonts[f]];
            to.ClearOutputData();
            to.ContainerAtlas = &whole;
            to.FontSize = from.FontSize;
            to.Ascent = from.Ascent;
            to.Descent = from.Descent;
            to.MetricsTotalSurface = from.MetricsTotalSurface;
            to.Glyphs = from.Glyphs;
            for (ImFontGlyph& g : to.Glyphs) {
                g.V0 = g.V0 * scale + shift;
                g.V1 = g.V1 * scale + shift;
            }
            to.BuildLookupTable();
        }
    }
    // As a build does: each font points at its own config and counts those merged into it.
    for (ImFontConfig& cfg : whole.ConfigData) {
        if (!cfg.MergeMode) {
            cfg.DstFont->ConfigData = &cfg;
            // Zeroed for every font before the second loop counts, so stacking into the same atlas
            // again does not add to old counts.
            cfg.DstFont->ConfigDataCount = 0;
        }
    }
    for (ImFontConfig& cfg : whole.ConfigData) ++cfg.DstFont->ConfigDataCount;

    const ImFontAtlas& first = *parts.front().atlas;
    // The first part lies at the top, so its coordinates need scaling but no shift.
    const float first_scale = static_cast<float>(first.TexHeight) / static_cast<float>(height);
    // Frees the old pixels and clears their pointers, so it has to come before the new buffers are
    // assigned.
    whole.ClearTexData();
    whole.TexWidth = width;
    whole.TexHeight = height;
    whole.TexPixelsAlpha8 = alpha;
    whole.TexPixelsRGBA32 = rgba;
    whole.TexPixelsUseColors = colours;
    whole.TexUvScale = {1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height)};
    whole.TexUvWhitePixel = {first.TexUvWhitePixel.x, first.TexUvWhitePixel.y * first_scale};
    for (int k = 0; k < IM_ARRAYSIZE(whole.TexUvLines); ++k) {
        const ImVec4& line = first.TexUvLines[k];
        whole.TexUvLines[k] = {line.x, line.y * first_scale, line.z, line.w * first_scale};
    }
    whole.CustomRects.clear();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const ImFontAtlas& a = *parts[i].atlas;
        for (const ImFontAtlasCustomRect& r : a.CustomRects) {
            // Rectangles without a font are kept from the first part only. All of that part's
            // rectangles go in first and in order, so the pack ids copied below still index the
            // right ones.
            if (i > 0 && !r.Font) continue;
            ImFontAtlasCustomRect moved = r;
            // The total height is at most 16384, so the moved row fits in 16 bits.
            moved.Y = static_cast<unsigned short>(r.Y + tops[i]);
            if (r.Font) {
                // The font's position in its part picks the entry of the part's list that names
                // its font in the whole.
                const int at = static_cast<int>(std::find(a.Fonts.begin(), a.Fonts.end(), r.Font) - a.Fonts.begin());
                moved.Font = whole.Fonts[parts[i].fonts[static_cast<std::size_t>(at)]];
            }
            whole.CustomRects.push_back(moved);
        }
    }
    whole.PackIdMouseCursors = first.PackIdMouseCursors;
    whole.PackIdLines = first.PackIdLines;
    whole.TexReady = true;
    return true;
}

} // namespace tallowin::app::atlas_stack
