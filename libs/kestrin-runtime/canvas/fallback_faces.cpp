/*
 * Finds an installed font's glyph for a character and hands out its metrics, outline or colour
 * bitmap. find() and sequence() go through State::glyph_for, which asks the finder for a font, has
 * face_of open it and reads the glyph number; State::glyph then adds the metrics. The FaceGlyph in
 * their answers is what outline() and strike() take. The public methods hold the mutex, and
 * State's methods count on that, since they take no lock themselves. Faces are only appended and
 * cache entries are not dropped, so a face number stays good for the object's life.
 */
#include "kestrin-runtime/canvas/fallback_faces.hpp"

#include "kestrin-runtime/canvas/ft_outline.hpp"
#include "kestrin-runtime/canvas/gpos.hpp"

#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

namespace kestrin_runtime {

struct FallbackFaces::State {
    struct Face {
        // FreeType reads a memory face straight from these bytes, so the copy, with its `keep`,
        // has to outlive `face`. Members are destroyed last to first, which closes `face` before
        // the bytes go.
        InstalledFont font;
        FreeTypeFace face;
        bool colour = false;
        float units_per_em = 0;
        std::vector<std::uint8_t> gsub; // colour faces: where joined sequences are
        std::vector<std::uint16_t> ligature_lookups;
    };
    // Declared ahead of `faces` so that it is destroyed after them: FT_Done_FreeType also frees
    // faces still open, and closing those again would touch freed memory.
    FreeTypeLibrary library;
    std::vector<Face> faces;
    // Per character and kind (colour or not); none: no installed font has it.
    std::unordered_map<std::uint64_t, std::optional<FaceGlyph>> looked_up;
    std::unordered_map<std::uint32_t, InstalledGlyph> glyphs;
    // What find() and sequence() answered, so text measured again reads one entry a character.
    std::unordered_map<std::uint64_t, std::optional<Found>> found;
    // The transparent std::less<> lets sequence() search with a string view, building a string
    // only when it stores an answer.
    std::map<std::u32string, std::vector<Found>, std::less<>> sequences;

    // Index 18 gives faces[2]; 15 is a built-in face and gives null. The pointer goes stale when
    // face_of opens another font, because the vector may move.
    [[nodiscard]] Face* face(std::uint8_t index) {
        return index >= kFirstInstalledFace && std::size_t{index} - kFirstInstalledFace < faces.size()
                   ? &faces[index - kFirstInstalledFace]
                   : nullptr;
    }
    // The face index of the font, opened the first time.
    [[nodiscard]] std::optional<std::uint8_t> face_of(const std::optional<InstalledFont>& font, bool colour);
    [[nodiscard]] std::optional<FaceGlyph> glyph_for(FontFinder* finder, char32_t c, bool colour);
    [[nodiscard]] InstalledGlyph glyph(FaceGlyph g);
};

namespace {

// Face 17 with glyph 5 gives 0x110005; a glyph has 16 bits, so two pairs can't share a key.
std::uint32_t glyph_key(FaceGlyph g) { return (std::uint32_t{g.face} << 16) | g.glyph; }

// The first call, without a buffer, asks for the length alone; the second copies the table. A
// missing or unreadable table comes back empty.
std::vector<std::uint8_t> sfnt_table(FT_Face face, FT_ULong tag) {
    FT_ULong length = 0;
    std::vector<std::uint8_t> out;
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length == 0) return out;
    out.resize(length);
    if (FT_Load_Sfnt_Table(face, tag, 0, out.data(), &length) != 0) out.clear();
    return out;
}

} // namespace

// If FreeType doesn't start, `library` stays null, face_of refuses each font and lookups answer
// none.
FallbackFaces::FallbackFaces(std::shared_ptr<FontFinder> finder)
    : finder_(std::move(finder)), state_(std::make_unique<State>()) {
    FT_Library raw = nullptr;
    if (FT_Init_FreeType(&raw) == 0) state_->library.reset(raw);
}

// Defined here because unique_ptr can delete State only where the type is complete.
FallbackFaces::~FallbackFaces() = default;

std::optional<std::uint8_t> FallbackFaces::State::face_of(const std::optional<InstalledFont>& font, bool colour) {
    State& s = *this;
    if (!font || font->bytes.empty() || !s.library) return std::nullopt;
    // A font counts as already open when its bytes start at the same address and the collection
    // index matches; the contents are not compared.
    for (std::size_t i = 0; i < s.faces.size(); ++i)
        if (s.faces[i].font.bytes.data() == font->bytes.data() && s.faces[i].font.index == font->index)
            return static_cast<std::uint8_t>(kFirstInstalledFace + i);
    // With 32 faces numbered from 16 the highest index is 47, which fits the 8 bits of a
    // FaceGlyph.
    if (s.faces.size() >= kMaxInstalledFaces) return std::nullopt;
    FT_Face raw = nullptr;
    if (FT_New_Memory_Face(s.library.get(), reinterpret_cast<const FT_Byte*>(font->bytes.data()),
                           static_cast<FT_Long>(font->bytes.size()), font->index, &raw) != 0)
        return std::nullopt;
    // The handle gets its owner before the checks below, so each early return closes the face.
    State::Face face{*font, FreeTypeFace(raw), colour, 0, {}, {}};
    // A font of bitmaps alone has its units in its head table only.
    const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(raw, FT_SFNT_HEAD));
    face.units_per_em = raw->units_per_EM ? raw->units_per_EM : head ? head->Units_Per_EM : 0;
    if (face.units_per_em == 0 || FT_Select_Charmap(raw, FT_ENCODING_UNICODE) != 0) return std::nullopt;
    // The size selected here stays set on the face, and strike() depends on it, as it loads glyphs
    // without choosing one.
    if (colour) {
        // A colour font's glyphs are bitmaps at its strikes: the first is taken and scaled.
        if (face.face->num_fixed_sizes < 1 || FT_Select_Size(raw, 0) != 0) return std::nullopt;
        face.gsub = sfnt_table(raw, TTAG_GSUB);
        face.ligature_lookups = gsub_ligature_lookups(face.gsub);
    }
    s.faces.push_back(std::move(face));
    return static_cast<std::uint8_t>(kFirstInstalledFace + s.faces.size() - 1);
}

std::optional<FaceGlyph> FallbackFaces::State::glyph_for(FontFinder* finder, char32_t c, bool colour) {
    // The low bit keeps the two kinds apart: 'A' (65) is 131 for colour and 130 for outline.
    const std::uint64_t key = (std::uint64_t{c} << 1) | (colour ? 1 : 0);
    if (const auto it = looked_up.find(key); it != looked_up.end()) return it->second;
    // Once full, characters not yet seen get none without the finder being asked; those already
    // stored are still answered.
    if (looked_up.size() >= kMaxInstalledChars || !finder) return std::nullopt;
    std::optional<FaceGlyph> found;
    if (const auto index = face_of(colour ? finder->colour_font_for(c) : finder->font_for(c), colour)) {
        // Glyph 0 is the font's missing glyph, and a number above 0xFFFF would not fit a
        // FaceGlyph.
        if (const FT_UInt g = FT_Get_Char_Index(face(*index)->face.get(), c); g != 0 && g <= 0xFFFF)
            found = FaceGlyph{*index, static_cast<std::uint16_t>(g)};
    }
    // A miss is stored too, so the finder is not asked again for the same character and kind.
    looked_up.emplace(key, found);
    return found;
}

InstalledGlyph FallbackFaces::State::glyph(FaceGlyph g) {
    if (const auto it = glyphs.find(glyph_key(g)); it != glyphs.end()) return it->second;
    InstalledGlyph out;
    Face* f = face(g.face);
    if (!f) return out;
    out.units_per_em = f->units_per_em;
    out.colour = f->colour;
    FT_Fixed advance = 0;
    if (FT_Get_Advance(f->face.get(), g.glyph, FT_LOAD_NO_SCALE, &advance) == 0)
        out.advance = static_cast<std::uint16_t>(std::clamp<FT_Fixed>(advance, 0, 0xFFFF));
    // For 1000 units per em and an advance of 1200, the colour box runs from 0 to 1200 across and
    // from -500 to 1500 in height.
    if (f->colour) {
        // Room for the picture, to tell whether it could touch the surface.
        out.x_max = out.advance, out.y_min = -out.units_per_em / 2, out.y_max = 1.5f * out.units_per_em;
    } else {
        const GlyphOutline o = read_outline(f->face.get(), g.glyph);
        if (o.has_box()) out.x_min = o.x_min, out.y_min = o.y_min, out.x_max = o.x_max, out.y_max = o.y_max;
    }
    // A full cache only stops storing: the metrics are still worked out and returned.
    if (glyphs.size() < kMaxInstalledChars) glyphs.emplace(glyph_key(g), out);
    return out;
}

std::optional<FallbackFaces::Found> FallbackFaces::find(char32_t c, bool colour_first, bool own_has) {
    const std::lock_guard lock(mutex_);
    State& s = *state_;
    // Both flags change the answer, so they are part of the key: 'A' with only `own_has` set is 65
    // × 4 + 1 = 261.
    const std::uint64_t key = (std::uint64_t{c} << 2) | (colour_first ? 2 : 0) | (own_has ? 1 : 0);
    if (const auto it = s.found.find(key); it != s.found.end()) return it->second;
    std::optional<FaceGlyph> g;
    if (colour_first) g = s.glyph_for(finder_.get(), c, true);
    if (!g && !own_has) g = s.glyph_for(finder_.get(), c, false);
    // With `colour_first` set the colour fonts were already tried above, so they are the last
    // resort only without it.
    if (!g && !own_has && !colour_first) g = s.glyph_for(finder_.get(), c, true);
    std::optional<Found> out;
    if (g) out = Found{*g, s.glyph(*g)};
    if (s.found.size() < kMaxInstalledChars) s.found.emplace(key, out);
    return out;
}

std::vector<FallbackFaces::Found> FallbackFaces::sequence(std::span<const char32_t> chars) {
    std::vector<Found> out;
    if (chars.empty()) return out;
    const std::lock_guard lock(mutex_);
    State& s = *state_;
    const std::u32string_view key(chars.data(), chars.size());
    if (const auto it = s.sequences.find(key); it != s.sequences.end()) return it->second;
    const auto first = s.glyph_for(finder_.get(), chars.front(), true);
    // This pointer holds through the block because nothing in it opens another font: the rest of
    // the sequence is read from the first character's face.
    if (State::Face* face = first ? s.face(first->face) : nullptr) {
        std::vector<std::uint16_t> glyphs{first->glyph};
        for (const char32_t c : chars.subspan(1)) {
            // Marks the font has no glyph for (variation selectors) say nothing to it.
            if (const FT_UInt g = FT_Get_Char_Index(face->face.get(), c); g != 0 && g <= 0xFFFF)
                glyphs.push_back(static_cast<std::uint16_t>(g));
        }
        gsub_join(face->gsub, face->ligature_lookups, glyphs);
        for (const std::uint16_t g : glyphs) out.push_back({{first->face, g}, s.glyph({first->face, g})});
    }
    // An empty result is remembered as well, so a sequence whose first character has no colour
    // glyph is not tried again.
    if (s.sequences.size() < kMaxInstalledChars) s.sequences.emplace(key, out);
    return out;
}

GlyphOutline FallbackFaces::outline(FaceGlyph g) {
    const std::lock_guard lock(mutex_);
    State::Face* face = state_->face(g.face);
    if (!face || face->colour) return {};
    return read_outline(face->face.get(), g.glyph);
}

std::optional<ColourStrike> FallbackFaces::strike(FaceGlyph g) {
    const std::lock_guard lock(mutex_);
    State::Face* face = state_->face(g.face);
    if (!face || !face->colour) return std::nullopt;
    FT_Face f = face->face.get();
    if (FT_Load_Glyph(f, g.glyph, FT_LOAD_COLOR) != 0) return std::nullopt;
    const FT_Bitmap& bm = f->glyph->bitmap;
    // Only BGRA pixels fit the four-byte copy below, and `ppem` is the text height the picture is
    // measured against, so it can't be zero.
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0 || f->size->metrics.y_ppem == 0)
        return std::nullopt;
    ColourStrike out;
    out.width = bm.width;
    out.height = bm.rows;
    out.left = f->glyph->bitmap_left;
    // FreeType counts bitmap_top upwards from the baseline, while `top` grows downwards: 90
    // becomes -90, a first row 90 pixels above the baseline.
    out.top = -f->glyph->bitmap_top;
    out.ppem = static_cast<float>(f->size->metrics.y_ppem);
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        // The pitch is signed and may exceed width × 4, so source rows are stepped by it while the
        // output is packed tight.
        const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        std::uint8_t* to = out.rgba.data() + std::size_t{y} * out.width * 4;
        for (std::uint32_t x = 0; x < out.width; ++x, row += 4, to += 4) {
            // FreeType's colour bitmaps are premultiplied BGRA, as the canvas's pixels are (but RGBA).
            to[0] = row[2];
            to[1] = row[1];
            to[2] = row[0];
            to[3] = row[3];
        }
    }
    return out;
}

std::size_t FallbackFaces::open_faces() const {
    const std::lock_guard lock(mutex_);
    return state_->faces.size();
}

} // namespace kestrin_runtime
