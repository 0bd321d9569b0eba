#include "kestrin-runtime/canvas/fallback_faces.hpp"

#include "kestrin-runtime/canvas/ft_outline.hpp"
#include "kestrin-runtime/canvas/gpos.hpp"

#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <unordered_map>

namespace kestrin_runtime {

struct FallbackFaces::State {
    struct Face {
        InstalledFont font;
        FreeTypeFace face;
        bool colour = false;
        float units_per_em = 0;
        std::vector<std::uint8_t> gsub; // colour faces: where joined sequences are
        std::vector<std::uint16_t> ligature_lookups;
    };
    FreeTypeLibrary library;
    std::vector<Face> faces;
    // Per character and kind (colour or not); none: no installed font has it.
    std::unordered_map<std::uint64_t, std::optional<FaceGlyph>> looked_up;
    std::unordered_map<std::uint32_t, InstalledGlyph> glyphs;

    [[nodiscard]] Face* face(std::uint8_t index) {
        return index >= kFirstInstalledFace && std::size_t{index} - kFirstInstalledFace < faces.size()
                   ? &faces[index - kFirstInstalledFace]
                   : nullptr;
    }
    // The face index of the font, opened the first time.
    [[nodiscard]] std::optional<std::uint8_t> face_of(const std::optional<InstalledFont>& font, bool colour);
};

namespace {

std::uint32_t glyph_key(FaceGlyph g) { return (std::uint32_t{g.face} << 16) | g.glyph; }

std::vector<std::uint8_t> sfnt_table(FT_Face face, FT_ULong tag) {
    FT_ULong length = 0;
    std::vector<std::uint8_t> out;
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length == 0) return out;
    out.resize(length);
    if (FT_Load_Sfnt_Table(face, tag, 0, out.data(), &length) != 0) out.clear();
    return out;
}

} // namespace

FallbackFaces::FallbackFaces(std::shared_ptr<FontFinder> finder)
    : finder_(std::move(finder)), state_(std::make_unique<State>()) {
    FT_Library raw = nullptr;
    if (FT_Init_FreeType(&raw) == 0) state_->library.reset(raw);
}

FallbackFaces::~FallbackFaces() = default;

std::optional<std::uint8_t> FallbackFaces::State::face_of(const std::optional<InstalledFont>& font, bool colour) {
    State& s = *this;
    if (!font || font->bytes.empty() || !s.library) return std::nullopt;
    for (std::size_t i = 0; i < s.faces.size(); ++i)
        if (s.faces[i].font.bytes.data() == font->bytes.data() && s.faces[i].font.index == font->index)
            return static_cast<std::uint8_t>(kFirstInstalledFace + i);
    if (s.faces.size() >= kMaxInstalledFaces) return std::nullopt;
    FT_Face raw = nullptr;
    if (FT_New_Memory_Face(s.library.get(), reinterpret_cast<const FT_Byte*>(font->bytes.data()),
                           static_cast<FT_Long>(font->bytes.size()), font->index, &raw) != 0)
        return std::nullopt;
    State::Face face{*font, FreeTypeFace(raw), colour, 0, {}, {}};
    // A font of bitmaps alone has its units in its head table only.
    const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(raw, FT_SFNT_HEAD));
    face.units_per_em = raw->units_per_EM ? raw->units_per_EM : head ? head->Units_Per_EM : 0;
    if (face.units_per_em == 0 || FT_Select_Charmap(raw, FT_ENCODING_UNICODE) != 0) return std::nullopt;
    if (colour) {
        // A colour font's glyphs are bitmaps at its strikes: the first is taken and scaled.
        if (face.face->num_fixed_sizes < 1 || FT_Select_Size(raw, 0) != 0) return std::nullopt;
        face.gsub = sfnt_table(raw, TTAG_GSUB);
        face.ligature_lookups = gsub_ligature_lookups(face.gsub);
    }
    s.faces.push_back(std::move(face));
    return static_cast<std::uint8_t>(kFirstInstalledFace + s.faces.size() - 1);
}

std::optional<FaceGlyph> FallbackFaces::glyph_for(char32_t c, bool colour) {
    const std::lock_guard lock(mutex_);
    State& s = *state_;
    const std::uint64_t key = (std::uint64_t{c} << 1) | (colour ? 1 : 0);
    if (const auto it = s.looked_up.find(key); it != s.looked_up.end()) return it->second;
    if (s.looked_up.size() >= kMaxInstalledChars || !finder_) return std::nullopt;
    std::optional<FaceGlyph> found;
    if (const auto face = s.face_of(colour ? finder_->colour_font_for(c) : finder_->font_for(c), colour)) {
        if (const FT_UInt g = FT_Get_Char_Index(s.face(*face)->face.get(), c); g != 0 && g <= 0xFFFF)
            found = FaceGlyph{*face, static_cast<std::uint16_t>(g)};
    }
    s.looked_up.emplace(key, found);
    return found;
}

std::vector<FaceGlyph> FallbackFaces::sequence(std::span<const char32_t> chars) {
    std::vector<FaceGlyph> out;
    if (chars.empty()) return out;
    const auto first = glyph_for(chars.front(), true);
    if (!first) return out;
    const std::lock_guard lock(mutex_);
    State::Face* face = state_->face(first->face);
    if (!face) return out;
    std::vector<std::uint16_t> glyphs{first->glyph};
    for (const char32_t c : chars.subspan(1)) {
        // Marks the font has no glyph for (variation selectors) say nothing to it.
        if (const FT_UInt g = FT_Get_Char_Index(face->face.get(), c); g != 0 && g <= 0xFFFF)
            glyphs.push_back(static_cast<std::uint16_t>(g));
    }
    gsub_join(face->gsub, face->ligature_lookups, glyphs);
    for (const std::uint16_t g : glyphs) out.push_back({first->face, g});
    return out;
}

InstalledGlyph FallbackFaces::glyph(FaceGlyph g) {
    const std::lock_guard lock(mutex_);
    State& s = *state_;
    if (const auto it = s.glyphs.find(glyph_key(g)); it != s.glyphs.end()) return it->second;
    InstalledGlyph out;
    State::Face* face = s.face(g.face);
    if (!face) return out;
    out.units_per_em = face->units_per_em;
    out.colour = face->colour;
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face->face.get(), g.glyph, FT_LOAD_NO_SCALE, &advance) == 0)
        out.advance = static_cast<std::uint16_t>(std::clamp<FT_Fixed>(advance, 0, 0xFFFF));
    if (face->colour) {
        // Room for the picture, to tell whether it could touch the surface.
        out.x_max = out.advance, out.y_min = -out.units_per_em / 2, out.y_max = 1.5f * out.units_per_em;
    } else {
        const GlyphOutline o = read_outline(face->face.get(), g.glyph);
        if (o.has_box()) out.x_min = o.x_min, out.y_min = o.y_min, out.x_max = o.x_max, out.y_max = o.y_max;
    }
    if (s.glyphs.size() < kMaxInstalledChars) s.glyphs.emplace(glyph_key(g), out);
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
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0 || f->size->metrics.y_ppem == 0)
        return std::nullopt;
    ColourStrike out;
    out.width = bm.width;
    out.height = bm.rows;
    out.left = f->glyph->bitmap_left;
    out.top = -f->glyph->bitmap_top;
    out.ppem = static_cast<float>(f->size->metrics.y_ppem);
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    for (std::uint32_t y = 0; y < out.height; ++y) {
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
