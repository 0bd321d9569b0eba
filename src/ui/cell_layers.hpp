#pragma once
// The grid's backgrounds, glyphs and lines (underlines, strikethrough,
// overline) as small textures of a few texels per cell, each drawn with a
// shader of its own by a quad over each run of rows that has any in the same
// columns: a screen of cells that each have their own colours and letters
// costs a frame a few vertices a row, and cells with none past a row's last
// coloured one cost no pixels. Only rebuilt rows are written, and only those
// are uploaded. The passes are draw-list callbacks, so a frame built without a
// GL context (tests, benchmarks) never touches GL; a pass with nothing to
// draw adds none.

#include "ui/cell_painter.hpp"

#include <imgui.h>

#include "base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace tallowin::app::cells {

// The texels of one cell, in this order; each an RGBA colour as ImU32.
enum Texel : std::uint8_t {
    kBackground,  // alpha 0 where the tile's own fill shows through
    kUnderline,
    kStrike,
    kOverline,
    // Not a colour: red the underline's kind (see underline_code), green the
    // strike (1) and overline (2) bits, blue and alpha the first column of
    // the cell's underline run (low byte first), where a dotted line starts.
    kLineFlags,
    kTexelsPerCell,
};

enum class UnderlineCode : std::uint8_t { None, Single, Double, Curly, Dotted, Dashed };

// The cell shader of the GL context current on this thread: compiled when a
// tile first draws and shared by every tile drawn in that context. It is
// deleted with its last holder, so the window holds one for as long as its
// context lives: a tile opened later finds it compiled.
class Shader {
public:
    struct Program;
    // Needs a current GL context; compiles nothing yet.
    [[nodiscard]] static Shader current();
    // Compiles now rather than when a tile first draws, so that the start can
    // do it while the font atlas bakes; the lines pass, whose binary an earlier
    // start kept, waits for the first lines. False when the shader does not build.
    bool prepare();
    // Whether the prepared shader came from a binary an earlier start kept:
    // when not, this is a first start, and the driver's own caches are empty too.
    [[nodiscard]] bool from_kept_binary() const;
    // Lets go of this hold, while the context is still current.
    void reset();
    [[nodiscard]] Program* program() const { return program_.get(); }
    // How many times a cell shader was compiled in this process.
    [[nodiscard]] static int compiled_count();

private:
    std::shared_ptr<Program> program_;
};

// Keeps the binaries of every pass in `folder`, built in the GL context
// current on this thread, for a first start's window to link rather than compile.
[[nodiscard]] base::Result<void> keep_programs_ahead(const std::filesystem::path& folder);

// A moved-from Layers may only be destroyed or assigned to.
class Layers {
public:
    Layers();
    ~Layers();
    Layers(Layers&&) noexcept;
    Layers& operator=(Layers&&) noexcept;

    // Sizes the grid; every row is blank after a change. False when it was
    // already that size.
    bool resize(std::uint16_t cols, std::uint16_t rows);
    // Writes row `r` from its backgrounds and lines, to be uploaded by the next pass.
    void set_row(std::uint16_t r, const Row& row);

    // Adds the background pass (before the glyphs) and the line pass (after
    // them) to the draw list, over the grid whose top-left cell is at `origin`.
    void paint_backgrounds(ImDrawList* dl, ImVec2 origin, float px, const Metrics& metrics);
    void paint_lines(ImDrawList* dl, ImVec2 origin, float px, const Metrics& metrics);
    // Adds the glyphs `paint` draws. It is told whether the glyph pass draws
    // this frame: then a painter sends it the glyphs that fit their cells
    // (Painter's `to_cells`), and `set_glyphs` takes each row's, placed from
    // the grid whose top-left cell is at `origin`. The pass comes before the
    // glyph quads, so a screen of text costs a quad a row rather than one a
    // glyph. When `paint` returns true (every quad's pixel takes
    // one atlas texel whole) the quads sample the atlas unfiltered: the same
    // pixels, and a software renderer shades each for a fraction of the cost.
    void paint_glyphs(ImDrawList* dl, ImVec2 origin, const Metrics& metrics, const std::function<bool(bool)>& paint);
    // Row `r`'s glyphs for the glyph pass; only while `paint_glyphs` paints.
    void set_glyphs(std::uint16_t r, std::span<const CellGlyph> glyphs);

    [[nodiscard]] std::uint16_t cols() const;
    [[nodiscard]] std::uint16_t rows() const;
    // One row's texels, kTexelsPerCell to a cell.
    [[nodiscard]] std::span<const ImU32> row_texels(std::uint16_t r) const;

    struct Gpu;

private:
    void paint(ImDrawList* dl, ImVec2 origin, float px, const Metrics& metrics, bool lines);
    std::unique_ptr<Gpu> gpu_;
};

// What a draw command added by a tile's layers shows, as a number that
// changes whenever its pixels may: none for commands that are not the layers'.
[[nodiscard]] std::optional<std::uint64_t> command_signature(const ImDrawCmd& cmd);

} // namespace tallowin::app::cells
