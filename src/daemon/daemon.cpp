#include "daemon/daemon.hpp"

namespace tallowin::daemon {

Daemon::~Daemon() {
    stop->store(true);
    events->close();
    if (turns_) turns_->close();
}

} // namespace tallowin::daemon
