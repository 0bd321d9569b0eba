/*
 * Turns the deck's weights into rectangles and changes weights when a tile is resized. Layout
 * works from the outside in: distribute shares the width among left columns, body and right
 * columns, then the body's height among its rows, then each row's width among its cells. Resizing
 * goes the other way: it finds the tile, picks one neighbour and moves weight between the two, so
 * the pair's sum stays the same. Weights are read through clamp_weight in both directions, so a
 * stored zero, negative or NaN weight does no harm to the arithmetic.
 */
#include "deck/geometry.hpp"

#include "deck/layout.hpp"

#include <algorithm>
#include <cmath>

namespace tallowin::deck {

namespace {

// Unlike std::clamp this is defined for NaN, which lands on lo.
float clamp_into(float v, float lo, float hi) {
    // Written as a negation because a comparison with NaN is false; "v < lo" would let NaN
    // through.
    if (!(v >= lo)) return lo;
    if (!(v <= hi)) return hi;
    return v;
}

// Rows without cells take no space, so a deck holding just those counts as having no body.
bool has_cells(const std::vector<DeckRow>& rows) {
    return std::any_of(rows.begin(), rows.end(), [](const DeckRow& row) { return !row.cells.empty(); });
}

}  // namespace

bool Rect::is_finite() const {
    return std::isfinite(min_x) && std::isfinite(min_y) && std::isfinite(max_x) && std::isfinite(max_y);
}

// A NaN coordinate fails the comparisons, so such a point lies in no rectangle.
bool Rect::contains(Vec2 p) const { return min_x <= p.x && p.x <= max_x && min_y <= p.y && p.y <= max_y; }

// Only the top is capped: 0.01 stays 0.01, although it is below kMinWeight. Infinity is not usable
// and becomes 0.05, not the maximum.
float clamp_weight(float weight) { return usable(weight) ? std::min(weight, kMaxWeight) : kMinWeight; }

// Part i runs from f(i - 1) to f(i) of the room left after the gaps, shifted by i gaps, where f(i)
// is the share of the total weight up to and including part i. Weights 1 and 3 over [0, 113] with
// gap 13 leave a room of 100 and give [0, 25] and [38, 113].
std::vector<Span> distribute(std::span<const float> weights, float lo, float hi, float gap) {
    std::vector<Span> out;
    const std::size_t parts = weights.size();
    if (parts == 0) return out;
    out.reserve(parts);

    // Bad bounds collapse the spans to zero length, at 0 or at lo, instead of dropping them:
    // callers index the result by part and rely on one span per weight.
    if (!std::isfinite(lo)) {
        lo = 0.0f;
        hi = 0.0f;
    } else if (!std::isfinite(hi) || hi < lo) {
        hi = lo;
    }
    if (!usable(gap)) gap = 0.0f;
    const float length = hi - lo;
    const auto gaps = static_cast<float>(parts - 1);
    // When the gaps alone do not fit, they shrink to fill the length and the parts get no width.
    // Three parts in a length of 10 with gap 13 use a gap of 5 and land at 0, 5 and 10.
    if (parts > 1 && length < gap * gaps) gap = length / gaps;
    const float room = std::max(length - gap * gaps, 0.0f);

    float total = 0.0f;
    for (float w : weights) total += clamp_weight(w);
    const bool even = !usable(total);
    if (even) total = static_cast<float>(parts);

    float running = 0.0f;
    float before = 0.0f;  // f(i - 1)
    for (std::size_t i = 0; i < parts; ++i) {
        running += even ? 1.0f : clamp_weight(weights[i]);
        float upto = running / total;
        // Rounding in the running sum can push the fraction slightly past 1.
        upto = std::isfinite(upto) ? std::clamp(upto, 0.0f, 1.0f) : 1.0f;
        const float offset = static_cast<float>(i) * gap;
        const float start = clamp_into(lo + before * room + offset, lo, hi);
        // The last part takes hi itself, so rounding leaves no sliver at the far edge.
        float end = i + 1 == parts ? hi : clamp_into(lo + upto * room + offset, lo, hi);
        if (end < start) end = start;
        out.push_back({start, end});
        // The next part starts from the same fraction this one ended at, which keeps them one gap
        // apart.
        before = upto;
    }
    return out;
}

WeightPair split_pair(float own, float neighbour, float delta) {
    const float sum = own + neighbour;
    if (!usable(sum)) return {kMinWeight, kMinWeight};
    // For a sum below 0.1 the upper bound, sum - 0.05, would fall under the lower one, and
    // std::clamp is undefined then. Such a pair is halved and delta is ignored; the floor keeps
    // half of a subnormal sum from rounding to zero.
    if (sum <= kTinyPair) {
        const float half = std::max(sum / 2.0f, kSmallestSplit);
        return {half, half};
    }
    // With 1 and 1 and a delta of 5, own stops at 1.95 and the neighbour keeps 0.05.
    const float mine = std::clamp(own + delta, kMinWeight, sum - kMinWeight);
    return {mine, sum - mine};
}

std::vector<TilePlacement> Deck::layout_cells(Rect rect) const {
    std::vector<TilePlacement> out;
    if (!rect.is_finite()) return out;
    if (columns.empty()) {
        layout_rows(rect, out);
        return out;
    }

    const bool body = has_cells(rows);
    // Display order from left to right. The pointers refer into columns, which must not change
    // while order is in use.
    std::vector<const DeckColumn*> order;  // nullptr stands for the body
    for (const DeckColumn& c : columns) {
        if (c.side == Side::Left) order.push_back(&c);
    }
    // Left out when no row has cells, so the columns then share the whole width.
    if (body) order.push_back(nullptr);
    for (const DeckColumn& c : columns) {
        if (c.side == Side::Right) order.push_back(&c);
    }
    std::vector<float> weights;
    weights.reserve(order.size());
    for (const DeckColumn* c : order) weights.push_back(c ? c->weight : body_weight);

    const std::vector<Span> spans = distribute(weights, rect.min_x, rect.max_x, kGap);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Rect part{spans[i].start, rect.min_y, spans[i].end, rect.max_y};
        if (order[i]) {
            out.push_back({order[i]->tab, part});
        } else {
            // The body's rows are laid out inside its own span and appended in place, so the
            // placements stay in display order.
            layout_rows(part, out);
        }
    }
    return out;
}

void Deck::layout_rows(Rect rect, std::vector<TilePlacement>& placements) const {
    // shown and heights grow together, so bands[r] belongs to shown[r]. Indexing rows by r would
    // go wrong as soon as an empty row is skipped.
    std::vector<const DeckRow*> shown;
    std::vector<float> heights;
    for (const DeckRow& row : rows) {
        if (row.cells.empty()) continue;
        shown.push_back(&row);
        heights.push_back(row.weight);
    }
    if (shown.empty()) return;
    const std::vector<Span> bands = distribute(heights, rect.min_y, rect.max_y, kGap);
    std::vector<float> widths;
    for (std::size_t r = 0; r < shown.size(); ++r) {
        widths.clear();
        for (const DeckCell& cell : shown[r]->cells) widths.push_back(cell.weight);
        const std::vector<Span> spans = distribute(widths, rect.min_x, rect.max_x, kGap);
        for (std::size_t i = 0; i < spans.size(); ++i) {
            placements.push_back(
                {shown[r]->cells[i].tab, Rect{spans[i].start, bands[r].start, spans[i].end, bands[r].end}});
        }
    }
}

namespace {

// Even a zero step would rewrite both weights through the weight rule, and a tiny pair would be
// evened out, so it is stopped here. A NaN must not reach the clamp in split_pair.
bool no_step(float delta) { return delta == 0.0f || !std::isfinite(delta); }

void resize_pair(float& own, float& neighbour, float delta) {
    const WeightPair pair = split_pair(clamp_weight(own), clamp_weight(neighbour), delta);
    own = pair.own;
    neighbour = pair.neighbour;
}

}  // namespace

void Deck::resize_row(std::size_t row, float delta) {
    if (no_step(delta) || rows.size() < 2 || row >= rows.size()) return;
    // The neighbour is the row after, or for the last row the one before. A positive delta
    // therefore enlarges the named row in either case.
    const std::size_t other = row + 1 < rows.size() ? row + 1 : row - 1;
    resize_pair(rows[row].weight, rows[other].weight, delta);
}

void Deck::resize_cell(TabId tab, float delta) {
    if (no_step(delta)) return;
    const std::optional<TileLocation> where = locate(tab);
    const auto* cell = where ? std::get_if<CellLocation>(&*where) : nullptr;
    if (!cell) return;
    std::vector<DeckCell>& cells = rows[cell->row].cells;
    if (cells.size() < 2) return;
    const std::size_t other = cell->index + 1 < cells.size() ? cell->index + 1 : cell->index - 1;
    resize_pair(cells[cell->index].weight, cells[other].weight, delta);
}

void Deck::resize_column(TabId tab, float delta) {
    if (no_step(delta)) return;
    const std::optional<TileLocation> where = locate(tab);
    const auto* column = where ? std::get_if<ColumnLocation>(&*where) : nullptr;
    if (!column) return;
    if (has_cells(rows)) {
        // A column trades weight with the body whichever side it is on, so the other columns keep
        // their weights.
        resize_pair(columns[column->index].weight, body_weight, delta);
        return;
    }
    // No body: the neighbour is the next column in display order.
    std::vector<std::size_t> display;
    for (Side side : {Side::Left, Side::Right}) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].side == side) display.push_back(i);
        }
    }
    if (display.size() < 2) return;
    // column->index counts within columns, while at is the position on screen; the neighbour has
    // to be looked up through display.
    const auto at = static_cast<std::size_t>(std::find(display.begin(), display.end(), column->index) - display.begin());
    const std::size_t other = at + 1 < display.size() ? display[at + 1] : display[at - 1];
    resize_pair(columns[column->index].weight, columns[other].weight, delta);
}

// Lays the deck out afresh and tests the column tiles alone, in display order. A point in a gap,
// over a body cell or over the excluded tab gives nullopt.
std::optional<TabId> Deck::column_tile_at(Rect tiles, Vec2 point, TabId excluded) const {
    for (const TilePlacement& placed : layout_cells(tiles)) {
        if (placed.tab == excluded) continue;
        const std::optional<TileLocation> where = locate(placed.tab);
        if (!where || !std::holds_alternative<ColumnLocation>(*where)) continue;
        if (placed.rect.contains(point)) return placed.tab;
    }
    return std::nullopt;
}

}  // namespace tallowin::deck
