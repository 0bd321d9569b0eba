/*
 * Collects the cells emitted by the geometry visitors into vectors, in emission order and without
 * removing duplicates. The line (0,0), (2,0), (4,0) therefore lists its joint (2,0) twice.
 */
#include "mosaikon/geometry.hpp"

namespace mosaikon::draw {

std::vector<Cell> segment_cells(Point p, Point q) {
    std::vector<Cell> out;
    visit_segment(p, q, [&](std::int32_t x, std::int32_t y) { out.push_back({x, y}); });
    return out;
}

std::vector<Cell> line_cells(const std::vector<Point>& pts) {
    std::vector<Cell> out;
    visit_line(pts, [&](std::int32_t x, std::int32_t y) { out.push_back({x, y}); });
    return out;
}

// Here w and h bound only the fill; boundary cells come from visit_segment and can lie outside the
// canvas.
std::vector<Cell> poly_cells(const std::vector<Point>& pts, std::uint16_t w, std::uint16_t h) {
    std::vector<Cell> out;
    visit_poly(pts, w, h, [&](std::int32_t x, std::int32_t y) { out.push_back({x, y}); });
    return out;
}

std::vector<Cell> ellipse_cells(float cx, float cy, float rx, float ry, std::uint16_t w, std::uint16_t h) {
    std::vector<Cell> out;
    visit_ellipse(cx, cy, rx, ry, w, h, [&](std::int32_t x, std::int32_t y) { out.push_back({x, y}); });
    return out;
}

} // namespace mosaikon::draw
