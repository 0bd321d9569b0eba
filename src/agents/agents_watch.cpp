/*
 * Stores the agent service's status in the shared watch state and counts the Claude Code sessions
 * that wait on the person. publish_torvane takes the lock itself, compares the incoming status
 * with the stored one while both still exist, and queues a notice for each run that ended in
 * between. add_notice and waiting_count take no lock and rely on the caller holding it.
 */
#include "agents/agents_watch.hpp"

#include <algorithm>
#include <chrono>

namespace tallowin::agents {
namespace {

bool run_going(RunStatus s) { return s == RunStatus::Pending || s == RunStatus::Running; }

// A notice for every run the old list had going that the new one shows ended.
void notice_ended_runs(AgentsWatch& watch, const TorvaneStatus& before, const TorvaneStatus& after) {
    const auto* old_runs = std::get_if<TorvaneRuns>(&before);
    const auto* new_runs = std::get_if<TorvaneRuns>(&after);
    // Runs are compared only when both statuses carry a list; a change from or to another state
    // gives no notice.
    if (old_runs == nullptr || new_runs == nullptr) return;
    for (const auto& run : new_runs->runs) {
        if (run_going(run.status)) continue;
        // A run first seen already ended stays silent, and one that ended in an earlier round is
        // not reported again.
        const bool was_going = std::any_of(old_runs->runs.begin(), old_runs->runs.end(), [&](const TorvaneRun& old) {
            return old.run_id == run.run_id && run_going(old.status);
        });
        if (was_going)
            watch.add_notice({.kind = AgentNotice::kRunEnded,
                              .name = run.agent_name,
                              .text = run.agent_name,
                              .flag = run.status == RunStatus::Completed});
    }
}

} // namespace

void AgentsWatch::add_notice(AgentNotice notice) {
    // Room is made before adding, so with 256 waiting one leaves and one enters.
    if (notices.size() >= kMaxNotices) notices.pop_front();
    notices.push_back(std::move(notice));
}

void AgentsWatch::publish_torvane(const std::function<void()>& repaint, TorvaneStatus status,
                                  std::vector<activity::ActivityEvent> batch,
                                  std::atomic<std::uint64_t>& newest_seq) {
    bool changed = false;
    {
        std::lock_guard lock(mutex);
        const auto now = std::chrono::time_point_cast<activity::Duration>(std::chrono::system_clock::now());
        changed = activity.push(std::move(batch), now, newest_seq);
        if (status != torvane_status) {
            // This has to come before the move below, which overwrites the old list it compares
            // with.
            notice_ended_runs(*this, torvane_status, status);
            torvane_status = std::move(status);
            ++generation;
            changed = true;
        }
    }
    // The callback runs outside the block above, so it may take the same mutex without a deadlock.
    if (changed && repaint) repaint();
}

namespace {

bool waiting(const claude::ClaudeSession& s, activity::Time now) {
    using namespace std::chrono_literals;
    if (!std::holds_alternative<claude::Idle>(s.status)) return false;
    // A session with no update time counts as waiting. One idle since 09:00 counts up to and
    // including 12:00.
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
