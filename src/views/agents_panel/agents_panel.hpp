#pragma once
// The agents panel on the window's left edge: wide, the Claude Code sessions
// here, the other computers' and the agent service's runs in titled
// sections; narrow, a rail of counts over a column of small cells. It reads
// the window's copy of the watchers' states and hands back what the user
// asked for; the app carries that out after drawing.

#include "views/agents_panel/panel_inputs.hpp"
#include "views/activity/dock_requests.hpp"
#include "ui/kept_drawing.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace tallowin::agents_panel {

using FoldOutcome = activity_view::FoldOutcome;

struct PanelInput {
    const AgentsPanelInputs* inputs = nullptr;
    const SessionPlaces* places = nullptr;
    std::chrono::sys_time<std::chrono::nanoseconds> now{};
    bool narrow = false;
    bool folded = false;
    float width = 300; // the saved open width
    // Written: what the grip decided this frame; left alone otherwise.
    FoldOutcome* fold = nullptr;
};

// The panel's body inside the current window; its actions in the order queued.
PanelActions agents_panel_ui(const PanelInput& in);

struct PanelPlace {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    std::uint32_t background = 0; // packed as the window toolkit packs colours
    ui::Keeping keeping;          // the body drawn last, while nothing it shows changed
};

// The panel's own window "agents_panel" at `place`, its body drawn by agents_panel_ui.
PanelActions agents_panel_window(const PanelPlace& place, const PanelInput& in);

// The width being dragged while the panel's grip is held.
[[nodiscard]] std::optional<float> dragged_now();

} // namespace tallowin::agents_panel
