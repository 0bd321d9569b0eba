#pragma once
// FreeType as the canvas reads fonts with it: owned library and face handles,
// and a glyph's outline in font units.

#include "kestrin-runtime/canvas/font_set.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>

namespace kestrin_runtime {

struct FreeTypeDone {
    void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FreeTypeLibrary = std::unique_ptr<FT_LibraryRec_, FreeTypeDone>;
using FreeTypeFace = std::unique_ptr<FT_FaceRec_, FreeTypeDone>;

// The glyph's contours, curves kept as curves; empty when it has none or cannot be read.
[[nodiscard]] GlyphOutline read_outline(FT_Face face, FT_UInt glyph);

} // namespace kestrin_runtime
