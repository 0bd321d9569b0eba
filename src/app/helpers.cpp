// Small operations the commands and chords share: panel flags and their
// saving, the settings window, rename, presets, zoom and the tray.

#include "app/app.hpp"
#include "app/settings_save.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "deck/tray.hpp"
#include "tab/titles.hpp"

#include <algorithm>
#include <utility>

namespace tallowin::app {
namespace {

constexpr const char* kAgentsLog = "tallowin::app::agents";
constexpr const char* kDeckLog = "tallowin::app::deck";

} // namespace

base::Result<void> App::save_config() const {
    if (!config_dir) return base::fail("no config dir available");
    auto saved = config.save_to(*config_dir / "config.toml");
    if (!saved) return std::unexpected(saved.error());
    return {};
}

void App::hand_over_panel_flags() {
    metrics.set_visible(config.metrics_panel);
    agents.set_activity_visible(config.activity_panel);
}

void App::set_agents_panel(bool on) {
    config.agents_panel = on;
    const bool before = agents.flags->agents_panel.exchange(on);
    if (on && !before) agents.refresh();
    if (auto saved = save_config(); !saved)
        base::log::warn(kAgentsLog, "agents :: could not save the panel setting: {}", saved.error().message);
}

void App::set_face_floats(bool on) {
    config.face_floats = on;
    const bool before = agents.flags->face_floats.exchange(on);
    if (on && !before) agents.refresh();
    if (auto saved = save_config(); !saved)
        base::log::warn(kAgentsLog, "presence :: could not save the floating-face setting: {}", saved.error().message);
    if (on) {
        if (!presence) presence = FaceState{};
        return;
    }
    presence.reset();
    if (services.daemon && services.daemon->running() &&
        std::none_of(tabs.begin(), tabs.end(), [](const tab::Tab& t) { return t.kind() == tab::TabKind::Daemon; }))
        open_assistant_tab(false);
}

void App::save_dock_setting(std::string_view name) {
    if (auto saved = save_config(); !saved)
        base::log::warn("tallowin::app", "dock :: could not save the {} setting: {}", name, saved.error().message);
}

void App::show_activity_stream() {
    config.activity_panel = true;
    hand_over_panel_flags();
    save_dock_setting("activity stream");
}

void App::open_settings(std::optional<std::uint8_t> page) {
    settings = settings_draft_for(*this);
    if (page) settings.page = static_cast<settings::SettingsPage>(*page);
    settings_window.open = true;
}

void App::begin_rename(TabId id) {
    rename.target = id;
    rename.text = std::string();
    if (const tab::Tab* t = find_tab(id))
        rename.text = t->user_title ? *t->user_title : tab::display_title(t->user_title, t->title, t->cwd);
}

void App::commit_rename() {
    const RenameState pending = std::exchange(rename, {});
    if (!pending.target) return;
    tab::Tab* t = find_tab(*pending.target);
    if (!t) return;
    const std::string text = pending.text.value_or("");
    const std::string_view trimmed = base::trim(text);
    if (trimmed.empty())
        t->user_title.reset();
    else
        t->user_title = std::string(trimmed);
}

void App::cancel_rename() { rename = {}; }

void App::apply_preset(std::uint8_t preset) {
    deck_preset = preset;
    std::vector<TabId> ids;
    ids.reserve(tabs.size());
    for (const auto& t : tabs) ids.push_back(t.id);
    deck = deck::Deck::preset_layout(preset, ids);
    config.deck_preset = std::string(deck::preset_name(preset));
    if (auto saved = save_config(); !saved)
        base::log::warn(kDeckLog, "deck :: could not save the layout preset: {}", saved.error().message);
    save_session();
}

void App::toggle_zoom() {
    if (auto id = active_id()) zoom = deck::toggled_zoom(zoom, *id);
    deck_drag.reset();
}

void App::minimize_active() {
    if (const auto id = active_id()) minimize_tile(*id);
}

void App::minimize_tile(TabId id) {
    auto effects = deck::minimize_tile(deck, id, active_id(), zoom);
    if (!effects) return;
    if (effects->clear_zoom) zoom.reset();
    if (effects->focus) {
        if (auto index = index_of(*effects->focus)) active = *index;
    }
    save_session();
}

void App::restore_minimized_newest() {
    if (auto back = deck.unminimize_newest()) {
        save_session();
        focus_tab_by_id(*back);
    }
}

std::size_t App::tidy_deck() {
    const auto now = SteadyClock::now();
    const auto threshold = std::chrono::seconds(
        config.idle_after_min > static_cast<std::uint64_t>(INT64_MAX / 60) ? INT64_MAX
                                                                            : static_cast<std::int64_t>(config.idle_after_min * 60));
    const std::vector<TabId> grid = deck.reading_order();
    const auto active_tab = active_id();
    std::size_t moved = 0;
    for (const auto& t : tabs) {
        if (t.id == active_tab) continue;
        if (std::find(grid.begin(), grid.end(), t.id) == grid.end()) continue;
        const bool kind_ok = (t.kind() == tab::TabKind::Terminal && t.terminal() && !t.terminal()->console()) ||
                             t.kind() == tab::TabKind::Viewer;
        if (!kind_ok) continue;
        if (now - t.last_activity < threshold) continue;
        if (t.bell_at && now - *t.bell_at < std::chrono::milliseconds(450)) continue;
        if (deck.minimize(t.id)) ++moved;
    }
    if (moved == 0) return 0;
    if (zoom && !deck.locate(*zoom)) zoom.reset();
    save_session();
    base::log::info(kAgentsLog, "deck :: tidied {} idle tile(s) into the tray", moved);
    return moved;
}

bool App::any_modal_open() const {
    return switcher.open || palette.open || quit_modal_open || settings_window.open || kestrin_windows.store_open ||
           kestrin_windows.kestrins_open || onboarding_open || persona_wizard.open || face_gallery.open ||
           machine_dialogs.picker_open || machine_dialogs.new_machine_open || machine_dialogs.new_local_open ||
           machine_dialogs.open_local_open || agent_picker.open || (presence && (presence->talk_open || presence->capture));
}

bool App::keyboard_elsewhere() const { return any_modal_open() || rename.target.has_value(); }

} // namespace tallowin::app
