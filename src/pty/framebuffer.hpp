#pragma once
// Machine frames: the small pictures a machine's console sends inside its
// output. Three encodings: run-length RGBA (1), a DEFLATE-compressed paletted
// picture (2), and DEFLATE-compressed changed rectangles over the previous
// frame (3). Hostile payloads cost at most one frame plus a small margin.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tallowin::framebuffer {

inline constexpr std::uint32_t kMaxWidth = 640;
inline constexpr std::uint32_t kMaxHeight = 480;

// RGBA, 4 bytes per pixel, rows top to bottom.
using Pixels = std::vector<std::uint8_t>;

// The frame of `width` × `height` pixels (1–640 × 1–480) that `payload` holds,
// or none when it is not a valid frame. `previous` is the last frame of the same
// size, the base of encoding 3.
[[nodiscard]] std::optional<Pixels> decode_frame(std::uint32_t width, std::uint32_t height,
                                                 std::span<const std::uint8_t> payload, const Pixels* previous);

} // namespace tallowin::framebuffer
