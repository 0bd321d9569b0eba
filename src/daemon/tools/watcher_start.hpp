#pragma once
// Start-up of the folder watching: the notifier over the configured folders,
// and the gate call that summarizes a burst.

#include "daemon/config.hpp"
#include "daemon/tools/tile_watcher.hpp"
#include "daemon/tools/watcher.hpp"

#include <memory>

namespace tallowin::daemon {

struct Gate;

// The summary call through the gate role; empty when the gate has no provider.
[[nodiscard]] BurstSummarizer gate_summarizer(std::shared_ptr<const Gate> gate);

// The notifier watching `watch_paths`, or nothing when no folder is asked
// for, none can be watched without `watch_tiles`, or it cannot start.
[[nodiscard]] std::shared_ptr<WatcherState> start_watching(const DaemonConfig& config);

} // namespace tallowin::daemon
