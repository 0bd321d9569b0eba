// The window's panel flags and settings as commands change them: [app]
// written back to config.toml, the workers told, the settings window opened.

#include "app/app.hpp"
#include "app/log_targets.hpp"
#include "app/settings_save.hpp"
#include "presence/files.hpp"

#include "base/log.hpp"

#include <algorithm>
#include <utility>

namespace tallowin::app {
namespace {


} // namespace

// Both flags are pushed whichever of them changed. Callers set them in prefs.config first; without
// this call the workers go on by the old values.
void App::hand_over_panel_flags() {
    workers.metrics.set_active(prefs.config.metrics_panel);
    workers.agents.set_activity_visible(prefs.config.activity_panel);
}

void App::set_agents_panel(bool on) {
    prefs.config.agents_panel = on;
    // exchange returns what the workers had until now, so a refresh is asked for only on a change
    // from off to on, not when a shown panel is set again.
    const bool before = workers.agents.flags->agents_panel.exchange(on);
    if (on && !before) workers.agents.refresh();
    if (auto saved = prefs.save_config(); !saved)
        base::log::warn(kAgentsLog, "agents :: could not save the panel setting: {}", saved.error().message);
}

void App::toggle_agents_panel() {
    AppConfig& c = prefs.config;
    if (c.agents_panel && !c.agents_collapsed) {
        // An open panel goes back to where it came from. Shown but folded, the first toggle
        // unfolds it and sets this flag, and the second folds it again; hidden, the first shows it
        // and the second hides it. exchange clears the flag as it reads it, so it counts once.
        if (std::exchange(views.agents_off_rail, false)) {
            c.agents_collapsed = true;
            save_panel_setting("fold", false);
        } else {
            set_agents_panel(false);
        }
        return;
    }
    views.agents_off_rail = c.agents_panel;
    c.agents_collapsed = false;
    if (c.agents_panel) save_panel_setting("fold", false);
    else set_agents_panel(true);
}

void App::toggle_dock_part(DockPart part) {
    AppConfig& c = prefs.config;
    // A reference into the config, so that setting `shown` below changes the saved flag itself.
    bool& shown = part == DockPart::Activity ? c.activity_panel : c.metrics_panel;
    const std::string_view name = part == DockPart::Activity ? "activity stream" : "meters";
    if (shown && !c.dock_collapsed) {
        if (std::exchange(views.dock_off_rail, false)) c.dock_collapsed = true;
        else shown = false;
    } else {
        // Off its rail only when the dock was on screen, folded.
        views.dock_off_rail = c.dock_collapsed && (c.activity_panel || c.metrics_panel);
        shown = true;
        c.dock_collapsed = false;
    }
    hand_over_panel_flags();
    save_dock_setting(name);
}

void App::set_face_floats(bool on) {
    prefs.config.face_floats = on;
    const bool before = workers.agents.flags->face_floats.exchange(on);
    if (on && !before) workers.agents.refresh();
    if (auto saved = prefs.save_config(); !saved)
        base::log::warn(kAgentsLog, "presence :: could not save the floating-face setting: {}", saved.error().message);
    if (on) {
        if (!views.presence)
            views.presence = load_presence(workers, views.face_handoff);
        return;
    }
    if (views.presence) {
        // Saved before the reset, which destroys the only object the state can be read from.
        presence::save_json(*views.presence, views.face_handoff.mono_now());
        views.presence.reset();
    }
    // Without the floating face a running daemon is shown in a tile, so one is opened unless the
    // deck already has it.
    if (workers.services.daemon && workers.services.daemon->running() &&
        std::ranges::none_of(tab_deck.tabs(), [](const tab::Tab& t) { return t.kind() == tab::TabKind::Daemon; }))
        open_assistant_tab(false);
}

void App::save_dock_setting(std::string_view name) {
    if (auto saved = prefs.save_config(); !saved)
        base::log::warn(kDockLog, "dock :: could not save the {} setting: {}", name, saved.error().message);
}

void App::show_activity_stream() {
    prefs.config.activity_panel = true;
    hand_over_panel_flags();
    save_dock_setting("activity stream");
}

void App::open_settings(std::optional<std::uint8_t> page) {
    // Made afresh each time, which drops edits left in an earlier draft. The page lives in the
    // draft, so it can only be set after this.
    prefs.draft = settings_draft_for(prefs);
    if (page) prefs.draft.page = static_cast<settings::SettingsPage>(*page);
    views.settings_window.open = true;
}

} // namespace tallowin::app
