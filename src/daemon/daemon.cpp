#include "daemon/daemon.hpp"

namespace tallowin::daemon {

void idle_turn_loop(TurnLoopInputs inputs) {
    while (!inputs.stop->load()) {
        if (!inputs.turns->recv_for(inputs.wait) && inputs.turns->closed()) return;
    }
}

Daemon::~Daemon() {
    stop->store(true);
    events->close();
    if (turns_) turns_->close();
}

} // namespace tallowin::daemon
