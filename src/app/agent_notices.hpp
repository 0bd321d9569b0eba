#pragma once
// What the window takes each frame from the agent watchers for the floating
// face: the notices they queued and this computer's sessions as agents.

namespace tallowin::agents {
struct AgentsWatch;
}
namespace tallowin::fleet {
struct FleetViewCopy;
}

namespace tallowin::app {

struct FaceHandoff;

// Moves the queued notices into the face's events (dropped while no face is
// shown) and, when the sessions were published anew, replaces the sessions
// among its agents.
void take_agent_notices(agents::AgentsWatch& watch, FaceHandoff& face, bool face_shown);

// Takes a new copy of the fleet view when the watchers published since the
// last one, and gives the face the other computers' sessions from it.
void take_fleet_view(const agents::AgentsWatch& watch, fleet::FleetViewCopy& copy, FaceHandoff& face);

} // namespace tallowin::app
