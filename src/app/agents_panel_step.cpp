// The agents panel's frame step: the window's copy of what the agent
// watchers published, where each of this computer's sessions has its
// terminal, the panel down the left of the room the other panels left, and
// what the user did in it, carried out after drawing.

#include "app/app.hpp"
#include "app/log_targets.hpp"

#include "agents/agents_watch.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "config.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "views/activity/fold_grip.hpp"
#include "views/agents_panel/agents_panel.hpp"
#include "views/agents_panel/panel_rules.hpp"

#include <algorithm>
#include <mutex>

namespace tallowin::app {
namespace {

// The tab whose shell is the session's process or one of its ancestors.
bool hosts(const tab::Tab& t, const claude::ClaudeSession& s) {
    const auto* term = t.terminal();
    if (!term || term->console()) return false;
    const auto pid = term->pid();
    if (!pid) return false;
    return static_cast<std::int32_t>(*pid) == s.pid || std::ranges::find(s.ancestors, *pid) != s.ancestors.end();
}

// Where each of this computer's sessions has its terminal: an open tab
// (numbered when its tile is in the grid), else a recently closed one.
agents_panel::SessionPlaces session_tab_places(const TabDeck& tabs, std::span<const claude::ClaudeSession> sessions) {
    agents_panel::SessionPlaces places;
    if (sessions.empty()) return places;
    const std::vector<TabId> order = tabs.deck().reading_order();
    const std::vector<TabId> tray = tabs.deck().tray_tabs();
    const std::optional<TabId> active = tabs.active_id();
    for (const auto& s : sessions) {
        if (places.contains(s.pid)) continue;
        agents_panel::SessionPlace place;
        const auto open = std::ranges::find_if(tabs.tabs(), [&](const tab::Tab& t) { return hosts(t, s); });
        if (open != tabs.tabs().end()) {
            place.tab = open->id;
            const auto at = std::ranges::find(order, open->id);
            place.kind = at != order.end() ? agents_panel::PlaceKind::NumberedTab : agents_panel::PlaceKind::OpenTab;
            place.tab_index = static_cast<std::uint64_t>(at - order.begin());
            place.minimized = std::ranges::find(tray, open->id) != tray.end();
            place.here = active == open->id;
        } else {
            const auto& held = tabs.closed.entries;
            const auto closed = std::find_if(held.rbegin(), held.rend(), [&](const ClosedTab& e) { return hosts(e.tab, s); });
            const auto minutes = closed != held.rend() ? tabs.closed.minutes_left(closed->tab.id) : std::nullopt;
            if (!minutes) continue;
            place = {.kind = agents_panel::PlaceKind::OpenTab, .closed = true, .minutes_left = *minutes, .tab = closed->tab.id};
        }
        places.emplace(s.pid, std::move(place));
    }
    return places;
}

} // namespace

void App::save_panel_setting(std::string_view name, bool width_changed) {
    // Only what the panel changed: a key the user never touched stays as the file has it.
    toml::table keys;
    if (name == "fold") keys.insert("agents_collapsed", prefs.config.agents_collapsed);
    if (width_changed) keys.insert("agents_width", static_cast<double>(prefs.config.agents_width));
    const auto file = config::file_for_write(prefs.config_dir);
    const auto saved = file ? config::merge_section_at(*file, "app", std::move(keys)) : std::unexpected(file.error());
    if (!saved) base::log::warn(kAgentsLog, "agents :: could not save the panel {}: {}", name, saved.error().message);
}

void App::agents_panel_step(Frame& frame, deck::Rect& room) {
    if (!prefs.config.agents_panel) return;
    const agents_panel::AgentsPanelInputs& inputs = views.agents_copy.inputs;
    const agents_panel::SessionPlaces places = session_tab_places(tab_deck, inputs.sessions);
    const bool collapsed = prefs.config.agents_collapsed;
    const float saved_width = prefs.config.agents_width;
    const agents_panel::PanelWidth w =
        agents_panel::panel_width(agents_panel::dragged_now(), collapsed, saved_width, room.width());
    agents_panel::FoldOutcome fold;
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    const agents_panel::PanelActions actions = agents_panel::agents_panel_window(
        {.x = room.min_x, .y = room.min_y, .width = w.width, .height = room.height(),
         .background = style::to_imgui(current_theme_colors().surfaces.bg_panel)},
        {.inputs = &inputs, .places = &places, .now = now, .narrow = w.narrow, .folded = collapsed,
         .width = saved_width, .fold = &fold});
    room.min_x += w.width;
    frame.request_repaint_after(agents_panel::next_age_change(inputs, now));

    if (const auto change = activity_view::apply_fold(fold, prefs.config.agents_collapsed, prefs.config.agents_width))
        save_panel_setting(change->name, change->width_changed);
    for (const auto& action : actions)
        std::visit(
            [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, agents_panel::GoToTile>) {
                    focus_tab_by_id(a.tab);
                } else if constexpr (std::is_same_v<A, agents_panel::BringBack>) {
                    reopen_closed(a.tab);
                } else if constexpr (std::is_same_v<A, agents_panel::Fold>) {
                    prefs.config.agents_collapsed = a.folded;
                    save_panel_setting("fold", false);
                } else if constexpr (std::is_same_v<A, agents_panel::OpenAgentConversation>) {
                    open_agent_tab(base::uuid_text(a.agent_id), a.name);
                } else if constexpr (std::is_same_v<A, agents_panel::OpenShell>) {
                    (void)spawn_shell_tab(a.folder, std::nullopt);
                } else if constexpr (std::is_same_v<A, agents_panel::CopyText>) {
                    frame.set_clipboard_text(a.text);
                } else if constexpr (std::is_same_v<A, agents_panel::HidePanel>) {
                    set_agents_panel(false);
                } else if (const auto index = tab_deck.index_of(a.tab)) {
                    close_tab(*index);
                }
            },
            action);
}

} // namespace tallowin::app
