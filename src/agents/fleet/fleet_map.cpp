#include "agents/fleet/fleet_map.hpp"

#include "agents/fleet/wire.hpp"
#include "hub/clean_line.hpp"
#include "plugins/util/text.hpp"

#include <algorithm>
#include <limits>

namespace tallowin::fleet {

namespace {

std::int64_t stale_after_ms(const hub::bridge::AgentReport& report) {
    return 2'000 * std::int64_t(std::max<std::uint32_t>(report.heartbeat_s, 1)) + 30'000;
}

FleetComputer computer_of(const std::string& id, const FleetEntry& entry, std::int64_t now_ms) {
    const auto& report = entry.report;
    FleetComputer computer;
    computer.instance_id = id;
    if (report.instance) {
        computer.label = hub::clean_line(report.instance->host);
        computer.platform = hub::clean_line(report.instance->platform);
        computer.app_version = hub::clean_line(report.instance->app_version);
    }
    if (computer.label.empty()) computer.label = "another computer";
    for (const auto& session : report.sessions)
        computer.sessions.push_back(session_from_wire(session));
    computer.seen = claude::Time(std::chrono::milliseconds(entry.local_ms > 0 ? entry.local_ms : now_ms));
    computer.brief = report.detail == hub::bridge::Detail::StatusOnly;
    computer.stale = now_ms - entry.local_ms > stale_after_ms(report);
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
        const bool newer = start > known_start || (start == known_start && report.seq >= known.seq);
        if (!newer) return;
    }
    if (report.leaving) {
        entries.erase(id);
        return;
    }
    const std::int64_t local = report.received_at_ms - clock_offset_ms;
    entries.insert_or_assign(id, FleetEntry{std::move(report), local});
}

FleetView build_view(FleetMap& map, const ViewInputs& inputs) {
    FleetView view{.name = inputs.name, .computers = {}, .share = inputs.share, .watch = inputs.watch};
    if (!inputs.show) return view;
    std::erase_if(map.entries, [&](const auto& item) { return inputs.now_ms - item.second.local_ms > kPruneAfterMs; });
    view.computers.reserve(map.entries.size());
    for (const auto& [id, entry] : map.entries)
        view.computers.push_back(computer_of(id, entry, inputs.now_ms));
    if (view.computers.size() > 1) {
        std::vector<std::string> keys;
        keys.reserve(view.computers.size());
        for (const auto& c : view.computers)
            keys.push_back(plugins::util::unicode_lower(c.label));
        std::vector<std::size_t> order(view.computers.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (keys[a] != keys[b]) return keys[a] < keys[b];
            return view.computers[a].instance_id < view.computers[b].instance_id;
        });
        std::vector<FleetComputer> sorted;
        sorted.reserve(order.size());
        for (std::size_t i : order)
            sorted.push_back(std::move(view.computers[i]));
        view.computers = std::move(sorted);
    }
    return view;
}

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
        for (const std::int64_t wait : {entry.local_ms + stale_after_ms(entry.report) + 1 - now_ms,
                                        entry.local_ms + kPruneAfterMs + 1 - now_ms})
            if (wait > 0) best = std::min(best, wait);
    }
    if (best == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return best;
}

} // namespace tallowin::fleet
