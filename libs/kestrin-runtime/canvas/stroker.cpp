#include "kestrin-runtime/canvas/stroker.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

namespace kestrin_runtime {

namespace {

// Two corners at once; one push at a time keeps GCC 12 at -O3 from misreading
// the initializer-list insert as an overflow.
template <class V>
void push_pair(std::vector<V>& out, const V& first, const V& second) {
    out.push_back(first);
    out.push_back(second);
}


struct Vec {
    double x = 0;
    double y = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
// Not hypot: the points are floats, whose squares a double holds, and hypot costs a call a line.
double norm(Vec a) { return std::sqrt(dot(a, a)); }
Vec perp(Vec t) { return {-t.y, t.x}; }
Vec of(PointF p) { return {p.x, p.y}; }

// One stretch of a contour, smooth inside: a line (two points) or a curve's
// flattened points, each with its unit tangent, in the contour's point lists.
struct Stretch {
    std::size_t first = 0; // into the sample lists
    std::size_t count = 0;
};

// At a join the two pieces would overlap on the inside of the turn, and an
// edge pixel there would count twice; instead both end on the line from the
// join's point to the inner miter point, where their edges cancel.
struct InnerCut {
    bool on = false;
    double side = 0; // +1: the inside of the turn is the +normal side
    Vec miter;
};

// What a join adds: its wedge on the outer side (from the join's point), and
// whether a run of lines may go on through it.
struct Joint {
    bool wedge = false;
    bool fits = false;
    double outer = 0; // +1: the outer side is the +normal side
    std::array<Vec, 4> corner{};
    std::size_t corners = 0;
    [[nodiscard]] std::span<const Vec> wedge_corners() const { return std::span(corner.data(), corners); }
};

class OutlineWriter {
  public:
    explicit OutlineWriter(double half) : half_(half) {}

    void contour(const std::vector<Vec>& pts, const std::vector<Vec>& tans, const std::vector<Stretch>& stretches,
                 bool closed) {
        if (stretches.empty()) return;
        const std::size_t n = stretches.size();
        starts_.assign(n, {});
        ends_.assign(n, {});
        if (joints_.size() < n) joints_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            joints_[i].wedge = joints_[i].fits = false;
            joints_[i].corners = 0;
        }
        const std::size_t joins = closed ? n : n - 1;
        for (std::size_t i = 0; i < joins; ++i)
            join(pts, tans, stretches, i, (i + 1) % n);
        const bool lines_only = std::ranges::all_of(stretches, [](const Stretch& s) { return s.count == 2; });
        if (!lines_only) {
            for (std::size_t i = 0; i < joins; ++i)
                if (joints_[i].wedge) piece(joints_[i].wedge_corners());
            for (std::size_t i = 0; i < n; ++i)
                body(pts, tans, stretches[i], starts_[i], ends_[i]);
            return;
        }
        // A run of lines whose joins fit goes in as one outline: the pieces' shared
        // edges would cancel anyway, and each edge costs a walk down its rows.
        std::size_t first = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const bool inside = i + 1 < n && joints_[i].fits;
            if (!inside && i < joins && joints_[i].wedge) piece(joints_[i].wedge_corners());
            if (inside) continue;
            run(pts, tans, stretches, first, i);
            first = i + 1;
        }
    }

    std::optional<RasterPath> finish() { return builder_.finish(); }

  private:
    void body(const std::vector<Vec>& pts, const std::vector<Vec>& tans, const Stretch& s, const InnerCut& start,
              const InnerCut& end) {
        const std::size_t last = s.first + s.count - 2;
        for (std::size_t k = s.first; k <= last; ++k) {
            const Vec a = pts[k], b = pts[k + 1];
            const Vec na = perp(tans[k]) * half_, nb = perp(tans[k + 1]) * half_;
            const Vec left_a = a + na, left_b = b + nb, right_a = a - na, right_b = b - nb;
            const bool left_folds = dot(left_b - left_a, b - a) < 0, right_folds = dot(right_b - right_a, b - a) < 0;
            if (left_folds || right_folds) {
                // Bent tighter than the half width: a side whose offset runs backwards
                // goes in two triangles, so that no piece crosses itself.
                half(a, b, left_a, left_b, left_folds);
                half(a, b, right_a, right_b, right_folds);
                continue;
            }
            const InnerCut* from = k == s.first && start.on ? &start : nullptr;
            const InnerCut* to = k == last && end.on ? &end : nullptr;
            corners_.clear();
            if (from && from->side > 0)
                push_pair(corners_, a, from->miter);
            else
                corners_.push_back(left_a);
            if (to && to->side > 0)
                push_pair(corners_, to->miter, b);
            else
                corners_.push_back(left_b);
            if (to && to->side < 0)
                push_pair(corners_, b, to->miter);
            else
                corners_.push_back(right_b);
            if (from && from->side < 0)
                push_pair(corners_, from->miter, a);
            else
                corners_.push_back(right_a);
            piece(corners_);
        }
    }

    void join(const std::vector<Vec>& pts, const std::vector<Vec>& tans, const std::vector<Stretch>& stretches,
              std::size_t i, std::size_t j) {
        const Stretch &from = stretches[i], &to = stretches[j];
        const Vec p = pts[to.first];
        const Vec t0 = tans[from.first + from.count - 1], t1 = tans[to.first];
        const double c = cross(t0, t1), d = dot(t0, t1);
        if (std::fabs(c) < 1e-9) {
            // Straight on (the two ends meet), or folded right back (butt ends meet).
            joints_[i].fits = d > 0;
            return;
        }
        const double outer = c > 0 ? -1.0 : 1.0;
        const Vec n0 = perp(t0) * (outer * half_), n1 = perp(t1) * (outer * half_);
        const double sin_half = std::sqrt(std::max(0.0, (1.0 + d) / 2.0));
        Joint& joint = joints_[i];
        joint.wedge = true;
        joint.outer = outer;
        joint.corner[0] = p;
        joint.corner[1] = p + n0;
        joint.corners = 2;
        if (sin_half >= 1.0 / kMiterLimit) joint.corner[joint.corners++] = p + (n0 + n1) * (1.0 / (1.0 + d));
        joint.corner[joint.corners++] = p + n1;
        // The inner miter point lies this far back along both pieces; cut only where both have room.
        const double back = half_ * std::fabs(c) / (1.0 + d);
        const double room = std::min(norm(pts[from.first + from.count - 1] - pts[from.first + from.count - 2]),
                                     norm(pts[to.first + 1] - pts[to.first]));
        if (!(back <= room / 2)) return;
        const InnerCut cut{true, -outer, p - (n0 + n1) * (1.0 / (1.0 + d))};
        ends_[i] = cut;
        starts_[j] = cut;
        joint.fits = true;
    }

    // A join's outer corners on a run's outline. The wedge's own corners beside
    // a miter lie on the lines to and from it, so the miter alone will do.
    static void outer_corners(const Joint& j, std::vector<Vec>& out, bool backwards) {
        if (j.corners == 4) return out.push_back(j.corner[2]);
        out.push_back(j.corner[backwards ? 2 : 1]);
        out.push_back(j.corner[backwards ? 1 : 2]);
    }

    // Lines first … last (each a stretch of two points) as one outline: along the
    // +normal side, back along the other, through each join's outer corners or
    // its inner cut, so it covers what their bodies and wedges would.
    void run(const std::vector<Vec>& pts, const std::vector<Vec>& tans, const std::vector<Stretch>& stretches,
             std::size_t first, std::size_t last) {
        const auto a = [&](std::size_t k) { return pts[stretches[k].first]; };
        const auto b = [&](std::size_t k) { return pts[stretches[k].first + 1]; };
        const auto nl = [&](std::size_t k) { return perp(tans[stretches[k].first]) * half_; };
        corners_.clear();
        const InnerCut &start = starts_[first], &end = ends_[last];
        if (start.on && start.side > 0)
            push_pair(corners_, a(first), start.miter);
        else
            corners_.push_back(a(first) + nl(first));
        for (std::size_t k = first; k < last; ++k) {
            const Joint& j = joints_[k];
            if (!j.wedge) {
                push_pair(corners_, b(k) + nl(k), b(k) + nl(k + 1));
            } else if (j.outer < 0) {
                corners_.push_back(ends_[k].miter);
            } else {
                outer_corners(j, corners_, false);
            }
        }
        if (end.on && end.side > 0)
            push_pair(corners_, end.miter, b(last));
        else
            corners_.push_back(b(last) + nl(last));
        if (end.on && end.side < 0)
            push_pair(corners_, b(last), end.miter);
        else
            corners_.push_back(b(last) - nl(last));
        for (std::size_t k = last; k-- > first;) {
            const Joint& j = joints_[k];
            if (!j.wedge) {
                push_pair(corners_, b(k) - nl(k + 1), b(k) - nl(k));
            } else if (j.outer > 0) {
                corners_.push_back(ends_[k].miter);
            } else {
                outer_corners(j, corners_, true);
            }
        }
        if (start.on && start.side < 0)
            push_pair(corners_, start.miter, a(first));
        else
            corners_.push_back(a(first) - nl(first));
        piece(corners_);
    }

    void half(Vec a, Vec b, Vec off_a, Vec off_b, bool folds) {
        if (!folds) return piece({a, off_a, off_b, b});
        piece({a, b, off_b});
        piece({a, off_b, off_a});
    }

    void piece(std::initializer_list<Vec> corners) { piece(std::span(corners.begin(), corners.size())); }

    void piece(std::span<const Vec> v) {
        const std::size_t n = v.size();
        double area = 0;
        for (std::size_t i = 0; i < n; ++i)
            area += cross(v[i], v[(i + 1) % n]);
        if (area == 0) return;
        const auto at = [&](std::size_t i) {
            const Vec q = area > 0 ? v[i] : v[(n - i) % n];
            return PointF{static_cast<float>(q.x), static_cast<float>(q.y)};
        };
        builder_.move_to(at(0));
        for (std::size_t i = 1; i < n; ++i)
            builder_.line_to(at(i));
        builder_.close();
    }

    double half_;
    RasterPathBuilder builder_;
    std::vector<InnerCut> starts_, ends_;
    std::vector<Joint> joints_;
    std::vector<Vec> corners_;
};

Vec unit(Vec v) {
    const double n = norm(v);
    return n > 0 ? v * (1.0 / n) : Vec{};
}

// Collects a contour's stretches and strokes each finished contour.
class ContourCollector {
  public:
    explicit ContourCollector(OutlineWriter& out) : out_(out) {}

    // Room for a contour of `lines` lines, each kept as its two points.
    void reserve(std::size_t lines) {
        pts_.reserve(2 * lines);
        tans_.reserve(2 * lines);
        stretches_.reserve(lines);
    }

    void start(Vec p) {
        end(false);
        first_ = cur_ = p;
        open_ = true;
    }
    void line(Vec p) {
        const Vec t = unit(p - cur_);
        if (t.x == 0 && t.y == 0) return;
        stretches_.push_back({pts_.size(), 2});
        push_pair(pts_, cur_, p);
        push_pair(tans_, t, t);
        cur_ = p;
    }
    // A curve given by its point and derivative at t in [0, 1].
    template <typename Eval> void curve(std::uint32_t n, Eval eval) {
        const std::size_t first = pts_.size();
        for (std::uint32_t k = 0; k <= n; ++k) {
            const double t = static_cast<double>(k) / n;
            auto [p, d] = eval(t);
            if (k > 0 && norm(p - pts_.back()) == 0) continue;
            pts_.push_back(p);
            tans_.push_back(unit(d));
        }
        const std::size_t count = pts_.size() - first;
        if (count < 2) {
            pts_.resize(first);
            tans_.resize(first);
            return;
        }
        // Where the derivative vanishes (a control point on an end) the chord gives the direction.
        for (std::size_t k = first; k < pts_.size(); ++k) {
            if (tans_[k].x != 0 || tans_[k].y != 0) continue;
            tans_[k] = k + 1 < pts_.size() ? unit(pts_[k + 1] - pts_[k]) : unit(pts_[k] - pts_[k - 1]);
        }
        stretches_.push_back({first, count});
        cur_ = pts_.back();
    }
    void close() {
        if (!open_) return;
        line(first_);
        end(true);
        cur_ = first_;
    }
    void end(bool closed) {
        if (open_) out_.contour(pts_, tans_, stretches_, closed);
        pts_.clear();
        tans_.clear();
        stretches_.clear();
        open_ = false;
    }
    [[nodiscard]] Vec current() const { return cur_; }
    void reopen() {
        if (!open_) start(cur_);
    }

  private:
    OutlineWriter& out_;
    std::vector<Vec> pts_, tans_;
    std::vector<Stretch> stretches_;
    Vec first_, cur_;
    bool open_ = false;
};

// The angle a control polygon turns through.
double turning(std::initializer_list<Vec> legs) {
    double total = 0;
    const Vec* prev = nullptr;
    for (const Vec& leg : legs) {
        if (leg.x == 0 && leg.y == 0) continue;
        if (prev) total += std::atan2(std::fabs(cross(*prev, leg)), dot(*prev, leg));
        prev = &leg;
    }
    return total;
}

// Chords for a curve whose outline lies `half` off it: the offset side bends on a
// larger radius, so it needs more of them than the curve itself.
std::uint32_t stroke_steps(double dev, double turn, double half) {
    constexpr double kOffsetSag = 0.005; // pixels the offset's chords may fall short by
    constexpr double kMaxSteps = 16384;
    const double offset = std::ceil(turn * std::sqrt(half / (8 * kOffsetSag)));
    return std::max(curve_steps(dev), static_cast<std::uint32_t>(std::clamp(offset, 1.0, kMaxSteps)));
}

} // namespace

std::optional<RasterPath> stroke_outline(const RasterPath& path, double width) {
    if (!(width > 0) || !std::isfinite(width)) return std::nullopt;
    OutlineWriter out(width / 2);
    ContourCollector contour(out);
    contour.reserve(path.points.size());
    std::size_t i = 0;
    for (const PathVerb verb : path.verbs) {
        switch (verb) {
        case PathVerb::Move:
            contour.start(of(path.points[i++]));
            break;
        case PathVerb::Line:
            contour.reopen();
            contour.line(of(path.points[i++]));
            break;
        case PathVerb::Quad: {
            contour.reopen();
            const Vec p0 = contour.current(), p1 = of(path.points[i]), p2 = of(path.points[i + 1]);
            i += 2;
            const std::uint32_t n = stroke_steps(norm(p0 - p1 * 2 + p2) * 0.25, turning({p1 - p0, p2 - p1}), width / 2);
            contour.curve(n, [&](double t) {
                const double u = 1 - t;
                return std::pair{p0 * (u * u) + p1 * (2 * u * t) + p2 * (t * t),
                                 (p1 - p0) * (2 * u) + (p2 - p1) * (2 * t)};
            });
            break;
        }
        case PathVerb::Cubic: {
            contour.reopen();
            const Vec p0 = contour.current(), p1 = of(path.points[i]), p2 = of(path.points[i + 1]),
                      p3 = of(path.points[i + 2]);
            i += 3;
            const double dev = std::max(norm(p0 - p1 * 2 + p2), norm(p1 - p2 * 2 + p3)) * 0.75;
            const std::uint32_t n = stroke_steps(dev, turning({p1 - p0, p2 - p1, p3 - p2}), width / 2);
            contour.curve(n, [&](double t) {
                const double u = 1 - t;
                const Vec p = p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
                const Vec d = (p1 - p0) * (3 * u * u) + (p2 - p1) * (6 * u * t) + (p3 - p2) * (3 * t * t);
                return std::pair{p, d};
            });
            break;
        }
        case PathVerb::Close:
            contour.close();
            break;
        }
    }
    contour.end(false);
    return out.finish();
}

double hairline_walk(const RasterPath& path, const ClipRect& clip) {
    double walk = 0;
    const auto leg = [&](PointF a, PointF b) {
        const PathPoint p0{a.x, a.y}, p1{b.x, b.y};
        const auto range = clip_segment(p0, p1, clip);
        if (!range) return;
        walk += (range->t1 - range->t0) * std::max(std::fabs(p1.x - p0.x), std::fabs(p1.y - p0.y)) + 1;
    };
    PointF first{}, cur{};
    std::size_t i = 0;
    for (const PathVerb verb : path.verbs) {
        switch (verb) {
        case PathVerb::Move:
            first = cur = path.points[i++];
            break;
        case PathVerb::Line:
            leg(cur, path.points[i]);
            cur = path.points[i++];
            break;
        case PathVerb::Quad:
            leg(cur, path.points[i]);
            leg(path.points[i], path.points[i + 1]);
            cur = path.points[i + 1];
            i += 2;
            break;
        case PathVerb::Cubic:
            leg(cur, path.points[i]);
            leg(path.points[i], path.points[i + 1]);
            leg(path.points[i + 1], path.points[i + 2]);
            cur = path.points[i + 2];
            i += 3;
            break;
        case PathVerb::Close:
            leg(cur, first);
            cur = first;
            break;
        }
    }
    return walk;
}

} // namespace kestrin_runtime
