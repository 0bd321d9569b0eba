#include "agents/agents_watch.hpp"

#include <chrono>

namespace tallowin::agents {

void AgentsWatch::publish_torvane(const std::function<void()>& repaint, TorvaneStatus status,
                                  std::vector<activity::ActivityEvent> batch,
                                  std::atomic<std::uint64_t>& newest_seq) {
    bool changed = false;
    {
        std::lock_guard lock(mutex);
        const auto now = std::chrono::time_point_cast<activity::Duration>(std::chrono::system_clock::now());
        changed = activity.push(std::move(batch), now, newest_seq);
        if (status != torvane_status) {
            torvane_status = std::move(status);
            ++generation;
            changed = true;
        }
    }
    if (changed && repaint) repaint();
}

namespace {

bool waiting(const claude::ClaudeSession& s, activity::Time now) {
    using namespace std::chrono_literals;
    if (!std::holds_alternative<claude::Idle>(s.status)) return false;
    return !s.status_updated_at || now - *s.status_updated_at <= 3h;
}

} // namespace

std::size_t waiting_count(const AgentsWatch& watch, activity::Time now) {
    std::size_t n = 0;
    for (const auto& s : watch.claude_sessions) n += waiting(s, now) ? 1 : 0;
    for (const auto& computer : watch.fleet_view.computers) {
        if (computer.stale) continue;
        for (const auto& s : computer.sessions) n += waiting(s, now) ? 1 : 0;
    }
    return n;
}

} // namespace tallowin::agents
