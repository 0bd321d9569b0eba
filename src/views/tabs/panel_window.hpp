#pragma once
// The borderless windows the tab panels draw in: the top strip, the sidebar
// and the command bar, each over its rectangle of the window.

#include "deck/geometry.hpp"
#include "term_colors.hpp"

#include <string_view>

namespace tallowin::app::panels {

// Opens a borderless, unscrolled window named `name` over `r` (screen
// points), filled with `fill`, its contents `pad_x`/`pad_y` in from the edges.
void begin_panel(const char* name, deck::Rect r, Rgba fill, float pad_x, float pad_y);
void end_panel();

// A line of `ink` along `r` that the user can hide: a sentence the window
// must say until then, wrapped onto as many lines as it takes, and "✕". True
// in the frame the ✕ is clicked. Its height, for the sentence in a window
// `width` points wide, is `note_line_height`.
[[nodiscard]] float note_line_height(std::string_view text, float width);
[[nodiscard]] bool note_line(const char* name, deck::Rect r, Rgba fill, Rgba ink, std::string_view text);

}  // namespace tallowin::app::panels
