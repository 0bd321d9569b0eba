/*
 * Turns font files into plain tables once, then answers glyph and kerning lookups from those
 * tables alone. from_files() runs read_face() on each file, then fills the Latin table through
 * glyph_for() and, from that, the ASCII kerning table through pair_kerning(), so the faces must be
 * complete first. A face's number is its place among the files that could be read, and glyph_for()
 * searches in that order.
 */
#include "kestrin-runtime/canvas/font_set.hpp"

#include "kestrin-runtime/canvas/ft_outline.hpp"
#include "kestrin-runtime/canvas/gpos.hpp"

#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <memory>

extern "C" {
// Each pair of symbols bounds one font's bytes; the `_end` symbol is one past the last byte, so
// embedded() gets the size by subtraction.
extern const std::byte tallowin_asset_kestrin_face_sans[];
extern const std::byte tallowin_asset_kestrin_face_sans_end[];
extern const std::byte tallowin_asset_kestrin_face_emoji[];
extern const std::byte tallowin_asset_kestrin_face_emoji_end[];
extern const std::byte tallowin_asset_kestrin_face_icons[];
extern const std::byte tallowin_asset_kestrin_face_icons_end[];
extern const std::byte tallowin_asset_kestrin_face_mono[];
extern const std::byte tallowin_asset_kestrin_face_mono_end[];
}

namespace kestrin_runtime {

namespace {

using Library = FreeTypeLibrary;
using Face = FreeTypeFace;

// What is kept is copied into the FontFace, so neither the file's bytes nor the FreeType face is
// needed after the return.
std::optional<FontFace> read_face(FT_Library lib, std::span<const std::byte> file) {
    FT_Face raw = nullptr;
    if (file.empty() || FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(file.data()),
                                           static_cast<FT_Long>(file.size()), 0, &raw) != 0)
        return std::nullopt;
    const Face face(raw);
    if (face->units_per_EM == 0 || face->ascender - face->descender <= 0 || face->num_glyphs <= 0) return std::nullopt;
    FontFace out;
    out.units_per_em = static_cast<float>(face->units_per_EM);
    const auto glyphs = static_cast<FT_UInt>(face->num_glyphs);
    // A font without a Unicode map keeps an empty `cmap`: glyph_index() then finds nothing in it,
    // though its glyph tables are still filled.
    if (FT_Select_Charmap(face.get(), FT_ENCODING_UNICODE) == 0) {
        FT_UInt g = 0;
        for (FT_ULong c = FT_Get_First_Char(face.get(), &g); g != 0; c = FT_Get_Next_Char(face.get(), c, &g)) {
            // Glyph numbers past the count are dropped, so each one in `cmap` is a valid index
            // into `advances` and `outlines`.
            if (g < glyphs) out.cmap.emplace_back(static_cast<std::uint32_t>(c), static_cast<std::uint16_t>(g));
        }
        // glyph_index() does a binary search and needs this order.
        std::sort(out.cmap.begin(), out.cmap.end());
    }
    out.advances.resize(glyphs);
    out.outlines.resize(glyphs);
    for (FT_UInt g = 0; g < glyphs; ++g) {
        FT_Fixed advance = 0;
        // The advance is in font units, held to 0 to 65535 to fit the table; a glyph whose advance
        // can't be read keeps 0.
        if (FT_Get_Advance(face.get(), g, FT_LOAD_NO_SCALE, &advance) == 0)
            out.advances[g] = static_cast<std::uint16_t>(std::clamp<FT_Fixed>(advance, 0, 0xFFFF));
        out.outlines[g] = read_outline(face.get(), g);
    }
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face.get(), TTAG_GPOS, 0, nullptr, &length) == 0 && length > 0) {
        out.gpos.resize(length);
        if (FT_Load_Sfnt_Table(face.get(), TTAG_GPOS, 0, out.gpos.data(), &length) != 0) out.gpos.clear();
    }
    out.kern_lookups = gpos_kern_lookups(out.gpos);
    return out;
}

std::span<const std::byte> embedded(const std::byte* begin, const std::byte* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}

} // namespace

std::uint16_t FontFace::glyph_index(std::uint32_t code_point) const {
    // The search stops at the first entry not below the code point, which may be a different one:
    // with 65 and 67 mapped, 66 lands on 67, fails the equality test and gives 0.
    const auto it = std::lower_bound(cmap.begin(), cmap.end(), code_point,
                                     [](const auto& entry, std::uint32_t c) { return entry.first < c; });
    return it != cmap.end() && it->first == code_point ? it->second : 0;
}

FontSet FontSet::from_files(std::span<const std::span<const std::byte>> files) {
    FontSet set;
    FT_Library raw = nullptr;
    // Without FreeType the set has no faces; lookups then give (0, 0) and kerning 0.
    if (FT_Init_FreeType(&raw) != 0) return set;
    const Library lib(raw);
    for (const auto file : files) {
        if (auto face = read_face(lib.get(), file)) set.faces_.push_back(std::move(*face));
    }
    for (std::uint32_t c = 0; c < 256; ++c)
        set.latin_[c] = set.glyph_for(c);
    if (!set.faces_.empty()) {
        set.ascii_kerning_.assign(kAsciiPairs, 0.0f);
        for (std::uint32_t a = 32; a < 127; ++a) {
            for (std::uint32_t b = 32; b < 127; ++b) {
                const FaceGlyph ga = set.latin_[a], gb = set.latin_[b];
                // Only pairs with both glyphs in face 0 are looked up; the others keep the 0
                // assigned above. 'A' then 'V' is stored at (65 - 32) × 95 + (86 - 32) = 3189, the
                // same sum ascii_kerning() does.
                if (ga.face == 0 && gb.face == 0)
                    set.ascii_kerning_[(a - 32) * 95 + (b - 32)] = set.pair_kerning(0, ga.glyph, gb.glyph);
            }
        }
    }
    return set;
}

const FontSet& FontSet::get() {
    // Built once under the static's guard, then read without locks.
    static const FontSet set = [] {
        // This order sets which face wins when several map the same character, and ASCII kerning
        // covers just the first face read.
        const std::array<std::span<const std::byte>, 4> files{
            embedded(tallowin_asset_kestrin_face_sans, tallowin_asset_kestrin_face_sans_end),
            embedded(tallowin_asset_kestrin_face_emoji, tallowin_asset_kestrin_face_emoji_end),
            embedded(tallowin_asset_kestrin_face_icons, tallowin_asset_kestrin_face_icons_end),
            embedded(tallowin_asset_kestrin_face_mono, tallowin_asset_kestrin_face_mono_end)};
        return from_files(files);
    }();
    return set;
}

FaceGlyph FontSet::glyph_for(std::uint32_t code_point) const {
    for (std::size_t f = 0; f < faces_.size(); ++f) {
        // Glyph 0 means the face lacks the character, so the search goes on to the next face.
        if (const std::uint16_t g = faces_[f].glyph_index(code_point); g != 0)
            return {static_cast<std::uint8_t>(f), g};
    }
    return {0, 0};
}

float FontSet::pair_kerning(std::size_t face, std::uint16_t first, std::uint16_t second) const {
    if (face >= faces_.size() || faces_[face].gpos.empty()) return 0;
    return gpos_pair_adjustment(faces_[face].gpos, faces_[face].kern_lookups, first, second);
}

} // namespace kestrin_runtime
