#include "kestrin-runtime/canvas/text.hpp"

#include "base/text.hpp"
#include "kestrin-runtime/canvas/coverage.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kestrin_runtime {

namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool invisible(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0xFEFF || (c >= 0xE0100 && c <= 0xE01EF);
}

// The pen walk shared by measuring and drawing: `glyph` sees each glyph at its pen offset.
template <typename Glyph> double walk_pen(const FontSet& fonts, std::u32string_view chars, double size, Glyph&& glyph) {
    const auto& faces = fonts.faces();
    double pen = 0;
    bool has_prev = false;
    char32_t prev_char = 0;
    FaceGlyph prev{};
    for (const char32_t c : chars) {
        const FaceGlyph fg = c < 256 ? fonts.latin(static_cast<std::uint8_t>(c)) : fonts.glyph_for(c);
        const FontFace& face = faces[fg.face];
        const double scale = size / static_cast<double>(face.units_per_em);
        if (has_prev && prev.face == fg.face) {
            const bool ascii = prev_char >= 32 && prev_char < 127 && c >= 32 && c < 127 && fg.face == 0;
            const float kern = ascii ? fonts.ascii_kerning(prev_char, c) : fonts.pair_kerning(fg.face, prev.glyph, fg.glyph);
            pen += static_cast<double>(kern) * scale;
        }
        glyph(fg, scale, pen);
        pen += static_cast<double>(face.advance(fg.glyph)) * scale;
        has_prev = true;
        prev = fg;
        prev_char = c;
    }
    return pen;
}

std::uint32_t mix(std::uint32_t v) { return (v + ((v + 128) >> 8) + 128) >> 8; }

std::uint8_t coverage_byte(float a) {
    if (!std::isfinite(a) || a == 0) return 0;
    const double c = std::min(std::fabs(static_cast<double>(a)), 1.0);
    const double v = 255.0 * (1.0 - std::pow(1.0 - std::pow(c, 0.7), 2.0)) + 0.5;
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

} // namespace

std::string_view text_prefix(std::string_view text) {
    if (text.size() <= kMaxTextBytes) return text;
    std::size_t end = kMaxTextBytes;
    while (end > 0 && continuation(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

std::u32string text_chars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = base::decode_utf8(text, at);
        at += length;
        if (c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r') out.push_back(U' ');
        else if (!invisible(c)) out.push_back(c);
    }
    return out;
}

double text_width(const FontSet& fonts, std::string_view text, double size) {
    if (!(size > 0) || fonts.faces().empty()) return 0;
    return walk_pen(fonts, text_chars(text_prefix(text)), size, [](FaceGlyph, double, double) {});
}

const GlyphBitmap& rasterize_glyph(const FontSet& fonts, GlyphCache& cache, const GlyphKey& key, float size) {
    if (const GlyphBitmap* hit = cache.find(key)) return *hit;
    GlyphBitmap bitmap;
    const FontFace& face = fonts.faces()[key.face];
    const GlyphOutline& outline = face.outlines[key.glyph < face.outlines.size() ? key.glyph : 0];
    if (outline.has_box()) {
        const double s = static_cast<double>(size) / static_cast<double>(face.units_per_em);
        const double o = key.quarter * 0.25;
        const double left = std::floor(outline.x_min * s + o), top = std::floor(-outline.y_max * s);
        const double right = std::ceil(outline.x_max * s + o), bottom = std::ceil(-outline.y_min * s);
        const double w = right - left, h = bottom - top;
        if (w > 0 && h > 0 && w * h <= static_cast<double>(kMaxGlyphPixels)) {
            bitmap.left = static_cast<std::int32_t>(left);
            bitmap.top = static_cast<std::int32_t>(top);
            bitmap.width = static_cast<std::uint32_t>(w);
            bitmap.height = static_cast<std::uint32_t>(h);
            RasterPath path;
            path.verbs = outline.verbs;
            path.points.reserve(outline.points.size());
            for (const PointF p : outline.points)
                path.points.push_back({static_cast<float>(p.x * s + o - left), static_cast<float>(-p.y * s - top)});
            const std::size_t stride = std::size_t{bitmap.width} + 2;
            std::vector<float> rows(stride * bitmap.height, 0.0f);
            accumulate_path(rows, bitmap.width, bitmap.height, path);
            bitmap.mask.resize(std::size_t{bitmap.width} * bitmap.height);
            for (std::uint32_t j = 0; j < bitmap.height; ++j) {
                float a = 0;
                for (std::uint32_t i = 0; i < bitmap.width; ++i) {
                    a += rows[j * stride + i];
                    bitmap.mask[std::size_t{j} * bitmap.width + i] = coverage_byte(a);
                }
            }
        }
    }
    return cache.insert(key, std::move(bitmap));
}

std::optional<PixelRect> blit_glyph(Surface surface, const GlyphBitmap& b, std::int64_t x, std::int64_t y,
                                    CanvasColor colour, std::uint8_t alpha, TextBudget& budget) {
    if (b.width == 0 || b.height == 0) return std::nullopt;
    const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(x + b.width, surface.width);
    const std::int64_t y1 = std::min<std::int64_t>(y + b.height, surface.height);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    budget.take(static_cast<std::uint64_t>((x1 - x0) * (y1 - y0)));
    for (std::int64_t py = y0; py < y1; ++py) {
        const std::uint8_t* src = b.mask.data() + (py - y) * b.width + (x0 - x);
        std::uint8_t* px = surface.pixels.data() + (py * surface.width + x0) * 4;
        for (std::int64_t i = x0; i < x1; ++i, ++src, px += 4) {
            if (*src == 0) continue;
            const std::uint32_t a = mix(std::uint32_t{alpha} * *src);
            if (a == 0) continue;
            px[0] = static_cast<std::uint8_t>(mix(colour.red * a + px[0] * (255 - a)));
            px[1] = static_cast<std::uint8_t>(mix(colour.green * a + px[1] * (255 - a)));
            px[2] = static_cast<std::uint8_t>(mix(colour.blue * a + px[2] * (255 - a)));
            px[3] = static_cast<std::uint8_t>(a + mix(px[3] * (255 - a)));
        }
    }
    return PixelRect{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1),
                     static_cast<std::uint32_t>(y1)};
}

std::optional<PixelRect> fill_glyph_path(const FontSet& fonts, Surface surface, std::vector<float>& coverage,
                                         std::size_t face_index, std::uint16_t glyph, float size, double pen_x,
                                         double baseline, CanvasColor colour, TextBudget& budget) {
    const FontFace& face = fonts.faces()[face_index];
    if (glyph >= face.outlines.size() || face.outlines[glyph].verbs.empty()) return std::nullopt;
    const GlyphOutline& outline = face.outlines[glyph];
    const double s = static_cast<double>(size) / static_cast<double>(face.units_per_em);
    const auto at = [&](PointF p) {
        return PointF{static_cast<float>(pen_x + p.x * s), static_cast<float>(baseline - p.y * s)};
    };
    RasterPathBuilder builder;
    std::size_t i = 0;
    for (const PathVerb verb : outline.verbs) {
        switch (verb) {
        case PathVerb::Move: builder.move_to(at(outline.points[i++])); break;
        case PathVerb::Line: builder.line_to(at(outline.points[i++])); break;
        case PathVerb::Quad:
            builder.quad_to(at(outline.points[i]), at(outline.points[i + 1]));
            i += 2;
            break;
        case PathVerb::Cubic:
            builder.cubic_to(at(outline.points[i]), at(outline.points[i + 1]), at(outline.points[i + 2]));
            i += 3;
            break;
        case PathVerb::Close: builder.close(); break;
        }
    }
    const auto path = builder.finish();
    if (!path) return std::nullopt;
    const PixelRect bounds{pixel_edge(std::floor(static_cast<double>(path->bounds.left)) - 1, surface.width),
                           pixel_edge(std::floor(static_cast<double>(path->bounds.top)) - 1, surface.height),
                           pixel_edge(std::ceil(static_cast<double>(path->bounds.right)) + 1, surface.width),
                           pixel_edge(std::ceil(static_cast<double>(path->bounds.bottom)) + 1, surface.height)};
    if (bounds.right <= bounds.left || bounds.bottom <= bounds.top) return std::nullopt;
    budget.take(std::uint64_t{bounds.right - bounds.left} * (bounds.bottom - bounds.top));
    colour.alpha = std::clamp(colour.alpha, 0.0f, 1.0f);
    (void)coverage_fill(surface, coverage, *path, colour);
    return bounds;
}

DirtyRect draw_text(const FontSet& fonts, Surface surface, GlyphCache& cache, std::vector<float>& coverage,
                         std::string_view text, float size, double x, double y, CanvasColor colour) {
    DirtyRect result;
    if (!(size > 0) || !std::isfinite(x) || !std::isfinite(y) || !(colour.alpha > 0) || fonts.faces().empty())
        return result;
    const double baseline = std::round(y);
    const double reach = 2.0 * size + 4.0;
    if (baseline < -reach || baseline > surface.height + reach) return result;
    TextBudget budget{kMaxGlyphsPerText, kTextPixelBudgetPerArea * surface.width * surface.height};
    const auto alpha = static_cast<std::uint8_t>(std::lround(std::min(colour.alpha, 1.0f) * 255.0f));
    const std::uint32_t size_bits = std::bit_cast<std::uint32_t>(size);
    const double width = surface.width, height = surface.height;
    walk_pen(fonts, text_chars(text_prefix(text)), size, [&](FaceGlyph fg, double s, double pen) {
        if (budget.spent()) return;
        const double px = x + pen;
        if (!std::isfinite(px)) return;
        const FontFace& face = fonts.faces()[fg.face];
        if (fg.glyph >= face.outlines.size()) return;
        const GlyphOutline& o = face.outlines[fg.glyph];
        if (!o.has_box()) return;
        if (px + o.x_max * s + 1 < 0 || baseline - o.y_max * s - 1 > height || baseline - o.y_min * s + 1 < 0 ||
            px + o.x_min * s - 1 > width)
            return;
        std::optional<PixelRect> touched;
        if (size <= kLargestCachedGlyphSize) {
            double fx = std::floor(px);
            auto q = static_cast<std::uint8_t>(std::round((px - fx) * 4));
            if (q == 4) fx += 1, q = 0;
            const GlyphBitmap& bitmap = rasterize_glyph(fonts, cache, {size_bits, fg.glyph, fg.face, q}, size);
            touched = blit_glyph(surface, bitmap, static_cast<std::int64_t>(fx) + bitmap.left,
                                 static_cast<std::int64_t>(baseline) + bitmap.top, colour, alpha, budget);
        } else {
            touched = fill_glyph_path(fonts, surface, coverage, fg.face, fg.glyph, size, px, baseline, colour, budget);
        }
        if (!touched) return;
        --budget.glyphs;
        result.widen(*touched);
    });
    return result;
}

} // namespace kestrin_runtime
