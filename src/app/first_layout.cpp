#include "app/first_layout.hpp"

#include "views/activity/dock_rules.hpp"
#include "views/agents_panel/panel_rules.hpp"
#include "views/deck/deck_view_geometry.hpp"
#include "views/terminal_tile/terminal_tile.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tallowin::app {

unsigned start_shell_columns(float deck_width, float cell_width) {
    if (!(cell_width > 0) || !std::isfinite(deck_width)) return 0;
    // As the deck lays out a tile alone and the tile sizes its grid: the
    // deck window's margins, the tile's frame, then the grid's own.
    const float area = std::max(deck_width - 2 * deckview::kDeckMarginX, 1.0f);
    const deck::Rect body = deckview::body_rect({0, 0, area, 100});
    return tile_grid_size(body.width(), body.height(), 0, cell_width, 1).cols;
}

bool deck_holds_start_columns(float deck_width, float cell_width) {
    if (!(cell_width > 0) || !std::isfinite(deck_width)) return true;  // nothing measured: leave it be
    return start_shell_columns(deck_width, cell_width) >= kStartColumns;
}

bool fit_start_layout(AppConfig& config, float window_width, float cell_width) {
    // Whether the window is narrow is the window's own matter: every panel
    // shown counts at its open width, folded by the user or not, so a fold
    // the file holds leaves the rest as a fresh start has it.
    float deck = window_width;
    if (config.agents_panel)
        deck -= agents_panel::panel_width(std::nullopt, false, config.agents_width, deck).width;
    if (config.activity_panel || config.metrics_panel)
        deck -= activity_view::dock_placement(std::nullopt, false, config.dock_width, deck).width;
    if (deck_holds_start_columns(deck, cell_width)) return false;
    bool changed = false;
    const auto set = [&changed](bool named, bool& value, bool wanted) {
        if (named || value == wanted) return;
        value = wanted;
        changed = true;
    };
    set(config.named.agents_collapsed, config.agents_collapsed, true);
    set(config.named.dock_collapsed, config.dock_collapsed, true);
    set(config.named.command_bar, config.command_bar, false);
    return changed;
}

} // namespace tallowin::app
