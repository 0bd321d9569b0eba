#pragma once
// A real Daemon for the application's tests: no brain, no gate model, no key.

#include "daemon/daemon.hpp"

#include <memory>
#include <utility>

namespace tallowin::app::testing {

[[nodiscard]] inline std::shared_ptr<daemon::Daemon>
start_quiet_daemon(daemon::Repaint repaint, daemon::DaemonConfig config, bool idle_turn_loop = false,
                   std::shared_ptr<daemon::Knowledge> memory = {}) {
    daemon::StartOptions options;
    options.load_config = [c = std::move(config)] { return c; };
    options.load_ai = [] {
        ai::AiSettings ai;
        ai.provider.provider = "anthropic";
        ai.provider.anthropic_api_key = "";
        ai.role(ai::AiRole::Gate) = {"none", {}, {}};
        return ai;
    };
    options.memory = std::move(memory);
    if (idle_turn_loop) options.turn_loop = [](daemon::TurnLoopInputs) {};
    return daemon::Daemon::start(std::move(repaint), std::move(options));
}

} // namespace tallowin::app::testing
