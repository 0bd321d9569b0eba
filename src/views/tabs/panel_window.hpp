#pragma once
// The borderless windows the tab panels draw in: the top strip, the sidebar
// and the command bar, each over its rectangle of the window.

#include "deck/geometry.hpp"
#include "term_colors.hpp"

namespace tallowin::app::panels {

// Opens a borderless, unscrolled window named `name` over `r` (screen
// points), filled with `fill`, its contents `pad_x`/`pad_y` in from the edges.
void begin_panel(const char* name, deck::Rect r, Rgba fill, float pad_x, float pad_y);
void end_panel();

}  // namespace tallowin::app::panels
