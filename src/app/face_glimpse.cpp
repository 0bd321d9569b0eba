// The floating face's view of the running Daemon, read under its lock.

#include "app/daemon_host.hpp"
#include "presence/presence.hpp"
#include "presence/talk.hpp"

#include <mutex>

namespace tallowin::app {

std::optional<DaemonGlimpse> DaemonHost::glimpse() const {
    const auto& daemon = current();
    if (!daemon || !daemon->view) return std::nullopt;
    const std::lock_guard lock(daemon->view->mutex);
    const auto& data = daemon->view->data;
    DaemonGlimpse seen{.name = data.persona_name, .answers = {}, .busy = data.activity != "idle", .activity = data.activity};
    // Usage and tool lines follow a reply, and a reflection is no reply.
    for (const auto* line : presence::newest_answers(data.transcript.lines, presence::kMaxBubbles))
        seen.answers.push_back({line->id, line->body});
    return seen;
}

} // namespace tallowin::app
