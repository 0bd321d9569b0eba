#pragma once
// Where the agent-service watcher logs: its own failures (at debug level
// only) and its start.

#include <string_view>

namespace tallowin::agents::torvane {

inline constexpr std::string_view kWatcherLog = "tallowin::agents::torvane";
inline constexpr std::string_view kServiceLog = "tallowin::agents::service";

} // namespace tallowin::agents::torvane
