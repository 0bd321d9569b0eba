#pragma once
// What a terminal tile keeps between frames: its cell metrics, the grid size
// it last asked for, pointer state, and the painted rows it reuses until the
// grid says a row changed. The tile view keeps one per terminal tab, by the
// tab's id.

#include "ui/cell_layers.hpp"
#include "ui/cell_painter.hpp"
#include "ui/frame_damage.hpp"
#include "ui/input.hpp"
#include "views/kestrin_tile/textures.hpp"

#include "vt/selection.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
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
    // The primary button went down on this tile and has not come up.
    bool primary_held = false;
    bool dragging = false;
    Vec2f press_pos;
    int last_press_clicks = 1;
    // Rows are rebuilt only when the grid says a row changed.
    std::vector<cells::Row> rows;
    // The rows' backgrounds and lines, as the GPU draws them.
    cells::Layers layers;
    std::optional<vt::SelectionRange> painted_selection;
    std::size_t painted_offset = 0;
    bool cache_valid = false;
    // Frames in a row that painted the rows again without reading the grid.
    int held_frames = 0;
    // Where and with what the rows' kept vertices were painted; any change
    // paints them afresh.
    struct MeshKey {
        float x = 0, y = 0, font_size = 0, cell_width = 0, cell_height = 0;
        std::uint64_t atlas = 0;
        friend bool operator==(const MeshKey&, const MeshKey&) = default;
    };
    MeshKey mesh_key;
    // What the last frame's rows changed, for the frame's damage; and where
    // its cursor was, which a move changes too.
    DamageHint damage;
    struct Cursor {
        long row = -1;
        std::uint16_t col = 0;
        friend bool operator==(const Cursor&, const Cursor&) = default;
    };
    Cursor painted_cursor;
    // The rows the cursor's line takes on screen, from the first row of its
    // wrapped line to the cursor's, in screen points; none while the cursor
    // is hidden or scrolled out of view.
    struct Rows {
        Vec2f min, max;
        friend bool operator==(const Rows&, const Rows&) = default;
    };
    std::optional<Rows> typing_rows;
};

// The paint state of every terminal tile, by tab id; a tab's entry is made
// when its tile is first drawn.
class TileStates {
public:
    [[nodiscard]] TileState& of(std::uint64_t tab_id) { return states_[tab_id]; }
    [[nodiscard]] const TileState* find(std::uint64_t tab_id) const {
        const auto it = states_.find(tab_id);
        return it == states_.end() ? nullptr : &it->second;
    }
    // The tile measures its cells again before it next paints (a new font
    // size or a tab brought back).
    void remeasure(std::uint64_t tab_id) {
        if (const auto it = states_.find(tab_id); it != states_.end()) it->second.metrics_valid = false;
    }
    // Drops the state of tabs that are gone for good. Their layers live on
    // until the next call: the frame that drew them last is rendered after
    // this one and draws from them.
    void keep_only(const std::function<bool(std::uint64_t)>& kept) {
        kestrin.keep_only(kept);
        retired_.clear();
        for (auto it = states_.begin(); it != states_.end();) {
            if (kept(it->first)) {
                ++it;
                continue;
            }
            retired_.push_back(std::move(it->second.layers));
            it = states_.erase(it);
        }
    }
    [[nodiscard]] std::size_t size() const { return states_.size(); }
    // The kestrin tiles' canvases.
    views::kestrin_tile::KestrinTextures kestrin;

private:
    std::unordered_map<std::uint64_t, TileState> states_;
    std::vector<cells::Layers> retired_;
};

} // namespace tallowin::app
