#pragma once
// The application's side of the hub client: made at start-up with the
// window's repaint request, and its events handled once per frame.

#include "hub/client.hpp"
#include "hub/config.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tallowin::torvane {
class TorvaneShared;
}

namespace tallowin::app {

class Repainter;

// Loads [hub], makes the client, starts "hub-boot" and fills the process-wide
// slot (a client already there stays; the application keeps its own).
[[nodiscard]] std::shared_ptr<hub::HubClient> boot_hub(const std::shared_ptr<Repainter>& repainter);

// Handles one frame's events in the order sent. `follow` re-points the agent
// service and the panel workers: after a session, and after any status but
// signed in (signed in alone changes nothing until a Meridel is chosen).
void react_to_hub_events(const std::vector<hub::HubEvent>& events, const std::function<void()>& follow);

// Where the app's own agent-service client goes: [torvane] when the user set
// it, else the Daemon plug-in's own endpoint when [plugins.torvane] names one
// (the hub's agent surface is then not asked), else the signed-in Meridel's.
[[nodiscard]] hub::TorvaneSettings agent_service_settings(const std::optional<std::filesystem::path>& config_file);
[[nodiscard]] hub::TorvaneSettings agent_service_settings();

// Points the agent-service client where the settings now say.
void follow_hub(torvane::TorvaneShared& shared);

} // namespace tallowin::app
