#pragma once
// The four faces built into the program, read once into plain tables
// (character map, advances, outlines, GPOS) so every kestrin thread reads
// them without locks and no font library is touched after the build.

#include "kestrin-runtime/canvas/path.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kestrin_runtime {

// A glyph in font units, y up; curves kept as curves, each contour begun with a Move.
struct GlyphOutline {
    std::vector<PathVerb> verbs;
    std::vector<PointF> points;
    float x_min = 0;
    float y_min = 0;
    float x_max = 0;
    float y_max = 0;
    [[nodiscard]] bool has_box() const { return !verbs.empty() && x_max > x_min && y_max > y_min; }
};

struct FontFace {
    float units_per_em = 0;
    std::vector<std::uint16_t> kern_lookups; // GPOS lookups of every `kern` feature, sorted, once each
    std::vector<std::pair<std::uint32_t, std::uint16_t>> cmap; // sorted by code point; glyphs non-zero
    std::vector<std::uint16_t> advances;                       // per glyph, font units
    std::vector<GlyphOutline> outlines;                        // per glyph
    std::vector<std::uint8_t> gpos;                            // the raw table, empty without one

    [[nodiscard]] std::uint16_t glyph_index(std::uint32_t code_point) const;
    [[nodiscard]] std::uint16_t advance(std::uint16_t glyph) const {
        return glyph < advances.size() ? advances[glyph] : 0;
    }
};

struct FaceGlyph {
    std::uint8_t face = 0;
    std::uint16_t glyph = 0;
    friend bool operator==(const FaceGlyph&, const FaceGlyph&) = default;
};

inline constexpr std::size_t kAsciiPairs = 95 * 95;

class FontSet {
  public:
    // The built-in set: built by the first caller on any thread, then shared.
    [[nodiscard]] static const FontSet& get();
    // A set from font files in fallback order; files that do not parse, or
    // whose metrics are unusable, are left out and the rest keep their order.
    [[nodiscard]] static FontSet from_files(std::span<const std::span<const std::byte>> files);

    [[nodiscard]] const std::vector<FontFace>& faces() const { return faces_; }
    // The first face whose map gives a glyph; none does: (0, 0).
    [[nodiscard]] FaceGlyph glyph_for(std::uint32_t code_point) const;
    [[nodiscard]] FaceGlyph latin(std::uint8_t code_point) const { return latin_[code_point]; }
    // Pair adjustment in font units from the face's kern lookups.
    [[nodiscard]] float pair_kerning(std::size_t face, std::uint16_t first, std::uint16_t second) const;
    // The precomputed pair for two printable ASCII characters in face 0 (0 when either is elsewhere).
    [[nodiscard]] float ascii_kerning(std::uint32_t first, std::uint32_t second) const {
        return ascii_kerning_.empty() ? 0.0f : ascii_kerning_[(first - 32) * 95 + (second - 32)];
    }

  private:
    std::vector<FontFace> faces_;
    std::array<FaceGlyph, 256> latin_{};
    std::vector<float> ascii_kerning_;
};

} // namespace kestrin_runtime
