#pragma once
// A tab's tile for one frame: the terminal tile for terminals, the viewer for
// files; the other kinds draw themselves and only have their title and
// activity brought up to date here.

#include "tab/tab.hpp"
#include "ui/window.hpp"
#include "views/terminal_tile/tile_state.hpp"

namespace tallowin::app {

// Draws the tile into the current region, a terminal's with its paint state in
// `tiles`; true when it was clicked. A terminal `alone` in its window's draw
// list names the rows it changed (terminal_tile_ui).
bool tab_tile_ui(tab::Tab& tab, Frame& frame, bool tile_focused, TileStates& tiles, bool alone = false);

} // namespace tallowin::app
