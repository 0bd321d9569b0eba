/*
 * Holds the names that log calls pass as their target. Each is a view of a string literal, so it
 * stays valid for the whole run, and being inline constexpr it can be included in many files
 * without clashing definitions.
 */
#pragma once
// The log targets of the application's parts, named once for every file that logs under them.

#include <string_view>

namespace tallowin::app {

inline constexpr std::string_view kRootLog = "tallowin";
inline constexpr std::string_view kAppLog = "tallowin::app";
inline constexpr std::string_view kClosedLog = "tallowin::app::closed";
inline constexpr std::string_view kDeckLog = "tallowin::app::deck";
inline constexpr std::string_view kDockLog = "tallowin::app::dock";
inline constexpr std::string_view kKestrinTilesLog = "tallowin::app::kestrins";
inline constexpr std::string_view kTabsLog = "tallowin::app::tabs";
inline constexpr std::string_view kSettingsLog = "tallowin::app::settings";
inline constexpr std::string_view kAgentsLog = "tallowin::app::agents";
inline constexpr std::string_view kTrayLog = "tallowin::app::tray";
inline constexpr std::string_view kTabstripLog = "tallowin::app::tabstrip";
// The one target here under tallowin::kestrin; the others are the root or lie under tallowin::app.
inline constexpr std::string_view kKestrinHostLog = "tallowin::kestrin::host";

} // namespace tallowin::app
