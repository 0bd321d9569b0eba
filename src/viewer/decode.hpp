#pragma once
// Pictures for the viewer: PNG, JPEG, GIF (first frame), WebP, BMP and TIFF
// decoded into 8-bit RGBA. The size is read from the header before anything
// is decoded; a picture larger than the pixel cap or the side limit is decoded
// downscaled by a whole factor (rows are averaged as they stream in), so a
// huge file never needs its full-size buffer.

#include "base/error.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tallowin::viewer {

// 64 Mi pixels: 256 MiB of RGBA, the most one picture may hold in memory.
inline constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;
// The longest side kept before the GPU's own limit is known; GL 3.3 drivers
// commonly allow 16384.
inline constexpr std::uint32_t kMaxSide = 16384;

struct DecodeLimits {
    std::uint64_t max_pixels = kMaxPixels;
    std::uint32_t max_side = kMaxSide;
};

struct Picture {
    // The picture's own size, as the file gives it.
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // The decoded pixels: the same size, or smaller when downscaled.
    std::uint32_t pixel_width = 0;
    std::uint32_t pixel_height = 0;
    std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom

    [[nodiscard]] bool downscaled() const { return pixel_width != width || pixel_height != height; }
};

// The file endings the viewer shows as pictures: the ending in lower case, no dot.
[[nodiscard]] bool is_picture_ext(std::string_view ending);

// Decodes a whole file's bytes; the format is told by its first bytes. The
// error is the reason alone ("not a PNG, JPEG, GIF, WebP, BMP or TIFF picture").
[[nodiscard]] base::Result<Picture> decode_picture(std::span<const std::uint8_t> bytes, DecodeLimits limits = {});

// The smallest whole factor that brings a size within the limits.
[[nodiscard]] std::uint32_t downscale_factor(std::uint64_t width, std::uint64_t height, DecodeLimits limits);

// The pixels reduced by averaging so that neither side exceeds `max_side`
// (the GPU's texture limit); unchanged when they already fit.
void shrink_to_side(Picture& picture, std::uint32_t max_side);

} // namespace tallowin::viewer
