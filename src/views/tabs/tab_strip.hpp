#pragma once
// The tab strip: one pill per tab while there are few, the "+" chip and the
// "↺ n" chip of closed tabs still running; the top strip that hosts it with
// the command bar's hint, the chord hints and the Daemon chip; and the two
// chips of the expanded sidebar's header. Drawing changes nothing but the
// pending rename's text; what the user asks for comes back in a result.

#include "views/tabs/tab_strip_model.hpp"
#include "views/tabs/tabs_sidebar_model.hpp"

#include <chrono>
#include <optional>
#include <span>
#include <string>

namespace tallowin::app::tabstrip {

struct StripTab {
    TabId id = 0;
    std::string title;  // the display title
    std::optional<SteadyClock::time_point> bell_at;
    SteadyClock::time_point last_activity;
};

struct StripInput {
    std::span<const StripTab> tabs;
    std::size_t active = 0;
    bool command_bar_focus = false;
    // The rename in progress: its tab and the text edited in place.
    std::optional<TabId> rename_target;
    std::string* rename_text = nullptr;
    std::uint64_t idle_after_min = 15;
    SteadyClock::time_point now;
    std::span<const tabs_sidebar::ClosedRow> closed;
    // This frame's Enter and Escape presses.
    bool enter = false;
    bool escape = false;
};

// Draws the strip in a horizontal row at the cursor and fills `result`;
// returns the soonest repaint a bell flash asks for.
std::optional<std::chrono::milliseconds> tab_strip_ui(const StripInput& in, TabStripResult& result);

// The expanded sidebar header's "+" chip and, when it fits in `room`, the switch chip.
void sidebar_header_buttons_ui(tabs_sidebar::Requests& requests, float room);

struct DaemonChipInput {
    std::string name;
    bool looking = false;
    bool pending = false;
};

struct TopStripInput {
    StripInput strip;
    bool bar_shown = true;
    bool bar_live = false;
    float width = 0;  // available to the strip
    std::optional<DaemonChipInput> daemon;  // none while the Daemon is not running
    bool shift = false;                     // held while clicking the chip
};

// The top strip's content at the cursor: hints, the Daemon chip and the tab
// row in a horizontal scroll area.
std::optional<std::chrono::milliseconds> top_strip_ui(const TopStripInput& in, TabStripResult& result);

// The top strip's panel height for the UI scale.
[[nodiscard]] float top_strip_height();

}  // namespace tallowin::app::tabstrip
