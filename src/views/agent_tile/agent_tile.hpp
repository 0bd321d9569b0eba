#pragma once
// The agent tile: the agent's header, the conversation's transcript, the
// running turn's status and error lines, and the message field with its send
// button. It keeps nothing of its own: all it shows lives in the tab.

#include "ui/theme_colors.hpp"

#include <string>
#include <string_view>

namespace tallowin::torvane {
class TorvaneTab;
}

namespace tallowin::views::agent_tile {

// The whole tile, once a frame; true while a turn runs, when the window must
// keep drawing frames to show the reply as it streams.
bool torvane_view_ui(torvane::TorvaneTab& tab);

// The colour of an agent's status word, also in the picker's rows.
[[nodiscard]] app::Rgba status_color(std::string_view status, const app::ThemeColors& theme);

// Texts of the tile, as painted.
[[nodiscard]] std::string header_title(std::string_view name, std::string_view tag);
[[nodiscard]] std::string session_label(std::string_view session);
[[nodiscard]] std::string tool_line(std::string_view name, std::string_view arguments);
[[nodiscard]] std::string note_line(std::string_view text);
[[nodiscard]] std::string input_hint(bool waiting);

} // namespace tallowin::views::agent_tile
