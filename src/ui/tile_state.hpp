#pragma once
// What a terminal tile keeps between frames: its cell metrics, the grid size
// it last asked for, pointer state, and the painted rows it reuses until the
// grid says a row changed. The session holds it; the tile view fills it.

#include "ui/theme_colors.hpp"

#include "vt/selection.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::app {

struct TileState {
    bool metrics_valid = false;
    float metrics_font_size = 0;
    float cell_width = 0;
    float cell_height = 0;
    std::uint16_t grid_cols = 100;
    std::uint16_t grid_rows = 30;
    bool dragging = false;
    int last_press_clicks = 1;
    // Row texts are rebuilt only when the grid says a row changed.
    struct Run {
        float x0 = 0, x1 = 0;
        Rgba color;
        std::string text;  // for glyph runs
    };
    struct Row {
        std::vector<Run> backgrounds;
        std::vector<Run> glyphs;
    };
    std::vector<Row> rows;
    std::optional<vt::SelectionRange> painted_selection;
    std::size_t painted_offset = 0;
    float painted_cell_width = 0;
    bool cache_valid = false;
};

} // namespace tallowin::app
