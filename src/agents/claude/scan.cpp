// One pass of the session scan: live status records become sessions, each
// with what its transcript and helpers say, in the panel's order.

#include "agents/claude/session_files.hpp"
#include "agents/claude/watcher.hpp"

#include <algorithm>
#include <set>

namespace tallowin::claude {

namespace {

Time to_ms(activity::Time t) { return std::chrono::time_point_cast<std::chrono::milliseconds>(t); }

// The record's process runs and is the one that started the session.
bool runs_the_session(const ProcessQueries& processes, const ClaudeStatusRecord& record) {
    // With no `live` query set, every process counts as gone.
    const auto live = processes.live ? processes.live(static_cast<std::uint32_t>(record.pid)) : std::nullopt;
    if (!live) return false;
    // When either start time is unknown, the matching pid alone has to do.
    if (!record.started_at || !live->started_at) return true;
    // Pids are used again by the system, so a process that began later than the session's start
    // plus the slack is taken for another one. The test is one-sided: a process older than the
    // session passes.
    return *live->started_at <= *record.started_at + kPidReuseSlack;
}

// Puts a session together from its status record and what the entry holds. It reads no file, so
// the entry's cache must be refreshed and its ancestors filled first.
ClaudeSession session_of(const ClaudeStatusRecord& record, const SessionEntry& entry, const std::filesystem::path& dir,
                         activity::Time now) {
    const ClaudeSessionCache& cache = entry.cache;
    const TranscriptSummary& summary = cache.summary;
    ClaudeSession s;
    s.session_id = record.session_id;
    s.name = record.name;
    s.cwd = record.cwd;
    s.kind = record.kind;
    for (const ClaudeSubagent& agent : cache.subagents) {
        // The helper list can be some seconds old, since idle sessions are not listed on every
        // pass, so the age is tested again here. A file 1795 s old when listed is left out 20 s
        // later, at 1815 s against a limit of 1800.
        if (agent.modified_at < now - kHelperListedFor) continue;
        s.helpers.push_back(SessionHelper{.id = agent.id, .label = agent.label, .agent_type = agent.agent_type,
                                          .modified_at = to_ms(agent.modified_at),
                                          .active = now - agent.modified_at <= kHelperActiveFor});
    }
    // Until a transcript is found, this is the path where it is expected, which need not exist.
    s.transcript_path = cache.transcript_path ? *cache.transcript_path : transcript_path(dir, record);
    s.ancestors = entry.ancestors.value_or(std::vector<std::uint32_t>{});
    s.title = summary.custom_title ? summary.custom_title : summary.ai_title;
    s.last_prompt = summary.last_prompt;
    if (summary.last_tool) {
        std::optional<Time> at;
        if (summary.last_tool_at) at = to_ms(*summary.last_tool_at);
        s.action = SessionAction{.tool = summary.last_tool->name, .summary = summary.last_tool->summary, .at = at};
    }
    s.narration = summary.thinking;
    s.last_text = summary.last_text;
    s.model = summary.model;
    s.status = record.status;
    s.output_tokens = summary.output_tokens;
    s.pid = record.pid;
    s.status_updated_at = record.status_updated_at;
    s.started_at = record.started_at;
    if (summary.last_activity) s.last_event_at = to_ms(*summary.last_activity);
    s.commits = summary.commits;
    s.asking = summary.pending_question.has_value();
    return s;
}

void take_items(TranscriptItems& items, std::vector<activity::ActivityEvent>& out) {
    for (auto& e : items.take()) out.push_back(std::move(e));
}

} // namespace

ClaudeWatcher::ClaudeWatcher(std::optional<std::filesystem::path> claude_dir, ProcessQueries processes,
                             vortel::MachineRunWatch::Machines machines)
    : claude_dir_(std::move(claude_dir)), processes_(std::move(processes)), runs_(std::move(machines)) {}

void ClaudeWatcher::set_items_wanted(bool wanted) {
    // Only a change does anything here. Turning items off also discards events gathered but not
    // yet handed out.
    if (wanted == items_wanted_) return;
    items_wanted_ = wanted;
    if (wanted) return;
    pending_.clear();
    for (auto& [id, entry] : sessions_) entry.cache.drop_items();
}

void sort_sessions(std::vector<ClaudeSession>& sessions) {
    // Busy sessions come first, whatever their times: one busy since 09:00 stands above one idle
    // since 10:00. Within each group those with an update time lead, newest first, and the lower
    // pid settles a tie.
    std::ranges::stable_sort(sessions, [](const ClaudeSession& a, const ClaudeSession& b) {
        const bool a_busy = std::holds_alternative<Busy>(a.status);
        const bool b_busy = std::holds_alternative<Busy>(b.status);
        if (a_busy != b_busy) return a_busy;
        // Settling a time that only one side has makes both dereferences below valid.
        if (a.status_updated_at.has_value() != b.status_updated_at.has_value()) return a.status_updated_at.has_value();
        if (a.status_updated_at && *a.status_updated_at != *b.status_updated_at)
            return *a.status_updated_at > *b.status_updated_at;
        return a.pid < b.pid;
    });
}

ScanResult ClaudeWatcher::scan(bool items_wanted, activity::Time now) {
    ScanResult result;
    if (claude_dir_) result = scan_sessions(items_wanted, now);
    if (!items_wanted) {
        // While items are not wanted, the machine runs are dropped too, and the result carries no
        // run events.
        runs_.forget();
        return result;
    }
    for (auto& e : runs_.collect(now)) result.events.push_back(std::move(e));
    return result;
}

ScanResult ClaudeWatcher::scan_sessions(bool items_wanted, activity::Time now) {
    ScanResult result;
    set_items_wanted(items_wanted);
    std::set<std::string> taken;
    // The outer optional says that a snapshot was tried, the inner one that it worked, so a failed
    // snapshot is not tried again for the next session of this pass.
    std::optional<std::optional<procs::ProcessTable>> table; // taken at most once, when first needed
    for (const ClaudeStatusRecord& record : read_status_records(status_cache_, *claude_dir_)) {
        // The process is checked before the id is claimed below; otherwise a leftover record could
        // hide a live one with the same session id.
        if (!runs_the_session(processes_, record)) continue;
        // The first live record of a session id wins, and later ones are passed over.
        if (!taken.insert(record.session_id).second) continue;
        SessionEntry& entry = sessions_[record.session_id];
        if (!entry.ancestors) {
            if (!table) {
                table.emplace();
                if (processes_.snapshot) *table = processes_.snapshot();
            }
            // An empty list is stored as well, so a session whose ancestors could not be told is
            // not asked about again while its entry lasts.
            entry.ancestors = *table ? procs::ancestors(**table, static_cast<std::uint32_t>(record.pid))
                                     : std::vector<std::uint32_t>{};
        }
        entry.cache.refresh(*claude_dir_, record, now, items_wanted);
        if (items_wanted) {
            if (entry.cache.items) take_items(*entry.cache.items, pending_);
            for (auto& [id, feed] : entry.cache.subagent_feeds) take_items(feed.items, pending_);
        }
        result.sessions.push_back(session_of(record, entry, *claude_dir_, now));
    }
    // Cuts from the front, so the events gathered last stay: with ten too many, the first ten go.
    if (pending_.size() > kMaxPassEvents)
        pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(kMaxPassEvents));
    // A session not seen in this pass loses its entry, and with it the transcript position and
    // summary; if it returns, it starts from an empty cache.
    std::erase_if(sessions_, [&](const auto& kept) { return !taken.contains(kept.first); });
    sort_sessions(result.sessions);
    result.events = std::exchange(pending_, {});
    return result;
}

} // namespace tallowin::claude
