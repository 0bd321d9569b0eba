#pragma once
// Colour glyphs (emoji) from a font of fixed-size colour bitmaps, such as
// Noto Color Emoji: the atlas builder cannot scale those strikes, so a glyph is
// read at the font's own strike and scaled to each text size here.

#include "base/error.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tallowin::app::color_glyphs {

// Straight-alpha pixels, row by row, each packed as ImGui's IM_COL32.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

// Face `index` of a colour font, opened once to read the strikes of many glyphs.
class Strikes {
public:
    [[nodiscard]] static base::Result<Strikes> open(std::span<const std::byte> font, int index);
    Strikes(Strikes&&) noexcept;
    Strikes& operator=(Strikes&&) noexcept;
    ~Strikes();

    // The colour bitmap of `ch` at the font's first strike; an error sentence
    // when the font has no colour glyph for it.
    [[nodiscard]] base::Result<Bitmap> read(char32_t ch) const;
    // The same for a sequence the font draws as one glyph (a keycap: "5",
    // U+FE0F, U+20E3), by its ligatures; one character is read as above.
    [[nodiscard]] base::Result<Bitmap> read(std::u32string_view sequence) const;

private:
    struct Open;
    base::Result<Bitmap> read_glyph(unsigned glyph, std::u32string_view sequence) const;
    explicit Strikes(std::unique_ptr<Open> open);
    std::unique_ptr<Open> open_;
};

// The colour bitmap of `ch` in face `index` of the font, at the font's first
// strike; an error sentence when the font has no colour glyph for it.
[[nodiscard]] base::Result<Bitmap> strike(std::span<const std::byte> font, int index, char32_t ch);
[[nodiscard]] base::Result<Bitmap> strike(std::span<const std::byte> font, int index, std::u32string_view sequence);

// The glyph the ligatures of a font's glyph substitution table (GSUB, in
// `table`) make of the glyphs `glyphs`, all of them as one; none when no
// ligature does, or the table cannot be read.
[[nodiscard]] std::optional<unsigned> ligature(std::span<const std::uint8_t> table, std::span<const unsigned> glyphs);

// `from` scaled to `height` pixels high (the width keeps the proportions),
// each pixel the area-weighted mean of the pixels it covers.
[[nodiscard]] Bitmap scale_to_height(const Bitmap& from, int height);

} // namespace tallowin::app::color_glyphs
