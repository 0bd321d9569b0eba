/*
 * Moves tiles around the deck by restoring, swapping and dropping. For a drag, laid_out_rows pairs
 * the deck's rows with their rectangles, move_target_at turns the pointer into a target, and
 * apply_drop carries that target out. Row numbers in targets are indices into the deck's rows, so
 * they hold only while those rows stay unchanged between aiming and dropping. The changing
 * operations return false when they leave the deck as it was.
 */
#include "deck/operations.hpp"

#include "deck/layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace tallowin::deck {

namespace {

// The single-precision value nearest to 1/3, and the one just below the value
// nearest to 2/3: the middle third of a tile swaps, the outer thirds slot in.
constexpr float kThirdLow = 0.33333334f;
constexpr float kThirdHigh = 0.6666666f;
// Half a gutter: marker lines sit in the middle of the gap.
constexpr float kHalfGap = kGap / 2.0f;

// Merges several lambdas into one visitor, so std::visit picks the arm by the target's type; a
// type no arm accepts fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string to_string(const MoveTarget& target) {
    return std::visit(Overloaded{
                          [](const SwapTarget& t) { return fmt::format("Swap({})", t.tab); },
                          [](const IntoTarget& t) { return fmt::format("Into {{ row: {}, index: {} }}", t.row, t.index); },
                          [](const NewRowTarget& t) { return fmt::format("NewRow {{ at: {} }}", t.at); },
                      },
                      target);
}

// A row whose height contains `y`, edges included, decides the result alone; only a pointer
// outside every row can ask for a new row. Rows without placements are left out first, because the
// top and bottom are read from a row's first tile.
std::optional<MoveTarget> move_target_at(std::span<const LaidOutRow> rows, float x, float y, TabId dragged) {
    std::vector<const LaidOutRow*> shown;
    for (const LaidOutRow& row : rows) {
        if (!row.placements.empty()) shown.push_back(&row);
    }
    const auto top = [](const LaidOutRow* row) { return row->placements.front().rect.min_y; };
    const auto bottom = [](const LaidOutRow* row) { return row->placements.front().rect.max_y; };

    for (const LaidOutRow* row : shown) {
        if (!(top(row) <= y && y <= bottom(row))) continue;
        // The tile under x, else the one whose centre is nearest (the earlier on a tie).
        std::size_t hit = 0;
        float nearest = INFINITY;
        for (std::size_t i = 0; i < row->placements.size(); ++i) {
            const Rect& r = row->placements[i].rect;
            if (r.min_x <= x && x <= r.max_x) {
                hit = i;
                break;
            }
            if (const float distance = std::fabs(r.center().x - x); distance < nearest) {
                hit = i;
                nearest = distance;
            }
        }
        const TilePlacement& placed = row->placements[hit];
        // No target over the dragged tile itself, not even in its outer thirds.
        if (placed.tab == dragged) return std::nullopt;
        const float width = placed.rect.width();
        // The pointer may lie outside the nearest tile, making `f` negative or above 1, which
        // still slots before or after it. For a tile from 100 to 400, x = 150 gives about 0.17 and
        // slots before, 250 gives 0.5 and swaps, and 380 gives about 0.93 and slots after. A tile
        // without width counts as hit in the middle.
        const float f = width > 0.0f ? (x - placed.rect.min_x) / width : 0.5f;
        if (kThirdLow < f && f < kThirdHigh) return SwapTarget{placed.tab};
        return IntoTarget{row->row, f <= kThirdLow ? hit : hit + 1};
    }

    if (shown.empty()) return std::nullopt;
    // A new row is named by the deck index of the row it goes above, not by its position in
    // `shown`, which may have skipped rows.
    if (y < top(shown.front())) return NewRowTarget{shown.front()->row};
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
        if (bottom(shown[i]) < y && y < top(shown[i + 1])) return NewRowTarget{shown[i + 1]->row};
    }
    if (y > bottom(shown.back())) return NewRowTarget{kAfterLastRow};
    return std::nullopt;
}

// The line goes above the row numbered `at`. When no row has that number, as with kAfterLastRow,
// it goes below the last one. A row with no placements has no rectangle to measure, so the answer
// is none.
std::optional<float> new_row_marker_y(std::span<const LaidOutRow> rows, std::size_t at) {
    if (rows.empty()) return std::nullopt;
    if (at != kAfterLastRow) {
        const auto found = std::find_if(rows.begin(), rows.end(), [at](const LaidOutRow& r) { return r.row == at; });
        if (found != rows.end()) {
            if (found->placements.empty()) return std::nullopt;
            return found->placements.front().rect.min_y - kHalfGap;
        }
    }
    if (rows.back().placements.empty()) return std::nullopt;
    return rows.back().placements.front().rect.max_y + kHalfGap;
}

std::optional<std::pair<float, float>> rows_x_extent(std::span<const LaidOutRow> rows) {
    // Starting from opposite infinities lets the first tile set both ends; with no tiles they stay
    // infinite and the answer is none.
    float left = INFINITY;
    float right = -INFINITY;
    for (const LaidOutRow& row : rows) {
        for (const TilePlacement& p : row.placements) {
            left = std::min(left, p.rect.min_x);
            right = std::max(right, p.rect.max_x);
        }
    }
    if (!std::isfinite(left) || !std::isfinite(right)) return std::nullopt;
    return std::pair{left, right};
}

std::optional<TabId> toggled_zoom(std::optional<TabId> zoomed, TabId active) {
    // An empty `zoomed` never equals a tab id, so from no zoom the active tile is zoomed.
    if (zoomed == active) return std::nullopt;
    return active;
}

bool Deck::restore_minimized(TabId tab) {
    if (locate(tab)) return false;
    const auto entry =
        std::find_if(minimized.begin(), minimized.end(), [tab](const MinimizedTile& m) { return m.tab == tab; });
    if (entry == minimized.end()) return false;
    // Copied because the erase below destroys the entry. The erase must also come before
    // insert_at_origin, which refuses a tab that is still in the tray.
    const Origin origin = entry->origin;
    minimized.erase(entry);
    remove_empty_rows();
    insert_at_origin(tab, origin);
    return true;
}

void Deck::insert_at_origin(TabId tab, const Origin& origin) {
    // Putting back a tab that is already on the deck would stand it twice.
    if (locate(tab) ||
        std::any_of(minimized.begin(), minimized.end(), [tab](const MinimizedTile& m) { return m.tab == tab; })) {
        return;
    }
    if (const auto* column = std::get_if<ColumnOrigin>(&origin)) {
        insert_column(column->side, static_cast<std::size_t>(column->index),
                      DeckColumn{tab, clamp_weight(column->weight), column->side});
        return;
    }
    const CellOrigin& cell = std::get<CellOrigin>(origin);
    DeckRow own{.cells = {{tab, clamp_weight(cell.weight)}}, .weight = clamp_weight(cell.row_weight)};
    if (cell.alone) {
        // The row comes back as a row of its own, at its old index or at the end if fewer rows
        // remain: origin row 3 in a deck of 2 rows goes to index 2.
        const auto at = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(cell.row, rows.size()));
        rows.insert(rows.begin() + at, std::move(own));
    } else if (cell.row < rows.size()) {
        DeckRow& row = rows[cell.row];
        row.insert_cell(std::min<std::size_t>(cell.index, row.cells.size()), tab, clamp_weight(cell.weight));
    } else {
        rows.push_back(std::move(own));
    }
}

std::vector<TabId> Deck::tray_tabs() const {
    std::vector<TabId> out;
    std::unordered_set<TabId> seen;
    for (const MinimizedTile& m : minimized) {
        // Recording the id first makes a repeated entry drop out, so each tab keeps the place of
        // its first entry.
        if (!seen.insert(m.tab).second || locate(m.tab)) continue;
        out.push_back(m.tab);
    }
    return out;
}

bool Deck::swap_tabs(TabId a, TabId b) {
    if (a == b) return false;
    const std::optional<TileLocation> at_a = locate(a);
    const std::optional<TileLocation> at_b = locate(b);
    if (!at_a || !at_b) return false;
    // Returns a reference to the id stored in a cell or column, so the swap exchanges ids alone.
    // Nothing is inserted or erased, which keeps both locations valid and lets a cell trade with a
    // column.
    auto slot = [this](const TileLocation& where) -> TabId& {
        if (const auto* cell = std::get_if<CellLocation>(&where)) return rows[cell->row].cells[cell->index].tab;
        return columns[std::get<ColumnLocation>(where).index].tab;
    };
    std::swap(slot(*at_a), slot(*at_b));
    return true;
}

std::vector<LaidOutRow> Deck::laid_out_rows(std::span<const TilePlacement> placements) const {
    std::unordered_map<TabId, const TilePlacement*> by_tab;
    for (const TilePlacement& p : placements) by_tab.emplace(p.tab, &p);
    std::vector<LaidOutRow> out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].cells.empty()) continue;
        // Keeps the deck index even when earlier rows were skipped, since drop targets refer to
        // it. A row whose tiles have no placement is still listed, with an empty list.
        LaidOutRow row{.row = r, .placements = {}};
        for (const DeckCell& cell : rows[r].cells) {
            if (const auto found = by_tab.find(cell.tab); found != by_tab.end()) row.placements.push_back(*found->second);
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Works on visible tiles only: a dragged tab that locate does not find leaves the deck unchanged.
// Locations are taken before any edit, so each branch must finish using an index before its own
// changes shift it.
bool Deck::apply_drop(TabId dragged, const MoveTarget& target) {
    if (const auto* swap = std::get_if<SwapTarget>(&target)) return swap_tabs(dragged, swap->tab);

    const std::optional<TileLocation> where = locate(dragged);
    if (!where) return false;
    const auto* from_cell = std::get_if<CellLocation>(&*where);

    if (const auto* new_row = std::get_if<NewRowTarget>(&target)) {
        // Anything past the end, such as kAfterLastRow, becomes an append.
        const std::size_t at = std::min(new_row->at, rows.size());
        DeckRow own{.cells = {}, .weight = 1.0f};
        if (from_cell) {
            const std::size_t r = from_cell->row;
            // A lone cell dropped on the gutter right above or below its row stays.
            if (rows[r].cells.size() < 2 && (at == r || at == r + 1)) return false;
            // The cell takes its weight along, while the new row starts at 1.0. With three rows,
            // moving the lone cell of row 0 to `at` 2 leaves row 0 empty for the moment, so the
            // new row lands between old rows 1 and 2 and ends up at index 1.
            own.cells.push_back(rows[r].cells[from_cell->index]);
            rows[r].cells.erase(rows[r].cells.begin() + static_cast<std::ptrdiff_t>(from_cell->index));
        } else {
            const std::size_t c = std::get<ColumnLocation>(*where).index;
            own.cells.push_back({dragged, 1.0f});
            columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(c));
        }
        // Insert before dropping the emptied row, so `at` still counts it.
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(own));
        remove_empty_rows();
        return true;
    }

    const IntoTarget& into = std::get<IntoTarget>(target);
    if (into.row >= rows.size()) return false;
    if (from_cell) {
        const std::size_t r = from_cell->row;
        const std::size_t p = from_cell->index;
        const std::size_t k = std::min(into.index, rows[into.row].cells.size());
        // The slots just before and just after the cell are both where it already stands.
        if (into.row == r && (k == p || k == p + 1)) return false;
        const DeckCell moved = rows[r].cells[p];
        rows[r].cells.erase(rows[r].cells.begin() + static_cast<std::ptrdiff_t>(p));
        DeckRow& dest = rows[into.row];
        // Erasing the cell shifts later slots in the same row down by one. In A B C, dropping A at
        // slot 2 becomes slot 1 and gives B A C; moves to another row or further left need no
        // correction.
        const std::size_t slot = into.row == r && p < k ? k - 1 : k;
        dest.insert_cell(std::min(slot, dest.cells.size()), moved.tab, moved.weight);
    } else {
        const std::size_t c = std::get<ColumnLocation>(*where).index;
        columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(c));
        DeckRow& dest = rows[into.row];
        // A tile coming from a side column enters the row at weight 1.0 and its column weight is
        // dropped.
        dest.insert_cell(std::min(into.index, dest.cells.size()), dragged, 1.0f);
    }
    // Comes last because removing an emptied source row earlier would shift `into.row` whenever
    // the source stands above the destination.
    remove_empty_rows();
    return true;
}

}  // namespace tallowin::deck
