// Handing a changed fleet view to the window: the remote sessions' prompts,
// actions, turns and commits become activity entries while the stream is
// shown, and the view and its notices replace the old ones under the lock.

#include "agents/activity/text.hpp"
#include "agents/claude_text.hpp"
#include "agents/fleet/worker.hpp"
#include "wasm/hash.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace tallowin::fleet {

namespace {

using activity::ActivityEvent;

// Gives sixteen hex digits however long the text is, which keeps dedup keys short. The closing
// 0xFF is hashed along with the text, so leaving it out would change every key.
std::string text_hash(std::string_view text) {
    std::string bytes(text);
    bytes.push_back(static_cast<char>(0xFF));
    const auto span = std::as_bytes(std::span(bytes.data(), bytes.size()));
    return fmt::format("{:016x}", wasm::siphash13(span));
}

std::int64_t ms_since_epoch(activity::Time at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Used where an entry needs some time to stand at; `now` fills in when the session carries none.
activity::Time at_or(const std::optional<claude::Time>& at, activity::Time now) {
    return at ? std::chrono::time_point_cast<activity::Duration>(*at) : now;
}

// Compares one session with its earlier self and appends what changed to `out`. It holds
// references only, so it must not outlive the views it is built from; `remote_entries` uses it as
// a temporary.
struct RemoteEntries {
    const FleetComputer& computer;
    const claude::ClaudeSession& session;
    activity::Time now;
    std::vector<ActivityEvent>& out;

    // Both ids are part of the key, so the same change in two sessions or on two computers stays
    // two entries. A fourth commit in session "rs" on "lap" gives "remote/lap/rs/commit/4".
    std::string key(std::string_view what, std::string_view tail) const {
        return fmt::format("remote/{}/{}/{}/{}", computer.instance_id, session.session_id, what, tail);
    }
    void add(std::string text, activity::ActivityKind kind, activity::Time at, std::string dedup,
             std::vector<activity::ActivityStep> steps = {}, std::optional<std::string> extra = std::nullopt) const {
        out.emplace_back(ActivityEvent::New{
            .text = activity::clip_line(text, activity::kLineChars),
            .steps = std::move(steps),
            .params = {},
            .extra_text = std::move(extra),
            .source = {activity::RemoteSource{.computer = computer.label,
                                              .computer_id = computer.instance_id,
                                              .session_id = session.session_id,
                                              .label = session.name}},
            .took = std::nullopt,
            .at = at,
            .is_error = false,
            .kind = kind,
            .dedup_key = std::move(dedup),
            .result_key = std::nullopt,
            .result = std::nullopt,
        });
    }

    // The checks for prompt, action, turn and commits are independent, so one new view can add
    // several entries, in that order.
    void compare(const claude::ClaudeSession& was) const {
        const auto status_at = at_or(session.status_updated_at, now);
        const auto event_at = at_or(session.last_event_at, now);
        if (!computer.brief && session.last_prompt && session.last_prompt != was.last_prompt) {
            std::string text = "you asked: ";
            text += activity::summary_line(*session.last_prompt, activity::kLineChars);
            add(std::move(text), activity::ActivityKind::You, event_at, key("prompt", text_hash(*session.last_prompt)),
                {{.name = "you asked", .body = activity::Plain{*session.last_prompt}}});
        }
        if (const auto& act = session.action; act && act != was.action) {
            // An action without a time counts as 0 in the key. Using `now` there would give the
            // same action a new key each time; `now` serves only as the entry's shown time.
            const std::int64_t ms = act->at ? act->at->time_since_epoch().count() : 0;
            add(claude::tool_phrase(act->tool, act->summary), activity::ActivityKind::Tool, at_or(act->at, now),
                key("act", fmt::format("{}/{}", ms, text_hash(act->summary))), {}, act->tool);
        }
        const bool was_busy = std::holds_alternative<claude::Busy>(was.status);
        const bool was_idle = std::holds_alternative<claude::Idle>(was.status);
        const bool busy = std::holds_alternative<claude::Busy>(session.status);
        const bool idle = std::holds_alternative<claude::Idle>(session.status);
        // Only a direct step from busy to idle ends a turn here; a change through some other
        // status adds no entry.
        if (was_busy && idle) {
            std::vector<activity::ActivityStep> steps;
            // A brief computer's reply is left out, so its entry has no steps.
            if (!computer.brief && session.last_text)
                steps.push_back({.name = "it said", .body = activity::Plain{*session.last_text}});
            add("finished its turn — waiting on you", activity::ActivityKind::Waiting, status_at,
                key("idle", std::to_string(ms_since_epoch(status_at))), std::move(steps));
        } else if (was_idle && busy) {
            add("is working again", activity::ActivityKind::Working, status_at,
                key("busy", std::to_string(ms_since_epoch(status_at))));
        }
        // A count that stays or falls adds nothing. From 4 to 7 the text is "committed 3 times"
        // and the key ends in the new total, 7.
        if (session.commits > was.commits) {
            const auto n = session.commits - was.commits;
            add(n == 1 ? std::string("committed") : fmt::format("committed {} times", n),
                activity::ActivityKind::ToolGit, event_at, key("commit", std::to_string(session.commits)));
        }
    }
};

std::vector<ActivityEvent> remote_entries(const FleetView& before, const FleetView& after, activity::Time now) {
    std::vector<ActivityEvent> out;
    if (before.computers.empty()) return out;
    for (const auto& computer : after.computers) {
        // A computer gone quiet has nothing new to tell, so its sessions are not compared.
        if (computer.stale) continue;
        const auto was = std::ranges::find(before.computers, computer.instance_id, &FleetComputer::instance_id);
        // A computer or session seen for the first time is passed over, so what it did earlier
        // does not turn up as news.
        if (was == before.computers.end()) continue;
        for (const auto& session : computer.sessions) {
            const auto old = std::ranges::find(was->sessions, session.session_id, &claude::ClaudeSession::session_id);
            if (old == was->sessions.end()) continue;
            RemoteEntries{computer, session, now, out}.compare(*old);
        }
    }
    return out;
}

} // namespace

void publish(const PublishLinks& links, FleetView view, std::vector<agents::AgentNotice> events) {
    {
        auto& watch = *links.watch;
        const std::lock_guard lock(watch.mutex);
        // While the stream is hidden no entries are made, and they are not made up later either,
        // since the view below is replaced all the same.
        if (links.activity_panel && links.activity_panel->load()) {
            const auto now = std::chrono::time_point_cast<activity::Duration>(std::chrono::system_clock::now());
            (void)watch.activity.push(remote_entries(watch.fleet_view, view, now), now, *links.newest_seq);
        }
        // Must follow the comparison above, which needs the old view still in place and the new
        // one not yet moved from.
        watch.fleet_view = std::move(view);
        for (auto& event : events) watch.add_notice(std::move(event));
        ++watch.generation;
    }
    // Called after the lock is released, so a callback that takes the watch's mutex does not block
    // on this thread.
    if (links.repaint) links.repaint();
}

} // namespace tallowin::fleet
