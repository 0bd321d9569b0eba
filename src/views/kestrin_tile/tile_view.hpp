#pragma once
// A kestrin tab's tile for one frame: the pump, the canvas scaled into the
// tile, its input, and the cards, strips and bands laid over it.

#include "tab/payloads.hpp"
#include "ui/window.hpp"
#include "views/kestrin_tile/textures.hpp"

#include <cstdint>

namespace tallowin::views::kestrin_tile {

// Draws the tile in the current region; `keys_to_tile` when it is the focused
// tile and the deck lets keys through. True when it was clicked.
bool kestrin_tile_show(tab::KestrinView& view, std::uint64_t tab_id, app::Frame& frame, bool keys_to_tile,
                       KestrinTextures& textures);

} // namespace tallowin::views::kestrin_tile
