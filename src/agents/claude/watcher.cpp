// The watcher thread's passes: what changed between two session lists, the
// publication under the shared lock, and the waits between passes.

#include "agents/claude/watcher.hpp"

#include "agents/activity/text.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace tallowin::claude {

namespace {

using agents::AgentNotice;

// Unscoped, so that a value converts by itself to the std::uint8_t that AgentNotice carries.
enum NoticeKind : std::uint8_t {
    kAppeared = 0,
    kTurnFinished = 1,
    kWorkingAgain = 2,
    kEnded = 3,
    kCommitted = 4,
    kHelpersStarted = 5,
};

// The pointer leads into the list, so it holds only until that list is changed or moved from; null
// means the id is not there.
const ClaudeSession* find_session(const std::vector<ClaudeSession>& list, const std::string& id) {
    const auto it = std::ranges::find(list, id, &ClaudeSession::session_id);
    return it == list.end() ? nullptr : &*it;
}

std::uint64_t active_helpers(const ClaudeSession& s) {
    return static_cast<std::uint64_t>(std::ranges::count(s.helpers, true, &SessionHelper::active));
}

AgentNotice notice(std::uint8_t kind, const ClaudeSession& s, std::uint64_t count = 0) {
    return AgentNotice{.kind = kind, .session_id = s.session_id, .name = s.name, .count = count};
}

// Clips the text to one line's length and stores a pid of zero or below as 0, since the field is
// unsigned and -1 would turn into 4,294,967,295.
activity::ActivityEvent::New session_event(const ClaudeSession& s, std::string_view text, activity::Time at,
                                           std::string key, activity::ActivityKind kind) {
    activity::ActivityEvent::New e;
    e.text = activity::clip_line(text, activity::kLineChars);
    e.source.value = activity::ClaudeSource{.session_id = s.session_id, .label = s.name, .cwd = s.cwd, .helper = {},
                                            .pid = s.pid > 0 ? static_cast<std::uint32_t>(s.pid) : 0};
    e.at = at;
    e.kind = kind;
    e.dedup_key = std::move(key);
    return e;
}

} // namespace

void session_change_events(const std::vector<ClaudeSession>& before, const std::vector<ClaudeSession>& after,
                   activity::Time now, std::vector<activity::ActivityEvent>& out) {
    for (const ClaudeSession& s : after) {
        const ClaudeSession* old = find_session(before, s.session_id);
        // Only a direct step from Busy to Idle counts. A session that was not in the old list, or
        // that passed through another status in between, gives no event.
        if (!old || !std::holds_alternative<Busy>(old->status) || !std::holds_alternative<Idle>(s.status)) continue;
        const activity::Time at = s.status_updated_at ? activity::Time(*s.status_updated_at) : now;
        std::string key = "cc/";
        key += s.session_id;
        key += "/idle/";
        // The status time is part of the key, so each finished turn has its own: a status time of
        // 1,700,000,000,123 ms ends the key in "/idle/1700000000123". The key of an ended session
        // has no time and is the same whenever that session ends.
        key += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
        out.emplace_back(session_event(s, s.asking ? "is waiting for your answer" : "finished its turn — waiting on you",
                                       at, std::move(key), activity::ActivityKind::Waiting));
    }
    for (const ClaudeSession& s : before) {
        if (find_session(after, s.session_id)) continue;
        std::string key = "cc/";
        key += s.session_id;
        key += "/ended";
        out.emplace_back(session_event(s, "the session ended", now, std::move(key), activity::ActivityKind::Note));
    }
}

namespace {

std::optional<std::string> folder_message(const std::optional<std::filesystem::path>& dir) {
    if (!dir) return std::string(kNoClaudeFolder);
    std::error_code ec;
    // An error while looking, such as a missing folder, also gives false and so the same message.
    if (!std::filesystem::is_directory(*dir, ec)) return std::string(kClaudeNeverRan);
    return std::nullopt;
}

bool needed(const WatchSwitches& on) { return on.agents_panel || on.activity_panel || on.face_floats || on.fleet_share; }

} // namespace

// Sessions of the new list come first, in its order, and the ended ones last. A new session gives
// just its appearance; a known one can give a turn notice, a commit notice and a helper notice in
// the same pass.
std::vector<AgentNotice> notices_between(const std::vector<ClaudeSession>& before,
                                         const std::vector<ClaudeSession>& after) {
    std::vector<AgentNotice> out;
    for (const ClaudeSession& s : after) {
        const ClaudeSession* old = find_session(before, s.session_id);
        if (!old) {
            out.push_back(notice(kAppeared, s));
            continue;
        }
        if (std::holds_alternative<Busy>(old->status) && std::holds_alternative<Idle>(s.status))
            out.push_back(notice(kTurnFinished, s));
        else if (std::holds_alternative<Idle>(old->status) && std::holds_alternative<Busy>(s.status))
            out.push_back(notice(kWorkingAgain, s));
        if (s.commits > old->commits) out.push_back(notice(kCommitted, s));
        const std::uint64_t active = active_helpers(s);
        // Fires only on a step from no active helper to two or more between two passes: 0 to 2
        // gives a notice with count 2, while 0 to 1 and then 1 to 3 gives none.
        if (active_helpers(*old) == 0 && active >= 2) out.push_back(notice(kHelpersStarted, s, active));
    }
    for (const ClaudeSession& s : before)
        if (!find_session(after, s.session_id)) out.push_back(notice(kEnded, s));
    return out;
}

// Panels shorten the period only while the window is focused; without focus, sharing with the
// fleet is the only switch that matters.
std::chrono::milliseconds pass_period(const WatchSwitches& on, const WatchPeriods& periods) {
    if (on.window_focused) return on.agents_panel || on.activity_panel ? periods.focused_panel : periods.focused;
    return on.fleet_share ? periods.sharing : periods.resting;
}

// watcher_ is built from setup_ after the move into it, which relies on setup_ being declared
// first in the class.
ClaudeWatchLoop::ClaudeWatchLoop(ClaudeWatchSetup setup)
    : setup_(std::move(setup)), watcher_(setup_.claude_dir, setup_.processes, setup_.machines) {}

bool ClaudeWatchLoop::rest_while_unneeded() {
    while (!needed(setup_.switches())) {
        if (watcher_.claude_dir()) watcher_.set_items_wanted(false);
        watcher_.machine_runs().forget();
        // Waits without a limit, as only a wake can bring a changed switch; the loop then reads
        // the switches again, so an unrelated wake just rests on.
        if (setup_.wait(std::nullopt) == Waited::Closed) return false;
    }
    return true;
}

void ClaudeWatchLoop::pass() {
    const activity::Time now = setup_.now();
    const bool detail = setup_.switches().activity_panel;
    // The scan runs before the mutex is taken, so readers of the shared state do not wait for file
    // access.
    ScanResult scanned = watcher_.scan(detail, now);
    std::optional<std::string> message = folder_message(watcher_.claude_dir());

    agents::AgentsWatch& watch = *setup_.watch;
    bool published = false;
    bool logged = false;
    {
        std::lock_guard lock(watch.mutex);
        // The first pass publishes even an empty list, which is how claude_loaded becomes true.
        const bool same = !first_ && scanned.sessions == watch.claude_sessions && message == watch.claude_message;
        if (!same) {
            // On the first pass there is no earlier list to compare with, so sessions already
            // running are not announced as new.
            if (!first_) {
                for (auto& n : notices_between(watch.claude_sessions, scanned.sessions))
                    watch.add_notice(std::move(n));
                // Adds to the events of the scan, so it has to come before the push below, and
                // before the old list is overwritten.
                if (detail) session_change_events(watch.claude_sessions, scanned.sessions, now, scanned.events);
            }
            // Takes its own copy of the list, so it must run before the sessions are moved away in
            // the next statement.
            if (setup_.to_fleet) setup_.to_fleet(scanned.sessions);
            watch.claude_sessions = std::move(scanned.sessions);
            watch.claude_message = std::move(message);
            watch.claude_loaded = true;
            ++watch.generation;
            published = true;
        }
        // Outside the check for a changed list, because a scan can bring new events while the
        // sessions stay equal.
        if (!scanned.events.empty()) logged = watch.activity.push(std::move(scanned.events), now, *setup_.newest_seq);
    }
    // Called after the lock is released, so a repaint that reads the shared state does not meet a
    // mutex held here.
    if ((published || logged) && setup_.repaint) setup_.repaint();
    first_ = false;
}

// A wake and a timeout both lead to the next pass.
bool ClaudeWatchLoop::wait_for_next() {
    return setup_.wait(pass_period(setup_.switches(), setup_.periods)) != Waited::Closed;
}

void ClaudeWatchLoop::run() {
    // The switches are checked before every pass, so turning off the last one stops the scanning
    // after the current wait.
    while (rest_while_unneeded()) {
        pass();
        if (!wait_for_next()) return;
    }
}

void claude_watch(ClaudeWatchSetup setup) { ClaudeWatchLoop(std::move(setup)).run(); }

} // namespace tallowin::claude
