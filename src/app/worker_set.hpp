#pragma once
// The services and worker threads the App talks to, and what it last handed
// them. Workers never touch the App: these are the handles, channels and flags
// the window thread uses to reach them.

#include "app/daemon_handoff.hpp"
#include "app/machine_disk_requests.hpp"
#include "app/services.hpp"
#include "app/shell_starter.hpp"
#include "app/workers.hpp"
#include "hub/client.hpp"
#include "metrics/sampler_thread.hpp"
#include "ui/window.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tallowin::torvane {
class TorvaneShared;
}

namespace tallowin::app {

struct Workers {
    Services services;
    // The hub client, held from start-up to exit.
    std::shared_ptr<hub::HubClient> hub_client;
    // The agent-service client the agent tabs and the picker share.
    std::shared_ptr<torvane::TorvaneShared> torvane;
    AgentBridgeCallback agent_bridge;
    std::shared_ptr<Repainter> repainter;
    AgentsControl agents;
    metrics::MeterHandle metrics;
    ShellSpawner spawn_shell;
    // Starts the restored tabs' shells off the window thread.
    ShellStarter shell_starter;
    // The tile folders last handed to the Daemon's watcher, sorted.
    std::vector<std::filesystem::path> watched_folders;
    // The kestrins the tiles run from their folders, as last handed to the host.
    std::vector<kestrin::source::WatchKey> watched_kestrins;
    DaemonHandoffState daemon_handoff;
    // What terminal tabs send their events through while the Daemon runs,
    // and the Daemon it was made for.
    tab::EventSink tab_events;
    std::weak_ptr<daemon::Daemon> tab_events_for;
    // Another window's requests for the local machines this one holds.
    MachineDiskRequests machine_requests;
    // Lines of a file turned into activity, when asked for (activity_replay.hpp).
    std::optional<std::jthread> activity_replay;
};

} // namespace tallowin::app
