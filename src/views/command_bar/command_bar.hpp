#pragma once
// The command bar's panel content: the head-up frame with its title, the
// status line with the hide button, and the bar's terminal below them.

#include <functional>

namespace tallowin::app::command_bar {

struct BarOutcome {
    bool hide = false;              // the hide button was clicked
    bool terminal_clicked = false;  // a click into the bar's terminal
};

// Draws inside the current window (the bottom panel). `draw_terminal` paints
// the bar's terminal in the current region with the keyboard flag and says
// whether it was clicked.
BarOutcome command_bar_frame(bool live, bool keyboard, const std::function<bool(bool keyboard)>& draw_terminal);

}  // namespace tallowin::app::command_bar
