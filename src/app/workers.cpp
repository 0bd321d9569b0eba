// The panel-only workers' controls: visible flags and the agent watchers.

#include "app/workers.hpp"

#include "agents/activity/feed.hpp"
#include "agents/agents_watch.hpp"

namespace tallowin::app {

AgentsControl::AgentsControl(bool agents_panel, bool face_floats, bool fleet_share)
    : watch(std::make_shared<agents::AgentsWatch>()) {
    flags->agents_panel = agents_panel;
    flags->face_floats = face_floats;
    flags->fleet_share = fleet_share;
}

void AgentsControl::set_activity_visible(bool visible) {
    const bool before = flags->activity_visible.exchange(visible);
    if (before == visible) return;
    (void)claude_wake->try_send(Wake{});
    if (visible) (void)torvane_wake->try_send(Wake{});
}

void AgentsControl::refresh() {
    (void)claude_wake->try_send(Wake{});
    (void)torvane_wake->try_send(Wake{});
    (void)fleet->try_send(FleetCommand::Refresh);
}

void AgentsControl::copy_activity(activity::ActivityFeed& feed) const { feed.copy_new(*watch, *newest_seq); }

} // namespace tallowin::app
