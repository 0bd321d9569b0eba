#pragma once
// Log targets several of this area's files write under, named once.

#include <string_view>

namespace tallowin::daemon {

inline constexpr std::string_view kDaemonLog = "tallowin::daemon";
inline constexpr std::string_view kKnowledgeLog = "tallowin::daemon::knowledge";
inline constexpr std::string_view kWatcherLog = "tallowin::daemon::watcher";

} // namespace tallowin::daemon
