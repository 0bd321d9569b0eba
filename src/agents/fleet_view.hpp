#pragma once
// The user's other computers and their Claude Code sessions, as the fleet
// worker publishes them for the window.

#include "agents/claude_session.hpp"

#include <string>
#include <vector>

namespace tallowin::fleet {

struct FleetComputer {
    std::string instance_id;
    std::string label;
    std::vector<claude::ClaudeSession> sessions;
    bool brief = false; // it reports its agents' status only
    bool stale = false; // not heard from lately
    friend bool operator==(const FleetComputer&, const FleetComputer&) = default;
};

struct FleetView {
    std::vector<FleetComputer> computers;
    friend bool operator==(const FleetView&, const FleetView&) = default;
};

} // namespace tallowin::fleet
