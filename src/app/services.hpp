#pragma once
// The subsystems the application state starts and talks to that live in
// their own folders: the hub, the Daemon, the agent-service client, the
// kestrin host and store, the floating face, onboarding, the local gateway and
// machines. Each is reached through a small interface here; `inert_services`
// gives stand-ins that do nothing until the subsystem exists.

#include "app/agent_bridge.hpp"
#include "daemon/persona.hpp"
#include "base/error.hpp"
#include "kestrin/source/messages.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrin_runtime {
class HostBridge;
class KestrinRunner;
}

namespace tallowin::daemon {
class Daemon;
}
namespace tallowin::hub {
class HubClient;
}
namespace tallowin::kestrin {
struct GrantRecord;
struct KestrinStoreState;
struct StoreEventEffect;
enum class CatalogScope : std::uint8_t;
enum class KestrinOrigin : std::uint8_t;
namespace tile {
struct StartRequest;
}
}

namespace tallowin::app {

// The hub's shared state as the window thread reads it.
class HubService {
public:
    virtual ~HubService() = default;
    [[nodiscard]] virtual bool signed_in() const = 0;
    // The signed-in session's token, else the token of the session being booted.
    [[nodiscard]] virtual std::optional<std::string> token() const = 0;
    // `[hub] grpc_url` or its environment override.
    [[nodiscard]] virtual std::optional<std::string> grpc_url() const = 0;
    [[nodiscard]] virtual std::string base_url() const = 0;
};

// What the floating face reads of the running Daemon.
struct DaemonGlimpse {
    std::string name;
    struct Line {
        std::string id;
        std::string body;
    };
    // The newest answers in the conversation, the Daemon's replies and the
    // system's word on a question it would not answer, oldest first.
    std::vector<Line> answers;
    bool busy = false;
    std::string activity;  // the word the Daemon shows
};

// The Daemon, while it runs.
class DaemonService {
public:
    virtual ~DaemonService() = default;
    [[nodiscard]] virtual bool running() const = 0;
    // Still coming up on a worker: it runs once that ends.
    [[nodiscard]] virtual bool starting() const { return false; }
    // Turns the Daemon on or off mid-session; false when it could not. On may
    // leave it starting, which counts as true.
    virtual bool set_enabled(bool on) = 0;
    // Runs `action` once the Daemon's start has ended: with the Daemon, or
    // with none when it did not come up; at once when it runs or is off.
    virtual void after_start(std::function<void(const std::shared_ptr<daemon::Daemon>&)> action) {
        action(handle());
    }
    virtual void reflect_now() = 0;
    // Writes [daemon] ambient_enabled to config.toml when it differs.
    virtual void persist_ambient(bool on) = 0;
    // The [daemon] settings were saved: what applies at once (ambient work,
    // the budget's caps) reaches the running Daemon.
    virtual void adopt_saved_settings() {}
    // Its identity card, daemon.md.
    [[nodiscard]] virtual std::filesystem::path identity_file() const = 0;
    [[nodiscard]] virtual std::filesystem::path folder() const = 0;
    // Has the Daemon's watcher follow the repositories of these tile folders.
    virtual void follow_folders(std::vector<std::filesystem::path> folders) { (void)folders; }
    // Adopts a drafted persona on a thread of its own; nothing while it is off.
    virtual void adopt_persona(daemon::DraftedPersona persona) { (void)persona; }
    // Its name, newest line and busy flag; none when it is not running.
    [[nodiscard]] virtual std::optional<DaemonGlimpse> glimpse() const { return std::nullopt; }
    // The running Daemon, which its tile and the frame's hand-off talk to; none while it is off.
    [[nodiscard]] virtual std::shared_ptr<daemon::Daemon> handle() const { return nullptr; }
    // Why this window has no Daemon although one was asked for (a second
    // window); its Daemon tile shows it. None otherwise.
    [[nodiscard]] virtual std::optional<std::string> absent_note() const { return std::nullopt; }
};

// The kestrin host thread and the store worker.
class KestrinService {
public:
    virtual ~KestrinService() = default;
    // Takes what the host's threads sent; once a frame.
    virtual void take_events() {}
    // Look through the kestrin folders again.
    virtual void refresh() = 0;
    // Fetch the store's catalog again.
    virtual void fetch_catalog() = 0;
    // Installs (or updates) a kestrin a catalog listed; the result comes with
    // the next installed list.
    virtual void install_from_catalog(kestrin::CatalogScope scope, std::string repository) {
        (void)scope;
        (void)repository;
    }
    // Removes an installed kestrin's folder; the result comes as a store event.
    virtual void remove_installed(const std::filesystem::path& folder) { (void)folder; }
    // The store's events since the last call, each taken into `state`, and
    // what the frame does after each.
    [[nodiscard]] virtual std::vector<kestrin::StoreEventEffect> take_store_events(kestrin::KestrinStoreState& state);
    // The kestrins the local source found last; none until it has sent a list.
    [[nodiscard]] virtual const std::vector<kestrin_runtime::LocalKestrin>* found() const { return nullptr; }
    virtual void show_folder() = 0;
    // Loads the kestrin of a tile from its folder now (with the module in
    // place of the one its bundle finds); false when it has no kestrin.json.
    virtual bool open_folder(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& module) = 0;
    // The kestrins the tiles run from their folders, reloaded when they change.
    virtual void set_watched(std::vector<kestrin::source::WatchKey> keys) { (void)keys; }
    // The builds loaded since the last call, oldest first.
    [[nodiscard]] virtual std::vector<kestrin::source::Built> take_builds() { return {}; }
    // False for the stand-in of a build without the kestrin host.
    [[nodiscard]] virtual bool in_this_build() const { return true; }
    // The plug-in engine's status note, shown by the host.
    virtual void notice(const std::string& text, bool warning) = 0;
    // Keeps the user's yes to a kestrin's consent sheet for the next runs.
    virtual void keep_grant(const kestrin::GrantRecord& grant) { (void)grant; }
    // The storage and live room a kestrin tile hands its kestrin; none without the host.
    [[nodiscard]] virtual std::shared_ptr<kestrin_runtime::HostBridge>
    tile_services(const std::filesystem::path& /*folder*/, const std::string& /*slug*/, const std::string& /*room*/) {
        return nullptr;
    }
    // The room the kestrin of `folder` last used on this computer; none without the host.
    [[nodiscard]] virtual std::optional<std::string> last_room(const std::filesystem::path& /*folder*/) const {
        return std::nullopt;
    }
    // Keeps `room` as the one the kestrin of `folder` last used.
    [[nodiscard]] virtual base::Result<void> keep_last_room(const std::filesystem::path& /*folder*/,
                                                            const std::string& /*room*/) {
        return {};
    }
    // Writes every open kestrin key/value store to disk; at exit.
    virtual void save_stores() {}
    // The user's kept grants, oldest first.
    [[nodiscard]] virtual std::span<const kestrin::GrantRecord> grants() const { return {}; }
    // Where a kestrin's folder came from; none without the host.
    [[nodiscard]] virtual std::optional<kestrin::KestrinOrigin> origin_of(const std::filesystem::path& /*folder*/) const {
        return std::nullopt;
    }
    // A tile's kestrin started on a thread of its own; none without the host.
    [[nodiscard]] virtual std::unique_ptr<kestrin_runtime::KestrinRunner>
    start_kestrin(const std::filesystem::path& folder, kestrin::tile::StartRequest&& start);
};

// Opening a machine's page in the browser; booting local machines.
class MachineService {
public:
    virtual ~MachineService() = default;
    virtual void open_page(const std::string& machine_name) = 0;
};

// The local AI gateway's start-up probe, run on the "nexary-look" thread.
class GatewayService {
public:
    virtual ~GatewayService() = default;
    virtual void look() = 0;
};

// Opens a path with the desktop's handler (file manager, editor, browser).
using PathOpener = std::function<void(const std::filesystem::path&)>;

struct Services {
    std::shared_ptr<HubService> hub;
    std::shared_ptr<DaemonService> daemon;  // none while the Daemon is off
    std::shared_ptr<KestrinService> kestrins;
    std::shared_ptr<MachineService> machines;
    std::shared_ptr<GatewayService> gateway;
    PathOpener open_path;
};

// Signed out, no Daemon, no agent service, no kestrins, no gateway.
[[nodiscard]] Services inert_services();

// The hub as the running client knows it: signed in once it says so, the
// Meridel session's token and origin once there is one.
[[nodiscard]] std::shared_ptr<HubService> client_hub(std::shared_ptr<const hub::HubClient> client);

// The agent-bridge callback handed to the fleet worker: the token and address
// when signed in, none otherwise.
using AgentBridgeCallback = std::function<std::optional<AgentBridgeAccess>()>;
[[nodiscard]] AgentBridgeCallback agent_bridge_callback(std::shared_ptr<HubService> hub);

} // namespace tallowin::app
