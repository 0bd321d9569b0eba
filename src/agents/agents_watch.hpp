#pragma once
// The one state the agent watcher threads share with the window, behind one
// mutex: this computer's Claude Code sessions, the agent service's status,
// the fleet, and the activity log. `newest_seq` is shared beside it.

#include "agents/activity/log.hpp"
#include "agents/claude_session.hpp"
#include "agents/fleet_view.hpp"
#include "agents/torvane_status.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::agents {

// A short word for the window about what an agent did, by kind: 0 a session
// appeared, 1 finished its turn, 2 works again, 3 ended, 4 committed, 5
// started helpers (`count`); 6 a service run ended (`flag`: it completed);
// 7 and 8 from the fleet.
struct AgentNotice {
    static constexpr std::uint8_t kRunEnded = 6;
    std::uint8_t kind = 0;
    std::string session_id;
    std::string name;
    std::string text;
    std::uint64_t count = 0;
    bool flag = false;
    friend bool operator==(const AgentNotice&, const AgentNotice&) = default;
};

struct AgentsWatch {
    // Notices wait at most this many; the oldest go first.
    static constexpr std::size_t kMaxNotices = 256;

    // Queues `notice` for the window, dropping the oldest past `kMaxNotices`.
    // Call with the mutex held.
    void add_notice(AgentNotice notice);

    // Guards every field below.
    mutable std::mutex mutex;
    std::vector<claude::ClaudeSession> claude_sessions;
    std::optional<std::string> claude_message; // why the list is empty, when it is
    bool claude_loaded = false;
    // Queued by the watchers, taken out by the window each frame.
    std::deque<AgentNotice> notices;
    TorvaneStatus torvane_status = TorvaneNotConfigured{};
    fleet::FleetView fleet_view;
    activity::ActivityLog activity;
    // Raised by every publication of a status.
    std::uint64_t generation = 0;

    // The agent-service watcher's one call per round: its events go to the
    // log, a changed status replaces the old one (a run listed as pending or
    // running that now shows another status adds a notice), and `repaint`
    // runs after the lock is released when either changed something.
    void publish_torvane(const std::function<void()>& repaint, TorvaneStatus status,
                         std::vector<activity::ActivityEvent> batch, std::atomic<std::uint64_t>& newest_seq);
};

// Claude Code sessions waiting on the person: idle for at most three hours,
// here and on every computer of the fleet that is not stale. Call with the
// mutex held.
[[nodiscard]] std::size_t waiting_count(const AgentsWatch& watch, activity::Time now);

} // namespace tallowin::agents
