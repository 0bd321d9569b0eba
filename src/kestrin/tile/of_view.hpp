#pragma once
// The kestrin tile behind a kestrin tab, made the first time it is needed.

#include "kestrin/tile/tile.hpp"
#include "tab/payloads.hpp"

namespace tallowin::kestrin::tile {

[[nodiscard]] inline KestrinTile& tile_of(tab::KestrinView& view) {
    if (!view.tile) view.tile = std::make_shared<KestrinTile>(view.folder, view.module, std::string(), view.room);
    return *view.tile;
}

} // namespace tallowin::kestrin::tile
