#pragma once
// The grid's rows as the terminal tile paints them: backgrounds, glyphs and
// lines (underlines, strikethrough, overline), all placed by column so that
// every character sits in its own cell whatever the font's advance. The
// glyphs are painted here; backgrounds and lines by the grid's layers
// (ui/cell_layers.hpp).

#include "ui/box_drawing.hpp"
#include "ui/cell_colors.hpp"
#include "ui/mesh.hpp"
#include "ui/quad_stream.hpp"

#include "vt/grid.hpp"
#include "vt/selection.hpp"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::app::cells {

enum class Face : std::uint8_t { Regular, Bold, Italic, BoldItalic };

struct Background {
    std::uint16_t col0 = 0, col1 = 0;  // end exclusive
    Rgba color;
};

struct Glyph {
    std::uint16_t col = 0;
    std::uint8_t cells = 1;  // 2 for a wide character
    Face face = Face::Regular;
    Rgba color;
    char32_t ch = 0;
    std::u32string marks;  // combining marks no precomposed character took in; never a variation selector
    // Drawn in its emoji form, from a colour font where one has it: by
    // default, after U+FE0F, or before a skin-tone modifier; never after U+FE0E.
    bool emoji = false;
};

// A glyph the grid's glyph pass draws (ui/cell_layers.hpp) instead of a quad:
// it lies on whole pixels inside its own cells, one atlas texel to a pixel.
struct CellGlyph {
    std::uint16_t col = 0;
    std::uint8_t cells = 1;
    ImVec2 pos;  // its top-left pixel
    std::uint16_t width = 0, height = 0;
    std::uint16_t u = 0, v = 0;  // the atlas texel at its top-left
    ImU32 color = 0;
};

enum class LineKind : std::uint8_t { Single, Double, Curly, Dotted, Dashed, Strike, Overline };

struct Decoration {
    std::uint16_t col0 = 0, col1 = 0;  // end exclusive
    LineKind kind = LineKind::Single;
    Rgba color;
};

struct Row {
    std::vector<Background> backgrounds;
    std::vector<Glyph> glyphs;
    std::vector<Decoration> decorations;
    // The row's glyphs as painted: the quads, and those the glyph pass draws.
    Mesh glyph_mesh;
    std::vector<CellGlyph> cell_glyphs;
    bool glyphs_kept = false;
    // Every pixel of the row's glyphs takes one atlas texel whole (see Painter::glyphs).
    bool glyphs_exact = false;
    // Rebuilt since last painted: a row that changes every frame (a stream of
    // output) is not worth keeping, so it is kept from its second frame on.
    bool fresh = true;
    bool fresh_before = false;  // rebuilt for the frame before it was last painted too
    bool spills = true;  // a glyph reaches out of its cells (known once painted with the glyph pass at hand)
    // The row's characters beyond the built-in faces, each once: told to the
    // atlas each frame the row is drawn, so that it keeps their glyphs.
    std::vector<char32_t> fallback_chars;
};

// Rebuilds one row. `line_no` is the row's line for the selection test.
void build_row(Row& row, const vt::Line& line, int line_no, const TermColors& colors,
               const std::optional<vt::SelectionRange>& selection);

// The glyph a cell shows in `color`; none for blanks, spacers and hidden cells.
[[nodiscard]] std::optional<Glyph> cell_glyph(const vt::Line& line, std::uint16_t col, Rgba color);

// The cell size of the monospace font at `px`, measured from the font the
// rows are drawn with (which may be a neighbouring size until the atlas is
// rebuilt).
struct Metrics {
    float cell_width = 0;
    float cell_height = 0;  // the font's line height
    float ascent = 0;
};
[[nodiscard]] Metrics measure(float px);

// Paints prepared rows into a draw list.
class Painter {
public:
    // With `to_cells`, the glyphs that fit their cells of a row rebuilt frame
    // after frame go to the row's cell_glyphs for the glyph pass (see
    // glyphs_kept), and only the others are quads.
    Painter(ImDrawList* dl, float px, const Metrics& metrics, bool to_cells = false);
    // Returns whether every glyph is exact: each of its pixels covers one atlas
    // texel whole, so sampling the atlas unfiltered gives the same pixels.
    bool glyphs(const Row& row, ImVec2 row_origin);
    void glyph(const Glyph& glyph, ImVec2 row_origin);
    // The same from the row's kept vertices, recorded when a row is painted a
    // second time unchanged: later frames copy it instead of laying it out
    // again. The caller drops the meshes when the place, the size or the atlas
    // changes.
    bool glyphs_kept(Row& row, ImVec2 row_origin);

private:
    ImFont* font(Face face);
    struct Placed {
        ImFont* font;
        const ImFontGlyph* glyph;
        ImVec2 a, c;  // top-left and bottom-right
        bool exact;   // one atlas texel to a pixel
        bool inside;  // exact and inside its cells: the glyph pass can draw it
    };
    std::optional<Placed> place(Face face, char32_t ch, float x, float y, float w, bool centre, bool emoji = false);
    // A keycap ("5", U+FE0F, U+20E3) from the colour font's glyph for it, or
    // its base with the mark fitted inside its own cells; false when the
    // glyph has no keycap mark.
    bool keycap(const Glyph& glyph, float x, float y, float w, ImU32 color, QuadStream& quads);
    // Draws a glyph whose ink lies from `a` to `c` centred on the cells from
    // x, w wide, shrunk to fit them where it is larger: whole, or with
    // `narrower` only made narrower where it is too wide.
    void fitted(const ImFontGlyph& g, ImVec2 a, ImVec2 c, float x, float y, float w, ImU32 color, QuadStream& quads,
                bool narrower = false);
    // Where a glyph that is all its cells show is drawn.
    std::optional<Placed> place_alone(const Glyph& glyph, ImVec2 row_origin);
    bool repaint(Row& row, ImVec2 row_origin, bool to_cells);
    bool lay_out(const Row& row, ImVec2 row_origin, std::vector<CellGlyph>* cells);
    void glyph(const Glyph& glyph, ImVec2 row_origin, QuadStream& quads);
    // `alone` is the glyph when this character is all its cells show: it may
    // then go to the glyph pass.
    void put(Face face, char32_t ch, float x, float y, float w, std::uint32_t color, bool centre, QuadStream& quads,
             const Glyph* alone = nullptr, bool emoji = false);

    ImDrawList* dl_;
    float px_;
    Metrics m_;
    std::array<ImFont*, 4> fonts_{};
    box::Shape shape_;  // the last box-drawing cell's, its storage reused
    bool exact_ = true;  // of the glyphs painted since the last glyphs() began
    bool to_cells_ = false;
    bool above_spills_ = false;  // the row painted last has a glyph reaching out of its cells
    std::vector<CellGlyph>* cells_ = nullptr;  // of the row being painted, when it takes them
    // The row being painted's glyphs as placed alone, one to a glyph from
    // `placed_of_`, when they were placed ahead of painting it.
    std::vector<std::optional<Placed>> placed_;
    const Glyph* placed_of_ = nullptr;
};

} // namespace tallowin::app::cells
