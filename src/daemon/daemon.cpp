#include "daemon/daemon.hpp"

#include "base/text.hpp"
#include "daemon/tools/tile_watcher.hpp"

#include <fmt/format.h>

namespace tallowin::daemon {

Daemon::~Daemon() {
    stop->store(true);
    events->close();
    if (turns_) turns_->close();
    // Its thread ends on its own later; the notifier is let go now, beside
    // the rest of a quit rather than after it.
    if (watcher && watcher->watch) watcher->watch->stop();
    // What was recorded reaches the file before the program may end.
    if (chat_log) chat_log->flush();
}

std::string Daemon::display_name() const {
    std::lock_guard lock(view->mutex);
    return view->data.persona_name;
}

std::optional<std::string> Daemon::sandbox_status() const {
    if (!confinement) return std::nullopt;
    auto why = confinement->unavailable_if_known();
    if (!why) return std::nullopt;
    return fmt::format("Every command I'd run on my own waits for your click — {}.", *why);
}

void Daemon::adopt_settings(const DaemonConfig& saved) {
    ambient->store(saved.ambient_enabled);
    if (budget) budget->set_caps(saved.hourly_call_budget, saved.daily_cost_budget_usd);
}

} // namespace tallowin::daemon
