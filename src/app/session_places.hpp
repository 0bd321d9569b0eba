#pragma once
// Where this computer's Claude Code sessions have their terminals in this
// window, worked out once a frame for the agents panel and the dock.

#include "views/activity/dock_requests.hpp"
#include "views/agents_panel/panel_inputs.hpp"

#include <span>

namespace tallowin::app {

class TabDeck;

// By the session's process id: the open tab whose shell is the session's
// process or one of its ancestors (numbered when its tile is in the grid),
// else the recently closed one; a session hosted by neither is left out.
[[nodiscard]] agents_panel::SessionPlaces session_tab_places(const TabDeck& tabs,
                                                             std::span<const claude::ClaudeSession> sessions);

// The same places in the dock's words: a laid-out tile numbered from 1.
[[nodiscard]] activity_view::SessionPlaces dock_places(const agents_panel::SessionPlaces& places);

} // namespace tallowin::app
