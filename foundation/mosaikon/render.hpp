/*
 * Defines the picture buffer that drawing and PNG code pass around, the drawing options, and a
 * view that resolves grid cells through a palette. A new picture starts fully clear, so drawing
 * code can leave see-through pixels alone.
 */
#pragma once
// Pictures of grids and animations, and their PNG form.

#include "mosaikon/error.hpp"
#include "mosaikon/grid.hpp"
#include "mosaikon/timeline.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace mosaikon {

// pixels must hold width * height * 4 bytes. at() and set() check no bounds, so callers keep x and
// y inside, and changing a side without resizing pixels breaks both.
struct RgbaImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels; // row-major, 4 bytes per pixel

    RgbaImage() = default;
    RgbaImage(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t{w} * h * 4, 0) {}
    [[nodiscard]] std::array<std::uint8_t, 4> at(std::uint32_t x, std::uint32_t y) const {
        // In a picture 16 wide, (3, 2) starts at byte (2 * 16 + 3) * 4 = 140.
        auto i = (std::size_t{y} * width + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }
    void set(std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 4> c) {
        auto i = (std::size_t{y} * width + x) * 4;
        for (std::size_t k = 0; k < 4; ++k) pixels[i + k] = c[k];
    }
    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

struct RenderOptions {
    enum : std::uint8_t { kClear = 0, kCheckerboard = 1, kSolid = 2 };
    std::uint8_t background = kClear;
    Rgb background_color;
    std::uint32_t scale = 1;
    // Counted in cells, not picture pixels: a margin of 2 at scale 4 adds 8 pixels on each side.
    std::uint32_t margin = 0;
};

class GridPixels {
public:
    GridPixels(const Grid& grid, const Palette& palette) : m_grid(grid), m_palette(palette) {}
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> size() const { return {m_grid.width, m_grid.height}; }
    [[nodiscard]] std::optional<std::array<std::uint8_t, 4>> pixel(std::int64_t x, std::int64_t y) const;

private:
    // References, not copies: the grid and the palette have to outlive this object.
    const Grid& m_grid;
    const Palette& m_palette;
};

namespace render {
[[nodiscard]] RgbaImage grid_image(const Grid& grid, const Palette& palette, const RenderOptions& options);
[[nodiscard]] RgbaImage anim_strip(const BakedAnim& anim, const Palette& palette, const RenderOptions& options);
[[nodiscard]] Expected<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);
[[nodiscard]] Expected<RgbaImage> decode_png(const std::vector<std::uint8_t>& bytes);
} // namespace render

} // namespace mosaikon
