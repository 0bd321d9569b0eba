#include "app/first_layout.hpp"

#include <cmath>

namespace tallowin::app {

bool deck_holds_start_columns(float deck_width, float cell_width) {
    if (!(cell_width > 0) || !std::isfinite(deck_width)) return true;  // nothing measured: leave it be
    return std::floor((deck_width - kTileChrome) / cell_width) >= static_cast<float>(kStartColumns);
}

bool fit_start_layout(AppConfig& config, float window_width, float cell_width) {
    float panels = 0;
    if (config.agents_panel && !config.agents_collapsed) panels += config.agents_width;
    if ((config.activity_panel || config.metrics_panel) && !config.dock_collapsed) panels += config.dock_width;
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
