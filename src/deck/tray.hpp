#pragma once
// The user-level minimize: besides moving the tile into the tray it says where
// the focus and the zoom go, for the application to apply.

#include "deck/layout.hpp"

#include <optional>

namespace tallowin::deck {

struct MinimizeEffects {
    // The tile to focus: the minimized one's neighbour in reading order when
    // it was the active tile.
    std::optional<TabId> focus;
    bool clear_zoom = false;
    bool operator==(const MinimizeEffects&) const = default;
};

// None when the deck refused (the caller then saves and logs nothing).
[[nodiscard]] std::optional<MinimizeEffects> minimize_tile(Deck& deck, TabId tab, std::optional<TabId> active,
                                                           std::optional<TabId> zoomed);

}  // namespace tallowin::deck
