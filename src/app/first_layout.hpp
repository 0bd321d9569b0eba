#pragma once
// How the window first lays itself out: in a window too small to give the
// shell room beside the side panels, the panels start on their rails and the
// command bar starts hidden, unless the settings file says otherwise.

#include "app_config.hpp"

namespace tallowin::app {

// The shell columns the deck should hold beside the panels at start.
inline constexpr unsigned kStartColumns = 100;

// The columns the shell of the one tile of a deck `deck_width` points wide
// is given, with cells `cell_width` wide; none before a font is measured.
[[nodiscard]] unsigned start_shell_columns(float deck_width, float cell_width);

// Whether a deck `deck_width` points wide gives its shell `kStartColumns`
// columns; true before a font is measured.
[[nodiscard]] bool deck_holds_start_columns(float deck_width, float cell_width);

// In a window whose deck would not hold `kStartColumns` beside the panels
// shown open, folds every panel and hides the command bar where the file
// leaves the choice open, whatever else it chose; true when it changed anything.
bool fit_start_layout(AppConfig& config, float window_width, float cell_width);

} // namespace tallowin::app
