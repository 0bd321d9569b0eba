#pragma once
// A real Daemon for the application's tests: no brain, no gate model, no key.

#include "daemon/daemon.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace tallowin::app::testing {

// A Daemon switched on whose files stay in `dir`, reflecting never.
[[nodiscard]] inline daemon::DaemonConfig quiet_config(const std::filesystem::path& dir) {
    daemon::DaemonConfig config;
    config.enabled = true;
    config.data_dir = dir / "daemon-home" / "daemon";
    config.daemon_md_path = dir / "daemon-home" / "daemon.md";
    config.reflect_cadence_min = 0;
    return config;
}

namespace detail {
inline std::shared_ptr<daemon::Daemon> start(daemon::Repaint repaint, daemon::DaemonConfig config,
                                             daemon::TurnLoopBody turn_loop, std::string brain_key,
                                             std::shared_ptr<daemon::Knowledge> memory) {
    daemon::StartOptions options;
    options.load_config = [c = std::move(config)] { return c; };
    options.load_ai = [key = std::move(brain_key)] {
        ai::AiSettings ai;
        ai.provider.provider = "anthropic";
        ai.provider.anthropic_api_key = key;
        ai.role(ai::AiRole::Gate) = {"none", {}, {}};
        return ai;
    };
    options.memory = std::move(memory);
    options.turn_loop = std::move(turn_loop);
    return daemon::Daemon::start(std::move(repaint), std::move(options));
}
} // namespace detail

[[nodiscard]] inline std::shared_ptr<daemon::Daemon>
start_quiet_daemon(daemon::Repaint repaint, daemon::DaemonConfig config, bool idle_turn_loop = false,
                   std::shared_ptr<daemon::Knowledge> memory = {}) {
    daemon::TurnLoopBody idle;
    if (idle_turn_loop) idle = [](daemon::TurnLoopInputs) {};
    return detail::start(std::move(repaint), std::move(config), std::move(idle), "", std::move(memory));
}

// The same with a turn loop of the test's own; its brain is never asked, the
// key only lets it be built so that the loop runs.
[[nodiscard]] inline std::shared_ptr<daemon::Daemon> start_quiet_daemon(daemon::Repaint repaint,
                                                                        daemon::DaemonConfig config,
                                                                        daemon::TurnLoopBody turn_loop) {
    return detail::start(std::move(repaint), std::move(config), std::move(turn_loop), "sk-never-sent", {});
}

} // namespace tallowin::app::testing
