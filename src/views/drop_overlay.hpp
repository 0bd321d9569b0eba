#pragma once
// What the window shows while files are held over it: a veil, a frame and
// one line on what a drop opens.

#include <string_view>

namespace tallowin::app::drops {

// The hover overlay's line.
inline constexpr std::string_view kHoverText =
    "▼ drop to open — images & markdown render here · text opens in your editor · folders open a tab · kestrins "
    "run in a tile";

// Paints the hover overlay over the whole window (a layer above everything).
void paint_hover_overlay(float width, float height);

} // namespace tallowin::app::drops
