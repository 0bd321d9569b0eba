/*
 * Keeps a canvas's pixels, drawing state and current path, and turns commands into fills. Path
 * commands only collect subpaths; fill and stroke send them through raster_path, which picks a
 * whole or a clipped build, and on to coverage_fill. Strokes are turned into outlines first, so
 * both end in the same rasteriser. Coordinates are checked and clamped as a command comes in, so
 * later steps work on finite, bounded numbers. What was drawn goes to mark_dirty, which holds the
 * box to the canvas and widens dirty_.
 */
#include "kestrin-runtime/canvas/canvas.hpp"

#include "kestrin-runtime/canvas/coverage.hpp"
#include "kestrin-runtime/canvas/path.hpp"
#include "kestrin-runtime/canvas/stroker.hpp"
#include "kestrin-runtime/canvas/text.hpp"

#include <algorithm>
#include <cmath>

namespace kestrin_runtime {

namespace {

constexpr double kDirectReach = 32768;         // pixels past the canvas a path may reach and still be built whole
constexpr double kClipSlack = 4;               // clipped builds keep this much round the canvas
constexpr double kMaxHairlineWalk = 2'000'000; // beyond this thin strokes take the outline route

std::uint32_t side(std::uint32_t requested) { return std::clamp<std::uint32_t>(requested, 1, kMaxCanvasPixels); }

double clamp_coordinate(double v) { return std::clamp(v, -kMaxCoordinate, kMaxCoordinate); }

// A channel of 0 … 1 as a byte: truncated, wrapped like a 32-bit integer, then held to 0 … 255.
std::uint8_t channel_byte(double value) {
    const double scaled = value * 255.0;
    if (!std::isfinite(scaled)) return 0;
    double wrapped = std::fmod(std::trunc(scaled), 4294967296.0);
    // fmod keeps the sign, and converting a negative double to an unsigned integer is undefined,
    // so it is moved up by 2^32 first.
    if (wrapped < 0) wrapped += 4294967296.0;
    const auto as_signed = static_cast<std::int32_t>(static_cast<std::uint32_t>(wrapped));
    return static_cast<std::uint8_t>(std::clamp<std::int32_t>(as_signed, 0, 255));
}

// An opacity that isn't finite leaves the whole old colour in place, while a bad channel only
// turns that channel to 0.
bool set_color(CanvasColor& colour, double red, double green, double blue, double opacity) {
    if (!std::isfinite(opacity)) return false;
    colour = {static_cast<float>(std::clamp(opacity, 0.0, 1.0)), channel_byte(red), channel_byte(green),
              channel_byte(blue)};
    return true;
}

bool finite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

} // namespace

Canvas::Canvas(std::uint32_t width, std::uint32_t height) { resize(width, height); }

void Canvas::resize(std::uint32_t width, std::uint32_t height) {
    width_ = side(width);
    height_ = side(height);
    pixels_.assign(static_cast<std::size_t>(width_) * height_ * 4, 0);
    fill_surface(surface(), 0, 0, 0);
    // Copied after the black fill, so surface and shadow agree and the new size alone counts as no
    // change.
    shadow_ = pixels_;
    dirty_ = {};
}

void Canvas::clear(double red, double green, double blue) {
    // Clearing also replaces the fill colour, at full opacity, so later fills and text use it
    // until set_fill is called.
    fill_color_ = {1.0f, channel_byte(red), channel_byte(green), channel_byte(blue)};
    fill_surface(surface(), fill_color_.red, fill_color_.green, fill_color_.blue);
    mark_dirty(PixelRect{0, 0, width_, height_});
}

void Canvas::set_fill(double red, double green, double blue, double opacity) {
    set_color(fill_color_, red, green, blue, opacity);
}

void Canvas::set_stroke(double red, double green, double blue, double opacity) {
    set_color(stroke_color_, red, green, blue, opacity);
}

void Canvas::set_line_width(double width) {
    // Zero is refused here, so line_width_ stays above 0; a font size of 0 is accepted below.
    if (std::isfinite(width) && width > 0) line_width_ = static_cast<float>(std::min(width, double{kMaxLineWidth}));
}

void Canvas::set_font_size(double size) {
    if (std::isfinite(size) && size >= 0) font_size_ = static_cast<float>(std::min(size, double{kMaxFontSize}));
}

void Canvas::fill_rect(double x, double y, double w, double h) {
    if (!finite({x, y, w, h}) || w == 0 || h == 0 || !(fill_color_.alpha > 0)) return;
    // Taking min and max lets a negative size work: x = 10 with w = -4 covers 6 to 10. Holding the
    // edges one pixel outside the canvas bounds huge numbers without moving an edge that can be
    // seen.
    const double left = std::max(std::min(x, x + w), -1.0);
    const double top = std::max(std::min(y, y + h), -1.0);
    const double right = std::min(std::max(x, x + w), width_ + 1.0);
    const double bottom = std::min(std::max(y, y + h), height_ + 1.0);
    if (!(left < right) || !(top < bottom)) return;
    fill_rect_antialiased(surface(), left, top, right, bottom, fill_color_);
    mark_dirty(left, top, right, bottom, 1);
}

void Canvas::stroke_rect(double x, double y, double w, double h) {
    if (!finite({x, y, w, h}) || (w == 0 && h == 0)) return;
    const PathPoint p0{clamp_coordinate(x), clamp_coordinate(y)};
    const PathPoint p2{clamp_coordinate(x + w), clamp_coordinate(y + h)};
    Subpath figure{.start = p0};
    const auto line = [](PathPoint p) { return PathSegment{PathSegment::Kind::Line, p, 0}; };
    // With one side zero the figure is a single open line, so it isn't traced there and back.
    // Otherwise three lines are enough, since the closed flag supplies the fourth. The figure is
    // local, so the current path is untouched.
    if (w == 0 || h == 0) {
        figure.segments = {line(p2)};
    } else {
        figure.segments = {line({p2.x, p0.y}), line(p2), line({p0.x, p2.y})};
        figure.closed = true;
    }
    stroke_subpaths(std::span(&figure, 1));
}

void Canvas::fill_circle(double x, double y, double r) {
    // The circle replaces the current path and stays there after the fill, so a later stroke()
    // draws it again.
    if (circle_path(x, y, r)) fill();
}

void Canvas::stroke_circle(double x, double y, double r) {
    if (circle_path(x, y, r)) stroke();
}

void Canvas::begin_path() {
    subpaths_.clear();
    path_elements_ = 0;
}

void Canvas::move_to(double x, double y) {
    // Once the path is full, further points are dropped, but what was collected can still be
    // drawn.
    if (!finite({x, y}) || path_full()) return;
    subpaths_.push_back({.start = {clamp_coordinate(x), clamp_coordinate(y)}});
    path_elements_ += 1;
}

void Canvas::line_to(double x, double y) {
    if (!finite({x, y}) || path_full()) return;
    const PathPoint p{clamp_coordinate(x), clamp_coordinate(y)};
    // Without a starting point the line begins at its own end: a zero-length segment, counted as
    // two elements.
    if (subpaths_.empty()) {
        subpaths_.push_back({.start = p});
        path_elements_ += 1;
    }
    subpaths_.back().segments.push_back({PathSegment::Kind::Line, p, 0});
    path_elements_ += 1;
}

void Canvas::close_path() {
    if (subpaths_.empty()) return;
    // Closing is recorded even when the path is full, since it adds no element. Only the follow-on
    // subpath, which lets a later line_to go on from the closed start, is subject to the limit.
    subpaths_.back().closed = true;
    if (path_full()) return;
    const PathPoint start = subpaths_.back().start;
    subpaths_.push_back({.start = start});
    path_elements_ += 1;
}

bool Canvas::circle_path(double x, double y, double r) {
    // Cleared before the check, so unusable numbers leave an empty path, not the old one.
    begin_path();
    if (!finite({x, y, r}) || r < 0) return false;
    const PathPoint centre{clamp_coordinate(x), clamp_coordinate(y)};
    const double radius = r > 0 ? std::min(r, kMaxCoordinate) : 0.0;
    subpaths_.push_back({.segments = {{PathSegment::Kind::Circle, centre, radius}},
                         .start = {clamp_coordinate(centre.x + radius), centre.y}});
    path_elements_ = 2;
    return true;
}

std::optional<RasterPath> Canvas::raster_path(std::span<const Subpath> subpaths, double margin, bool for_stroke) const {
    const auto b = subpath_bounds(subpaths);
    if (!b) return std::nullopt;
    // An 800-pixel-wide canvas with no margin builds whole up to x = 33,568. One side too far out
    // is enough to send the path through clipping.
    if (b->xmax + margin <= width_ + kDirectReach && b->ymax + margin <= height_ + kDirectReach &&
        b->xmin - margin >= -kDirectReach && b->ymin - margin >= -kDirectReach)
        return build_path(subpaths);
    // A line outside the canvas can still reach into it by its width and mitres, so a stroke's
    // clip box is wider by the margin.
    const double slack = for_stroke ? margin + kClipSlack : kClipSlack;
    const ClipRect clip{-slack, -slack, width_ + slack, height_ + slack};
    return for_stroke ? build_clipped_stroke(subpaths, clip) : build_clipped_fill(subpaths, clip);
}

void Canvas::fill() {
    if (!(fill_color_.alpha > 0) || subpaths_.empty()) return;
    const auto path = raster_path(subpaths_, 0, false);
    if (!path) return;
    if (const auto touched = coverage_fill(surface(), coverage_, *path, fill_color_)) mark_dirty(*touched);
}

void Canvas::stroke() { stroke_subpaths(subpaths_); }

void Canvas::stroke_subpaths(std::span<const Subpath> subpaths) {
    if (!(stroke_color_.alpha > 0) || subpaths.empty()) return;
    const double width = line_width_;
    // Half the width times the miter limit is the farthest a corner can stick out from its path;
    // the 2 is spare for antialiasing.
    const double margin = width <= 1 ? 2 : 2 + width * 0.5 * kMiterLimit;
    const auto path = raster_path(subpaths, margin, true);
    if (!path) return;
    // Thin strokes are one pixel wide and fainter by their width; a hairline's
    // cost is its pixel walk, and past the budget the same outline goes the bounded way.
    CanvasColor colour = stroke_color_;
    bool hairline = false;
    if (width <= 1) {
        // A width of 0.25 at opacity 0.8 is drawn one pixel wide at 0.2.
        if (width > 0) colour.alpha = static_cast<float>(colour.alpha * width);
        hairline = hairline_walk(*path, {-1, -1, width_ + 1.0, height_ + 1.0}) <= kMaxHairlineWalk;
    }
    const auto shape = stroke_outline(*path, std::max(width, 1.0));
    if (!shape) return;
    const auto touched = coverage_fill(surface(), coverage_, *shape, colour);
    if (hairline) {
        // The bounds exist here, because raster_path gives no path without them. A hairline marks
        // its bounds grown by the margin instead of the box coverage_fill returned.
        const auto b = subpath_bounds(subpaths);
        mark_dirty(b->xmin, b->ymin, b->xmax, b->ymax, margin);
    } else if (touched) {
        mark_dirty(*touched);
    }
}

void Canvas::fill_text(std::string_view text, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y) || !(fill_color_.alpha > 0)) return;
    x = std::clamp(x, -kMaxCoordinate, kMaxCoordinate);
    y = std::clamp(y, -kMaxCoordinate, kMaxCoordinate);
    const DirtyRect r =
        draw_text(FontSet::get(), surface(), glyph_cache_, coverage_, text, font_size_, x, y, fill_color_, installed_.get());
    // Nothing is marked when draw_text reports no touched box.
    if (r.set) mark_dirty(PixelRect{r.x0, r.y0, r.x1, r.y1});
}

void Canvas::mark_dirty(double x0, double y0, double x1, double y1, double margin) {
    // Rounds outward so partly covered pixels count: 3.2 to 5.5 with margin 1 becomes 2 to 7.
    const PixelRect r{pixel_edge(std::floor(x0 - margin), width_), pixel_edge(std::floor(y0 - margin), height_),
                      pixel_edge(std::ceil(x1 + margin), width_), pixel_edge(std::ceil(y1 + margin), height_)};
    mark_dirty(r);
}

void Canvas::mark_dirty(const PixelRect& r) {
    const std::uint32_t x0 = std::min(r.left, width_), x1 = std::min(r.right, width_);
    const std::uint32_t y0 = std::min(r.top, height_), y1 = std::min(r.bottom, height_);
    // An empty box must not reach widen, or it could stretch the dirty area to a place where
    // nothing was drawn.
    if (x1 <= x0 || y1 <= y0) return;
    dirty_.widen({x0, y0, x1, y1});
}

} // namespace kestrin_runtime
