#pragma once
// The colour glyphs (emoji) of the font atlas, kept on a small sheet of colour
// pixels of their own: the atlas of every other glyph stays one channel of
// coverage, where a single emoji in it would turn all of it to four channels,
// megabytes on the graphics side. A colour glyph's texture coordinates are the
// sheet's, with kSheetV added to V; the shaders sample the sheet, bound to
// kTextureUnit, at those.

#include "ui/atlas_additions.hpp"

#include <cstdint>
#include <vector>

struct ImFontAtlas;
struct ImFontGlyph;

namespace tallowin::app::color_sheet {

inline constexpr float kSheetV = 2.0f;
inline constexpr int kTextureUnit = 2;
// Added to a colour glyph's first texel row as the cells' glyph pass is told it.
inline constexpr int kSheetRow = 0x8000;

class Sheet {
public:
    // Moves the colour glyphs of a built atlas onto a new sheet and leaves the
    // atlas one channel of coverage; the sheet is empty when the atlas has none.
    void take_from(ImFontAtlas& atlas);
    // Puts a colour glyph's pixels, `width` × `height` of four bytes as ImGui's
    // IM_COL32 lies in memory, on the sheet and points `glyph` at them,
    // growing the sheet when it runs out of room. False when even the tallest
    // sheet has none.
    bool place(ImFontAtlas& atlas, ImFontGlyph& glyph, int width, int height, const std::uint8_t* pixels);
    // Lets go of the rows below the last glyph placed.
    void trim(ImFontAtlas& atlas);

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }
    [[nodiscard]] const std::vector<std::uint32_t>& pixels() const { return pixels_; }
    // Counts the changes: a texture made at one count is up to date while it holds.
    [[nodiscard]] std::uint64_t version() const { return version_; }

private:
    void resize(ImFontAtlas& atlas, int height);

    int width_ = 0, height_ = 0;
    atlas_additions::Shelves shelves_;
    std::vector<std::uint32_t> pixels_;
    std::uint64_t version_ = 0;
};

} // namespace tallowin::app::color_sheet
