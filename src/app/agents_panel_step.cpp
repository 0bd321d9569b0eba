// The agents panel's frame step: the panel down the left of the room the
// other panels left, drawn from the window's copy of what the agent watchers
// published and from where each session has its terminal, and what the user
// did in it, carried out after drawing.

#include "app/app.hpp"
#include "app/log_targets.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "config.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "views/activity/fold_grip.hpp"
#include "views/agents_panel/agents_panel.hpp"
#include "views/agents_panel/panel_rules.hpp"

namespace tallowin::app {

void App::save_panel_setting(std::string_view name, bool width_changed) {
    // Only what the panel changed: a key the user never touched stays as the file has it.
    toml::table keys;
    if (name == "fold") keys.insert("agents_collapsed", prefs.config.agents_collapsed);
    if (width_changed) keys.insert("agents_width", static_cast<double>(prefs.config.agents_width));
    const auto file = config::file_for_write(prefs.config_dir);
    const auto saved = file ? config::merge_section_at(*file, "app", std::move(keys)) : std::unexpected(file.error());
    if (!saved) {
        base::log::warn(kAgentsLog, "agents :: could not save the panel {}: {}", name, saved.error().message);
        return;
    }
    if (name == "fold") prefs.take_as_written({"agents_collapsed"});
    if (width_changed) prefs.take_as_written({"agents_width"});
}

namespace {

// What the agents panel's body is drawn from, but for what the panel's window and look add.
std::uint64_t agents_key(const AgentsPanelCopy& copy, const agents_panel::SessionPlaces& places,
                         const agents_panel::PanelWidth& w, bool collapsed, float saved_width) {
    ui::DrawingKey key;
    key.add(copy.generation).add(w.narrow).add(collapsed).add(saved_width);
    for (const auto& [pid, place] : places) {
        key.add(pid).add(place.kind).add(place.tab_index).add(place.closed).add(place.minutes_left).add(place.tab);
        key.add(place.minimized).add(place.here).add(std::string_view(place.computer_name));
        key.add(std::string_view(place.computer_id)).add(place.stale);
    }
    return key.value();
}

} // namespace

void App::agents_panel_step(Frame& frame, deck::Rect& room, const agents_panel::SessionPlaces& places) {
    if (!prefs.config.agents_panel) return;
    const agents_panel::AgentsPanelInputs& inputs = views.agents_copy.inputs;
    const bool collapsed = prefs.config.agents_collapsed;
    const float saved_width = prefs.config.agents_width;
    const agents_panel::PanelWidth w =
        agents_panel::panel_width(agents_panel::dragged_now(), collapsed, saved_width, room.width());
    agents_panel::FoldOutcome fold;
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    const auto ages_change = agents_panel::next_age_change(inputs, now);
    const agents_panel::PanelActions actions = agents_panel::agents_panel_window(
        {.x = room.min_x, .y = room.min_y, .width = w.width, .height = room.height(),
         .background = style::to_imgui(current_theme_colors().surfaces.bg_panel),
         .keeping = {.drawing = &views.agents_drawing,
                     .key = agents_key(views.agents_copy, places, w, collapsed, saved_width),
                     .changes_at = ui::KeptDrawing::Clock::now() + ages_change,
                     .readings_alone = frame.for_readings_alone()}},
        {.inputs = &inputs, .places = &places, .now = now, .narrow = w.narrow, .folded = collapsed,
         .width = saved_width, .fold = &fold});
    room.min_x += w.width;
    frame.request_repaint_after(ages_change);
    ask_for_rebuild(frame, views.agents_drawing);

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
