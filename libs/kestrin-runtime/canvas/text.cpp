/*
 * Turns one line of UTF-8 text into a width or into pixels on a premultiplied RGBA surface.
 * Measuring and drawing both cut the text with text_prefix and run it through walk_text, which
 * picks a built-in or installed glyph for each visible character and moves a PenWalk along; they
 * differ in the callback that receives the glyphs. The drawing callback culls off-surface glyphs,
 * then either blits a bitmap (a coverage mask or a scaled colour strike) or, above the cached size
 * limit, fills the outline as a path. Both blitting and filling charge the area they cover to a
 * shared TextBudget and return a rectangle, and those are merged into the dirty area handed back.
 */
#include "kestrin-runtime/canvas/text.hpp"

#include "base/text.hpp"
#include "kestrin-runtime/canvas/coverage.hpp"
#include "vt/width.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kestrin_runtime {

namespace {

// True for bytes of the form 10xxxxxx, which in UTF-8 never begin a character.
bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Controls, soft hyphen, zero-width and direction marks, and variation selectors: characters that
// take no glyph and no advance. U+200D and U+FE0F are among them, so emoji sequences have to be
// recognised before this filter is applied. Skin tones and tag characters are not listed, so they
// are skipped only as part of a matched sequence.
bool invisible(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0xFEFF || (c >= 0xE0100 && c <= 0xE01EF);
}

// What the pen walk and drawing need of a glyph, from either kind of face.
struct GlyphFacts {
    float units_per_em = 0;
    std::uint16_t advance = 0;
    float x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    // False means the glyph still moves the pen but draw_text paints nothing for it.
    bool has_box = false;
    bool colour = false;
};

// A units_per_em that is not above 0 clears has_box, because no pixel scale can be derived from
// it.
GlyphFacts facts_of(const InstalledGlyph& g) {
    return {g.units_per_em, g.advance, g.x_min, g.y_min, g.x_max, g.y_max, g.has_box() && g.units_per_em > 0,
            g.colour};
}

// For built-in faces. A glyph index past the outlines leaves has_box false, and since draw_text
// stops on that, its later index into face.outlines stays in range. `colour` is left false, so a
// colour glyph always comes from an installed face.
GlyphFacts facts_of(const FontSet& fonts, FaceGlyph fg) {
    const FontFace& face = fonts.faces()[fg.face];
    GlyphFacts out{face.units_per_em, face.advance(fg.glyph)};
    if (fg.glyph < face.outlines.size()) {
        const GlyphOutline& o = face.outlines[fg.glyph];
        out.x_min = o.x_min, out.y_min = o.y_min, out.x_max = o.x_max, out.y_max = o.y_max;
        out.has_box = o.has_box();
    }
    return out;
}

// The pen walk shared by measuring and drawing: `glyph` sees each glyph at
// its pen offset, with an installed glyph's facts (none for a built-in one).
template <typename Glyph> class PenWalk {
  public:
    // Keeps references to the fonts and the callback, so both must outlive the walk.
    PenWalk(const FontSet& fonts, double size, Glyph& glyph) : fonts_(fonts), size_(size), glyph_(glyph) {}

    // Kerning moves the pen before the callback runs, so the glyph itself shifts and not just the
    // ones after it. With 1000 units per em at size 20 the scale is 0.02: a kern of -50 pulls the
    // glyph left by 1 pixel, and an advance of 600 then moves the pen 12 pixels.
    void own(FaceGlyph fg, char32_t c) {
        const FontFace& face = fonts_.faces()[fg.face];
        const double scale = size_ / static_cast<double>(face.units_per_em);
        // Kerning values belong to one face, so a change of face starts afresh with no adjustment.
        if (has_prev_ && prev_.face == fg.face) {
            // The character-based lookup is used for face 0 with both characters in printable
            // ASCII (32 to 126); other pairs are looked up by glyph index.
            const bool ascii = prev_char_ >= 32 && prev_char_ < 127 && c >= 32 && c < 127 && fg.face == 0;
            const float kern =
                ascii ? fonts_.ascii_kerning(prev_char_, c) : fonts_.pair_kerning(fg.face, prev_.glyph, fg.glyph);
            pen_ += static_cast<double>(kern) * scale;
        }
        glyph_(fg, nullptr, scale, pen_);
        pen_ += static_cast<double>(face.advance(fg.glyph)) * scale;
        step(fg, c);
    }
    void installed(FaceGlyph fg, const InstalledGlyph& g) {
        // Without a usable em size the glyph is left out entirely: no callback, no advance, and
        // the previous glyph stays the kerning partner.
        if (!(g.units_per_em > 0)) return;
        const double scale = size_ / static_cast<double>(g.units_per_em);
        glyph_(fg, &g, scale, pen_);
        pen_ += static_cast<double>(g.advance) * scale;
        // Character 0 lies outside the ASCII range tested in own(), so an installed glyph can
        // never count as half of an ASCII pair.
        step(fg, 0);
    }
    [[nodiscard]] double pen() const { return pen_; }

  private:
    // Must run after the kerning lookup, which still needs the preceding glyph.
    void step(FaceGlyph fg, char32_t c) {
        has_prev_ = true;
        prev_ = fg;
        prev_char_ = c;
    }
    const FontSet& fonts_;
    double size_;
    Glyph& glyph_;
    double pen_ = 0;
    // Keeps the first glyph from being kerned against the default-constructed prev_.
    bool has_prev_ = false;
    char32_t prev_char_ = 0;
    FaceGlyph prev_{};
};

// The characters of `text`, with tabs and line breaks as spaces; the
// invisible ones only when `keep_invisible`.
std::u32string decoded_chars(std::string_view text, bool keep_invisible) {
    std::u32string out;
    // A character takes at least one byte, so the byte count is enough room for the result.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = base::decode_utf8(text, at);
        at += length;
        // Tested before invisible(), which would otherwise drop these as controls. Each becomes
        // its own space, so a CR LF pair gives two.
        if (c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r') out.push_back(U' ');
        else if (keep_invisible || !invisible(c)) out.push_back(c);
    }
    return out;
}

// Letters A to Z in their flag form; two in a row make one flag.
bool regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Where the emoji sequence that starts at `i` ends: its variation selectors,
// skin tones, keycap mark, tags, characters joined by U+200D, and a flag's second letter.
std::size_t sequence_end(std::u32string_view chars, std::size_t i) {
    // Bounds the scan on long chains of modifiers. A join steps by two, so a sequence can end one
    // past this length.
    constexpr std::size_t kLongest = 32;
    std::size_t j = i + 1;
    while (j < chars.size() && j - i < kLongest) {
        const char32_t c = chars[j];
        if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) || c == 0x20E3 ||
            (c >= 0xE0020 && c <= 0xE007F))
            ++j;
        else if (c == 0x200D && j + 1 < chars.size())
            j += 2;
        else if (j == i + 1 && regional_indicator(chars[i]) && regional_indicator(c))
            ++j;
        else
            break;
    }
    return j;
}

// Whether the character at `i` asks to be drawn as a colour emoji: wide by
// default (as emoji are), or followed by the emoji variation selector or a
// keycap mark, or a flag's letter; U+FE0E after it asks for text.
bool wants_colour(std::u32string_view chars, std::size_t i) {
    const char32_t c = chars[i];
    const char32_t next = i + 1 < chars.size() ? chars[i + 1] : 0;
    if (next == 0xFE0E) return false;
    if (next == 0xFE0F || next == 0x20E3 || regional_indicator(c)) return true;
    // Anything from U+2000 up that the width table counts as two cells passes, whether or not it
    // is an emoji, so a true result is a request that the installed faces may be unable to meet.
    return c >= 0x2000 && vt::char_width(c) == 2;
}

// Codes below 256 fit the byte that latin() takes, so the cast loses nothing.
FaceGlyph own_glyph(const FontSet& fonts, char32_t c) {
    return c < 256 ? fonts.latin(static_cast<std::uint8_t>(c)) : fonts.glyph_for(c);
}

// Walks the glyphs of the text: the built-in faces' for what they have, and
// with installed faces, emoji from the colour font (sequences joined as it
// joins them) and other characters the built-in faces lack from the outline fonts.
template <typename Glyph>
double walk_text(const FontSet& fonts, FallbackFaces* installed, std::string_view text, double size, Glyph&& glyph) {
    PenWalk<Glyph> walk(fonts, size, glyph);
    // With no installed faces there are no sequences to join, so the text is decoded with the
    // invisible characters already removed.
    if (!installed) {
        for (const char32_t c : text_chars(text)) walk.own(own_glyph(fonts, c), c);
        return walk.pen();
    }
    // Joiners and selectors stay until the sequences are found.
    const std::u32string chars = decoded_chars(text, true);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        // Drops what the other branch filters while decoding, including joiners and selectors left
        // over when a sequence had no match.
        if (invisible(c)) continue;
        const bool colour = wants_colour(chars, i);
        // A sequence is tried only when it spans more than one character. If the installed faces
        // return nothing for it, its first character is drawn alone below and the rest are visited
        // in turn.
        if (const std::size_t end = colour ? sequence_end(chars, i) : i + 1; end > i + 1) {
            const auto glyphs = installed->sequence(std::u32string_view(chars).substr(i, end - i));
            if (!glyphs.empty()) {
                for (const auto& g : glyphs) walk.installed(g.glyph, g.facts);
                // The loop's own increment then lands on the first character after the sequence.
                i = end - 1;
                continue;
            }
        }
        const FaceGlyph own = own_glyph(fonts, c);
        // Glyph 0 marks a character the built-in faces lack, except below 256, where the built-in
        // result is accepted whatever its index.
        const bool own_has = own.glyph != 0 || c < 256;
        // Text the built-in faces draw asks nothing of the installed ones.
        if (own_has && !colour) {
            walk.own(own, c);
        } else if (const auto found = installed->find(c, colour, own_has)) {
            walk.installed(found->glyph, found->facts);
        } else {
            // Nothing installed fits either, so the built-in glyph is used, even if that is glyph
            // 0.
            walk.own(own, c);
        }
    }
    return walk.pen();
}

// Divides a product of two bytes by 255, rounded, without a division: 255 * 255 gives 255 and 128
// * 255 gives 128.
std::uint32_t mix(std::uint32_t v) { return (v + ((v + 128) >> 8) + 128) >> 8; }

// Maps signed coverage to a mask byte through a curve that darkens partial coverage: 0.5 becomes
// 217 instead of 128, while 0 and 1 stay 0 and 255. The absolute value makes the result
// independent of the outline's winding direction.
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

std::u32string text_chars(std::string_view text) { return decoded_chars(text, false); }

double text_width(const FontSet& fonts, std::string_view text, double size, FallbackFaces* installed) {
    // Written as a negation so that a NaN size is rejected too.
    if (!(size > 0) || fonts.faces().empty()) return 0;
    return walk_text(fonts, installed, text_prefix(text), size, [](FaceGlyph, const InstalledGlyph*, double, double) {});
}

// Returns the cached mask for `key`, building it on a miss. `size` must be the size encoded in the
// key, since a hit is returned without comparing them. A glyph with no box, or one over
// kMaxGlyphPixels, is cached as an empty bitmap, so it is not worked out again and blit_glyph
// draws nothing for it. The reference is to the cache's own entry.
const GlyphBitmap& rasterize_glyph(const GlyphOutline& outline, float units_per_em, GlyphCache& cache,
                                   const GlyphKey& key, float size) {
    if (const GlyphBitmap* hit = cache.find(key)) return *hit;
    GlyphBitmap bitmap;
    if (outline.has_box()) {
        const double s = static_cast<double>(size) / static_cast<double>(units_per_em);
        const double o = key.quarter * 0.25;
        // Font y runs up and surface y runs down, so y_max gives the top edge. The quarter-pixel
        // offset is added before rounding outward, so the shifted outline still fits the box.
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
            // Moves the outline into the bitmap's own space, with its top left corner at 0, 0.
            for (const PointF p : outline.points)
                path.points.push_back({static_cast<float>(p.x * s + o - left), static_cast<float>(-p.y * s - top)});
            // The accumulation rows are two floats wider than the mask; the loop below has to step
            // by this stride and leaves the extra cells unread.
            const std::size_t stride = std::size_t{bitmap.width} + 2;
            std::vector<float> rows(stride * bitmap.height, 0.0f);
            accumulate_path(rows, bitmap.width, bitmap.height, path);
            bitmap.mask.resize(std::size_t{bitmap.width} * bitmap.height);
            for (std::uint32_t j = 0; j < bitmap.height; ++j) {
                // The cells hold changes in coverage, so the running sum along a row is the
                // coverage at that pixel. It restarts at 0 on each row.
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

// Scales width, height and offsets by size / ppem: a 136 by 128 strike at ppem 128 and size 32
// becomes 34 by 32. The mask holds four bytes per pixel here, against one for outline glyphs,
// which is why `colour` has to be set for blit_glyph.
GlyphBitmap scale_strike(const ColourStrike& strike, float size) {
    GlyphBitmap out;
    out.colour = true;
    const double k = static_cast<double>(size) / static_cast<double>(strike.ppem);
    const double w = std::round(strike.width * k), h = std::round(strike.height * k);
    // Under one pixel or over the limit gives an empty bitmap. A ppem of 0 makes the size infinite
    // or NaN, which is caught here too.
    if (!(w >= 1 && h >= 1) || w * h > static_cast<double>(kMaxGlyphPixels)) return out;
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    out.left = static_cast<std::int32_t>(std::round(strike.left * k));
    out.top = static_cast<std::int32_t>(std::round(strike.top * k));
    out.mask.resize(std::size_t{out.width} * out.height * 4);
    // Each pixel the area-weighted mean of the strike's pixels under it (premultiplied, so colours mix right).
    const double sx = static_cast<double>(strike.width) / out.width, sy = static_cast<double>(strike.height) / out.height;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const double y0 = y * sy, y1 = (y + 1) * sy;
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const double x0 = x * sx, x1 = (x + 1) * sx;
            double sum[4] = {0, 0, 0, 0};
            for (auto j = static_cast<std::uint32_t>(y0); j < strike.height && j < y1; ++j) {
                // The part of source row j that lies inside this output row. Going from 3 source
                // pixels to 2, each output pixel spans 1.5: the first takes weights 1 and 0.5, the
                // second 0.5 and 1.
                const double wy = std::min<double>(y1, j + 1) - std::max<double>(y0, j);
                for (auto i = static_cast<std::uint32_t>(x0); i < strike.width && i < x1; ++i) {
                    const double wgt = wy * (std::min<double>(x1, i + 1) - std::max<double>(x0, i));
                    const std::uint8_t* p = strike.rgba.data() + (std::size_t{j} * strike.width + i) * 4;
                    for (int c = 0; c < 4; ++c) sum[c] += wgt * p[c];
                }
            }
            std::uint8_t* to = out.mask.data() + (std::size_t{y} * out.width + x) * 4;
            for (int c = 0; c < 4; ++c)
                to[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c] / (sx * sy)), 0L, 255L));
        }
    }
    return out;
}

// Draws the bitmap with its top left corner at x, y, clipped to the surface, and returns the
// clipped rectangle, or nothing if it is empty. Opacity comes from `alpha`; colour.alpha is not
// read, and for a colour glyph neither are the red, green and blue of `colour`.
std::optional<PixelRect> blit_glyph(Surface surface, const GlyphBitmap& b, std::int64_t x, std::int64_t y,
                                    CanvasColor colour, std::uint8_t alpha, TextBudget& budget) {
    if (b.width == 0 || b.height == 0) return std::nullopt;
    const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(x + b.width, surface.width);
    const std::int64_t y1 = std::min<std::int64_t>(y + b.height, surface.height);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    // Charges the clipped area before drawing. A glyph larger than what remains is still drawn
    // whole and leaves the budget at 0, which stops the next one.
    budget.take(static_cast<std::uint64_t>((x1 - x0) * (y1 - y0)));
    if (b.colour) {
        // The glyph's own colours, at the fill's opacity, over what is there.
        for (std::int64_t py = y0; py < y1; ++py) {
            // The source starts at the clipped part: with x = -3, x0 is 0 and reading begins at
            // column 3 of the bitmap.
            const std::uint8_t* src = b.mask.data() + ((py - y) * b.width + (x0 - x)) * 4;
            std::uint8_t* px = surface.pixels.data() + (py * surface.width + x0) * 4;
            for (std::int64_t i = x0; i < x1; ++i, src += 4, px += 4) {
                const std::uint32_t a = mix(std::uint32_t{alpha} * src[3]);
                if (a == 0) continue;
                // Source and surface are both premultiplied, so the source needs scaling by the
                // opacity alone. The two terms are rounded separately and could add up to 256,
                // hence the cap.
                for (int c = 0; c < 3; ++c)
                    px[c] = static_cast<std::uint8_t>(
                        std::min<std::uint32_t>(255, mix(std::uint32_t{alpha} * src[c]) + mix(px[c] * (255 - a))));
                px[3] = static_cast<std::uint8_t>(a + mix(px[3] * (255 - a)));
            }
        }
    } else {
        for (std::int64_t py = y0; py < y1; ++py) {
            const std::uint8_t* src = b.mask.data() + (py - y) * b.width + (x0 - x);
            std::uint8_t* px = surface.pixels.data() + (py * surface.width + x0) * 4;
            for (std::int64_t i = x0; i < x1; ++i, ++src, px += 4) {
                if (*src == 0) continue;
                const std::uint32_t a = mix(std::uint32_t{alpha} * *src);
                if (a == 0) continue;
                // The colour is straight, so multiplying by `a` premultiplies it. The sum before
                // mix is at most 255 * 255, so one rounding is enough and no cap is needed.
                px[0] = static_cast<std::uint8_t>(mix(colour.red * a + px[0] * (255 - a)));
                px[1] = static_cast<std::uint8_t>(mix(colour.green * a + px[1] * (255 - a)));
                px[2] = static_cast<std::uint8_t>(mix(colour.blue * a + px[2] * (255 - a)));
                px[3] = static_cast<std::uint8_t>(a + mix(px[3] * (255 - a)));
            }
        }
    }
    return PixelRect{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1),
                     static_cast<std::uint32_t>(y1)};
}

// Fills the outline at its exact pen position, with no quarter-pixel snapping and no cache entry.
// Verbs consume points in order, one for a move or line, two for a quad and three for a cubic, so
// outline.points must hold as many as the verbs need.
std::optional<PixelRect> fill_glyph_path(const GlyphOutline& outline, float units_per_em, Surface surface,
                                         std::vector<float>& coverage, float size, double pen_x, double baseline,
                                         CanvasColor colour, TextBudget& budget) {
    if (outline.verbs.empty()) return std::nullopt;
    const double s = static_cast<double>(size) / static_cast<double>(units_per_em);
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
    // The path's bounds rounded outward plus one pixel on each side, so the returned rectangle can
    // be larger than the pixels that changed.
    const PixelRect bounds{pixel_edge(std::floor(static_cast<double>(path->bounds.left)) - 1, surface.width),
                           pixel_edge(std::floor(static_cast<double>(path->bounds.top)) - 1, surface.height),
                           pixel_edge(std::ceil(static_cast<double>(path->bounds.right)) + 1, surface.width),
                           pixel_edge(std::ceil(static_cast<double>(path->bounds.bottom)) + 1, surface.height)};
    if (bounds.right <= bounds.left || bounds.bottom <= bounds.top) return std::nullopt;
    // Charges the whole rectangle, including the parts the glyph leaves empty.
    budget.take(std::uint64_t{bounds.right - bounds.left} * (bounds.bottom - bounds.top));
    colour.alpha = std::clamp(colour.alpha, 0.0f, 1.0f);
    (void)coverage_fill(surface, coverage, *path, colour);
    return bounds;
}

DirtyRect draw_text(const FontSet& fonts, Surface surface, GlyphCache& cache, std::vector<float>& coverage,
                    std::string_view text, float size, double x, double y, CanvasColor colour,
                    FallbackFaces* installed) {
    DirtyRect result;
    if (!(size > 0) || !std::isfinite(x) || !std::isfinite(y) || !(colour.alpha > 0) || fonts.faces().empty())
        return result;
    // The baseline sits on a whole pixel, so cached masks vary by horizontal offset only.
    const double baseline = std::round(y);
    // Skips the walk when the baseline is far above or below the surface: at size 16 the reach is
    // 36 pixels, so a baseline of -37 draws nothing.
    const double reach = 2.0 * size + 4.0;
    if (baseline < -reach || baseline > surface.height + reach) return result;
    // The pixel budget is 16 times the surface area: 80,000 for 100 by 50. A surface with no area
    // starts out spent.
    TextBudget budget{kMaxGlyphsPerText, kTextPixelBudgetPerArea * surface.width * surface.height};
    const auto alpha = static_cast<std::uint8_t>(std::lround(std::min(colour.alpha, 1.0f) * 255.0f));
    // The exact bits of the size go into the cache key, so sizes that differ slightly never share
    // a mask.
    const std::uint32_t size_bits = std::bit_cast<std::uint32_t>(size);
    const double width = surface.width, height = surface.height;
    walk_text(fonts, installed, text_prefix(text), size, [&](FaceGlyph fg, const InstalledGlyph* g, double s, double pen) {
        const GlyphFacts o = g ? facts_of(*g) : facts_of(fonts, fg);
        // Ends this callback, not the walk: the remaining characters are still stepped through,
        // bounded by the length of text_prefix.
        if (budget.spent()) return;
        const double px = x + pen;
        if (!std::isfinite(px)) return;
        if (!o.has_box) return;
        // Drops glyphs whose box, with a pixel of margin, misses the surface, before any cache
        // lookup or rasterising.
        if (px + o.x_max * s + 1 < 0 || baseline - o.y_max * s - 1 > height || baseline - o.y_min * s + 1 < 0 ||
            px + o.x_min * s - 1 > width)
            return;
        const bool own = fg.face < kFirstInstalledFace;
        std::optional<PixelRect> touched;
        // Colour facts come from an installed glyph only, so `installed` is not null here. The
        // same holds below wherever `own` is false.
        if (o.colour) {
            // Colour glyphs are pictures: placed on whole pixels, cached at the sizes text is cached at.
            const GlyphKey key{size_bits, fg.glyph, fg.face, 0};
            const GlyphBitmap* hit = size <= kLargestCachedGlyphSize ? cache.find(key) : nullptr;
            // Owns the scaled strike when the size is too large to cache; `hit` may point into it,
            // so it has to live until the blit is done.
            std::optional<GlyphBitmap> made;
            if (!hit) {
                const auto strike = installed->strike(fg);
                if (!strike) return;
                made = scale_strike(*strike, size);
                if (size <= kLargestCachedGlyphSize) hit = &cache.insert(key, std::move(*made));
                else hit = &*made;
            }
            touched = blit_glyph(surface, *hit, std::llround(px) + hit->left,
                                 static_cast<std::int64_t>(baseline) + hit->top, colour, alpha, budget);
        } else if (size <= kLargestCachedGlyphSize) {
            double fx = std::floor(px);
            // Snaps the pen to the nearest quarter pixel, so a glyph has at most four masks per
            // size. A pen at 10.3 gives quarter 1 of pixel 10; 10.9 rounds to 4 quarters, which
            // becomes quarter 0 of pixel 11.
            auto q = static_cast<std::uint8_t>(std::round((px - fx) * 4));
            if (q == 4) fx += 1, q = 0;
            const GlyphKey key{size_bits, fg.glyph, fg.face, q};
            const GlyphBitmap* hit = cache.find(key);
            if (!hit) {
                if (own) {
                    const FontFace& face = fonts.faces()[fg.face];
                    hit = &rasterize_glyph(face.outlines[fg.glyph < face.outlines.size() ? fg.glyph : 0],
                                           face.units_per_em, cache, key, size);
                } else {
                    hit = &rasterize_glyph(installed->outline(fg), o.units_per_em, cache, key, size);
                }
            }
            touched = blit_glyph(surface, *hit, static_cast<std::int64_t>(fx) + hit->left,
                                 static_cast<std::int64_t>(baseline) + hit->top, colour, alpha, budget);
        } else if (own) {
            const FontFace& face = fonts.faces()[fg.face];
            touched = fill_glyph_path(face.outlines[fg.glyph], face.units_per_em, surface, coverage, size, px,
                                      baseline, colour, budget);
        } else {
            touched = fill_glyph_path(installed->outline(fg), o.units_per_em, surface, coverage, size, px, baseline,
                                      colour, budget);
        }
        // A glyph that touched nothing does not count against the glyph limit, and widen() is
        // never given an empty rectangle.
        if (!touched) return;
        --budget.glyphs;
        result.widen(*touched);
    });
    return result;
}

} // namespace kestrin_runtime
