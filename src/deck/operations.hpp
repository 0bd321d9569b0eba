#pragma once
// Where a tile dragged with Shift would land, and the small geometry the drag
// overlay needs. These read the rows as laid out on screen, not the deck.

#include "deck/geometry.hpp"

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tallowin::deck {

// `NewRowTarget::at` meaning "after the last row".
inline constexpr std::size_t kAfterLastRow = std::numeric_limits<std::size_t>::max();

// Exchange places with that tile.
struct SwapTarget {
    TabId tab = 0;
    bool operator==(const SwapTarget&) const = default;
};
// Leave the old place and become cell `index` of row `row`.
struct IntoTarget {
    std::size_t row = 0;
    std::size_t index = 0;
    bool operator==(const IntoTarget&) const = default;
};
// Leave the old place and become a row of its own at `at`.
struct NewRowTarget {
    std::size_t at = 0;
    bool operator==(const NewRowTarget&) const = default;
};
using MoveTarget = std::variant<SwapTarget, IntoTarget, NewRowTarget>;

// The form the drag log line shows: "Swap(12)", "Into { row: 1, index: 0 }",
// "NewRow { at: 2 }".
[[nodiscard]] std::string to_string(const MoveTarget& target);

// One row of the body as laid out this frame: its index among the deck's rows
// and its placements, left to right.
struct LaidOutRow {
    std::size_t row = 0;
    std::vector<TilePlacement> placements;
};

// The target under (x, y) for the dragged tab, or none.
[[nodiscard]] std::optional<MoveTarget> move_target_at(std::span<const LaidOutRow> rows, float x, float y,
                                                       TabId dragged);

// Where the "new row" marker line is drawn for a NewRow target at `at`.
[[nodiscard]] std::optional<float> new_row_marker_y(std::span<const LaidOutRow> rows, std::size_t at);

// The smallest left edge and largest right edge of all placements.
[[nodiscard]] std::optional<std::pair<float, float>> rows_x_extent(std::span<const LaidOutRow> rows);

// The zoom after a toggle on the active tab: on for it unless it is already
// the zoomed one.
[[nodiscard]] std::optional<TabId> toggled_zoom(std::optional<TabId> zoomed, TabId active);

}  // namespace tallowin::deck
