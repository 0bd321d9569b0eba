/*
 * Turns shapes into calls of an emit callback, one call per cell, without knowing what the
 * callback does with it. Polylines and polygons are built from visit_segment, and a polygon then
 * adds its interior by scanline. Rectangles, ellipses and polygon interiors are bounded by the
 * canvas before their loops start. Segments are bounded only by kSegmentClamp, so emit must cope
 * with cells off the canvas and with the same cell arriving twice.
 */
#pragma once
// Exactly which cells each shape of a draw block covers. Shapes are clipped
// to the canvas before their cells are listed, so a huge shape costs what it
// covers on the canvas, not its nominal size.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace mosaikon::draw {

struct Point {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
struct Cell {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// Applied to each coordinate separately, which limits one segment to 4097 cells and keeps the
// error arithmetic far from 32-bit overflow.
inline constexpr std::int32_t kSegmentClamp = 2048;
inline constexpr float kMaxRectSide = 1024.0f;

// Visitors: emit(x, y) for every listed cell inside the W x H canvas.
template <class Emit>
void visit_rect(std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h, std::int64_t W,
                std::int64_t H, Emit&& emit) {
    // End bounds are exclusive. With x0 = -3 and w = 5 the columns run from 0 up to 2, so 0 and 1
    // are emitted; a zero or negative size leaves the loops empty.
    std::int64_t xs = std::max<std::int64_t>(x0, 0), xe = std::min<std::int64_t>(x0 + w, W);
    std::int64_t ys = std::max<std::int64_t>(y0, 0), ye = std::min<std::int64_t>(y0 + h, H);
    for (std::int64_t y = ys; y < ye; ++y)
        for (std::int64_t x = xs; x < xe; ++x) emit(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
}

template <class Emit>
void visit_segment(Point p, Point q, Emit&& emit) {
    // A fixed endpoint order makes p to q and q to p cover the same cells, since the stepping
    // below breaks ties by direction.
    if (q.y < p.y || (q.y == p.y && q.x < p.x)) std::swap(p, q);
    auto clamp = [](std::int32_t v) { return std::clamp(v, -kSegmentClamp, kSegmentClamp); };
    std::int32_t x = clamp(p.x), y = clamp(p.y), xe = clamp(q.x), ye = clamp(q.y);
    std::int32_t dx = std::abs(xe - x), dy = std::abs(ye - y);
    std::int32_t sx = x < xe ? 1 : -1, sy = y < ye ? 1 : -1;
    std::int32_t err = dx - dy;
    // Emitting before the end test includes both endpoints and gives a zero-length segment its one
    // cell. From (0,0) to (3,1) the walk is (0,0), (1,0), (2,1), (3,1).
    while (true) {
        emit(x, y);
        if (x == xe && y == ye) break;
        // Saved before either step so that both tests use the same error value; when both pass,
        // the move is diagonal.
        std::int32_t e2 = 2 * err;
        if (e2 >= -dy) err -= dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
}

template <class Emit>
void visit_line(const std::vector<Point>& pts, Emit&& emit) {
    // One point forms no pair for the loop below, so it is drawn as a zero-length segment.
    if (pts.size() == 1) visit_segment(pts[0], pts[0], emit);
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) visit_segment(pts[i], pts[i + 1], emit);
}

template <class Emit>
void visit_poly(const std::vector<Point>& pts, std::int64_t W, std::int64_t H, Emit&& emit) {
    const std::size_t n = pts.size();
    if (n == 0) return;
    // The modulo joins the last point back to the first, so callers need not repeat the starting
    // point.
    for (std::size_t i = 0; i < n; ++i) visit_segment(pts[i], pts[(i + 1) % n], emit);
    std::int64_t ymin = pts[0].y, ymax = pts[0].y;
    for (const auto& p : pts) ymin = std::min<std::int64_t>(ymin, p.y), ymax = std::max<std::int64_t>(ymax, p.y);
    std::vector<float> xs;
    for (std::int64_t y = std::max<std::int64_t>(ymin, 0); y <= std::min<std::int64_t>(ymax, H - 1); ++y) {
        xs.clear();
        for (std::size_t j = 0; j < n; ++j) {
            const auto& a = pts[j];
            const auto& b = pts[(j + 1) % n];
            // Each edge includes its upper end and excludes its lower one, so a vertex where the
            // outline passes through a row counts once and crossings stay paired. Horizontal edges
            // never match, which also keeps the division below from dividing by zero.
            if ((a.y <= y && y < b.y) || (b.y <= y && y < a.y)) {
                float t = static_cast<float>(y - a.y) / static_cast<float>(b.y - a.y);
                xs.push_back(static_cast<float>(b.x - a.x) * t + static_cast<float>(a.x));
            }
        }
        std::sort(xs.begin(), xs.end());
        // Sorted crossings are taken as left and right pairs. A span from 1.5 to 4.2 fills columns
        // 2 to 4.
        for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
            auto from = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(xs[k])), 0);
            auto to = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(xs[k + 1])), W - 1);
            for (std::int64_t x = from; x <= to; ++x)
                emit(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
        }
    }
}

template <class Emit>
void visit_ellipse(float cx, float cy, float rx, float ry, std::int64_t W, std::int64_t H, Emit&& emit) {
    const float k = 0.8f;
    // The padding widens the blunt ends: for radius 2 the limit is 5.6 rather than 4, so offset
    // (2,1) is inside and (2,2) is not. The 0.25 minimum prevents division by zero and lets a zero
    // radius at a whole-number centre paint one cell.
    float dx2 = std::max(rx * k + rx * rx, 0.25f);
    float dy2 = std::max(ry * k + ry * ry, 0.25f);
    // The extra row on each side leaves room for the padding, which reaches less than a full cell
    // past the radius.
    auto y0 = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(cy - ry)) - 1, 0);
    auto y1 = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(cy + ry)) + 1, H - 1);
    auto x0 = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(cx - rx)) - 1, 0);
    auto x1 = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(cx + rx)) + 1, W - 1);
    for (std::int64_t y = y0; y <= y1; ++y) {
        float ddy = static_cast<float>(y) - cy;
        float ty = ddy * ddy / dy2;
        for (std::int64_t x = x0; x <= x1; ++x) {
            float ddx = static_cast<float>(x) - cx;
            if (ddx * ddx / dx2 + ty <= 1.0f)
                emit(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
        }
    }
}

// List forms, for callers that want the cells themselves.
[[nodiscard]] std::vector<Cell> segment_cells(Point p, Point q);
[[nodiscard]] std::vector<Cell> line_cells(const std::vector<Point>& pts);
[[nodiscard]] std::vector<Cell> poly_cells(const std::vector<Point>& pts, std::uint16_t w, std::uint16_t h);
[[nodiscard]] std::vector<Cell> ellipse_cells(float cx, float cy, float rx, float ry, std::uint16_t w,
                                              std::uint16_t h);

} // namespace mosaikon::draw
