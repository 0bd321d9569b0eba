#include "daemon/daemon.hpp"

#include "base/text.hpp"

namespace tallowin::daemon {

Daemon::~Daemon() {
    stop->store(true);
    events->close();
    if (turns_) turns_->close();
}

void Daemon::set_activity(std::string_view word) {
    const std::string_view trimmed = base::trim(word);
    if (trimmed.empty()) return;
    std::lock_guard lock(view->mutex);
    if (view->data.activity != trimmed) view->data.activity = std::string(trimmed);
}

std::string Daemon::display_name() const {
    std::lock_guard lock(view->mutex);
    return view->data.persona_name;
}

} // namespace tallowin::daemon
