#pragma once
// The agents' runs as activity: an entry when a run starts and one when it
// ends, and for runs still going the steps they take (what the agent said,
// its tool calls and their results, errors, requests for permission). Every
// entry has a stable key, so handing the same runs in every cycle adds each
// entry to the log once. Where an agent runs (its machine's label) is asked
// of the service now and then and kept in the watch state.

#include "agents/activity/entry.hpp"
#include "agents/torvane/watch_state.hpp"
#include "agents/torvane_status.hpp"

#include <optional>
#include <string>
#include <vector>

namespace torvane_sdk {
class TorvaneClient;
struct StreamChunk;
} // namespace torvane_sdk

namespace tallowin::agents::torvane {

// The started and ended entries of `runs` (in their order), then the steps of
// the first four running ones.
[[nodiscard]] std::vector<activity::ActivityEvent> runs_to_activity(TorvaneWatchState& state,
                                                                    const torvane_sdk::TorvaneClient& client,
                                                                    const std::vector<TorvaneRun>& runs, Utc now,
                                                                    const WatchSetup& setup = {});

// The events of a running run's buffered chunks (oldest first; only the last
// 1,000 are read). Text not yet followed by another chunk waits for a later call.
[[nodiscard]] std::vector<activity::ActivityEvent> steps_to_activity(const TorvaneRun& run,
                                                                     const std::vector<torvane_sdk::StreamChunk>& chunks,
                                                                     const std::optional<std::string>& machine,
                                                                     Utc now);

} // namespace tallowin::agents::torvane
