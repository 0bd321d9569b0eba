#pragma once
// What a terminal tile keeps between frames: its cell metrics, the grid size
// it last asked for, pointer state, and the painted rows it reuses until the
// grid says a row changed. The session holds it; the tile view fills it.

#include "ui/cell_painter.hpp"

#include "vt/selection.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tallowin::app {

struct TileState {
    bool metrics_valid = false;
    float metrics_font_size = 0;
    std::uint64_t metrics_generation = 0;  // the font atlas the cell was measured in
    float cell_width = 0;
    float cell_height = 0;
    float ascent = 0;
    std::uint16_t grid_cols = 100;
    std::uint16_t grid_rows = 30;
    bool dragging = false;
    int last_press_clicks = 1;
    // Rows are rebuilt only when the grid says a row changed.
    std::vector<cells::Row> rows;
    std::optional<vt::SelectionRange> painted_selection;
    std::size_t painted_offset = 0;
    bool cache_valid = false;
    // Where and with what the rows' kept vertices were painted; any change
    // paints them afresh.
    struct MeshKey {
        float x = 0, y = 0, font_size = 0, cell_width = 0, cell_height = 0;
        std::uint64_t atlas = 0;
        friend bool operator==(const MeshKey&, const MeshKey&) = default;
    };
    MeshKey mesh_key;
};

} // namespace tallowin::app
