// The deck as commands and chords change it: layout presets, zoom, the tray
// and tidying idle tiles into it.

#include "app/app.hpp"
#include "app/log_targets.hpp"

#include "base/log.hpp"
#include "deck/tray.hpp"

#include <algorithm>

namespace tallowin::app {
namespace {


} // namespace

// Carries out deck commands on tab_deck and saves the session once a layout edit has taken effect,
// so that the saved deck matches the one shown. Tidying has two steps: tidy_candidates() reads the
// deck and picks, then tidy_deck() moves what was picked. A preset is kept in the config as well,
// and a failure to write it is logged while the new layout stays.
void App::apply_preset(std::uint8_t preset) {
    tab_deck.apply_preset(preset);
    prefs.config.deck_preset = std::string(deck::preset_name(preset));
    if (auto saved = prefs.save_config(); !saved)
        base::log::warn(kDeckLog, "deck :: could not save the layout preset: {}", saved.error().message);
    save_session();
}

void App::toggle_zoom() {
    tab_deck.toggle_zoom();
    // A drag begun in the layout before the zoom changed no longer fits what is shown, so it is
    // dropped.
    views.deck_drag.reset();
}

void App::minimize_active() {
    if (const auto id = tab_deck.active_id()) minimize_tile(*id);
}

void App::minimize_tile(TabId id) {
    const auto active = tab_deck.active_id();
    const auto zoom = tab_deck.zoom();
    auto effects = tab_deck.edit_layout([&](deck::Deck& d) { return deck::minimize_tile(d, id, active, zoom); });
    if (!effects) return;
    // The edit reports what else has to change; zoom and focus are set after edit_layout returns
    // and before the session is saved.
    if (effects->clear_zoom) (void)tab_deck.set_zoom(std::nullopt);
    if (effects->focus) {
        if (auto index = tab_deck.index_of(*effects->focus)) (void)tab_deck.activate(*index);
    }
    save_session();
}

void App::restore_minimized_newest() {
    if (auto back = tab_deck.edit_layout([](deck::Deck& d) { return d.unminimize_newest(); })) {
        save_session();
        focus_tab_by_id(*back);
    }
}

std::vector<TabId> App::tidy_candidates() const {
    const auto now = SteadyClock::now();
    const auto threshold = std::chrono::seconds(prefs.config.idle_after_min > static_cast<std::uint64_t>(INT64_MAX / 60)
                                                    ? INT64_MAX
                                                    : static_cast<std::int64_t>(prefs.config.idle_after_min * 60));
    const std::vector<TabId> grid = tab_deck.deck().reading_order();
    const auto active_tab = tab_deck.active_id();
    std::vector<TabId> out;
    for (const auto& t : tab_deck.tabs()) {
        if (t.id == active_tab) continue;
        if (std::find(grid.begin(), grid.end(), t.id) == grid.end()) continue;
        // A terminal tile qualifies unless it shows a machine's console, and a viewer qualifies as
        // it is. Other kinds stay in the grid however long they idle.
        const bool kind_ok = (t.kind() == tab::TabKind::Terminal && t.terminal() && !t.terminal()->console()) ||
                             t.kind() == tab::TabKind::Viewer;
        if (!kind_ok) continue;
        if (now - t.last_activity < threshold) continue;
        // A bell keeps its tile in place for 450 ms: at 449 ms the tile is passed over, at 450 ms
        // it may go.
        if (t.bell_at && now - *t.bell_at < std::chrono::milliseconds(450)) continue;
        out.push_back(t.id);
    }
    return out;
}

std::size_t App::tidy_deck() {
    std::size_t moved = 0;
    const std::vector<TabId> idle = tidy_candidates();
    tab_deck.edit_layout([&](deck::Deck& d) {
        // Counts the tiles that really moved; with none, nothing is saved or logged.
        for (const TabId id : idle)
            if (d.minimize(id)) ++moved;
    });
    if (moved == 0) return 0;
    // The active tab is no candidate, but the zoomed one may be another tab. If it went into the
    // tray, the zoom would point at a tile the grid no longer has.
    if (tab_deck.zoom() && !tab_deck.deck().locate(*tab_deck.zoom())) (void)tab_deck.set_zoom(std::nullopt);
    save_session();
    base::log::info(kAgentsLog, "deck :: tidied {} idle tile(s) into the tray", moved);
    return moved;
}

} // namespace tallowin::app
