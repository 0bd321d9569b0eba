/*
 * Turns subpaths of lines and full circles into float paths for a rasteriser, either whole or cut
 * to a clip rectangle. build_path keeps circles as cubic curves, while the clipped builders
 * flatten them into polylines in double precision, clip those and only then convert to float.
 * Circles too large to flatten whole go through circle_visibility, so that points are spent only
 * on the arc facing the clip. All three builders feed a RasterPathBuilder and end with finish,
 * which gives the path or none. A few small helpers for pixel coverage, curve steps and segment
 * clipping stand at the end.
 */
#include "kestrin-runtime/canvas/path.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrin_runtime {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kFlattenTolerance = 0.05;        // pixels, for circles flattened before clipping
constexpr double kMaxWholeFlattenRadius = 131072; // larger circles are flattened only where they show
constexpr std::uint32_t kMaxArcPoints = 4096;

PointF to_float(PathPoint p) { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }

// Angles grow from the positive x axis towards positive y, and angle 0 is the rightmost point,
// where circle segments start and end.
PathPoint on_circle(PathPoint c, double r, double angle) {
    return {c.x + r * std::cos(angle), c.y + r * std::sin(angle)};
}

// Steps that keep the chords of an arc of `angle` within the tolerance.
std::uint32_t arc_steps(double r, double angle) {
    if (!(r > kFlattenTolerance)) return 1;
    // A chord spanning angle s strays r * (1 - cos(s / 2)) from the arc; this solves for s at the
    // tolerance. With r = 100 the step is about 0.0632, so a full circle takes 100 steps.
    const double step = 2.0 * std::acos(std::clamp(1.0 - kFlattenTolerance / r, -1.0, 1.0));
    // For a huge radius the cosine rounds to 1 and the step to 0, so the cap is used instead of a
    // division by zero.
    if (!(step > 0)) return kMaxArcPoints;
    const double n = std::ceil(angle / step);
    if (!(n >= 1)) return 1;
    return static_cast<std::uint32_t>(std::min<double>(n, kMaxArcPoints));
}

// Without with_first the point at a0 is left out, and the line runs from whatever the list already
// ends with to the first step.
void flatten_arc(PathPoint c, double r, double a0, double a1, bool with_first, std::vector<PathPoint>& out) {
    const std::uint32_t n = arc_steps(r, a1 - a0);
    for (std::uint32_t i = with_first ? 0 : 1; i <= n; ++i)
        out.push_back(on_circle(c, r, a0 + (a1 - a0) * static_cast<double>(i) / n));
}

void add_cubic_circle(RasterPathBuilder& b, const PathSegment& s) {
    const PathPoint c = s.point;
    const double r = s.radius;
    // The error of a cubic arc falls with the sixth power of its angle, hence the sixth root. n
    // counts the cubics per quarter turn: up to a radius of about 37 one is enough, and a radius
    // of 100 takes two.
    const double n = std::ceil(std::pow(r * 2.7e-4 / 0.01, 1.0 / 6.0));
    if (!(n > 1)) {
        // The same handle length as the formula for d below gives for a quarter turn, 4/3 *
        // tan(pi/8).
        const double k = r * 0.5522847498307935;
        const auto at = [&](double dx, double dy) { return to_float({c.x + dx, c.y + dy}); };
        b.cubic_to(at(r, k), at(k, r), at(0, r));
        b.cubic_to(at(-k, r), at(-r, k), at(-r, 0));
        b.cubic_to(at(-r, -k), at(-k, -r), at(0, -r));
        b.cubic_to(at(k, -r), at(r, -k), at(r, 0));
        return;
    }
    const int arcs = 4 * static_cast<int>(std::min(n, 8.0));
    const double t = kTwoPi / arcs;
    const double d = 4.0 / 3.0 * std::tan(t / 4.0) * r;
    for (int i = 0; i < arcs; ++i) {
        const double a = t * i;
        const double e = i + 1 == arcs ? kTwoPi : t * (i + 1);
        const PathPoint pa = on_circle(c, r, a);
        // The last arc ends on the exact starting point, as the computed sine of a full turn is
        // not quite zero and would leave a tiny gap.
        const PathPoint pb = i + 1 == arcs ? PathPoint{c.x + r, c.y} : on_circle(c, r, e);
        // The control points lie on the tangents at both ends, forward from pa and back from pb.
        b.cubic_to(to_float({pa.x - d * std::sin(a), pa.y + d * std::cos(a)}),
                   to_float({pb.x + d * std::sin(e), pb.y - d * std::cos(e)}), to_float(pb));
    }
}

bool inside(PathPoint p, const ClipRect& r) { return p.x >= r.xmin && p.x <= r.xmax && p.y >= r.ymin && p.y <= r.ymax; }

// One edge of Sutherland–Hodgman: keeps the side where `keep` holds, points on the edge included.
template <typename Keep, typename Cross>
void clip_edge(const std::vector<PathPoint>& in, std::vector<PathPoint>& out, Keep keep, Cross cross) {
    // in and out must be different vectors, as out is emptied before in is read.
    out.clear();
    if (in.empty()) return;
    // Starting from the last point makes the closing edge of the polygon get clipped like the
    // others.
    PathPoint prev = in.back();
    bool prev_in = keep(prev);
    for (const PathPoint& p : in) {
        const bool p_in = keep(p);
        if (p_in != prev_in) out.push_back(cross(prev, p));
        if (p_in) out.push_back(p);
        prev = p;
        prev_in = p_in;
    }
}

// Called only for ends on opposite sides of the line, so the divisor is not zero. x is returned as
// given, not computed, so the new point lies exactly on the edge.
PathPoint cross_x(PathPoint a, PathPoint b, double x) {
    const double t = (x - a.x) / (b.x - a.x);
    return {x, a.y + (b.y - a.y) * t};
}
PathPoint cross_y(PathPoint a, PathPoint b, double y) {
    const double t = (y - a.y) / (b.y - a.y);
    return {a.x + (b.x - a.x) * t, y};
}

// Four passes, one per side, swap between the two vectors; the even number leaves the result in
// poly.
void clip_polygon(std::vector<PathPoint>& poly, std::vector<PathPoint>& scratch, const ClipRect& r) {
    clip_edge(
        poly, scratch, [&](PathPoint p) { return p.x >= r.xmin; },
        [&](PathPoint a, PathPoint b) { return cross_x(a, b, r.xmin); });
    // poly still holds the unclipped input here, so it has to be emptied by hand.
    if (scratch.empty()) return poly.clear();
    clip_edge(
        scratch, poly, [&](PathPoint p) { return p.x <= r.xmax; },
        [&](PathPoint a, PathPoint b) { return cross_x(a, b, r.xmax); });
    if (poly.empty()) return;
    clip_edge(
        poly, scratch, [&](PathPoint p) { return p.y >= r.ymin; },
        [&](PathPoint a, PathPoint b) { return cross_y(a, b, r.ymin); });
    if (scratch.empty()) return poly.clear();
    clip_edge(
        scratch, poly, [&](PathPoint p) { return p.y <= r.ymax; },
        [&](PathPoint a, PathPoint b) { return cross_y(a, b, r.ymax); });
}

// The part of a large circle that can show, for a fill: nothing, the clip
// rectangle itself, or the wedge from the centre over the visible arc.
void add_large_circle_fill(const PathSegment& s, const ClipRect& clip, std::vector<PathPoint>& out) {
    const PathPoint c = s.point;
    const CircleVisibility v = circle_visibility(c, s.radius, clip);
    if (v.reach == CircleReach::Covers) {
        // The corners run in the direction in which arc angles grow, so the rectangle winds the
        // same way as the circle it replaces.
        out.insert(out.end(), {{clip.xmin, clip.ymin},
                               {clip.xmax, clip.ymin},
                               {clip.xmax, clip.ymax},
                               {clip.xmin, clip.ymax},
                               {clip.xmin, clip.ymin}});
    } else if (v.reach == CircleReach::Crosses) {
        // The visible arc passes angle 0, so it is drawn as two wedges in the order a whole circle
        // would take. With start 5.5 and end 7.0 they cover 0 to about 0.717 and 5.5 to a full
        // turn.
        if (v.end > kTwoPi) {
            out.push_back(c);
            flatten_arc(c, s.radius, 0, v.end - kTwoPi, true, out);
            out.push_back(c);
            flatten_arc(c, s.radius, v.start, kTwoPi, true, out);
        } else {
            out.push_back(c);
            flatten_arc(c, s.radius, v.start, v.end, true, out);
        }
        out.push_back(c);
    }
    // The polygon goes on from the rightmost point, where a fully flattened circle would also have
    // left it, whatever part was visible.
    out.push_back({c.x + s.radius, c.y});
}

// points must not be empty, since the first one is read unchecked.
void emit_polyline(RasterPathBuilder& b, std::span<const PathPoint> points, bool close) {
    b.move_to(to_float(points.front()));
    for (const PathPoint& p : points.subspan(1))
        b.line_to(to_float(p));
    if (close) b.close();
}

// Clips one stroke polyline to the rectangle; each run of connected visible
// pieces becomes an open subpath.
void clip_stroke_polyline(RasterPathBuilder& b, std::vector<PathPoint>& poly, bool closed, const ClipRect& clip,
                          std::vector<PathPoint>& run) {
    if (poly.size() < 2) return;
    // A closed polyline arrives with its first point repeated at the end. Nothing needs cutting
    // here, so the repeat is dropped and a real close makes the seam a join instead of two line
    // ends.
    if (closed && std::all_of(poly.begin(), poly.end(), [&](PathPoint p) { return inside(p, clip); }))
        return emit_polyline(b, std::span(poly).first(poly.size() - 1), true);
    if (closed) {
        // Begin at an outside vertex so that no run is cut in two at the seam.
        const auto out = std::find_if(poly.begin(), poly.end(), [&](PathPoint p) { return !inside(p, clip); });
        if (out != poly.begin() && out != poly.end()) {
            // The repeated point is removed before turning the ring, and the new start is repeated
            // after it: A B C A with B outside becomes B C A B.
            poly.pop_back();
            std::rotate(poly.begin(), poly.begin() + (out - poly.begin()), poly.end());
            poly.push_back(poly.front());
        }
    }
    run.clear();
    const auto flush = [&] {
        if (run.size() >= 2) emit_polyline(b, run, false);
        run.clear();
    };
    for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
        const PathPoint a = poly[i], e = poly[i + 1];
        const auto range = clip_segment(a, e, clip);
        if (!range) {
            flush();
            continue;
        }
        const PathPoint p0{a.x + (e.x - a.x) * range->t0, a.y + (e.y - a.y) * range->t0};
        const PathPoint p1{a.x + (e.x - a.x) * range->t1, a.y + (e.y - a.y) * range->t1};
        // A start beyond 0 means the line came in from outside, so it cannot continue the previous
        // run.
        if (range->t0 > 0) flush();
        // Uncut ends use the original vertices, not recomputed ones, so neighbouring pieces meet
        // exactly. With a clip from x = 0 to 10, the points x = -5, 5, 15 on one level give a
        // single run 0, 5, 10.
        if (run.empty()) run.push_back(range->t0 > 0 ? p0 : a);
        run.push_back(range->t1 < 1 ? p1 : e);
        if (range->t1 < 1) flush();
    }
    flush();
}

} // namespace

void RasterPathBuilder::ensure_started() {
    // After a close, drawing resumes from the start of the closed contour. has_contour_ is tested
    // first because the verb list may be empty before the first move.
    if (!has_contour_ || path_.verbs.back() == PathVerb::Close) move_to(last_move_);
}

void RasterPathBuilder::add(PointF p) {
    // The flag stays down once a bad coordinate is seen, and finish then refuses the whole path.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) finite_ = false;
    path_.points.push_back(p);
}

void RasterPathBuilder::move_to(PointF p) {
    // Moves in a row collapse into the last one, so no contour consists of a move alone except
    // possibly the final one, which finish removes.
    if (last_was_move_) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) finite_ = false;
        path_.points.back() = p;
    } else {
        path_.verbs.push_back(PathVerb::Move);
        add(p);
    }
    last_was_move_ = true;
    has_contour_ = true;
    last_move_ = p;
}

void RasterPathBuilder::line_to(PointF p) {
    ensure_started();
    path_.verbs.push_back(PathVerb::Line);
    add(p);
    last_was_move_ = false;
}

void RasterPathBuilder::quad_to(PointF c, PointF p) {
    ensure_started();
    path_.verbs.push_back(PathVerb::Quad);
    add(c);
    add(p);
    last_was_move_ = false;
}

void RasterPathBuilder::cubic_to(PointF c1, PointF c2, PointF p) {
    ensure_started();
    path_.verbs.push_back(PathVerb::Cubic);
    add(c1);
    add(c2);
    add(p);
    last_was_move_ = false;
}

void RasterPathBuilder::close() {
    // Closing is ignored with nothing drawn since the last move, and a second close adds nothing.
    if (!has_contour_ || last_was_move_ || path_.verbs.back() == PathVerb::Close) return;
    path_.verbs.push_back(PathVerb::Close);
}

std::optional<RasterPath> RasterPathBuilder::finish() {
    if (last_was_move_) {
        path_.verbs.pop_back();
        path_.points.pop_back();
        last_was_move_ = false;
    }
    if (path_.points.size() < 2 || !finite_) return std::nullopt;
    // Control points count too. A curve stays within the hull of its points, so the box always
    // holds the outline but may be larger than it.
    BoundsF b{path_.points[0].x, path_.points[0].y, path_.points[0].x, path_.points[0].y};
    for (const PointF& p : path_.points) {
        b.left = std::min(b.left, p.x);
        b.top = std::min(b.top, p.y);
        b.right = std::max(b.right, p.x);
        b.bottom = std::max(b.bottom, p.y);
    }
    path_.bounds = b;
    RasterPath out = std::move(path_);
    path_ = {};
    has_contour_ = false;
    finite_ = true;
    return out;
}

// Bounds of the geometry before any stroke width. Start points count even for subpaths without
// segments, which build_path skips.
std::optional<PathBounds> subpath_bounds(std::span<const Subpath> subpaths) {
    if (subpaths.empty()) return std::nullopt;
    PathBounds b{subpaths[0].start.x, subpaths[0].start.y, subpaths[0].start.x, subpaths[0].start.y};
    const auto take = [&](double x0, double y0, double x1, double y1) {
        b.xmin = std::min(b.xmin, x0);
        b.ymin = std::min(b.ymin, y0);
        b.xmax = std::max(b.xmax, x1);
        b.ymax = std::max(b.ymax, y1);
    };
    for (const Subpath& sp : subpaths) {
        take(sp.start.x, sp.start.y, sp.start.x, sp.start.y);
        for (const PathSegment& s : sp.segments) {
            if (s.kind == PathSegment::Kind::Line)
                take(s.point.x, s.point.y, s.point.x, s.point.y);
            else
                take(s.point.x - s.radius, s.point.y - s.radius, s.point.x + s.radius, s.point.y + s.radius);
        }
    }
    return b;
}

std::optional<RasterPath> build_path(std::span<const Subpath> subpaths) {
    RasterPathBuilder b;
    for (const Subpath& sp : subpaths) {
        if (sp.segments.empty()) continue;
        b.move_to(to_float(sp.start));
        for (const PathSegment& s : sp.segments) {
            if (s.kind == PathSegment::Kind::Line)
                b.line_to(to_float(s.point));
            else
                add_cubic_circle(b, s);
        }
        if (sp.closed) b.close();
    }
    return b.finish();
}

CircleVisibility circle_visibility(PathPoint c, double r, const ClipRect& clip) {
    // Distance from the centre to the nearest point of the rectangle along each axis, 0 where the
    // centre lies within its extent.
    const double nx = std::max({clip.xmin - c.x, 0.0, c.x - clip.xmax});
    const double ny = std::max({clip.ymin - c.y, 0.0, c.y - clip.ymax});
    // A circle that only touches the rectangle counts as missing it.
    if (std::hypot(nx, ny) >= r) return {CircleReach::Misses};
    const PathPoint corners[] = {
        {clip.xmin, clip.ymin}, {clip.xmax, clip.ymin}, {clip.xmax, clip.ymax}, {clip.xmin, clip.ymax}};
    // The point of a rectangle farthest from any given point is one of its corners, so if all four
    // are within the radius the disc covers it.
    double far = 0;
    for (const PathPoint& k : corners)
        far = std::max(far, std::hypot(k.x - c.x, k.y - c.y));
    if (far <= r) return {CircleReach::Covers};
    // Each corner's angle is brought within half a turn of the direction to the middle of the
    // clip, so the jump of atan2 at pi does not split the range. Corners at 3.0 and -3.0 seen with
    // w near pi become 3.0 and 3.283, not a span of 6.
    const double w = std::atan2((clip.ymin + clip.ymax) / 2 - c.y, (clip.xmin + clip.xmax) / 2 - c.x);
    double start = 0, end = 0;
    bool first = true;
    for (const PathPoint& k : corners) {
        double a = std::atan2(k.y - c.y, k.x - c.x);
        while (a <= w - std::numbers::pi)
            a += kTwoPi;
        while (a > w + std::numbers::pi)
            a -= kTwoPi;
        start = first ? a : std::min(start, a);
        end = first ? a : std::max(end, a);
        first = false;
    }
    // Moves start into the first turn and lets end run past it, which callers test to split the
    // arc. From -0.3 to 0.2 becomes about 5.983 to 6.483.
    const double shift = std::floor(start / kTwoPi) * kTwoPi;
    start -= shift;
    end -= shift;
    if (start >= kTwoPi) { // rounding at the top of the range
        start -= kTwoPi;
        end -= kTwoPi;
    }
    return {CircleReach::Crosses, start, end};
}

std::optional<RasterPath> build_clipped_fill(std::span<const Subpath> subpaths, const ClipRect& clip) {
    RasterPathBuilder b;
    std::vector<PathPoint> poly, scratch;
    for (const Subpath& sp : subpaths) {
        // Each subpath is clipped as one implicitly closed polygon, whether or not it is marked
        // closed, as a fill has no open ends.
        poly.assign(1, sp.start);
        for (const PathSegment& s : sp.segments) {
            if (s.kind == PathSegment::Kind::Line)
                poly.push_back(s.point);
            else if (s.radius <= kMaxWholeFlattenRadius)
                flatten_arc(s.point, s.radius, 0, kTwoPi, false, poly);
            else
                add_large_circle_fill(s, clip, poly);
        }
        clip_polygon(poly, scratch, clip);
        // Fewer than three points enclose no area.
        if (poly.size() > 2) emit_polyline(b, poly, true);
    }
    return b.finish();
}

std::optional<RasterPath> build_clipped_stroke(std::span<const Subpath> subpaths, const ClipRect& clip) {
    RasterPathBuilder b;
    std::vector<PathPoint> poly, run, arc;
    for (const Subpath& sp : subpaths) {
        poly.assign(1, sp.start);
        bool broken = false;
        for (const PathSegment& s : sp.segments) {
            if (s.kind == PathSegment::Kind::Line) {
                poly.push_back(s.point);
                continue;
            }
            if (s.radius <= kMaxWholeFlattenRadius) {
                flatten_arc(s.point, s.radius, 0, kTwoPi, false, poly);
                continue;
            }
            // A large circle breaks the line: only its visible arc is stroked, as runs of its own.
            clip_stroke_polyline(b, poly, false, clip, run);
            const CircleVisibility v = circle_visibility(s.point, s.radius, clip);
            // If the clip lies wholly inside or wholly outside the circle, its outline is not
            // there to stroke.
            if (v.reach == CircleReach::Crosses) {
                const auto arc_run = [&](double a0, double a1) {
                    arc.clear();
                    flatten_arc(s.point, s.radius, a0, a1, true, arc);
                    clip_stroke_polyline(b, arc, false, clip, run);
                };
                if (v.end > kTwoPi) {
                    arc_run(0, v.end - kTwoPi);
                    arc_run(v.start, kTwoPi);
                } else {
                    arc_run(v.start, v.end);
                }
            }
            poly.assign(1, {s.point.x + s.radius, s.point.y});
            broken = true;
        }
        const bool closed = sp.closed && !broken;
        // clip_stroke_polyline expects a closed line to repeat its start. After a break, poly
        // begins at a circle's rightmost point instead, so it is passed as open.
        if (closed) poly.push_back(sp.start);
        clip_stroke_polyline(b, poly, closed, clip, run);
    }
    return b.finish();
}

std::uint32_t pixel_edge(double v, std::uint32_t limit) {
    // Written so that NaN also gives 0. With a limit of 100, -3 gives 0, 42 gives 42 and 1e12
    // gives 100, so the cast never sees a value out of range.
    if (!(v > 0)) return 0;
    return v < limit ? static_cast<std::uint32_t>(v) : limit;
}

// The share of pixel i that the stretch from lo to hi covers: from 2.25 to 5, pixel 2 gets 0.75,
// pixel 4 gets 1 and pixel 5 gets 0.
double pixel_overlap(double lo, double hi, std::uint32_t i) {
    return std::clamp(std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i)), 0.0, 1.0);
}

std::uint32_t curve_steps(double dev) {
    constexpr double kFlatEnough = 0.02;
    constexpr double kMaxSteps = 16384; // holds hostile curves to a bounded cost
    if (!(dev > kFlatEnough)) return 1;
    // Flattening error falls with the square of the number of steps, hence the root: a deviation
    // of 1 needs 8 steps.
    return static_cast<std::uint32_t>(std::min(std::ceil(std::sqrt(dev / kFlatEnough)), kMaxSteps));
}

// Liang–Barsky clipping: gives the part of the segment inside the rectangle as fractions of its
// length, or none. Edges belong to the inside, so a mere touch gives a range with t0 equal to t1.
std::optional<ClipRange> clip_segment(PathPoint p0, PathPoint p1, const ClipRect& clip) {
    const double dx = p1.x - p0.x, dy = p1.y - p0.y;
    double t0 = 0, t1 = 1;
    const double p[] = {-dx, dx, -dy, dy};
    const double q[] = {p0.x - clip.xmin, clip.xmax - p0.x, p0.y - clip.ymin, clip.ymax - p0.y};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this side: it is either wholly beyond it or not limited by
        // it.
        if (p[i] == 0) {
            if (q[i] < 0) return std::nullopt;
            continue;
        }
        const double t = q[i] / p[i];
        // A negative p means the segment is heading inwards across this side and can only raise
        // t0; a positive one heads outwards and can only lower t1. From x = -5 to 5 with xmin 0, t
        // is -5 / -10 = 0.5, so the visible part starts halfway.
        if (p[i] < 0) {
            if (t > t1) return std::nullopt;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return std::nullopt;
            t1 = std::min(t1, t);
        }
    }
    if (!(t0 <= t1)) return std::nullopt;
    return ClipRange{t0, t1};
}

} // namespace kestrin_runtime
