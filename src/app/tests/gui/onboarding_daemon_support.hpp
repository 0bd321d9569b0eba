#pragma once
// A real Daemon behind the application's Daemon service for the onboarding
// and settings tests: its [daemon] table is kept in memory, its folder is a
// temporary one, and whether it may start is up to the test. Declare it
// before the Headless fixture: the App calls it until it is gone.

#include "app/daemon_host.hpp"
#include "testing/temp_dir.hpp"

#include <memory>

namespace tallowin::app::testing {

struct HostedDaemon {
    explicit HostedDaemon(bool running) {
        file.enabled = running;
        file.data_dir = dir / "daemon";
        file.daemon_md_path = dir / "daemon.md";
        DaemonHostHooks hooks;
        hooks.load = [this] { return file; };
        hooks.save = [this](const daemon::DaemonConfig& c) -> base::Result<std::filesystem::path> {
            file = c;
            return dir / "config.toml";
        };
        hooks.start = [this](daemon::Repaint repaint, daemon::DaemonConfig config) -> std::shared_ptr<daemon::Daemon> {
            if (!may_start) return nullptr;
            daemon::StartOptions options;
            options.load_config = [c = std::move(config)] { return c; };
            options.load_ai = [] {
                ai::AiSettings ai;
                ai.provider.provider = "anthropic";
                ai.provider.anthropic_api_key = "";
                ai.role(ai::AiRole::Gate) = {"none", {}, {}};
                return ai;
            };
            options.turn_loop = [](daemon::TurnLoopInputs) {};
            return daemon::Daemon::start(std::move(repaint), std::move(options));
        };
        host = std::make_shared<DaemonHost>([] {}, std::move(hooks));
    }

    testing_support::TempDir dir{"hosted-daemon"};
    daemon::DaemonConfig file;
    bool may_start = true;
    std::shared_ptr<DaemonHost> host;
};

} // namespace tallowin::app::testing
