#pragma once
// The colours a terminal cell is painted with, from the 20 terminal colours a
// tab copied from its theme: palette 0–15, fg, bg, cursor, selection.

#include "term_colors.hpp"
#include "ui/theme_colors.hpp"

#include "vt/cell.hpp"

#include <array>
#include <utility>

namespace tallowin::app {

// The terminal colours of the current theme.
[[nodiscard]] TermColors term_colors_from(const ThemeColors& theme);

// Colour of a 256-colour index (0–15 from the palette, then the cube and greys).
[[nodiscard]] Rgba indexed_color(const TermColors& colors, std::uint8_t index);

[[nodiscard]] Rgba named_color(const TermColors& colors, vt::NamedColor name);
// (foreground, background); bold brightens the eight base colours, inverse
// swaps, dim gives the foreground alpha 180.
[[nodiscard]] std::pair<Rgba, Rgba> cell_colors(const TermColors& colors, const vt::Cell& cell);
// An underline's own colour, dimmed like the cell's foreground `fg`.
[[nodiscard]] Rgba underline_color(const TermColors& colors, vt::Color color, Rgba fg);
} // namespace tallowin::app
