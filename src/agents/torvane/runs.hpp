#pragma once
// The recent runs of the user's agents, as the agents panel lists them: the
// agent list kept for a while, the few agents worth asking, their last runs
// kept while they go on or ended lately, running work first. When the
// service cannot be asked, one sentence says why.

#include "agents/torvane/watch_state.hpp"
#include "agents/torvane_status.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane_sdk {
class TorvaneClient;
struct AgentRunWithTurnsResponse;
} // namespace torvane_sdk

namespace tallowin::agents::torvane {

using PollResult = std::expected<std::vector<TorvaneRun>, std::string>;

// Asks the service and updates the agent list and the active agents of `state`.
[[nodiscard]] PollResult poll_runs(TorvaneWatchState& state, const torvane_sdk::TorvaneClient& client, Utc now,
                                   const WatchSetup& setup = {});

// The one sentence the panel shows for an error's display text.
[[nodiscard]] std::string describe_error(std::string_view error_text);

// The service's status text in any letter case; Unknown for another or none.
[[nodiscard]] RunStatus run_status_of(const std::optional<std::string>& text);
// The first non-blank line, trimmed, at most 140 characters.
[[nodiscard]] std::string message_line(std::string_view message);
// An RFC 3339 date-time, or one in the "T" form without an offset taken as UTC.
[[nodiscard]] std::optional<Utc> read_last_active(std::string_view text);
[[nodiscard]] TorvaneRun torvane_run(const WatchedAgent& agent, const torvane_sdk::AgentRunWithTurnsResponse& run);

} // namespace tallowin::agents::torvane
