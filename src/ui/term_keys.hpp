#pragma once
// What the keyboard of a terminal tile sends: the fixed key table and the
// frame's keyboard actions, in the order of the input events.

#include "term_action.hpp"
#include "ui/input.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tallowin::app {

// The bytes a pressed key sends, or nothing for keys the table does not list.
// The same in every terminal mode (no application-cursor forms); a key held
// with Shift, Alt or Ctrl sends xterm's modified form where xterm has one.
[[nodiscard]] std::optional<std::string> terminal_key_bytes(Key key, Modifiers mods);

// Walks the frame's events and builds the action list of a focused tile.
[[nodiscard]] std::vector<TermAction> terminal_actions(const InputFrame& frame);

// Whether the actions need the view back at the live output before they are
// sent: anything but a copy (a copy-or-interrupt with no selection sends 0x03
// and counts as input).
[[nodiscard]] bool actions_return_to_live(const std::vector<TermAction>& actions, bool has_selection);

} // namespace tallowin::app
