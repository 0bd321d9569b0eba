// Pictures drawn onto the canvas: a source rectangle of a decoded image,
// resampled bilinearly into a destination rectangle, edges anti-aliased.

#include "kestrin-runtime/canvas/canvas.hpp"
#include "kestrin-runtime/canvas/path.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrin_runtime {

namespace {

// A stretch along one axis, with lo no greater than hi once draw_image has ordered the ends.
struct Span1 {
    double lo = 0;
    double hi = 0;
};

// The texels that the cut source rectangle touches; sampling never reaches beyond them, so
// neighbours in a sprite sheet do not bleed in.
struct SourceBounds {
    std::int64_t x0, x1, y0, y1; // inclusive texel range
};

using Texel = std::array<double, 4>;

// A straight texel, clamped into the source, premultiplied.
Texel sample_texel(const ImageView& image, std::int64_t x, std::int64_t y, const SourceBounds& b) {
    x = std::clamp(x, b.x0, b.x1);
    y = std::clamp(y, b.y0, b.y1);
    const std::uint8_t* t =
        image.rgba.data() + (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
    // Blending needs premultiplied colour: otherwise the hidden colour of transparent texels would
    // tint the picture's edges.
    const double a = t[3];
    return {t[0] * a / 255.0, t[1] * a / 255.0, t[2] * a / 255.0, a};
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

} // namespace

void Canvas::draw_image(const ImageView& image, double sx, double sy, double sw, double sh, double dx, double dy,
                        double dw, double dh) {
    for (const double v : {sx, sy, sw, sh, dx, dy, dw, dh})
        if (!std::isfinite(v)) return;
    if (sw == 0 || sh == 0 || image.width == 0 || image.height == 0) return;
    // Dividing the size, rather than multiplying width by height, cannot overflow. The width is
    // known to be nonzero here.
    if (image.rgba.size() / 4 / image.width < image.height) return;

    // Negative sizes extend left or up; the picture is never mirrored.
    const Span1 src_x{std::min(sx, sx + sw), std::max(sx, sx + sw)};
    const Span1 src_y{std::min(sy, sy + sh), std::max(sy, sy + sh)};
    const Span1 dst_x{std::min(dx, dx + dw), std::max(dx, dx + dw)};
    const Span1 dst_y{std::min(dy, dy + dh), std::max(dy, dy + dh)};
    // Only the part of the source inside the image is drawn. The destination shrinks in proportion
    // below, so the scale stays that of the full rectangles.
    const Span1 cut_x{std::max(src_x.lo, 0.0), std::min(src_x.hi, static_cast<double>(image.width))};
    const Span1 cut_y{std::max(src_y.lo, 0.0), std::min(src_y.hi, static_cast<double>(image.height))};
    if (!(cut_x.lo < cut_x.hi) || !(cut_y.lo < cut_y.hi)) return;
    const double scale_x = std::fabs(dw) / std::fabs(sw), scale_y = std::fabs(dh) / std::fabs(sh);
    // Source 0 to 10 drawn at 100 to 120 has scale 2; if the image is only 6 wide, the picture
    // ends at 112.
    const Span1 to_x{dst_x.lo + (cut_x.lo - src_x.lo) * scale_x, dst_x.lo + (cut_x.hi - src_x.lo) * scale_x};
    const Span1 to_y{dst_y.lo + (cut_y.lo - src_y.lo) * scale_y, dst_y.lo + (cut_y.hi - src_y.lo) * scale_y};

    const std::uint32_t c0 = pixel_edge(std::floor(to_x.lo), width_), c1 = pixel_edge(std::ceil(to_x.hi), width_);
    const std::uint32_t r0 = pixel_edge(std::floor(to_y.lo), height_), r1 = pixel_edge(std::ceil(to_y.hi), height_);
    if (c1 <= c0 || r1 <= r0 || !(to_x.lo < to_x.hi) || !(to_y.lo < to_y.hi)) return;

    // Fractional edges take in the whole texel: a cut from 1.5 to 3.2 gives texels 1 to 3.
    const SourceBounds b{
        static_cast<std::int64_t>(std::floor(cut_x.lo)),
        std::max(static_cast<std::int64_t>(std::ceil(cut_x.hi)) - 1, static_cast<std::int64_t>(std::floor(cut_x.lo))),
        static_cast<std::int64_t>(std::floor(cut_y.lo)),
        std::max(static_cast<std::int64_t>(std::ceil(cut_y.hi)) - 1, static_cast<std::int64_t>(std::floor(cut_y.lo)))};
    const double step_x = (cut_x.hi - cut_x.lo) / (to_x.hi - to_x.lo);
    const double step_y = (cut_y.hi - cut_y.lo) / (to_y.hi - to_y.lo);

    for (std::uint32_t y = r0; y < r1; ++y) {
        const double cover_y = pixel_overlap(to_y.lo, to_y.hi, y);
        if (cover_y == 0) continue;
        // Texel centres lie at half units, hence the two halves. Limiting v to one texel beyond
        // the bounds changes no colour, since sample_texel repeats the edge there, and keeps the
        // cast to an integer in range.
        const double v = std::clamp((y + 0.5 - to_y.lo) * step_y + cut_y.lo - 0.5, b.y0 - 1.0, b.y1 + 1.0);
        const double fv = v - std::floor(v);
        const auto ty = static_cast<std::int64_t>(std::floor(v));
        for (std::uint32_t x = c0; x < c1; ++x) {
            const double cover = pixel_overlap(to_x.lo, to_x.hi, x) * cover_y;
            if (cover == 0) continue;
            // With a 2-texel source drawn 4 pixels wide, step_x is 0.5 and pixel 0 gives u =
            // -0.25: texels -1 and 0, both clamped to texel 0.
            const double u = std::clamp((x + 0.5 - to_x.lo) * step_x + cut_x.lo - 0.5, b.x0 - 1.0, b.x1 + 1.0);
            const double fu = u - std::floor(u);
            const auto tx = static_cast<std::int64_t>(std::floor(u));
            const Texel t00 = sample_texel(image, tx, ty, b), t10 = sample_texel(image, tx + 1, ty, b);
            const Texel t01 = sample_texel(image, tx, ty + 1, b), t11 = sample_texel(image, tx + 1, ty + 1, b);
            Texel s;
            for (int k = 0; k < 4; ++k)
                s[k] = (t00[k] * (1 - fu) + t10[k] * fu) * (1 - fv) + (t01[k] * (1 - fu) + t11[k] * fu) * fv;
            // Coverage scales the colour and the alpha alike, so a half-covered opaque pixel
            // counts as half transparent in this source-over blend of premultiplied values.
            const double a = s[3] * cover;
            std::uint8_t* px = pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
            for (int k = 0; k < 3; ++k)
                px[k] = to_byte(px[k] * (1 - a / 255.0) + s[k] * cover);
            px[3] = to_byte(px[3] * (1 - a / 255.0) + a);
        }
    }
    // The right and bottom edges are exclusive, as in the loops above.
    mark_dirty(PixelRect{c0, r0, c1, r1});
}

} // namespace kestrin_runtime
