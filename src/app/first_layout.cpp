#include "app/first_layout.hpp"

#include "views/activity/dock_rules.hpp"
#include "views/agents_panel/panel_rules.hpp"

#include <cmath>

namespace tallowin::app {

bool deck_holds_start_columns(float deck_width, float cell_width) {
    if (!(cell_width > 0) || !std::isfinite(deck_width)) return true;  // nothing measured: leave it be
    return std::floor((deck_width - kTileChrome) / cell_width) >= static_cast<float>(kStartColumns);
}

bool fit_start_layout(AppConfig& config, float window_width, float cell_width) {
    // A folded panel keeps its rail: a fold the file holds still leaves the
    // other panels too wide for the deck.
    float panels = 0;
    if (config.agents_panel)
        panels += config.agents_collapsed ? agents_panel::kFoldedWidth : config.agents_width;
    if (config.activity_panel || config.metrics_panel)
        panels += config.dock_collapsed ? activity_view::kFoldedWidth : config.dock_width;
    if (deck_holds_start_columns(window_width - panels, cell_width)) return false;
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
