#pragma once
// How the window first lays itself out: in a window too small to give the
// shell room beside the side panels, the panels start on their rails and the
// command bar starts hidden, unless the settings file says otherwise.

#include "app_config.hpp"

namespace tallowin::app {

// The shell columns the deck should hold beside the panels at start.
inline constexpr unsigned kStartColumns = 100;
// What a deck tile takes of its width besides the grid: frame, padding, gaps.
inline constexpr float kTileChrome = 28;

// Whether a deck `deck_width` points wide holds `kStartColumns` cells of `cell_width`.
[[nodiscard]] bool deck_holds_start_columns(float deck_width, float cell_width);

// Folds the panels and hides the command bar where the file left the choice
// open and the window is too narrow; true when it changed anything.
bool fit_start_layout(AppConfig& config, float window_width, float cell_width);

} // namespace tallowin::app
