#pragma once
// A picture's texture as the views make it.

#include <cstdint>

namespace tallowin::ui {

// A new 2D texture, bound: linear filtering, clamped edges, no mipmaps, and
// rows read byte by byte from what is uploaded next.
[[nodiscard]] std::uint32_t new_linear_texture();
// The same with nearest filtering, leaving how rows are read as it was.
[[nodiscard]] std::uint32_t new_nearest_texture();
// Gives a texture back; 0 is none.
void delete_texture(std::uint32_t id);

} // namespace tallowin::ui
