#pragma once
// The dock's decisions that need no drawing: its title, the grip's widths and
// outcomes, the rail's dot count and the texts of its chips and toggles.

#include "views/activity/dock_requests.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::activity_view {

// Narrower than this, the dock shows its rail.
inline constexpr float kRailBelow = 110;
inline constexpr float kFoldedWidth = 50;
inline constexpr float kMinOpenWidth = 120;
inline constexpr float kMaxWidth = 900;

// The dock's width this frame and whether it shows its rail: a drag under
// way, else folded or saved, leaving 260 points of the free width (measured
// on a 1/32-point grid) to the rest of the window, never under 50.
struct DockPlacement {
    float width = kFoldedWidth;
    bool narrow = true;
};
[[nodiscard]] DockPlacement dock_placement(std::optional<float> dragging, bool folded, float saved, float free_width);

// "// METERS · ACTIVITY", "// METERS" or "// ACTIVITY".
[[nodiscard]] std::string dock_title(bool meters, bool stream);
// The width kept while the grip is dragged to `wanted`.
[[nodiscard]] float dragged_width(float wanted);
// What a grip released with `stored` in memory does.
[[nodiscard]] FoldOutcome release_outcome(std::optional<float> stored, bool folded, float width);
// What a double click on the grip does.
[[nodiscard]] FoldOutcome double_click_outcome(bool folded, float width);
// How many of the newest entries the rail lists in `height` points.
[[nodiscard]] std::size_t rail_dots(float height, std::size_t visible);
// "only {name, 40 characters at most} ×".
[[nodiscard]] std::string only_agent_label(std::string_view name);
// The head switches' tooltips, their shortcut in the words of this keyboard.
[[nodiscard]] std::string meters_tooltip(bool shown);
[[nodiscard]] std::string stream_tooltip(bool shown);
// "the stream is paused · {n} new · click to resume".
[[nodiscard]] std::string badge_tooltip(std::size_t held);

// The hover card's details: agent, helper, where it runs (or its tile), age.
[[nodiscard]] std::string hover_details(const activity::ActivityEntry& entry, const SessionPlaces& places,
                                        activity::Time now);

// Where a session of this computer is, for the detail's facts line: "no
// longer running" once it stopped, "in another window" when no tab of this
// window hosts it (`place` none), else where that tab is.
[[nodiscard]] std::string session_location(bool running, const SessionPlace* place);

// One item of an entry's action row; `close` for the one that closes the detail.
struct DetailItem {
    std::string label;
    std::string hint;
    std::optional<ActivityAction> action;
};
// The agent's item (by its source), "open as a tab", "copy input" when it has
// steps, "copy result" once a result came, and "close".
[[nodiscard]] std::vector<DetailItem> detail_items(const activity::ActivityEntry& entry, std::string_view location,
                                                   const SessionPlaces& places);

} // namespace tallowin::activity_view
