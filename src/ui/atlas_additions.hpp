#pragma once
// Glyphs added to a built font atlas in place, so that a character first seen
// in output costs its own glyphs rather than a bake of every face: room for
// them below what the build packed, their entries in a font's tables, and the
// atlas's own pixels when it still has them.

#include "ui/atlas_edits.hpp"

#include <optional>

struct ImFont;
struct ImFontAtlas;
struct ImFontGlyph;

namespace tallowin::app::atlas_additions {

// Room in rows below everything an atlas's glyphs and rectangles use.
class Shelves {
public:
    Shelves() = default;
    explicit Shelves(const ImFontAtlas& atlas);

    struct Spot {
        int x = 0, y = 0;
    };
    // Where a `width`×`height` bitmap goes in an atlas `atlas_width` wide and
    // `atlas_height` high; none when it does not fit (the atlas must grow).
    [[nodiscard]] std::optional<Spot> place(int width, int height, int atlas_width, int atlas_height);
    // The rows in use down to the last placed bitmap, with its padding.
    [[nodiscard]] int bottom() const { return y_ + row_height_ + 1; }

private:
    int x_ = 0, y_ = 0, row_height_ = 0;
};

// Adds a glyph to a built font, its lookup tables and fallback kept right.
void add_glyph(ImFont& font, const ImFontGlyph& glyph);

// Makes the atlas `height` pixels high: every glyph's texture coordinates but
// the colour glyphs' (their sheet's) are moved to the new texture, and the
// atlas's pixels (when it has them) grow or lose their last rows.
void resize(ImFontAtlas& atlas, int height);

// Writes a patch of coverage into the atlas's own pixels when it still has them.
void write(ImFontAtlas& atlas, const AtlasEdits::Patch& patch);

} // namespace tallowin::app::atlas_additions
