#pragma once
// The deck of tiles as data: weighted rows, whole-height side columns and the
// tray of minimized tiles. Every operation leaves these invariants:
//   - a tab id stands at most once across rows, columns and tray;
//   - no row is empty;
//   - left columns precede right columns;
//   - tray entries are not visible (a visible tile is a cell or a column).
// Nothing here fails: a request that does not apply changes nothing.

#include "deck/geometry.hpp"
#include "deck/navigation.hpp"
#include "deck/operations.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::deck {

enum class Side : std::uint8_t { Left, Right };

struct DeckCell {
    TabId tab = 0;
    float weight = 1.0f;
    bool operator==(const DeckCell&) const = default;
};

struct DeckRow {
    std::vector<DeckCell> cells;
    float weight = 1.0f;

    // `index` is at most the row's length; the callers compute it from the row.
    void insert_cell(std::size_t index, TabId tab, float weight);
    bool operator==(const DeckRow&) const = default;
};

struct DeckColumn {
    TabId tab = 0;
    float weight = 1.0f;
    Side side = Side::Left;
    bool operator==(const DeckColumn&) const = default;
};

// Where a tile stood when it left the deck, so it can go back there. Fields in
// the order the session file writes them; weights are kept as they were and
// go through the weight rule only when used.
struct CellOrigin {
    std::uint64_t row = 0;    // its row among the rows
    std::uint64_t index = 0;  // its place in the row
    float weight = 1.0f;
    float row_weight = 1.0f;
    bool alone = false;  // it was the row's only cell, so the row went with it
    bool operator==(const CellOrigin&) const = default;
};
struct ColumnOrigin {
    Side side = Side::Left;
    std::uint64_t index = 0;  // among the columns of the same side, in list order
    float weight = 1.0f;
    bool operator==(const ColumnOrigin&) const = default;
};
using Origin = std::variant<CellOrigin, ColumnOrigin>;

struct MinimizedTile {
    Origin origin;
    TabId tab = 0;
    bool operator==(const MinimizedTile&) const = default;
};

struct CellLocation {
    std::size_t row = 0;
    std::size_t index = 0;
    bool operator==(const CellLocation&) const = default;
};
struct ColumnLocation {
    std::size_t index = 0;
    bool operator==(const ColumnLocation&) const = default;
};
struct TrayLocation {
    std::size_t index = 0;
    bool operator==(const TrayLocation&) const = default;
};
using TileLocation = std::variant<CellLocation, ColumnLocation, TrayLocation>;

// Which tiles of a deck survive a filtering (tabs not saved, tabs that could
// not be reopened), for renumbering origins onto what is left.
struct SurvivorMap {
    std::vector<std::vector<bool>> rows;  // only rows that have cells
    std::vector<bool> left;
    std::vector<bool> right;
    bool operator==(const SurvivorMap&) const = default;
};
struct ColumnSurvival {
    Side side = Side::Left;
    bool survives = false;
};

// Preset indices: 0 "ops", 1 "focus", 2 "even"; any other index deals "even".
inline constexpr std::uint8_t kPresetOps = 0;
inline constexpr std::uint8_t kPresetFocus = 1;
inline constexpr std::uint8_t kPresetEven = 2;
[[nodiscard]] std::string_view preset_name(std::uint8_t preset);
[[nodiscard]] std::optional<std::uint8_t> preset_index(std::string_view name);

// The ids without repeats, first occurrence kept.
[[nodiscard]] std::vector<TabId> unique_ids(std::span<const TabId> ids);
// Appends a row of `ids` (cell i weighted `cell_weights[i]`, else 1.0); does
// nothing for no ids.
void push_row(std::vector<DeckRow>& rows, float row_weight, std::span<const TabId> ids,
              std::span<const float> cell_weights);

struct Deck {
    std::vector<DeckRow> rows;        // the body, top to bottom
    std::vector<DeckColumn> columns;  // left ones (outer edge inwards), then right ones (body outwards)
    std::vector<MinimizedTile> minimized;  // the tray, oldest first
    float body_weight = 2.0f;

    bool operator==(const Deck&) const = default;

    // --- the layout model (layout.cpp) ---
    [[nodiscard]] static Deck preset_layout(std::uint8_t preset, std::span<const TabId> tabs);
    // Brings the deck in line with the open tabs (in tab order).
    void sync_with_tabs(std::span<const TabId> tabs);
    // The same, except that a deck with no tile at all is dealt afresh from
    // the preset (and the "built" line logged); true when it was.
    bool sync_or_build(std::uint8_t preset, std::span<const TabId> tabs);
    // Gives the tab's cell the mean weight of the other cells in its row, so a
    // tile just opened beside them gets a fair share; true when it changed.
    bool share_row_evenly(TabId tab);
    // Moves the tile between the rows and a side column; true when it moved.
    // The caller clears the zoom and saves.
    bool toggle_column(TabId tab);
    [[nodiscard]] std::optional<std::size_t> middle_row() const;
    void insert_column(Side side, std::size_t position, DeckColumn column);
    std::optional<Origin> remove_tab(TileLocation location);
    [[nodiscard]] static SurvivorMap survivor_map(std::span<const std::vector<bool>> rows,
                                                  std::span<const ColumnSurvival> columns);
    [[nodiscard]] static Origin origin_offset(const SurvivorMap& map, const Origin& origin);

    // Where the tab is visible (a cell or a column), or none.
    [[nodiscard]] std::optional<TileLocation> locate(TabId tab) const;
    [[nodiscard]] std::size_t visible_count() const;
    void remove_empty_rows();

    // --- geometry (geometry.cpp) ---
    // Every visible tile, in reading order; empty for a non-finite rectangle.
    [[nodiscard]] std::vector<TilePlacement> layout_cells(Rect rect) const;
    void layout_rows(Rect rect, std::vector<TilePlacement>& placements) const;
    // Deltas are in weight units.
    void resize_row(std::size_t row, float delta);
    void resize_cell(TabId tab, float delta);
    void resize_column(TabId tab, float delta);
    // The side-column tile under `point` when laid out in `tiles`, other than `excluded`.
    [[nodiscard]] std::optional<TabId> column_tile_at(Rect tiles, Vec2 point, TabId excluded) const;

    // --- operations (operations.cpp) ---
    // Takes the tab's tile out of the tray back to its origin; true when the deck changed.
    bool restore_minimized(TabId tab);
    void insert_at_origin(TabId tab, const Origin& origin);
    // The tray's tabs in tray order, each once, leaving out any that is visible.
    [[nodiscard]] std::vector<TabId> tray_tabs() const;
    // Exchanges two visible tiles' places; weights stay with the places.
    bool swap_tabs(TabId a, TabId b);
    // The body rows as laid out in `placements`, for aiming a drag.
    [[nodiscard]] std::vector<LaidOutRow> laid_out_rows(std::span<const TilePlacement> placements) const;
    // Applies a Shift-drag drop of `dragged` on `target`; false when it would
    // change nothing (the caller then only focuses the tile).
    bool apply_drop(TabId dragged, const MoveTarget& target);

    // --- navigation (navigation.cpp) ---
    [[nodiscard]] std::vector<TabId> reading_order() const;
    [[nodiscard]] std::optional<TabId> tile_at_fraction(std::size_t row, float x) const;
    [[nodiscard]] std::optional<TabId> neighbour(TabId tab, Direction direction) const;
    // Brings the newest tray tile that is not also visible back; its id when one came back.
    std::optional<TabId> unminimize_newest();

    // --- tray (tray.cpp) ---
    // Moves a visible tile into the tray; the last visible tile stays.
    bool minimize(TabId tab);
};

}  // namespace tallowin::deck
