#pragma once
// The deck's own window over the room the tab panels leave: it frames the
// deck pass and gives each tile's body a child window of its own, so that a
// painter sees only its tile.

#include "views/deck/deck_view.hpp"

namespace tallowin::app::deckview {

// The deck pass in a borderless window over `room` (screen points). The
// hooks' `draw_body` paints inside the tile's child window.
DeckFrame deck_window_ui(Rect room, DeckState& state, const DeckHooks& hooks);

}  // namespace tallowin::app::deckview
