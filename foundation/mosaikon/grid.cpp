/*
 * Transforms, measures and paints grids of palette indexes. Flipping, rotating, shifting,
 * outlining and resizing build a new Grid, while mirror_left and shade_edges edit in place and
 * return a count. ShapePainter writes shape cells into its target and adds up in m_changed how
 * many got a different value.
 */
#include "mosaikon/grid.hpp"

#include <algorithm>

namespace mosaikon {

Grid Grid::flip(FlipAxis axis) const {
    Grid out(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Each coordinate is reversed unless the flip names only the other axis, so Both
            // reverses x and y.
            std::uint32_t sx = axis == FlipAxis::Vertical ? x : width - 1u - x;
            std::uint32_t sy = axis == FlipAxis::Horizontal ? y : height - 1u - y;
            out.set(x, y, at(sx, sy));
        }
    return out;
}

Grid Grid::rotate(Rotation r) const {
    if (r == Rotation::Deg180) return flip(FlipAxis::Both);
    Grid out(height, width);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Width and height are swapped in the result. In a grid 3 wide and 2 high, cell (0,0)
            // goes to (1,0) for Deg90, a clockwise turn, and to (0,2) in the other branch.
            if (r == Rotation::Deg90)
                out.set(height - 1u - y, x, at(x, y));
            else
                out.set(y, width - 1u - x, at(x, y));
        }
    return out;
}

// Each target cell pulls from its source: with dx = 2, x = 5 reads x = 3 and x = 0 asks for -2,
// hence at_or_clear. The 64-bit loop variables keep the subtraction from overflowing.
Grid Grid::shift(std::int32_t dx, std::int32_t dy) const {
    Grid out(width, height);
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            out.set(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                    at_or_clear(x - dx, y - dy));
    return out;
}

// Neighbours are read from this grid and written to the copy, so new outline cells do not spread
// further. Diagonal contact does not count, and the grid does not grow.
Grid Grid::outline(std::uint8_t index) const {
    Grid out = *this;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            if (at_or_clear(x, y) != kTransparent) continue;
            if (at_or_clear(x - 1, y) != kTransparent || at_or_clear(x + 1, y) != kTransparent ||
                at_or_clear(x, y - 1) != kTransparent || at_or_clear(x, y + 1) != kTransparent)
                out.set(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), index);
        }
    return out;
}

// Crops or extends at the right and bottom; the top left corner stays in place.
Grid Grid::resized(std::uint16_t w, std::uint16_t h) const {
    Grid out(w, h);
    std::uint32_t cw = std::min(w, width), ch = std::min(h, height);
    for (std::uint32_t y = 0; y < ch; ++y)
        for (std::uint32_t x = 0; x < cw; ++x) out.set(x, y, at(x, y));
    return out;
}

std::uint32_t Grid::mirror_left() {
    std::uint32_t changed = 0;
    // Halving rounds down, so an odd width keeps its middle column: width 5 copies column 0 to 4
    // and 1 to 3.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width / 2u; ++x) {
            auto v = at(x, y);
            auto rx = width - 1u - x;
            if (at(rx, y) != v) ++changed;
            set(rx, y, v);
        }
    return changed;
}

std::uint32_t Grid::shade_edges(const Palette& palette) {
    // Edges are judged on this copy, because shading in place would let a freshly darkened cell
    // affect the cells after it.
    Grid before = *this;
    std::uint32_t count = 0;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            auto c = before.at_or_clear(x, y);
            if (c == kTransparent || c >= palette.darker.size() || !palette.darker[c]) continue;
            auto d = *palette.darker[c];
            auto right = before.at_or_clear(x + 1, y);
            auto below = before.at_or_clear(x, y + 1);
            // Only the right and lower sides make an edge. A neighbour already in the darker shade
            // d counts as the same surface, so a cell beside its own shading stays as it is.
            if ((right != c && right != d) || (below != c && below != d)) {
                set(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), d);
                ++count;
            }
        }
    return count;
}

std::vector<std::uint8_t> Grid::colors_used() const {
    std::array<bool, 256> seen{};
    for (auto c : cells) seen[c] = true;
    std::vector<std::uint8_t> out;
    // The result is in ascending order, and index 255 is never reported.
    for (std::size_t i = 0; i < 255; ++i)
        if (seen[i]) out.push_back(static_cast<std::uint8_t>(i));
    return out;
}

// Flood fills each group of drawn cells that touch by a side, whatever their colors, and returns
// the group sizes, largest first.
std::vector<std::uint32_t> Grid::pieces() const {
    std::vector<std::uint32_t> out;
    std::vector<bool> seen(cells.size(), false);
    std::vector<std::size_t> stack;
    for (std::size_t start = 0; start < cells.size(); ++start) {
        if (seen[start] || cells[start] == kTransparent) continue;
        std::uint32_t count = 0;
        seen[start] = true;
        stack.push_back(start);
        while (!stack.empty()) {
            auto i = stack.back();
            stack.pop_back();
            ++count;
            auto x = i % width, y = i / width;
            auto visit = [&](std::size_t j) {
                if (!seen[j] && cells[j] != kTransparent) {
                    // Marked when pushed, not when popped, so a cell reached from two neighbours
                    // is stacked and counted once.
                    seen[j] = true;
                    stack.push_back(j);
                }
            };
            // The column tests stop i - 1 and i + 1 from wrapping into the neighbouring row.
            if (x > 0) visit(i - 1);
            if (x + 1 < width) visit(i + 1);
            if (y > 0) visit(i - width);
            if (y + 1 < height) visit(i + width);
        }
        out.push_back(count);
    }
    std::sort(out.begin(), out.end(), std::greater<>());
    return out;
}

// Returns how many of the four borders are at least 80 percent drawn, such as 8 cells of 10.
// Corner cells count for both of their borders.
std::uint32_t Grid::cut_edges() const {
    // Without this, height - 1u would wrap around and the ratio would divide by zero.
    if (width == 0 || height == 0) return 0;
    auto full = [](std::uint32_t drawn, std::uint32_t len) {
        return static_cast<float>(drawn) / static_cast<float>(len) >= 0.8f;
    };
    std::uint32_t top = 0, bottom = 0, left = 0, right = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
        top += at(x, 0) != kTransparent;
        bottom += at(x, height - 1u) != kTransparent;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        left += at(0, y) != kTransparent;
        right += at(width - 1u, y) != kTransparent;
    }
    return full(top, width) + full(bottom, width) + full(left, height) + full(right, height);
}

// Ignores m_filter and checks no bounds: the caller must ensure y < height and x1 <= width. The
// range excludes x1.
void ShapePainter::fill_unfiltered(std::uint32_t y, std::uint32_t x0, std::uint32_t x1, std::uint8_t index) {
    std::uint8_t* row = m_target.cells.data() + std::size_t{y} * m_target.width;
    for (std::uint32_t x = x0; x < x1; ++x) {
        m_changed += row[x] != index;
        row[x] = index;
    }
}

// Drops cells off the canvas, which segments can emit. The filter looks at m_before, while the
// change count and the write use m_target.
void ShapePainter::plot(std::int32_t x, std::int32_t y, std::uint8_t index) {
    if (x < 0 || y < 0 || x >= m_target.width || y >= m_target.height) return;
    auto was = m_before.at_or_clear(x, y);
    switch (m_filter.kind) {
    case OnFilter::Kind::All: break;
    case OnFilter::Kind::Drawn:
        if (was == kTransparent) return;
        break;
    case OnFilter::Kind::Empty:
        if (was != kTransparent) return;
        break;
    case OnFilter::Kind::Keys:
        if (was == kTransparent ||
            std::find(m_filter.keys.begin(), m_filter.keys.end(), was) == m_filter.keys.end())
            return;
        break;
    }
    auto ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
    // Comparing with the target first means a cell plotted twice with the same index, as at a
    // polyline joint, is counted at most once.
    if (m_target.at(ux, uy) != index) ++m_changed;
    m_target.set(ux, uy, index);
}

} // namespace mosaikon
