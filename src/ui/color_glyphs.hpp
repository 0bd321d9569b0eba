#pragma once
// Colour glyphs (emoji) from a font of fixed-size colour bitmaps, such as
// Noto Color Emoji: the atlas builder cannot scale those strikes, so a glyph is
// read at the font's own strike and scaled to each text size here.

#include "base/error.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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

private:
    struct Open;
    explicit Strikes(std::unique_ptr<Open> open);
    std::unique_ptr<Open> open_;
};

// The colour bitmap of `ch` in face `index` of the font, at the font's first
// strike; an error sentence when the font has no colour glyph for it.
[[nodiscard]] base::Result<Bitmap> strike(std::span<const std::byte> font, int index, char32_t ch);

// `from` scaled to `height` pixels high (the width keeps the proportions),
// each pixel the area-weighted mean of the pixels it covers.
[[nodiscard]] Bitmap scale_to_height(const Bitmap& from, int height);

} // namespace tallowin::app::color_glyphs
