#pragma once
// What the window takes each frame from the agent watchers for the floating
// face: the notices they queued and this computer's sessions as agents.

namespace tallowin::agents {
struct AgentsWatch;
}

namespace tallowin::app {

struct FaceHandoff;
struct AgentsPanelCopy;

// Moves the queued notices into the face's events (dropped while no face is
// shown) and, when the sessions were published anew, replaces the sessions
// among its agents.
void take_agent_notices(agents::AgentsWatch& watch, FaceHandoff& face, bool face_shown);

// The one read of the watchers' shared state for drawing: a deep copy, taken
// under its lock only when they published since the last one; the face then
// gets the other computers' sessions from it. True when it was taken.
bool take_agents_copy(const agents::AgentsWatch& watch, AgentsPanelCopy& copy, FaceHandoff& face);

} // namespace tallowin::app
