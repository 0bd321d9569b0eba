/*
 * Fills paths and rectangles with antialiased edges. A path goes edge by edge through
 * for_each_edge and accumulate_line to accumulate_piece, which adds signed changes of coverage to
 * a grid of floats; a running sum along each row then gives each pixel's coverage. The grid has
 * two columns more than the area, to take what edges at its right side spill over. coverage_fill
 * zeroes each cell as it reads it, and the next call relies on finding the scratch all zero.
 * Rectangles skip the grid and work out coverage directly.
 */
#include "kestrin-runtime/canvas/coverage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrin_runtime {

namespace {

// A float index held where a conversion is defined; cells past the rows are skipped anyway.
std::int64_t index_of(float v, std::int64_t limit) {
    // The clamp comes before the cast because converting a float outside the integer's range is
    // undefined. Anything left of the area becomes -1, anything past it the limit.
    return static_cast<std::int64_t>(std::clamp(v, -1.0f, static_cast<float>(limit)));
}

// floor and ceil of a value near the area (well inside int's range), exact, without the
// guards for huge and NaN values that make SSE2's floorf and ceilf slow.
float floor_near(float v) {
    // The cast cuts toward zero, so only negative fractions need the step down: -1.25 becomes -1,
    // which is greater, and so -2.
    const auto t = static_cast<float>(static_cast<int>(v));
    return t > v ? t - 1.0f : t;
}
float ceil_near(float v) {
    const auto t = static_cast<float>(static_cast<int>(v));
    return t < v ? t + 1.0f : t;
}

// Adds one edge to the grid. In each row it crosses, its cells get changes that add up to the
// height it covers there, positive going down and negative going up, so the running sum to its
// right shifts by that height. The caller must already have held x to the area.
void accumulate_piece(std::span<float> rows, std::uint32_t w, std::uint32_t h, PointF a, PointF b) {
    // A level edge changes no coverage, and a nearly level one would make the slope below blow up.
    if (std::fabs(b.y - a.y) <= 1.1920929e-7f) return;
    const float dir = a.y < b.y ? 1.0f : -1.0f;
    const PointF top = a.y < b.y ? a : b;
    const PointF bot = a.y < b.y ? b : a;
    const float dxdy = (bot.x - top.x) / (bot.y - top.y);
    float x = top.x;
    // Rows above the area are skipped, so x is moved along the slope to where the edge meets y =
    // 0. From y = -2 with a slope of 0.5, x grows by 1.
    if (top.y < 0) x -= top.y * dxdy;
    const std::int64_t stride = static_cast<std::int64_t>(w) + 2;
    const std::int64_t first = std::max<std::int64_t>(index_of(std::floor(top.y), h), 0);
    const std::int64_t last = std::min<std::int64_t>(index_of(std::ceil(bot.y), h), h);
    for (std::int64_t r = first; r < last; ++r) {
        float* row = rows.data() + r * stride;
        const auto add = [&](std::int64_t cell, float v) {
            if (cell >= 0 && cell < stride) row[cell] += v;
        };
        // The part of this row the edge spans: 1 for a row it crosses fully, less in its first and
        // last rows.
        const float dy = std::min(static_cast<float>(r + 1), bot.y) - std::max(static_cast<float>(r), top.y);
        const float xnext = x + dxdy * dy;
        const float d = dir * dy;
        const float xa = std::min(x, xnext), xb = std::max(x, xnext);
        // Both lie within the area's columns (give or take rounding), held there by the caller.
        const float xa_floor = floor_near(xa);
        const std::int64_t c0 = index_of(xa_floor, stride);
        // At least one column past c0, so an edge exactly on a pixel boundary, where floor and
        // ceil agree, still has a second cell.
        const std::int64_t c1 = std::max(index_of(ceil_near(xb), stride), c0 + 1);
        if (c1 == c0 + 1) {
            // Within one column, the mean x splits the change. A downward edge at x = 2.25 through
            // a full row adds 0.75 to cell 2 and 0.25 to cell 3, so the running sum reads 0.75 in
            // pixel 2 and 1 from there on.
            const float xm = std::clamp((x + xnext) * 0.5f - xa_floor, 0.0f, 1.0f);
            add(c0, d * (1.0f - xm));
            add(c0 + 1, d * xm);
        } else {
            // Across several columns, s is the share of the height spent in each full column, and
            // a0 and am are the small triangles in the first and last. From x = 0.5 to 2.5, s is
            // 0.5 and both triangles are 0.0625, so cells 0 to 3 get 0.0625, 0.4375, 0.4375 and
            // 0.0625, adding up to 1.
            const float s = 1.0f / (xb - xa);
            const float f0 = xa - xa_floor;
            const float a0 = s * 0.5f * (1.0f - f0) * (1.0f - f0);
            const float f1 = xb - static_cast<float>(c1) + 1.0f;
            const float am = s * 0.5f * f1 * f1;
            add(c0, d * a0);
            // With just two columns there is no full column between the ends, so the second cell
            // takes all that the two triangles leave.
            if (c1 == c0 + 2) {
                add(c0 + 1, d * (1.0f - a0 - am));
            } else {
                const float a1 = s * (1.5f - f0);
                add(c0 + 1, d * (a1 - a0));
                for (std::int64_t c = c0 + 2; c <= c1 - 2; ++c)
                    add(c, d * s);
                add(c1 - 1, d * (1.0f - a1 - static_cast<float>(c1 - c0 - 3) * s - am));
            }
            add(c1, d * am);
        }
        x = xnext;
    }
}

float length(float x, float y) { return std::sqrt(x * x + y * y); }

// Walks the path's edges as lines, curves cut into chords, every contour closed.
template <typename Line> void for_each_edge(const RasterPath& path, PointF origin, Line&& line) {
    const auto rel = [&](PointF p) { return PointF{p.x - origin.x, p.y - origin.y}; };
    PointF first{}, cur{};
    bool open = false;
    // Joins the contour back to its start, since an open contour would let coverage leak along the
    // rest of the row. Clearing the flag keeps a Close followed by a Move, or by the end, from
    // adding the edge twice.
    const auto close = [&] {
        if (open) line(cur, first);
        open = false;
        cur = first;
    };
    // Points are used up in step with the verbs: one for Move and Line, two for Quad, three for
    // Cubic and none for Close. The path must hold exactly as many as its verbs ask for.
    std::size_t i = 0;
    for (const PathVerb verb : path.verbs) {
        switch (verb) {
        case PathVerb::Move:
            close();
            first = cur = rel(path.points[i++]);
            open = true;
            break;
        case PathVerb::Line: {
            const PointF p = rel(path.points[i++]);
            line(cur, p);
            cur = p;
            open = true;
            break;
        }
        case PathVerb::Quad: {
            const PointF p0 = cur, p1 = rel(path.points[i]), p2 = rel(path.points[i + 1]);
            i += 2;
            // A quarter of the second difference is the farthest a quadratic strays from its
            // chord, so flat curves can do with fewer pieces.
            const std::uint32_t n = curve_steps(length(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y) * 0.25f);
            for (std::uint32_t k = 1; k <= n; ++k) {
                const float t = static_cast<float>(k) / static_cast<float>(n), u = 1 - t;
                const PointF p{u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x,
                               u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y};
                line(cur, p);
                cur = p;
            }
            open = true;
            break;
        }
        case PathVerb::Cubic: {
            const PointF p0 = cur, p1 = rel(path.points[i]), p2 = rel(path.points[i + 1]), p3 = rel(path.points[i + 2]);
            i += 3;
            // For a cubic, three quarters of the larger second difference is an upper bound on
            // that distance.
            const float dev = std::max(length(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                                       length(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y)) *
                              0.75f;
            const std::uint32_t n = curve_steps(dev);
            for (std::uint32_t k = 1; k <= n; ++k) {
                const float t = static_cast<float>(k) / static_cast<float>(n), u = 1 - t;
                const float b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
                const PointF p{b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x,
                               b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y};
                line(cur, p);
                cur = p;
            }
            open = true;
            break;
        }
        case PathVerb::Close:
            close();
            break;
        }
    }
    close();
}

void write_opaque(std::uint8_t* px, std::size_t count, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The four bytes are copied as one word in memory order, so the result doesn't depend on the
    // machine's byte order.
    const std::uint8_t one[4] = {r, g, b, 255};
    std::uint32_t word;
    std::memcpy(&word, one, 4);
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(px + i * 4, &word, 4);
}

} // namespace

// Holds an edge to the area's sides without losing its height. What lies left of the area is
// pushed onto column 0, because it still changes coverage for the whole row; what lies right goes
// to column w, which no pixel reads.
void accumulate_line(std::span<float> rows, std::uint32_t w, std::uint32_t h, PointF p0, PointF p1) {
    if (p0.y == p1.y) return;
    const float right = static_cast<float>(w);
    // Most edges lie inside the area: nothing to cut or hold to its sides.
    if (p0.x >= 0 && p0.x <= right && p1.x >= 0 && p1.x <= right) return accumulate_piece(rows, w, h, p0, p1);
    // Cut where the edge crosses the area's sides, so area left of it still counts.
    PointF pts[4] = {p0};
    std::size_t n = 1;
    float cuts[2];
    std::size_t ncuts = 0;
    for (const float side : {0.0f, right}) {
        // The product is negative only when the ends lie on opposite sides, so the division is
        // never by zero and an end exactly on the side makes no cut.
        if ((p0.x - side) * (p1.x - side) < 0) cuts[ncuts++] = (side - p0.x) / (p1.x - p0.x);
    }
    // Cuts are found left side first, so an edge running right to left has them in reverse order
    // along its length.
    if (ncuts == 2 && cuts[1] < cuts[0]) std::swap(cuts[0], cuts[1]);
    for (std::size_t i = 0; i < ncuts; ++i) {
        const float t = cuts[i];
        pts[n++] = {p0.x + (p1.x - p0.x) * t, p0.y + (p1.y - p0.y) * t};
    }
    pts[n++] = p1;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        PointF a = pts[i], b = pts[i + 1];
        // After cutting, a piece lies on one side only, so its midpoint tells which. With w = 10,
        // an edge from (-5, 0) to (15, 4) is cut at 0.25 and 0.75: height 0 to 1 goes to x = 0, 1
        // to 3 keeps its slope, and 3 to 4 goes to x = 10.
        const float mid = (a.x + b.x) * 0.5f;
        if (mid <= 0) {
            a.x = b.x = 0;
        } else if (mid >= right) {
            a.x = b.x = right;
        } else {
            // Rounding can put a cut point slightly past the side it was cut at.
            a.x = std::clamp(a.x, 0.0f, right);
            b.x = std::clamp(b.x, 0.0f, right);
        }
        accumulate_piece(rows, w, h, a, b);
    }
}

void accumulate_path(std::span<float> rows, std::uint32_t w, std::uint32_t h, const RasterPath& path) {
    for_each_edge(path, {0, 0}, [&](PointF a, PointF b) { accumulate_line(rows, w, h, a, b); });
}

std::optional<PixelRect> coverage_fill(Surface surface, std::vector<float>& coverage, const RasterPath& path,
                                       CanvasColor colour) {
    // The box is rounded outward and held to the surface, so the grid is no larger than the part
    // that can be seen.
    const std::uint32_t left = pixel_edge(std::floor(static_cast<double>(path.bounds.left)), surface.width);
    const std::uint32_t top = pixel_edge(std::floor(static_cast<double>(path.bounds.top)), surface.height);
    const std::uint32_t right = pixel_edge(std::ceil(static_cast<double>(path.bounds.right)), surface.width);
    const std::uint32_t bottom = pixel_edge(std::ceil(static_cast<double>(path.bounds.bottom)), surface.height);
    if (right <= left || bottom <= top) return std::nullopt;
    const std::uint32_t w = right - left, h = bottom - top;
    const std::size_t stride = static_cast<std::size_t>(w) + 2;
    const std::size_t need = stride * h;
    // Every cell is read back to zero below, so grown scratch never needs clearing.
    if (coverage.size() < need) coverage.resize(need);
    const std::span<float> rows(coverage.data(), need);
    // Edges are shifted so that the box's corner is the grid's origin.
    for_each_edge(path, {static_cast<float>(left), static_cast<float>(top)},
                  [&](PointF a, PointF b) { accumulate_line(rows, w, h, a, b); });

    for (std::uint32_t j = 0; j < h; ++j) {
        float* row = rows.data() + j * stride;
        std::uint8_t* px = surface.pixels.data() + ((static_cast<std::size_t>(top) + j) * surface.width + left) * 4;
        float sum = 0;
        for (std::uint32_t i = 0; i < w; ++i, px += 4) {
            sum += row[i];
            // Must come before the skip for weight 0, or cells under uncovered pixels would carry
            // over into the next fill.
            row[i] = 0;
            // The sign depends only on a contour's direction, so it is dropped. Overlapping
            // contours that run the same way add up to 2 and are held to 1; opposite ones cancel
            // and leave a hole.
            const std::uint32_t weight = coverage_weight(std::min(std::fabs(sum), 1.0f), colour.alpha);
            if (weight == 0) continue;
            if (weight >= 255) {
                px[0] = colour.red;
                px[1] = colour.green;
                px[2] = colour.blue;
                px[3] = 255;
            } else {
                blend_weighted(px, weight, colour);
            }
        }
        // No pixel reads the two spare cells, so they are zeroed by hand.
        row[w] = 0;
        row[w + 1] = 0;
    }
    return PixelRect{left, top, right, bottom};
}

void fill_rect_antialiased(Surface surface, double left, double top, double right, double bottom, CanvasColor colour) {
    const std::uint32_t c0 = pixel_edge(std::floor(left), surface.width);
    const std::uint32_t c1 = pixel_edge(std::ceil(right), surface.width);
    const std::uint32_t r0 = pixel_edge(std::floor(top), surface.height);
    const std::uint32_t r1 = pixel_edge(std::ceil(bottom), surface.height);
    if (c1 <= c0 || r1 <= r0) return;
    // Only the first and last columns can be partly covered across.
    const auto first = static_cast<float>(pixel_overlap(left, right, c0));
    const auto last = static_cast<float>(pixel_overlap(left, right, c1 - 1));
    for (std::uint32_t j = r0; j < r1; ++j) {
        const auto down = static_cast<float>(pixel_overlap(top, bottom, j));
        std::uint8_t* row = surface.pixels.data() + static_cast<std::size_t>(j) * surface.width * 4;
        // Coverage is the same along a run within one row, so a single weight serves all its
        // pixels, and an opaque run is written without blending.
        const auto paint = [&](std::uint32_t from, std::uint32_t to, float across) {
            const std::uint32_t weight = coverage_weight(across * down, colour.alpha);
            std::uint8_t* px = row + static_cast<std::size_t>(from) * 4;
            if (weight >= 255) {
                write_opaque(px, to - from, colour.red, colour.green, colour.blue);
            } else if (weight > 0) {
                for (std::uint32_t i = from; i < to; ++i, px += 4)
                    blend_weighted(px, weight, colour);
            }
        };
        // A rectangle within a single column stops after this: first already accounts for both its
        // sides, and painting the last column too would blend that pixel twice.
        paint(c0, c0 + 1, first);
        if (c1 - c0 > 1) {
            paint(c0 + 1, c1 - 1, 1.0f);
            paint(c1 - 1, c1, last);
        }
    }
}

void fill_surface(Surface surface, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // Overwrites with alpha 255 whatever was there; nothing is blended.
    write_opaque(surface.pixels.data(), static_cast<std::size_t>(surface.width) * surface.height, red, green, blue);
}

} // namespace kestrin_runtime
