#pragma once
// The rasteriser's single-precision path, and its builds from the canvas's
// double-precision subpaths: direct (circles as cubic arcs) for paths near the
// canvas, flattened and clipped for paths reaching further, so that hostile
// coordinates cost what the canvas costs and no more.

#include "kestrin-runtime/canvas/types.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrin_runtime {

struct PointF {
    float x = 0;
    float y = 0;
    friend bool operator==(const PointF&, const PointF&) = default;
};

struct BoundsF {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

enum class PathVerb : std::uint8_t { Move, Line, Quad, Cubic, Close };

// Each verb owns 1 (Move, Line), 2 (Quad), 3 (Cubic) or 0 (Close) points.
struct RasterPath {
    std::vector<PathVerb> verbs;
    std::vector<PointF> points;
    BoundsF bounds; // of every point, control points included
};

// Collects a path the way the rasteriser accepts one: a move straight after a
// move replaces it, a trailing move is dropped, and a path with fewer than two
// points or any non-finite point is no path.
class RasterPathBuilder {
  public:
    void move_to(PointF p);
    void line_to(PointF p);
    void quad_to(PointF c, PointF p);
    void cubic_to(PointF c1, PointF c2, PointF p);
    void close();
    [[nodiscard]] std::optional<RasterPath> finish();

  private:
    void ensure_started();
    void add(PointF p);
    RasterPath path_;
    bool last_was_move_ = false;
    bool has_contour_ = false;
    bool finite_ = true;
    PointF last_move_;
};

struct ClipRect {
    double xmin = 0;
    double ymin = 0;
    double xmax = 0;
    double ymax = 0;
};

struct PathBounds {
    double xmin = 0;
    double ymin = 0;
    double xmax = 0;
    double ymax = 0;
};

// The box holding every start, line end and circle (centre ± radius); none for no subpaths.
[[nodiscard]] std::optional<PathBounds> subpath_bounds(std::span<const Subpath> subpaths);

// Direct build: circles become at most 32 cubic arcs, nothing is clipped.
[[nodiscard]] std::optional<RasterPath> build_path(std::span<const Subpath> subpaths);

enum class CircleReach : std::uint8_t { Misses, Covers, Crosses };
struct CircleVisibility {
    CircleReach reach = CircleReach::Misses;
    double start = 0; // the arc's angles when it crosses; start in [0, 2π)
    double end = 0;
};
[[nodiscard]] CircleVisibility circle_visibility(PathPoint centre, double radius, const ClipRect& clip);

// Flattened builds for paths reaching past the direct range.
[[nodiscard]] std::optional<RasterPath> build_clipped_fill(std::span<const Subpath> subpaths, const ClipRect& clip);
[[nodiscard]] std::optional<RasterPath> build_clipped_stroke(std::span<const Subpath> subpaths, const ClipRect& clip);

// A floored or ceiled coordinate as a pixel edge within 0 … limit (NaN gives 0).
[[nodiscard]] std::uint32_t pixel_edge(double v, std::uint32_t limit);

// How much of the pixel [i, i + 1) the span lo … hi covers, 0 … 1.
[[nodiscard]] double pixel_overlap(double lo, double hi, std::uint32_t i);

// The chords a curve is cut into when its control polygon bends by `dev`, so
// that they stay within 0.02 pixel of it.
[[nodiscard]] std::uint32_t curve_steps(double dev);

// The visible parameter range of p0→p1 inside `clip` (Liang–Barsky), or none.
struct ClipRange {
    double t0 = 0;
    double t1 = 1;
};
[[nodiscard]] std::optional<ClipRange> clip_segment(PathPoint p0, PathPoint p1, const ClipRect& clip);

} // namespace kestrin_runtime
