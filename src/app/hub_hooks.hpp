#pragma once
// The application's side of the hub client: made at start-up with the
// window's repaint request, and its events handled once per frame.

#include "hub/client.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace tallowin::app {

class Repainter;

// Loads [hub], makes the client, starts "hub-boot" and fills the process-wide
// slot (a client already there stays; the application keeps its own).
[[nodiscard]] std::shared_ptr<hub::HubClient> boot_hub(const std::shared_ptr<Repainter>& repainter);

// Handles one frame's events in the order sent. `follow` re-points the agent
// service and the panel workers: after a session, and after any status but
// signed in (signed in alone changes nothing until a Meridel is chosen).
void react_to_hub_events(const std::vector<hub::HubEvent>& events, const std::function<void()>& follow);

// Where the agent service points now that the hub changed, logged; it stands
// in for rebuilding the agent-service client until that client exists.
void follow_hub();

} // namespace tallowin::app
