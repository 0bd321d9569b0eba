/*
 * Keeps the latest report of each other computer and turns the collection into a sorted view.
 * `apply_report` filters a report, converts its arrival time to the local clock and prepares the
 * drawn form once; `build_view` later prunes, sorts and copies these forms. `view_events` compares
 * two such views, and `next_view_change` works out when time alone will alter the next one. The
 * map is changed by `apply_report` and `build_view` without any locking here.
 */
#include "agents/fleet/fleet_map.hpp"

#include "agents/fleet/wire.hpp"
#include "plugins/util/text.hpp"
#include "rest/clean_line.hpp"

#include <algorithm>
#include <limits>

namespace tallowin::fleet {

namespace {

std::int64_t stale_after_ms(const hub::bridge::AgentReport& report) {
    // A heartbeat of 60 s gives 150,000 ms. One of 0 is treated as 1 s, giving 32,000 ms. Widening
    // before the multiplication keeps a large heartbeat from overflowing 32 bits.
    return 2'000 * std::int64_t(std::max<std::uint32_t>(report.heartbeat_s, 1)) + 30'000;
}

// Empties `report.sessions` once they are converted, so the stored entry doesn't hold them twice.
// Nothing may read the sessions from the report afterwards.
FleetComputer shown_computer(const std::string& id, hub::bridge::AgentReport& report) {
    FleetComputer computer;
    computer.instance_id = id;
    if (report.instance) {
        computer.label = hub::clean_line(report.instance->host);
        computer.platform = hub::clean_line(report.instance->platform);
        computer.app_version = hub::clean_line(report.instance->app_version);
    }
    if (computer.label.empty()) computer.label = "another computer";
    std::vector<claude::ClaudeSession> sessions;
    sessions.reserve(report.sessions.size());
    for (const auto& session : report.sessions)
        sessions.push_back(session_from_wire(session));
    computer.sessions = std::move(sessions);
    report.sessions.clear();
    report.sessions.shrink_to_fit();
    computer.brief = report.detail == hub::bridge::Detail::StatusOnly;
    return computer;
}

bool is_busy(const claude::SessionStatus& s) { return std::holds_alternative<claude::Busy>(s); }
bool is_idle(const claude::SessionStatus& s) { return std::holds_alternative<claude::Idle>(s); }

} // namespace

void FleetMap::apply_report(hub::bridge::AgentReport report) {
    const std::string id = report.instance ? report.instance->instance_id : std::string();
    if (id.empty() || id == own_id) return;
    if (auto found = entries.find(id); found != entries.end()) {
        const auto& known = found->second.report;
        const std::int64_t known_start = known.instance ? known.instance->started_at_ms : 0;
        const std::int64_t start = report.instance->started_at_ms;
        // With a known start of 1,000 and seq 40, a report of start 2,000 and seq 1 replaces it,
        // while start 1,000 and seq 39 is dropped. This runs before the check for leaving, so a
        // late goodbye from an earlier run can't remove the current entry.
        const bool newer = start > known_start || (start == known_start && report.seq >= known.seq);
        if (!newer) return;
    }
    if (report.leaving) {
        entries.erase(id);
        return;
    }
    // A report received at 10,000 on a hub clock 400 ahead counts as 9,600 here. The offset of
    // this moment is kept; a later change of it doesn't touch stored entries.
    const std::int64_t local = report.received_at_ms - clock_offset_ms;
    // Has to run before the report is moved into the entry, since it reads the report and empties
    // its sessions.
    FleetComputer shown = shown_computer(id, report);
    std::string order_key = plugins::util::unicode_lower(shown.label);
    entries.insert_or_assign(id, FleetEntry{std::move(report), local, std::move(shown), std::move(order_key)});
}

FleetView build_view(FleetMap& map, const ViewInputs& inputs) {
    FleetView view{.name = inputs.name, .computers = {}, .share = inputs.share, .watch = inputs.watch};
    if (!inputs.show) return view;
    // Pruning comes before the pointers into the map are collected, as erasing an entry would
    // leave its pointer dangling.
    std::erase_if(map.entries, [&](const auto& item) { return inputs.now_ms - item.second.local_ms > kPruneAfterMs; });
    std::vector<const FleetEntry*> order;
    order.reserve(map.entries.size());
    for (const auto& [id, entry] : map.entries)
        order.push_back(&entry);
    // Stable over the map's order, which is the instance ids'.
    std::ranges::stable_sort(order, std::less{}, &FleetEntry::order_key);
    view.computers.reserve(order.size());
    for (const FleetEntry* entry : order) {
        FleetComputer& computer = view.computers.emplace_back(entry->shown);
        computer.seen = claude::Time(std::chrono::milliseconds(entry->local_ms > 0 ? entry->local_ms : inputs.now_ms));
        computer.stale = inputs.now_ms - entry->local_ms > stale_after_ms(entry->report);
    }
    return view;
}

// A computer or session missing from the earlier view yields no event, so first sight of one
// announces nothing. A turn counts as finished only when the two views show busy and then idle; a
// commit count that fell is ignored.
std::vector<agents::AgentNotice> view_events(const FleetView& before, const FleetView& after) {
    std::vector<agents::AgentNotice> events;
    for (const auto& computer : after.computers) {
        const auto was = std::ranges::find(before.computers, computer.instance_id, &FleetComputer::instance_id);
        if (was == before.computers.end()) continue;
        for (const auto& session : computer.sessions) {
            const auto old = std::ranges::find(was->sessions, session.session_id, &claude::ClaudeSession::session_id);
            if (old == was->sessions.end()) continue;
            if (is_busy(old->status) && is_idle(session.status))
                events.push_back({.kind = kRemoteTurnFinished, .session_id = session.session_id,
                                  .name = session.name, .text = computer.label, .count = 0, .flag = false});
            if (session.commits > old->commits)
                events.push_back({.kind = kRemoteCommitted, .session_id = session.session_id, .name = session.name,
                                  .text = computer.label, .count = session.commits - old->commits, .flag = false});
        }
    }
    return events;
}

std::optional<std::int64_t> next_view_change(const FleetMap& map, std::int64_t now_ms) {
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (const auto& [id, entry] : map.entries) {
        // The extra millisecond matches the strict comparisons in `build_view`: at exactly 900,000
        // ms an entry is still kept, and at 900,001 it goes. Moments already past are skipped, so
        // entries left unpruned while the view is hidden don't cause waits of zero.
        for (const std::int64_t wait : {entry.local_ms + stale_after_ms(entry.report) + 1 - now_ms,
                                        entry.local_ms + kPruneAfterMs + 1 - now_ms})
            if (wait > 0) best = std::min(best, wait);
    }
    if (best == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return best;
}

std::int64_t idle_wait_ms(const FleetMap& map, std::int64_t now_ms, std::int64_t idle_wake_ms) {
    const auto change = next_view_change(map, now_ms);
    return change ? std::min(*change, idle_wake_ms) : idle_wake_ms;
}

} // namespace tallowin::fleet
