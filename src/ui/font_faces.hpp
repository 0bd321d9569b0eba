#pragma once
// The faces a font atlas is baked from and how a bake adds them: JetBrains
// Mono and the faces merged into it, the installed fallbacks, colour glyphs
// (emoji) scaled to each text size; and a bake shared among threads.

#include "base/error.hpp"
#include "ui/color_glyphs.hpp"
#include "ui/fonts.hpp"
#include "platform/mapped_file.hpp"

#include <imgui.h>

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tallowin::app::font_faces {

// Ranges baked from JetBrains Mono, then filled from the fallback face where
// JetBrains Mono has no glyph (the first face that has a glyph keeps it).
inline constexpr ImWchar kTextRanges[] = {
    0x0020, 0x024F,  // Latin
    0x0300, 0x036F,  // combining marks, drawn over their base character
    0x0370, 0x03FF,  // Greek
    0x0400, 0x04FF,  // Cyrillic
    0x2000, 0x206F,  // general punctuation: "…", "·" neighbours, dashes
    0x2070, 0x20CF,  // super/subscripts, currency
    0x2100, 0x214F,  // letterlike
    0x2190, 0x23FF,  // arrows ("↺", "↵"), maths, technical ("⌘", "⌥", "⇧")
    0x2500, 0x27BF,  // box drawing, blocks, shapes ("▴", "▼"), symbols, dingbats
    0x27F0, 0x297F,  // supplemental arrows ("⤢")
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

// A face of a family at a size in pixels.
using Face = std::pair<fonts::Family, int>;

// The atlas ImGui owns and frees with IM_DELETE.
struct AtlasDelete {
    void operator()(ImFontAtlas* atlas) const { IM_DELETE(atlas); }
};
using AtlasPtr = std::unique_ptr<ImFontAtlas, AtlasDelete>;

// An empty atlas built with FreeType, as every bake is.
[[nodiscard]] AtlasPtr new_atlas();

// A fallback face as a bake reads it: its ranges are the bake's own, since the
// window thread may add characters to the live list meanwhile, and it holds the
// mapped file for as long as the bake reads it.
struct PlannedFallback {
    std::shared_ptr<const platform::MappedFile> file;
    int index = 0;
    std::vector<ImWchar> ranges;       // pairs, then the closing 0: in every text face
    std::vector<ImWchar> cell_ranges;  // the same, in the faces the terminal's cells are drawn at only
};

// The pixel sizes the terminal's cells are drawn at: characters first seen in
// a terminal's output are baked at those sizes alone, not in every face of the
// interface.
using CellSizes = std::set<int>;

// A character drawn from an installed colour font, kept at each size it is
// drawn at: a strike is some 70 KB, the glyph at a cell's size one or two.
struct ColorGlyph {
    char32_t ch = 0;  // its code point in the atlas: a colour key (ui/emoji_presentation.hpp) or the character
    std::size_t font = 0;  // index into the colour fonts
    // Where the strike is read again when a size not kept is wanted.
    std::shared_ptr<const platform::MappedFile> file;
    int index = 0;
    int strike_width = 0, strike_height = 0;  // its proportions
    // The strike as first read, until its first sizes are made from it.
    std::shared_ptr<const color_glyphs::Bitmap> strike;
    // By height in pixels; shared, never changed once made.
    std::map<int, std::shared_ptr<const color_glyphs::Bitmap>> sized;
    bool everywhere = true;  // in every text face, not only at the cells' sizes
};

// The strike of the colour glyph kept at atlas code point `ch` (a colour key's
// sequence, the first the font draws, or the character).
[[nodiscard]] base::Result<color_glyphs::Bitmap> read_strike(const color_glyphs::Strikes& strikes, char32_t ch);

// Keeps each colour glyph at the monospace sizes `sizes` it is drawn at (every
// one, or the cells' alone), making the ones it lacks from its strike, read
// again from its font if need be; the sizes not drawn at, and the strike, are
// let go, but with `others_stay`. With `make` false, nothing is made.
void keep_color_sizes(std::vector<ColorGlyph>& glyphs, std::span<const int> sizes, const CellSizes& cell_sizes,
                      bool others_stay, bool make = true);

// A colour glyph's place in the atlas, before it is built.
struct ColorRect {
    int rect = 0;
    std::size_t glyph = 0;  // among the bake's colour glyphs
    ImFont* font = nullptr;
};

// Adds face `index` of a font file at `px`, merged into the last font or a new one.
void add_face(ImFontAtlas& atlas, std::span<const std::byte> face, float px, bool merge, const ImWchar* ranges,
              int index = 0);

// Adds the faces of `family` at `px` (the text family with its merged faces
// and fallbacks); the font they make.
ImFont* bake(ImFontAtlas& atlas, std::span<const PlannedFallback> fallbacks, const CellSizes& cell_sizes,
             fonts::Family family, int px);

// A colour glyph is `px` high (the text size), as wide as its strike's proportions give.
[[nodiscard]] int color_width(const ColorGlyph& g, int px);

// Where a colour glyph `height` high starts, centred on the line.
[[nodiscard]] float color_top(const ImFont& font, int height);

// The colour glyphs' places in a text face `px` high, before the atlas is built.
void add_color_rects(ImFontAtlas& atlas, ImFont& font, int px, const CellSizes& cell_sizes,
                     const std::vector<ColorGlyph>& glyphs, std::vector<ColorRect>& out);

// Paints the colour glyphs into the built atlas, marks them coloured and
// centres them on the line. The atlas keeps colour pixels only from then on,
// so that a saved copy keeps the colours.
void paint_color_rects(ImFontAtlas& atlas, const std::vector<ColorRect>& rects, const std::vector<ColorGlyph>& glyphs);

// Ends a font's lookup tables after its highest character but the fallback's.
void trim_lookup(ImFont& font);

// Bakes the faces in parts on threads of their own and stacks them into
// `whole` (the faces added, in the same order, not built); false when there
// would be one part, or the parts do not stack (`whole` is then built whole).
bool bake_in_parts(ImFontAtlas& whole, std::span<const Face> faces, std::span<const PlannedFallback> fallbacks,
                   const CellSizes& cell_sizes, const std::vector<ColorGlyph>& color_glyphs);

} // namespace tallowin::app::font_faces
