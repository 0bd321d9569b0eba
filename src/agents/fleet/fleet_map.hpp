#pragma once
// The fleet worker's record of every other computer's last report, and the
// view of them the window draws: ordered by name, stale after two missed
// heartbeats and 30 s more, gone after 15 minutes of silence.

#include "agents/agents_watch.hpp"
#include "agents/fleet_view.hpp"
#include "hub/bridge/messages.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::fleet {

inline constexpr std::int64_t kPruneAfterMs = 900'000;

struct FleetEntry {
    hub::bridge::AgentReport report; // its sessions moved into `shown`
    std::int64_t local_ms = 0;       // when the hub received it, on this computer's clock
    // The computer as drawn, made once per report: the view is rebuilt every
    // round, reports come once a minute.
    FleetComputer shown;
    std::string order_key; // the label in lower case
};

struct FleetMap {
    std::string own_id;
    std::map<std::string, FleetEntry> entries;
    std::int64_t clock_offset_ms = 0; // the hub's clock minus ours

    // Keeps the newest report of each other computer: a later run always wins,
    // within a run the larger or equal seq; a leaving report removes it.
    void apply_report(hub::bridge::AgentReport report);
};

struct ViewInputs {
    const std::string& name;
    bool show = false;
    ShareStatus share;
    WatchStatus watch;
    std::int64_t now_ms = 0;
};

// Prunes the silent computers (only while shown) and builds the view.
[[nodiscard]] FleetView build_view(FleetMap& map, const ViewInputs& inputs);

// Turns finished and commits of sessions known before: kinds 7 and 8.
inline constexpr std::uint8_t kRemoteTurnFinished = 7;
inline constexpr std::uint8_t kRemoteCommitted = 8;
[[nodiscard]] std::vector<agents::AgentNotice> view_events(const FleetView& before, const FleetView& after);

// Milliseconds until some computer turns stale or is pruned; none when no
// such moment lies ahead.
[[nodiscard]] std::optional<std::int64_t> next_view_change(const FleetMap& map, std::int64_t now_ms);

// How long a worker with nothing to report sleeps: until the next such moment,
// `idle_wake_ms` at most.
[[nodiscard]] std::int64_t idle_wait_ms(const FleetMap& map, std::int64_t now_ms, std::int64_t idle_wake_ms);

} // namespace tallowin::fleet
