#pragma once
// The canvas's own scanline rasteriser: exact-area coverage accumulated per
// cell, then blended source-over into premultiplied RGBA8.

#include "kestrin-runtime/canvas/path.hpp"
#include "kestrin-runtime/canvas/types.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrin_runtime {

// Adds the edge p0→p1 (coordinates relative to the area) to coverage rows of
// `width` + 2 cells each, `height` rows.
void accumulate_line(std::span<float> rows, std::uint32_t width, std::uint32_t height, PointF p0, PointF p1);

// Adds every edge of `path` (curves cut into chords, contours closed) to
// coverage rows laid out as for accumulate_line.
void accumulate_path(std::span<float> rows, std::uint32_t width, std::uint32_t height, const RasterPath& path);

// Fills `path` (every contour closed, windings cancel or saturate, no even-odd)
// with `colour`; `coverage` is scratch kept by the caller, all zeros between
// calls. Returns the area touched, or none when it lies off the surface.
[[nodiscard]] std::optional<PixelRect> coverage_fill(Surface surface, std::vector<float>& coverage,
                                                     const RasterPath& path, CanvasColor colour);

// Source-over of `colour` at coverage weight `h` (1 to 254) onto one pixel.
inline void blend_weighted(std::uint8_t* px, std::uint32_t h, const CanvasColor& colour) {
    const auto mix = [](std::uint32_t t) { return (t + 128 + ((t + 128) >> 8)) >> 8; };
    px[0] = static_cast<std::uint8_t>(mix(h * colour.red + (255 - h) * px[0]));
    px[1] = static_cast<std::uint8_t>(mix(h * colour.green + (255 - h) * px[1]));
    px[2] = static_cast<std::uint8_t>(mix(h * colour.blue + (255 - h) * px[2]));
    px[3] = static_cast<std::uint8_t>(mix((255 - h) * px[3]) + h);
}

// The weight a coverage of 0 … 1 gives at the colour's opacity.
inline std::uint32_t coverage_weight(float coverage, float alpha) {
    const float a = alpha > 0 ? (alpha < 1 ? alpha : 1.0f) : 0.0f;
    return static_cast<std::uint32_t>(coverage * a * 255.0f + 0.5f);
}

// Fills the rectangle, anti-aliased where its edges fall inside a pixel.
void fill_rect_antialiased(Surface surface, double left, double top, double right, double bottom, CanvasColor colour);

// Every pixel becomes the opaque colour.
void fill_surface(Surface surface, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

} // namespace kestrin_runtime
