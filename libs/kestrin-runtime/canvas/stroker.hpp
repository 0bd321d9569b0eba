#pragma once
// Strokes made into outlines for the coverage rasteriser: butt caps, miter
// joins (limit 10), no dash. The outline is a union of pieces of one winding
// (convex ones, or a run of lines and their joins as one), so overlaps
// saturate instead of cancelling.

#include "kestrin-runtime/canvas/path.hpp"

#include <optional>

namespace kestrin_runtime {

inline constexpr double kMiterLimit = 10.0;

// None when nothing of the path has a length.
[[nodiscard]] std::optional<RasterPath> stroke_outline(const RasterPath& path, double width);

// What a hairline of the path costs: the pixels its visible pieces walk.
[[nodiscard]] double hairline_walk(const RasterPath& path, const ClipRect& clip);

} // namespace kestrin_runtime
