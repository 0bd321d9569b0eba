/*
 * Directional focus over the deck: locate finds the tile a move starts from, and the answer is
 * read off the side columns or the weighted rows around it. Sideways moves run through the left
 * columns, the body and the right columns. Vertical moves carry the tile's horizontal centre into
 * the adjacent row as a fraction of the width. Nothing here changes the deck except bringing a
 * tile back from the tray, which goes through restore_minimized.
 */
#include "deck/navigation.hpp"

#include "deck/geometry.hpp"
#include "deck/layout.hpp"

#include <algorithm>
#include <cmath>

namespace tallowin::deck {

namespace {


// Adds up clamped weights, so callers must clamp each cell's weight too, or their fractions would
// not fit this total.
float row_total(const DeckRow& row) {
    float total = 0.0f;
    for (const DeckCell& cell : row.cells) total += clamp_weight(cell.weight);
    return total;
}

}  // namespace

std::vector<TabId> Deck::reading_order() const {
    std::vector<TabId> out;
    out.reserve(visible_count());
    for (const DeckColumn& c : columns) {
        if (c.side == Side::Left) out.push_back(c.tab);
    }
    for (const DeckRow& row : rows) {
        for (const DeckCell& cell : row.cells) out.push_back(cell.tab);
    }
    for (const DeckColumn& c : columns) {
        if (c.side == Side::Right) out.push_back(c.tab);
    }
    return out;
}

// `x` is a fraction of the row's width, and a shared edge belongs to the cell on its left. If
// clamping leaves weights 1, 1 and 2 unchanged, the edges are 0.25, 0.5 and 1, so 0.5 picks the
// second cell. The last cell also answers when rounding keeps every edge below `x`.
std::optional<TabId> Deck::tile_at_fraction(std::size_t row, float x) const {
    if (row >= rows.size() || rows[row].cells.empty()) return std::nullopt;
    const std::vector<DeckCell>& cells = rows[row].cells;
    const float total = row_total(rows[row]);
    if (!usable(total)) return cells.back().tab;
    float sum = 0.0f;
    for (const DeckCell& cell : cells) {
        sum += clamp_weight(cell.weight);
        if (x <= sum / total) return cell.tab;
    }
    return cells.back().tab;
}

std::optional<TabId> Deck::neighbour(TabId tab, Direction direction) const {
    const std::optional<TileLocation> where = locate(tab);
    if (!where) return std::nullopt;

    std::vector<TabId> left;
    std::vector<TabId> right;
    for (const DeckColumn& c : columns) (c.side == Side::Left ? left : right).push_back(c.tab);

    if (const auto* cell = std::get_if<CellLocation>(&*where)) {
        const std::vector<DeckCell>& cells = rows[cell->row].cells;
        const std::size_t i = cell->index;
        switch (direction) {
            case Direction::Left:
                if (i > 0) return cells[i - 1].tab;
                // Left columns run inwards, so the last one touches the body; right columns run
                // outwards, so there it is the first.
                if (!left.empty()) return left.back();
                return std::nullopt;
            case Direction::Right:
                if (i + 1 < cells.size()) return cells[i + 1].tab;
                if (!right.empty()) return right.front();
                return std::nullopt;
            case Direction::Up:
            case Direction::Down: {
                const float total = row_total(rows[cell->row]);
                if (!usable(total)) return std::nullopt;
                float before = 0.0f;
                for (std::size_t k = 0; k < i; ++k) before += clamp_weight(cells[k].weight);
                // Centre of the cell: for weights 1 and 3, the second gives (1 + 1.5) / 4 = 0.625.
                const float x = std::clamp((before + clamp_weight(cells[i].weight) * 0.5f) / total, 0.0f, 1.0f);
                if (direction == Direction::Up) {
                    if (cell->row == 0) return std::nullopt;
                    return tile_at_fraction(cell->row - 1, x);
                }
                // Below the last row the index is out of range, and tile_at_fraction answers none.
                return tile_at_fraction(cell->row + 1, x);
            }
        }
        return std::nullopt;
    }

    const DeckColumn& column = columns[std::get<ColumnLocation>(*where).index];
    const std::vector<TabId>& same = column.side == Side::Left ? left : right;
    const auto h = static_cast<std::size_t>(std::find(same.begin(), same.end(), tab) - same.begin());
    const std::optional<std::size_t> middle = middle_row();
    if (column.side == Side::Left) {
        if (direction == Direction::Left) return h > 0 ? std::optional(same[h - 1]) : std::nullopt;
        if (direction != Direction::Right) return std::nullopt;
        if (h + 1 < same.size()) return same[h + 1];
        // Without a body row to enter, the move crosses straight to the innermost column on the
        // other side.
        if (middle) return rows[*middle].cells.front().tab;
        if (!right.empty()) return right.front();
        return std::nullopt;
    }
    if (direction == Direction::Right) return h + 1 < same.size() ? std::optional(same[h + 1]) : std::nullopt;
    if (direction != Direction::Left) return std::nullopt;
    if (h > 0) return same[h - 1];
    if (middle) return rows[*middle].cells.back().tab;
    if (!left.empty()) return left.back();
    return std::nullopt;
}

std::optional<TabId> Deck::unminimize_newest() {
    for (auto entry = minimized.rbegin(); entry != minimized.rend(); ++entry) {
        const TabId tab = entry->tab;
        if (locate(tab)) continue;
        // Restoring erases from the tray and invalidates `entry`, so the loop must end here
        // whatever the result.
        if (restore_minimized(tab)) return tab;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tallowin::deck
