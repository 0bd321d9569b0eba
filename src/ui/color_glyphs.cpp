/*
 * Reads colour bitmaps from a font's first fixed-size strike through FreeType and scales them by
 * area averaging. Strikes::open prepares a library and a face; read turns characters into glyph
 * indices, and when several remain, ligature walks the font's GSUB table to fold them into one.
 * read_glyph then loads that glyph and converts its pixels to straight alpha, while strike does
 * the opening and reading in one call. scale_to_height needs no font: it works on a finished
 * Bitmap, going through premultiplied floats and back. Failures on the font side come back as
 * error sentences naming the sequence, or as an empty optional from the table code.
 */
#include "ui/color_glyphs.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <memory>
#include <string>

namespace tallowin::app::color_glyphs {
namespace {

struct LibraryDone {
    void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct FaceDone {
    void operator()(FT_Face f) const { FT_Done_Face(f); }
};

// Premultiplied channels in [0, 1], in the order r, g, b, a.
using Texel = std::array<float, 4>;

// One axis of an area-weighted resample: each output pixel averages the source
// pixels under it, the two at its ends by the part they overlap.
template <class Get, class Put>
void resample(int from, int to, Get get, Put put) {
    // Source pixels per output pixel, so `to` must not be zero. From 3 to 2 the step is 1.5:
    // output 0 spans 0 to 1.5 and takes source 0 with weight 1 and source 1 with weight 0.5. From
    // 2 to 4 the step is 0.5, and each output lies inside a single source pixel.
    const double step = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        const double a = i * step, b = (i + 1) * step;
        Texel sum{};
        // The test against `from` matters at the last output pixel, where rounding may put b
        // slightly past the end of the source.
        for (int s = static_cast<int>(a); s < from && s < b; ++s) {
            const double w = std::min<double>(b, s + 1) - std::max<double>(a, s);
            const Texel t = get(s);
            for (std::size_t k = 0; k < 4; ++k) sum[k] += static_cast<float>(w) * t[k];
        }
        // The weights of one output pixel add up to the step, so this division turns the sum into
        // a mean.
        for (float& v : sum) v /= static_cast<float>(step);
        put(i, sum);
    }
}

// Clamping first keeps small float overshoot from wrapping in the cast; 0.5 becomes 127.5 and
// rounds to 128.
std::uint8_t byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

// A font table read by offsets, every read checked against its end: a
// damaged font gives nothing, never a read past it.
class Table {
public:
    explicit Table(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Big-endian, as font tables are stored: the bytes 01 02 give 258. An offset whose second byte
    // lies past the end gives nothing.
    [[nodiscard]] std::optional<unsigned> u16(std::size_t at) const {
        if (at + 2 > bytes_.size()) return std::nullopt;
        return static_cast<unsigned>(bytes_[at] << 8 | bytes_[at + 1]);
    }
    // Built from two checked halves, so a value cut off by the end of the table is refused as a
    // whole.
    [[nodiscard]] std::optional<std::size_t> u32(std::size_t at) const {
        const auto hi = u16(at), lo = u16(at + 2);
        if (!hi || !lo) return std::nullopt;
        return std::size_t{*hi} << 16 | *lo;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// The coverage index of `glyph` in the coverage table at `at`.
std::optional<unsigned> covered(const Table& t, std::size_t at, unsigned glyph) {
    const auto format = t.u16(at), count = t.u16(at + 2);
    if (!format || !count) return std::nullopt;
    for (unsigned i = 0; i < *count; ++i) {
        if (*format == 1) {
            const auto g = t.u16(at + 4 + 2 * std::size_t{i});
            if (!g) return std::nullopt;
            if (*g == glyph) return i;
        } else if (*format == 2) {
            const std::size_t range = at + 4 + 6 * std::size_t{i};
            const auto first = t.u16(range), last = t.u16(range + 2), index = t.u16(range + 4);
            if (!first || !last || !index) return std::nullopt;
            if (glyph >= *first && glyph <= *last) return *index + glyph - *first;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The ligature a ligature substitution subtable at `at` makes of `glyphs`.
std::optional<unsigned> ligature_in(const Table& t, std::size_t at, std::span<const unsigned> glyphs) {
    const auto coverage = t.u16(at + 2), sets = t.u16(at + 4);
    // Comparing the optional itself with 1 also rejects a format that could not be read, as an
    // empty optional equals no value.
    if (t.u16(at) != 1u || !coverage || !sets) return std::nullopt;
    const auto index = covered(t, at + *coverage, glyphs[0]);
    // The coverage index comes from the font, so it is checked against the number of sets before
    // it is used to find one.
    if (!index || *index >= *sets) return std::nullopt;
    const auto set = t.u16(at + 6 + 2 * std::size_t{*index});
    if (!set) return std::nullopt;
    const std::size_t set_at = at + *set;
    const auto count = t.u16(set_at);
    for (unsigned l = 0; count && l < *count; ++l) {
        const auto offset = t.u16(set_at + 2 + 2 * std::size_t{l});
        if (!offset) return std::nullopt;
        const std::size_t lig = set_at + *offset;
        const auto glyph = t.u16(lig), components = t.u16(lig + 2);
        // The component count includes the first glyph, so only a ligature of the whole sequence
        // passes; one that would join just its first part is skipped. A ligature that cannot be
        // read is skipped too, and the rest of the set is still tried.
        if (!glyph || !components || *components != glyphs.size()) continue;
        bool same = true;
        // The table stores components from the second one on, as coverage has already matched the
        // first: glyphs[1] is compared with the value at lig + 4. An unreadable component compares
        // unequal.
        for (std::size_t c = 1; same && c < glyphs.size(); ++c) same = t.u16(lig + 4 + 2 * (c - 1)) == glyphs[c];
        if (same) return glyph;
    }
    return std::nullopt;
}

} // namespace

// Walks lookup list, lookup and subtable, each offset counted from the start of the structure
// holding it. Lookups are tried in list order, and scripts, features and lookup flags are not
// consulted. The first ligature of the full sequence wins; an unreadable lookup or subtable offset
// ends the search.
std::optional<unsigned> ligature(std::span<const std::uint8_t> bytes, std::span<const unsigned> glyphs) {
    constexpr unsigned kLigature = 4, kExtension = 7;
    const Table t(bytes);
    // The GSUB header keeps the offset of its lookup list at byte 8.
    const auto list_offset = t.u16(8);
    if (glyphs.size() < 2 || !list_offset) return std::nullopt;
    const std::size_t list = *list_offset;
    const auto lookups = t.u16(list);
    for (unsigned i = 0; lookups && i < *lookups; ++i) {
        const auto offset = t.u16(list + 2 + 2 * std::size_t{i});
        if (!offset) return std::nullopt;
        const std::size_t lookup = list + *offset;
        const auto type = t.u16(lookup), subtables = t.u16(lookup + 4);
        if (!type || !subtables) return std::nullopt;
        for (unsigned k = 0; k < *subtables; ++k) {
            const auto sub_offset = t.u16(lookup + 6 + 2 * std::size_t{k});
            if (!sub_offset) return std::nullopt;
            std::size_t sub = lookup + *sub_offset;
            unsigned sub_type = *type;
            // An extension subtable only wraps another one: it holds the real type and a 32-bit
            // offset, counted from the extension subtable itself. Both must be resolved before the
            // type test below, or ligatures stored this way would be passed over.
            if (sub_type == kExtension) {
                const auto inner = t.u16(sub + 2);
                const auto far = t.u32(sub + 4);
                if (!inner || !far) return std::nullopt;
                sub_type = *inner;
                sub += *far;
            }
            if (sub_type != kLigature) continue;
            if (const auto made = ligature_in(t, sub, glyphs)) return made;
        }
    }
    return std::nullopt;
}

// Members are destroyed in reverse order, so the library must stay declared first.
// FT_Done_FreeType also discards the faces of its library, and releasing a face after that would
// touch freed memory.
struct Strikes::Open {
    std::unique_ptr<FT_LibraryRec_, LibraryDone> library;
    std::unique_ptr<FT_FaceRec_, FaceDone> face;  // done before the library it was made with
};

// The special members are defined here because unique_ptr must see the whole of Open to delete it,
// and the header only declares it. A Strikes that was moved from holds a null open_ and must not
// be read.
Strikes::Strikes(std::unique_ptr<Open> open) : open_(std::move(open)) {}
Strikes::Strikes(Strikes&&) noexcept = default;
Strikes& Strikes::operator=(Strikes&&) noexcept = default;
Strikes::~Strikes() = default;

// FreeType reads a memory face from the caller's bytes without copying them, so `font` must stay
// alive and unchanged as long as the returned Strikes is in use.
base::Result<Strikes> Strikes::open(std::span<const std::byte> font, int index) {
    auto made = std::make_unique<Open>();
    FT_Library raw_library = nullptr;
    if (FT_Init_FreeType(&raw_library) != 0) return base::fail("FreeType could not be started.");
    // Handed to its owner at once, so the error returns below release the library, and later the
    // face, by themselves.
    made->library.reset(raw_library);
    FT_Face raw_face = nullptr;
    if (FT_New_Memory_Face(made->library.get(), reinterpret_cast<const FT_Byte*>(font.data()),
                           static_cast<FT_Long>(font.size()), index, &raw_face) != 0)
        return base::fail("The colour font could not be read.");
    made->face.reset(raw_face);
    // A font of outlines alone has no fixed sizes and is refused here. Selecting size 0 also fixes
    // the strike that later glyph loads use.
    if (raw_face->num_fixed_sizes < 1 || FT_Select_Size(raw_face, 0) != 0)
        return base::fail("The colour font has no bitmap strike.");
    return Strikes(std::move(made));
}

namespace {

// "U+0035 U+FE0F U+20E3", as sentences name a sequence.
std::string named(std::u32string_view sequence) {
    std::string out;
    for (const char32_t ch : sequence) out += fmt::format("{}U+{:04X}", out.empty() ? "" : " ", static_cast<std::uint32_t>(ch));
    return out;
}

} // namespace

base::Result<Bitmap> Strikes::read(char32_t ch) const { return read(std::u32string_view(&ch, 1)); }

base::Result<Bitmap> Strikes::read(std::u32string_view sequence) const {
    FT_Face face = open_->face.get();
    const std::string name = named(sequence);
    std::vector<unsigned> glyphs;
    for (const char32_t ch : sequence) {
        // Index 0 is FreeType's answer for an unmapped character.
        const FT_UInt glyph = FT_Get_Char_Index(face, ch);
        // A font need not map a variation selector: its ligatures are made without it.
        if (glyph == 0 && sequence.size() > 1 && (ch == 0xFE0E || ch == 0xFE0F)) continue;
        if (glyph == 0) return base::fail(fmt::format("The colour font has no glyph for {}.", name));
        glyphs.push_back(glyph);
    }
    // Reached by an empty sequence, and by one made up only of variation selectors the font does
    // not map.
    if (glyphs.empty()) return base::fail("No character was asked of the colour font.");
    // A character followed by an unmapped selector ends up here as well, so it needs no ligature
    // and no GSUB table.
    if (glyphs.size() == 1) return read_glyph(glyphs[0], sequence);
    FT_ULong length = 0;
    // With a length of 0 and no buffer, FreeType only reports the table's size; the second call
    // fills a buffer of that size.
    if (FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, nullptr, &length) != 0 || length == 0)
        return base::fail(fmt::format("The colour font draws no sequence as one glyph, so not {}.", name));
    std::vector<std::uint8_t> table(length);
    if (FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, table.data(), &length) != 0)
        return base::fail(fmt::format("The colour font's ligatures could not be read for {}.", name));
    const auto made = ligature(table, glyphs);
    if (!made) return base::fail(fmt::format("The colour font has no glyph for {} as one.", name));
    return read_glyph(*made, sequence);
}

// Although const, this loads into the face's single glyph slot, so each call overwrites the last
// one's bitmap and two threads must not read from one Strikes at once. The pixels are copied out
// before returning, so the Bitmap does not depend on the face. The sequence serves only to word
// the errors.
base::Result<Bitmap> Strikes::read_glyph(unsigned glyph, std::u32string_view sequence) const {
    FT_Face face = open_->face.get();
    const std::string shown = named(sequence);
    if (FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) != 0 ||
        (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0))
        return base::fail(fmt::format("The colour glyph for {} could not be drawn.", shown));
    const FT_Bitmap& bm = face->glyph->bitmap;
    // An outline glyph rendered above comes out in grey rather than BGRA, so it is refused here,
    // as is a glyph without pixels.
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0)
        return base::fail(fmt::format("The glyph for {} is not in colour.", shown));
    Bitmap out{static_cast<int>(bm.width), static_cast<int>(bm.rows), {}};
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y) {
        // The pitch is a signed count of bytes and can exceed 4 * width, so rows are stepped by it
        // and not by the width.
        const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        for (int x = 0; x < out.width; ++x) {
            // FreeType's colour bitmaps are premultiplied BGRA; ImGui blends straight alpha.
            const unsigned char* p = row + 4 * x;
            const unsigned a = p[3];
            // Divides the alpha back out, rounding to nearest: c = 64 with a = 128 gives (16320 +
            // 64) / 128 = 128. The minimum covers a channel larger than its alpha, and zero alpha
            // gives 0 instead of a division by zero.
            auto straight = [&](unsigned c) { return a ? std::min(255u, (c * 255 + a / 2) / a) : 0u; };
            out.pixels[static_cast<std::size_t>(y * out.width + x)] = IM_COL32(straight(p[2]), straight(p[1]), straight(p[0]), a);
        }
    }
    return out;
}

base::Result<Bitmap> strike(std::span<const std::byte> font, int index, char32_t ch) {
    return strike(font, index, std::u32string_view(&ch, 1));
}

// Sets up and drops a FreeType library and face on each call; for many glyphs of one font, keep a
// Strikes open instead. The font bytes are needed only during the call.
base::Result<Bitmap> strike(std::span<const std::byte> font, int index, std::u32string_view sequence) {
    auto strikes = Strikes::open(font, index);
    if (!strikes) return std::unexpected(std::move(strikes.error()));
    return strikes->read(sequence);
}

Bitmap scale_to_height(const Bitmap& from, int height) {
    Bitmap out;
    // An empty source or a height of zero or less gives an empty Bitmap, which also keeps the
    // divisors below from being zero.
    if (from.width <= 0 || from.height <= 0 || height <= 0) return out;
    out.height = height;
    // A 136 × 128 strike at height 20 gives 21.25, so 21 wide. The minimum of 1 keeps a very
    // narrow glyph from vanishing: 1 × 100 at height 10 would round to 0.
    out.width = std::max(1, static_cast<int>(std::lround(static_cast<double>(from.width) * height / from.height)));
    auto texel = [](std::uint32_t c) {
        const float a = static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF) / 255;
        auto ch = [&](int shift) { return static_cast<float>((c >> shift) & 0xFF) / 255 * a; };
        return Texel{ch(IM_COL32_R_SHIFT), ch(IM_COL32_G_SHIFT), ch(IM_COL32_B_SHIFT), a};
    };
    // Rows first, then columns, in premultiplied colour so transparent pixels add no colour.
    std::vector<Texel> wide(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(from.height));
    // After this pass `wide` has the new width but still the old height, so both passes index it
    // by out.width.
    for (int y = 0; y < from.height; ++y)
        resample(from.width, out.width,
                 [&](int x) { return texel(from.pixels[static_cast<std::size_t>(y * from.width + x)]); },
                 [&](int x, const Texel& t) { wide[static_cast<std::size_t>(y * out.width + x)] = t; });
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int x = 0; x < out.width; ++x)
        resample(from.height, out.height, [&](int y) { return wide[static_cast<std::size_t>(y * out.width + x)]; },
                 [&](int y, const Texel& t) {
                     // Back to straight alpha. Opaque red averaged with an equal part of clear
                     // pixel has red 0.5 and alpha 0.5, and dividing restores full red at half
                     // alpha. A fully clear pixel has nothing to divide by and gets zero colour.
                     const float a = t[3];
                     auto c = [&](float v) { return byte(a > 0 ? v / a : 0); };
                     out.pixels[static_cast<std::size_t>(y * out.width + x)] = IM_COL32(c(t[0]), c(t[1]), c(t[2]), byte(a));
                 });
    return out;
}

} // namespace tallowin::app::color_glyphs
