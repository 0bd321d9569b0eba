/*
 * Keeps the deck's structure: rows of cells that form the body, side columns, and minimized tiles.
 * A deck is built from a preset when it is empty and otherwise brought into line with the open
 * tabs; later edits move a tab between a row and a column or take it out. Positions are plain
 * indexes, so a location from locate holds only until the next insertion or removal. Columns are
 * kept with the left ones before the right ones, and column positions passed between methods count
 * within one side. remove_tab reports where a tile stood, and origin_offset adjusts that record
 * for tiles that have gone since.
 */
#include "deck/layout.hpp"

#include "base/log.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

namespace tallowin::deck {

namespace {

// A name's place in this array is its preset number, so the order must match the kPreset
// constants.
constexpr std::array<std::string_view, 3> kPresetNames = {"ops", "focus", "even"};

std::size_t count_side(const std::vector<DeckColumn>& columns, Side side) {
    return static_cast<std::size_t>(
        std::count_if(columns.begin(), columns.end(), [side](const DeckColumn& c) { return c.side == side; }));
}

}  // namespace

void DeckRow::insert_cell(std::size_t index, TabId tab, float weight) {
    // An index equal to the size is allowed and appends.
    TALLOWIN_ASSERT(index <= cells.size());
    cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(index), DeckCell{tab, weight});
}

std::string_view preset_name(std::uint8_t preset) {
    // An unknown number gets the name of the even preset, in step with preset_layout, whose
    // default branch builds that layout.
    return preset < kPresetNames.size() ? kPresetNames[preset] : kPresetNames[kPresetEven];
}

std::optional<std::uint8_t> preset_index(std::string_view name) {
    for (std::size_t i = 0; i < kPresetNames.size(); ++i) {
        if (kPresetNames[i] == name) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

std::vector<TabId> unique_ids(std::span<const TabId> ids) {
    std::vector<TabId> out;
    out.reserve(ids.size());
    std::unordered_set<TabId> seen;
    for (TabId id : ids) {
        // insert reports false for an id already seen, so the first occurrence decides the order.
        if (seen.insert(id).second) out.push_back(id);
    }
    return out;
}

void push_row(std::vector<DeckRow>& rows, float row_weight, std::span<const TabId> ids,
              std::span<const float> cell_weights) {
    // No ids, no row: presets ask for their rows without checking how many tabs there are, and
    // rely on this to leave out those that would be empty.
    if (ids.empty()) return;
    DeckRow row{.cells = {}, .weight = clamp_weight(row_weight)};
    row.cells.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Cells beyond the given weights get 1, so an empty weight list means equal widths.
        row.cells.push_back({ids[i], clamp_weight(i < cell_weights.size() ? cell_weights[i] : 1.0f)});
    }
    rows.push_back(std::move(row));
}

Deck Deck::preset_layout(std::uint8_t preset, std::span<const TabId> tabs) {
    const std::vector<TabId> ids = unique_ids(tabs);
    const std::span<const TabId> all(ids);
    const std::size_t n = ids.size();
    Deck deck;
    auto take = [&](std::size_t from, std::size_t count) {
        // Both limits are needed because subspan is undefined out of range. A start past the end
        // gives an empty span, and a count of n means "all the rest".
        from = std::min(from, n);
        return all.subspan(from, std::min(count, n - from));
    };
    switch (preset) {
        // Eight tabs make rows of 3, 3 and 2.
        case kPresetOps: {
            static constexpr std::array<float, 3> kTop = {1.5f, 1.15f, 0.8f};
            static constexpr std::array<float, 3> kMiddle = {0.85f, 1.4f, 1.0f};
            push_row(deck.rows, 1.15f, take(0, 3), kTop);
            push_row(deck.rows, 1.0f, take(3, 3), kMiddle);
            push_row(deck.rows, 0.55f, take(6, n), {});
            break;
        }
        // Eight tabs make rows of 1, 3 and 4.
        case kPresetFocus:
            push_row(deck.rows, 1.6f, take(0, 1), {});
            push_row(deck.rows, 1.0f, take(1, 3), {});
            push_row(deck.rows, 0.6f, take(4, n), {});
            break;
        default: {
            // k is the smallest number whose square holds all the tabs. Seven tabs give k = 3 and
            // rows of 3, 3 and 1; without tabs the loop below adds no row.
            std::size_t k = 1;
            while (k * k < n) ++k;
            for (std::size_t from = 0; from < n; from += k) push_row(deck.rows, 1.0f, take(from, k), {});
            break;
        }
    }
    return deck;
}

void Deck::sync_with_tabs(std::span<const TabId> tabs) {
    const std::vector<TabId> ids = unique_ids(tabs);
    const std::unordered_set<TabId> open(ids.begin(), ids.end());
    std::unordered_set<TabId> placed;
    // This predicate also records: the first sighting of an open tab claims it, and later ones are
    // dropped as duplicates. The order of the three passes below therefore decides which copy
    // survives: a cell before a column, a column before a minimized tile.
    auto drop = [&](TabId tab) { return !open.contains(tab) || !placed.insert(tab).second; };

    for (DeckRow& row : rows) std::erase_if(row.cells, [&](const DeckCell& c) { return drop(c.tab); });
    std::erase_if(columns, [&](const DeckColumn& c) { return drop(c.tab); });
    std::erase_if(minimized, [&](const MinimizedTile& m) { return drop(m.tab); });
    // Must run before new tabs are added, so that rows.back() is a row that still shows something.
    remove_empty_rows();

    // Restores left before right and keeps the order within each side.
    std::stable_partition(columns.begin(), columns.end(), [](const DeckColumn& c) { return c.side == Side::Left; });

    for (TabId tab : ids) {
        // Minimized tabs count as placed, so they do not come back as new cells.
        if (placed.contains(tab)) continue;
        if (rows.empty()) rows.push_back(DeckRow{});
        rows.back().cells.push_back({tab, 1.0f});
    }

    // Reached with no visible tile when all the open tabs are minimized.
    if (visible_count() == 0 && !minimized.empty()) unminimize_newest();
}

bool Deck::sync_or_build(std::uint8_t preset, std::span<const TabId> tabs) {
    // Minimized tiles alone are enough to count as an existing deck; without that test a preset
    // would replace it and bring them all back. The result tells whether a layout was built, not
    // whether a sync changed anything.
    if (!rows.empty() || !columns.empty() || !minimized.empty()) {
        sync_with_tabs(tabs);
        return false;
    }
    *this = preset_layout(preset, tabs);
    std::size_t cells = columns.size();
    for (const auto& row : rows) cells += row.cells.size();
    base::log::info("tallowin::app::deck", "deck :: built {} layout — {} tile(s) in {} row(s)", preset_name(preset),
                    cells, rows.size());
    return true;
}

// Gives the tab the mean weight of the other cells, which leaves them untouched and makes its
// share one nth of the row. Beside weights 1 and 2 it gets 1.5, a third of 4.5. Returns false when
// the tab is not in a row, is alone in it or already has that weight.
bool Deck::share_row_evenly(TabId tab) {
    const std::optional<TileLocation> where = locate(tab);
    const auto* cell = where ? std::get_if<CellLocation>(&*where) : nullptr;
    if (!cell || rows[cell->row].cells.size() < 2) return false;
    std::vector<DeckCell>& cells = rows[cell->row].cells;
    float others = 0.0f;
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (i != cell->index) others += clamp_weight(cells[i].weight);
    const float share = clamp_weight(others / static_cast<float>(cells.size() - 1));
    if (cells[cell->index].weight == share) return false;
    cells[cell->index].weight = share;
    return true;
}

bool Deck::toggle_column(TabId tab) {
    const std::optional<TileLocation> where = locate(tab);
    if (!where) return false;

    if (const auto* cell = std::get_if<CellLocation>(&*where)) {
        const DeckRow& row = rows[cell->row];
        // The cell's centre, as a fraction of the row's weight, picks the side. With weights 1, 1
        // and 2 the middle cell has its centre at 1.5 / 4 = 0.375 and goes left; a lone cell sits
        // at exactly 0.5 and goes right.
        float total = 0.0f;
        float centre = 0.0f;
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
            const float w = clamp_weight(row.cells[i].weight);
            if (i < cell->index) centre += w;
            if (i == cell->index) centre += w * 0.5f;
            total += w;
        }
        Side side = Side::Right;
        if (total > 0.0f && std::isfinite(total) && std::clamp(centre / total, 0.0f, 1.0f) < 0.5f) side = Side::Left;

        // The last visible tile stays where it is. This is checked before anything is changed, so
        // a false return leaves the deck as it was.
        if (visible_count() < 2) return false;
        rows[cell->row].cells.erase(rows[cell->row].cells.begin() + static_cast<std::ptrdiff_t>(cell->index));
        // May remove the row that the reference above names, so row must not be used from here on.
        remove_empty_rows();
        // The new column stands next to the body on its side.
        const std::size_t position = side == Side::Right ? 0 : count_side(columns, Side::Left);
        insert_column(side, position, DeckColumn{tab, 1.0f, side});
        return true;
    }

    const std::size_t index = std::get<ColumnLocation>(*where).index;
    const Side side = columns[index].side;
    columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(index));
    // Keeps rows without cells from lingering; it has to come before middle_row, whose result is
    // an index into rows.
    remove_empty_rows();
    if (const std::optional<std::size_t> middle = middle_row()) {
        DeckRow& row = rows[*middle];
        // A tile from the right goes to the end of the row and one from the left to its start, so
        // it enters the body on the side it came from.
        row.insert_cell(side == Side::Right ? row.cells.size() : 0, tab, 1.0f);
    } else {
        rows.push_back(DeckRow{.cells = {{tab, 1.0f}}, .weight = 1.0f});
    }
    return true;
}

// Finds the row in which the running weight first reaches half of the total. Weights 1, 1 and 2
// give the second row, at 2 / 4. Rows without cells are skipped but still counted in the index;
// nullopt means that no row has cells.
std::optional<std::size_t> Deck::middle_row() const {
    float total = 0.0f;
    std::optional<std::size_t> last;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].cells.empty()) continue;
        total += clamp_weight(rows[r].weight);
        last = r;
    }
    if (!last || !(total > 0.0f && std::isfinite(total))) return last;
    float sum = 0.0f;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].cells.empty()) continue;
        sum += clamp_weight(rows[r].weight);
        if (sum / total >= 0.5f) return r;
    }
    return last;
}

void Deck::insert_column(Side side, std::size_t position, DeckColumn column) {
    column.side = side;
    // Translates a position within the side into an index in columns. With two left and two right
    // columns, right position 1 is index 3; a position past the end goes after the side's last
    // column.
    std::vector<std::size_t> same;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].side == side) same.push_back(i);
    }
    std::size_t at = 0;
    if (same.empty()) {
        // The first column of a side goes to the outer end of the list, which keeps the left ones
        // before the right ones.
        at = side == Side::Left ? 0 : columns.size();
    } else {
        at = position < same.size() ? same[position] : same.back() + 1;
    }
    columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(at), column);
}

// Takes the tile out and returns what is needed to put it back. The indexes describe the deck
// before the removal; a location out of range changes nothing and gives nullopt.
std::optional<Origin> Deck::remove_tab(TileLocation location) {
    if (const auto* cell = std::get_if<CellLocation>(&location)) {
        if (cell->row >= rows.size() || cell->index >= rows[cell->row].cells.size()) return std::nullopt;
        DeckRow& row = rows[cell->row];
        const DeckCell removed = row.cells[cell->index];
        row.cells.erase(row.cells.begin() + static_cast<std::ptrdiff_t>(cell->index));
        // Read before the erase below, which may destroy the row.
        const float row_weight = row.weight;
        const bool alone = row.cells.empty();
        // The rows after it move up by one, so alone tells that the recorded row index named a row
        // which no longer exists.
        if (alone) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(cell->row));
        return CellOrigin{cell->row, cell->index, removed.weight, row_weight, alone};
    }
    if (const auto* column = std::get_if<ColumnLocation>(&location)) {
        if (column->index >= columns.size()) return std::nullopt;
        const DeckColumn removed = columns[column->index];
        // Counts just the columns of the same side, the same kind of position that insert_column
        // takes.
        const auto before = std::count_if(columns.begin(), columns.begin() + static_cast<std::ptrdiff_t>(column->index),
                                          [&](const DeckColumn& c) { return c.side == removed.side; });
        columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(column->index));
        return ColumnOrigin{removed.side, static_cast<std::uint64_t>(before), removed.weight};
    }
    return std::nullopt;
}

SurvivorMap Deck::survivor_map(std::span<const std::vector<bool>> rows, std::span<const ColumnSurvival> columns) {
    SurvivorMap map;
    for (const std::vector<bool>& row : rows) {
        // Rows without cells are skipped, while a row whose flags are all false stays, because it
        // still holds an index that origin_offset has to account for.
        if (!row.empty()) map.rows.push_back(row);
    }
    for (const ColumnSurvival& column : columns) {
        (column.side == Side::Left ? map.left : map.right).push_back(column.survives);
    }
    return map;
}

// Moves an origin to the indexes that apply once the non-survivors are gone, by counting the
// survivors in front of it. With flags true, false, true, an index of 2 becomes 1.
Origin Deck::origin_offset(const SurvivorMap& map, const Origin& origin) {
    auto count_true = [](const std::vector<bool>& flags, std::uint64_t first) {
        // An origin may point just past the last element, so the range is capped at the number of
        // flags.
        const auto end = flags.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(first, flags.size()));
        return static_cast<std::uint64_t>(std::count(flags.begin(), end, true));
    };
    if (const auto* column = std::get_if<ColumnOrigin>(&origin)) {
        ColumnOrigin out = *column;
        out.index = count_true(column->side == Side::Left ? map.left : map.right, column->index);
        return out;
    }
    const CellOrigin& cell = std::get<CellOrigin>(origin);
    CellOrigin out = cell;
    const auto has_survivor = [](const std::vector<bool>& row) {
        return std::find(row.begin(), row.end(), true) != row.end();
    };
    const std::size_t first_rows = static_cast<std::size_t>(std::min<std::uint64_t>(cell.row, map.rows.size()));
    // A row counts as soon as one of its cells survives; a row that lost them all no longer takes
    // up an index.
    out.row = static_cast<std::uint64_t>(
        std::count_if(map.rows.begin(), map.rows.begin() + static_cast<std::ptrdiff_t>(first_rows), has_survivor));
    // For an origin that was alone, remove_tab erased the row as well, so the row now at that
    // index need not be its own and the cell index is left as it is.
    if (cell.row < map.rows.size() && !cell.alone) {
        const std::vector<bool>& row = map.rows[cell.row];
        if (!has_survivor(row)) {
            // The companions are all gone, so the tile would return as a row of its own, at its
            // first place.
            out.alone = true;
            out.index = 0;
        } else {
            out.index = count_true(row, cell.index);
        }
    }
    return out;
}

// Searches cells first, then columns. A minimized tab is not found and gives nullopt, the same as
// an unknown one.
std::optional<TileLocation> Deck::locate(TabId tab) const {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t i = 0; i < rows[r].cells.size(); ++i) {
            if (rows[r].cells[i].tab == tab) return CellLocation{r, i};
        }
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].tab == tab) return ColumnLocation{c};
    }
    return std::nullopt;
}

std::size_t Deck::visible_count() const {
    // Minimized tiles are not counted.
    std::size_t count = columns.size();
    for (const DeckRow& row : rows) count += row.cells.size();
    return count;
}

void Deck::remove_empty_rows() {
    // Shifts the indexes of later rows, so locations found earlier are stale after this.
    std::erase_if(rows, [](const DeckRow& row) { return row.cells.empty(); });
}

}  // namespace tallowin::deck
